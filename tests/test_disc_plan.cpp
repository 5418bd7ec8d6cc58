// The disc plan: sizes, the budget left for the titles, the estimate, the fitted rates and
// the half-size switch; the image writer's label, progress and clean failure.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Core/Authoring/DiscImage.h"
#include "Core/Disc/DiscPlan.h"
#include "Core/Plan/BatchPlan.h"
#include "Core/Plan/FirstPass.h"
#include "TestUtils.h"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// One hour in milliseconds (3,600,000), the unit every LengthMs in these tests uses.
constexpr int64_t Hour = 3600 * 1000;

// Builds an input file description from a length in milliseconds, stored as microseconds, with a
// fixed 640x480 frame and the given display aspect and sound flag.
rInputStreamInfo Item(const std::string& AName, int64_t ALengthMs, double AAspect = 4.0 / 3,
                      bool AAudio = true) {
    rInputStreamInfo item;
    item.FileName = AName;
    item.DurationUs = ALengthMs * 1000;
    item.Width = 640;
    item.Height = 480;
    item.DisplayAspect = AAspect;
    item.HasAudio = AAudio;
    return item;
}

// Builds a plan title directly, with rates in bits a second; the default picture is the full
// 720x576 frame (414,720 pixels), which the picture-proportional fits compare against.
TPlanTitle Title(int64_t ALengthMs, int64_t AVideo, int64_t AAudio, int64_t ASubtitles = 0,
                 int64_t APixels = 720 * 576) {
    TPlanTitle t;
    t.LengthMs = ALengthMs;
    t.Pixels = APixels;
    t.VideoRate = AVideo;
    t.AudioRate = AAudio;
    t.SubtitleRate = ASubtitles;
    return t;
}

// Indexes DvdPresets with what FindDvdPreset returns for the name, so only names the preset list
// holds can be passed.
const TDvdPreset& Preset(const char* AName) {
    return DvdPresets()[size_t(FindDvdPreset(AName))];
}

// Total title bytes with each title's video rate replaced by the rate at the same index; the
// titles are copied, so the caller's plan keeps its own rates, and ARates needs at least as many
// entries as ATitles.
int64_t Sum(const std::vector<TPlanTitle>& ATitles, const std::vector<int64_t>& ARates) {
    int64_t bytes = 0;
    for (size_t i = 0; i < ATitles.size(); ++i) {
        TPlanTitle t = ATitles[i];
        t.VideoRate = ARates[i];
        bytes += TitleBytes(t);
    }
    return bytes;
}

} // namespace

// Each size names both a preset disc and a free size, and whatever parses must survive a trip
// through DiscSizeName and back.
TEST(DiscPlan, DiscSizesReadAsTheCommandLineAndTheSettingsWriteThem) {
    struct {
        const char* Text;
        bool Ok;
        int64_t Bytes;
    } cases[] = {
        {"dvd5", true, 2295104LL * 2048},
        {"DVD-9", true, 4171712LL * 2048},
        {"none", true, 0},
        {"700M", true, 700000000},
        {"4.2G", true, 4200000000},
        {"700mb", true, 700000000},
        {"4700000000", true, 4700000000},
        {"", false, 0},
        {"4,2G", false, 0},
        {"-1G", false, 0},
        {"0.5M", false, 0},
        {"12T", false, 0},
        {"G", false, 0},
        {"4.2 G", false, 0},
    };
    // Bytes start at -7 so a parse that leaves them untouched shows up. Failed cases skip the
    // value checks, and each accepted size is turned into its name and parsed again: "700M" gives
    // 700,000,000, and its name must parse back to 700,000,000.
    for (const auto& c : cases) {
        int64_t bytes = -7;
        EXPECT_EQ(ParseDiscSize(c.Text, bytes), c.Ok) << c.Text;
        if (!c.Ok)
            continue;
        EXPECT_EQ(bytes, c.Bytes) << c.Text;
        int64_t again = -7;
        EXPECT_TRUE(ParseDiscSize(DiscSizeName(bytes), again)) << DiscSizeName(bytes);
        EXPECT_EQ(again, bytes) << c.Text;
    }
    EXPECT_EQ(DiscSizeText(Dvd5Bytes), "4.70 GB");
    EXPECT_EQ(DiscSizeText(Dvd9Bytes), "8.54 GB");
    EXPECT_EQ(DiscSizeText(700000000), "700.0 MB");
    // Just under a gigabyte stays in megabytes: the unit is chosen before the one-decimal rounding
    // takes it to 1000.0.
    EXPECT_EQ(DiscSizeText(999999999), "1000.0 MB");
    EXPECT_EQ(MegabitsText(2500000), "2.50 Mbit/s");
}

// Worked for the first case: 9,256,000 / 8 = 1,157,000 bytes a second, times 3600 is
// 4,165,200,000, with 1.5 % packing 4,227,678,000. Adding 1,048,576, then 36,864 for the title and
// 86,400 of address maps gives 4,228,849,840. The subtitle case works the same way: 586,500 bytes
// packed is 595,297.5, counted as 595,298, and 1,048,576 + 36,864 + 24 is 1,085,464. An empty disc
// counts the file systems only.
TEST(DiscPlan, EstimateCountsEveryStreamTheOverheadTheAuthoringAndTheMenus) {
    struct {
        const char* What;
        std::vector<TPlanTitle> Titles;
        int64_t MenuBytes;
        int64_t Expected;
    } cases[] = {
        // 1,157,000 bytes a second, 1.5 % packing; 1 MiB of file systems and IFOs, 36 KiB a
        // title, 24 bytes a second of address maps.
        {"an hour at 9 Mbit/s", {Title(Hour, 9000000, 256000)}, 0, 4228849840},
        {"three hours at 9 Mbit/s", {Title(3 * Hour, 9000000, 256000)}, 0, 12684378640},
        {"two titles, one with two sound tracks, and menus",
         {Title(45 * 60000, 6000000, 224000), Title(45 * 60000, 6000000, 2 * 224000)},
         5000000,
         4347203904},
        {"a second with subtitles", {Title(1000, 4500000, 128000, 64000)}, 0, 595298 + 1085464},
        {"nothing", {}, 0, 1048576},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EstimateDiscBytes(c.Titles, c.MenuBytes), c.Expected) << c.What;
    }
    // A 1000-byte disc is smaller than the fixed authoring share alone, so the budget is held at
    // zero instead of going negative.
    EXPECT_EQ(TitleBudget(1000, {Title(Hour, 1, 1)}), 0) << "a budget is never negative";
}

// FitVideoRates shares a title budget by picture area. Titles held at their cap pass their
// remainder on, and titles without a length or a picture get zero.
TEST(DiscPlan, FittedRatesFillTheBudgetInProportionToThePicture) {
    auto title = [](int64_t ALengthMs, int64_t APixels, int64_t AAudio) {
        return Title(ALengthMs, 0, AAudio, 0, APixels);
    };
    // A full frame and a pillarboxed one of the same length: three quarters of the rate.
    const std::vector<TPlanTitle> mixed = {title(Hour, 720 * 576, 256000),
                                           title(Hour, 540 * 576, 256000)};
    // Same length and sound, so the rates follow the pixel counts: 540 * 576 / (720 * 576) = 0.75.
    // Sum counts title bytes only, so the whole Dvd5Bytes is used here as the title budget and
    // must be filled to within 1e-5.
    std::vector<int64_t> rates = FitVideoRates(mixed, Dvd5Bytes);
    EXPECT_NEAR(double(rates[1]) / double(rates[0]), 0.75, 1e-6);
    EXPECT_NEAR(double(Sum(mixed, rates)), double(Dvd5Bytes), 1e-5 * double(Dvd5Bytes));

    // The full frame reaches the cap; what it leaves goes to the small picture.
    const std::vector<TPlanTitle> capped = {title(Hour, 720 * 576, 256000),
                                            title(Hour, 352 * 288, 256000)};
    // On the larger disc the full frame's share would pass its cap, so it is held at VideoRateCap
    // and the 352x288 title takes the rest without passing its own cap.
    rates = FitVideoRates(capped, Dvd9Bytes);
    EXPECT_EQ(rates[0], VideoRateCap(capped[0]));
    EXPECT_GT(rates[1], 0);
    EXPECT_LE(rates[1], VideoRateCap(capped[1]));
    EXPECT_NEAR(double(Sum(capped, rates)), double(Dvd9Bytes), 1e-5 * double(Dvd9Bytes));

    // Everything capped: the disc is not filled, and no title passes the cap.
    rates = FitVideoRates({title(60000, 720 * 576, 448000)}, Dvd5Bytes);
    EXPECT_EQ(rates[0], VideoRateCap(title(60000, 720 * 576, 448000)));
    EXPECT_LE(rates[0] + 448000, int64_t(MaxMuxRate / (1 + MuxOverhead)));
    EXPECT_LE(rates[0], MaxVideoRate);

    // A title of unknown length or without a picture gets nothing; the others are fitted.
    rates = FitVideoRates(
        {title(-1, 720 * 576, 256000), title(Hour, 0, 0), title(2 * Hour, 720 * 576, 0)},
        Dvd5Bytes);
    EXPECT_EQ(rates[0], 0);
    EXPECT_EQ(rates[1], 0);
    EXPECT_GT(rates[2], 4000000);
}

// FitToDisc tries the preset's own picture first (index 0) and its half-size picture second (index
// 1). It refuses with a "Too much video" error when neither reaches a usable rate within the
// budget.
TEST(DiscPlan, LongBatchesGoToHalfSizeAndTooLongOnesAreRefused) {
    struct {
        const char* Preset;
        int64_t LengthMs;
        double Aspect;
        bool Fits;
        int Picture;
        const char* FrameSize;
    } cases[] = {
        {"pal-hq", Hour, 4.0 / 3, true, 0, "720x576"},      // capped at the DVD maximum
        {"pal-hq", 3 * Hour, 4.0 / 3, true, 0, "720x576"},  // about 3.2 Mbit/s
        {"pal-hq", 5 * Hour, 4.0 / 3, true, 1, "352x576"},  // about 1.8 Mbit/s
        {"pal-hq", 5 * Hour, 16.0 / 9, true, 1, "352x576"}, // letterboxed at half size
        {"ntsc-hq", 5 * Hour, 4.0 / 3, true, 1, "352x480"},
        {"pal-hq", 12 * Hour, 4.0 / 3, false, 1, ""},       // about 0.6 Mbit/s
        {"pal-lp", 12 * Hour, 4.0 / 3, true, 0, "352x288"}, // a small picture needs less
        {"pal-lp", 30 * Hour, 4.0 / 3, false, 0, ""},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.Preset) + " " + std::to_string(c.LengthMs / Hour) + " h";
        // The batch is split into two equal files, so the fitted rates must come out equal.
        const std::vector<rInputStreamInfo> items = {Item("a.mkv", c.LengthMs / 2, c.Aspect),
                                                     Item("b.mkv", c.LengthMs / 2, c.Aspect)};
        const TDvdPreset& preset = Preset(c.Preset);
        const std::vector<TFitPicture> pictures = FitPictures(items, preset, {});
        // The budget is taken from the full-picture titles for every candidate picture; the
        // authoring share does not depend on the picture chosen.
        const TDiscFit fit = FitToDisc(pictures, TitleBudget(Dvd5Bytes, pictures[0].Titles));
        EXPECT_EQ(fit.Fits, c.Fits) << what;
        EXPECT_EQ(fit.Picture, c.Picture) << what;
        if (!c.Fits) {
            EXPECT_NE(fit.Error.find("Too much video for this disc"), std::string::npos)
                << fit.Error;
            continue;
        }
        // Index 1 means the half-size picture, so its frame size is checked through
        // HalfSizePicture; the pal-lp preset stays at index 0 with its own small frame.
        const TDvdPreset picture = c.Picture == 1 ? HalfSizePicture(preset) : preset;
        EXPECT_EQ(std::string(picture.FrameSize), c.FrameSize) << what;
        const auto& titles = pictures[size_t(fit.Picture)].Titles;
        EXPECT_EQ(fit.VideoRates[0], fit.VideoRates[1]) << what;
        // Whatever picture is chosen, the titles plus authoring must stay within the disc.
        EXPECT_LE(Sum(titles, fit.VideoRates) + AuthoringBytes(titles), Dvd5Bytes) << what;
        // Only an uncapped rate has to fill the budget; a capped one may leave room unused.
        if (fit.VideoRates[0] < VideoRateCap(titles[0])) {
            EXPECT_GT(double(Sum(titles, fit.VideoRates)),
                      0.9999 * double(TitleBudget(Dvd5Bytes, titles)))
                << what;
        }
    }
}

// EstimateUsage turns files, a preset and disc settings into a usage line, and DiscPlanError turns
// an over-full or unplannable usage into the reason given to the user.
TEST(DiscPlan, UsageAndTheReasonABatchCannotStart) {
    const TDvdPreset& hq = Preset("pal-hq");
    const std::vector<rInputStreamInfo> threeHours = {Item("/v/a.mkv", Hour),
                                                      Item("/v/b.mkv", 2 * Hour)};

    TDiscSettings disc;
    // Default settings compare against a 4.70 GB disc without fitting, so three hours at the
    // high-quality preset is over: 12.68 / 4.70 is about 2.70, shown as 270 %.
    TDiscUsage usage = EstimateUsage(threeHours, hq, disc, {});
    EXPECT_TRUE(usage.Over);
    EXPECT_EQ(usage.Text(), "12.68 GB of 4.70 GB (270 %)");
    // The refusal names the estimate, the disc, the preset's display name, and both ways out: a
    // lower preset or fitting the video.
    const std::string refused = DiscPlanError(usage, hq);
    for (const char* part :
         {"12.68 GB", "4.70 GB", "DVD PAL High Quality", "lower preset", "fit the video"})
        EXPECT_NE(refused.find(part), std::string::npos) << part << " in: " << refused;

    // With a zero disc size there is nothing to be over, so no error is reported and the text says
    // there is no limit.
    disc.DiscBytes = 0; // no limit
    usage = EstimateUsage(threeHours, hq, disc, {});
    EXPECT_FALSE(usage.Over);
    EXPECT_EQ(usage.Text(), "12.68 GB (no limit)");
    EXPECT_EQ(DiscPlanError(usage, hq), "");

    // Fitting on a DVD-5 fills the disc to above 99.9 % without going over, and the text reports
    // the fitted rate, which starts with 3 for three hours.
    disc.DiscBytes = Dvd5Bytes;
    disc.Fit = true;
    usage = EstimateUsage(threeHours, hq, disc, {});
    EXPECT_FALSE(usage.Over);
    EXPECT_EQ(DiscPlanError(usage, hq), "");
    EXPECT_GT(usage.Percent(), 99.9);
    EXPECT_NE(usage.Text().find("fitted: 3."), std::string::npos) << usage.Text();

    // Menus take their share of a fitted disc.
    disc.MenuBytes = 100000000;
    // Menu bytes come out of the same disc, so the fitted video rate must drop below the one
    // without menus.
    EXPECT_LT(EstimateUsage(threeHours, hq, disc, {}).Fit.VideoRates[0], usage.Fit.VideoRates[0]);

    // A file of unknown length cannot be planned, and the error must name that file's path. The
    // settings still fit to a DVD-5 with menus here.
    std::vector<rInputStreamInfo> unknown = threeHours;
    unknown[1].DurationUs = -1;
    const std::string error = DiscPlanError(EstimateUsage(unknown, hq, disc, {}), hq);
    EXPECT_NE(error.find("/v/b.mkv"), std::string::npos) << error;

    // A trimmed file counts its kept part only; a file without a picture counts nothing.
    std::vector<rInputStreamInfo> trimmed = {Item("a", 3 * Hour), Item("b", Hour)};
    // Only the kept half hour of the three-hour file counts. The second file loses its picture, so
    // it adds only an empty TPlanTitle's share to the expected estimate.
    trimmed[0].TrimLength = int32_t(Hour / 2);
    trimmed[1].Width = trimmed[1].Height = 0;
    // Resets every disc setting, dropping the menus and fitting set above, so the comparison uses
    // the defaults.
    disc = {};
    EXPECT_EQ(EstimateUsage(trimmed, hq, disc, {}).Bytes,
              EstimateDiscBytes({PlanTitles({trimmed[0]}, hq, 4.0 / 3, {})[0], TPlanTitle{}}));
}

// The estimate counts the sound the disc will carry: every chosen track in the chosen
// format, a silent one for a file without sound, and a picture that gives way to PCM.
TEST(DiscPlan, EstimateCountsEverySoundTrackInItsFormat) {
    // Builds an hour-long file with one AAC track per channel count, numbered from stream 1; an
    // empty list makes a file without sound.
    auto withTracks = [](std::vector<int> AChannels) {
        rInputStreamInfo item = Item("a.mkv", Hour, 4.0 / 3, !AChannels.empty());
        for (size_t i = 0; i < AChannels.size(); ++i) {
            TTrackFacts t;
            t.Stream = int32_t(i + 1);
            t.Codec = "aac";
            t.Channels = AChannels[i];
            item.AudioTracks.push_back(t);
        }
        return item;
    };
    struct TCase {
        const char* Name;
        const char* Preset;
        std::vector<int> Channels;
        TTrackChoices Tracks;
        // The cases show the track choice's parts: an empty codec keeps the preset's format, and
        // false keeps only the first track, which halves 512,000 to 256,000.
        int64_t Video, Audio; // bits per second the title is counted at
    } cases[] = {
        {"one stereo track, the preset's MP2", "pal-hq", {2}, {}, 9000000, 256000},
        {"no sound: a silent track all the same", "pal-hq", {}, {}, 9000000, 256000},
        {"two tracks", "pal-hq", {2, 2}, {}, 9000000, 512000},
        {"two tracks, the first only", "pal-hq", {2, 2}, {"", false}, 9000000, 256000},
        {"5.1 as AC-3 keeps six channels", "pal-hq", {6}, {"ac3", true}, 9000000, 448000},
        {"5.1 as MP2 is stereo", "pal-hq", {6}, {"mp2", true}, 9000000, 256000},
        {"PCM: the picture gives way",
         "pal-hq",
         {2},
         {"pcm", true},
         8400000,
         1536000}, // the multiplex less PCM
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<rInputStreamInfo> items = {withTracks(c.Channels)};
        const std::vector<TPlanTitle> titles =
            PlanTitles(items, Preset(c.Preset), 4.0 / 3, c.Tracks);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0].AudioRate, c.Audio);
        // The video rate may sit up to 300 kbit/s below the expected figure, but never above it.
        EXPECT_LE(titles[0].VideoRate, c.Video);
        EXPECT_GT(titles[0].VideoRate, c.Video - 300000);
        // With no disc limit, the usage estimate must equal the estimate of the titles PlanTitles
        // gives, so both paths plan the sound the same way.
        TDiscSettings disc;
        disc.DiscBytes = 0;
        EXPECT_EQ(EstimateUsage(items, Preset(c.Preset), disc, c.Tracks).Bytes,
                  EstimateDiscBytes(titles));
    }

    // A fitted disc leaves the room of PCM's tracks to them: less video than with MP2.
    const std::vector<rInputStreamInfo> anHour = {withTracks({2, 2})};
    TDiscSettings fitted;
    fitted.Fit = true;
    // Default disc size (DVD-5) with fitting on. PCM's two tracks take much more room than MP2, so
    // the fitted video must be more than 2 Mbit/s lower and the total still within the disc.
    const TDiscUsage mp2 = EstimateUsage(anHour, Preset("pal-hq"), fitted, {});
    const TDiscUsage pcm = EstimateUsage(anHour, Preset("pal-hq"), fitted, {"pcm", true});
    ASSERT_TRUE(mp2.Fit.Fits && pcm.Fit.Fits);
    EXPECT_LT(pcm.Fit.VideoRates[0], mp2.Fit.VideoRates[0] - 2000000);
    EXPECT_LE(pcm.Bytes, Dvd5Bytes);
}

// The cases fit a second argument read as a length in milliseconds. 1,000,000 excess bytes is
// 8,000,000 bits, and over 100 seconds that is 80,000 bits a second, taken off together with a
// 100,000 margin. With no excess only the margin comes off. A huge excess stops at half of
// HalfSizeMinRate, and a zero length leaves the rate as it was.
TEST(DiscPlan, ReducedRateTakesTheExcessAndAMarginOff) {
    EXPECT_EQ(ReducedRate(5000000, 100000, 1000000), 5000000 - 80000 - 100000);
    EXPECT_EQ(ReducedRate(5000000, 100000, 0), 4900000);
    EXPECT_EQ(ReducedRate(2000000, 10000, 100000000), HalfSizeMinRate / 2) << "never below a floor";
    EXPECT_EQ(ReducedRate(2000000, 0, 1000), 2000000) << "unknown length: unchanged";
}

// Traced for the first case at quantiser 4: easy gives 200,000 * 4 / 4 + 100,000 = 300,000 and
// hard gives 4,000,000 + 200,000 = 4,200,000, together exactly the 4.5 Mbit/s budget. Each title's
// most is its rate at the finest quantiser, 500,000 and 8,200,000 here. AllAtMost is set when
// every title is at its most and the budget is not used up.
TEST(DiscPlan, TheBudgetIsSharedByWhatEachTitleNeedsForOneQuality) {
    // 100-second titles without sound or packing: the budget is the video's bits / 8. A
    // complexity {4, T, O} takes T * 4 / q + O bits a second at quantiser q.
    constexpr int64_t Seconds = 100;
    auto title = [](int64_t ASeconds, int64_t APixels = 720 * 576) {
        return Title(ASeconds * 1000, 0, 0, 0, APixels);
    };
    auto bytes = [](double ARateSum) { return static_cast<int64_t>(ARateSum * Seconds / 8); };
    const TTitleComplexity easy{4, 200000, 100000};     // 500 kbit/s at the finest quantiser
    const TTitleComplexity hard{4, 4000000, 200000};    // 8.2 Mbit/s there
    const TTitleComplexity harder{4, 10000000, 200000}; // past the DVD's 9.8 below quantiser 4.1
    // With no fixed part, medium's rate is 8,000,000 / q alone, so halving the picture area halves
    // it in the unmeasured case: 2,000,000 becomes 1,000,000.
    const TTitleComplexity medium{4, 2000000, 0};
    struct {
        const char* What;
        std::vector<TPlanTitle> Titles;
        std::vector<TTitleComplexity> Complexity;
        int64_t Budget;
        std::vector<int64_t> Rates;
        bool AllAtMost;
    } cases[] = {
        {"the easy title gets what the quality needs (quantiser 4), far less than half; the hard "
         "one the rest",
         {title(Seconds), title(Seconds)},
         {easy, hard},
         bytes(4.5e6),
         {300000, 4200000},
         false},
        {"the easy title at the most it can use, the harder one at the DVD's maximum",
         {title(Seconds), title(Seconds)},
         {easy, harder},
         bytes(12e6),
         {500000, 9800000},
         true},
        {"both at the most they can use: the disc is not filled",
         {title(Seconds), title(Seconds)},
         {easy, hard},
         bytes(20e6),
         {500000, 8200000},
         true},
        {"the harder title at the DVD's maximum, the other takes the rest",
         {title(Seconds), title(Seconds)},
         {harder, medium},
         bytes(11.8e6),
         {9800000, 2000000},
         false},
        {"one quality: equally complex titles get one rate whatever their length",
         {title(Seconds), title(3 * Seconds)},
         {medium, medium},
         bytes(8e6),
         {2000000, 2000000},
         false},
        {"a title not measured counts as the measured ones for its picture area",
         {title(Seconds), title(Seconds, 720 * 288)},
         {medium, {}},
         bytes(3e6),
         {2000000, 1000000},
         false},
        {"a title without a length or a picture gets nothing",
         {title(Seconds), title(0), title(Seconds, 0)},
         {medium, medium, medium},
         bytes(2e6),
         {2000000, 0, 0},
         false},
    };
    for (const auto& c : cases) {
        const TComplexityFit fit = FitByComplexity(c.Titles, c.Complexity, c.Budget, 0);
        ASSERT_EQ(fit.VideoRates.size(), c.Rates.size()) << c.What;
        for (size_t i = 0; i < c.Rates.size(); ++i)
            EXPECT_NEAR(double(fit.VideoRates[i]), double(c.Rates[i]), 100)
                << c.What << ", title " << i;
        EXPECT_EQ(fit.AllAtMost, c.AllAtMost) << c.What;
        // Bytes are rate * milliseconds / 8000, so for a 100-second title at 2,000,000 bits a
        // second that is 25,000,000 bytes; the sum must never pass the budget.
        int64_t total = 0;
        for (size_t i = 0; i < c.Titles.size(); ++i)
            total += fit.VideoRates[i] * c.Titles[i].LengthMs / 8000;
        EXPECT_LE(total, c.Budget) << c.What << ": never over";
    }
    // No title measured at all: in proportion to the pictures, as before.
    const std::vector<TPlanTitle> unmeasured = {title(Seconds), title(Seconds, 720 * 288)};
    // With no measured title the complexity fit must reduce exactly to the picture-proportional
    // fit.
    EXPECT_EQ(FitByComplexity(unmeasured, {{}, {}}, bytes(3e6), 0).VideoRates,
              FitVideoRates(unmeasured, bytes(3e6), 0));
    // With sound, packing and the multiplex's cap, still within the budget and filling it.
    const std::vector<TPlanTitle> real = {Title(Hour, 0, 224000), Title(Hour, 0, 448000)};
    // Hour-long titles with sound on a DVD-5, using FitByComplexity without the trailing argument.
    // The harder title stays at or below its cap, and the total fills the disc to within 1e-4.
    const TComplexityFit fit = FitByComplexity(real, {hard, harder}, Dvd5Bytes);
    EXPECT_LE(fit.VideoRates[1], VideoRateCap(real[1]));
    EXPECT_NEAR(double(Sum(real, fit.VideoRates)), double(Dvd5Bytes), 1e-4 * double(Dvd5Bytes));
}

// PlanRemake picks at most one made title to encode again at a new rate. It chooses the largest
// one when the total passes the budget, and the largest one not at its most when the total is
// under FitFloor of the budget.
TEST(DiscPlan, AFittedDiscIsCorrectedOverItsBudgetAndUnderItsFloor) {
    // A made title of 100 seconds with no sound, its planned rate, the bytes it came out at, and
    // whether it is already at its most.
    auto made = [](int64_t ABytes, int64_t ARate, bool AAtMost) {
        TMadeTitle t;
        t.Plan = Title(100000, ARate, 0);
        t.Bytes = ABytes;
        t.AtMost = AAtMost;
        return t;
    };
    constexpr int64_t Budget = 100000000;
    struct {
        const char* What;
        std::vector<TMadeTitle> Titles;
        // The cases bound FitFloor: 96,000,000 bytes of 100,000,000 needs no remake, while
        // 80,000,000 does.
        int Remade;    // -1: none
        int Direction; // -1 lower, +1 higher
    } cases[] = {
        {"over: the largest title goes lower",
         {made(40000000, 3000000, false), made(61000000, 4800000, false)},
         1,
         -1},
        {"over: also a title at its most",
         {made(70000000, 5600000, true), made(31000000, 2400000, false)},
         0,
         -1},
        {"within the floor and the budget: none",
         {made(40000000, 3000000, false), made(56000000, 4400000, false)},
         -1,
         0},
        {"under the floor: the largest that can take more goes higher",
         {made(50000000, 8000000, true), made(30000000, 2400000, false)},
         1,
         +1},
        {"under the floor, every title at its most: none",
         {made(50000000, 8000000, true), made(30000000, 2400000, true)},
         -1,
         0},
        {"a failed title is not made again",
         {made(0, 3000000, false), made(120000000, 9000000, false)},
         1,
         -1},
    };
    for (const auto& c : cases) {
        const TRemake r = PlanRemake(c.Titles, Budget);
        EXPECT_EQ(r.Title, c.Remade) << c.What;
        if (r.Title < 0)
            continue;
        const TMadeTitle& t = c.Titles[size_t(r.Title)];
        // A new rate below the planned one counts as lower (-1); anything else counts as higher.
        EXPECT_EQ(r.Rate < t.Plan.VideoRate ? -1 : +1, c.Direction) << c.What;
        EXPECT_LE(r.Rate, VideoRateCap(t.Plan)) << c.What;
        int64_t others = 0;
        for (const auto& o : c.Titles)
            others += o.Bytes;
        others -= t.Bytes;
        // The title's bytes follow its rate: the new total lands between the floor and the budget.
        const double remade = double(t.Bytes) * double(r.Rate) / double(t.Plan.VideoRate);
        EXPECT_LE(double(others) + remade, double(Budget)) << c.What;
        EXPECT_GE(double(others) + remade, FitFloor * double(Budget)) << c.What;
    }
    // Raised, never past what a DVD player takes.
    EXPECT_EQ(
        PlanRemake({made(50000000, 9000000, false), made(10000000, 2000000, true)}, Budget).Rate,
        VideoRateCap(made(0, 0, false).Plan));
}

// FirstPassParts picks sample stretches for a first pass. A title of 8 seconds or less gets one
// part no longer than 5 seconds, 60 seconds gets three 5-second parts, and two hours gets sixty
// 30-second parts; a zero length gets none.
TEST(FirstPass, PartsSpreadOverTheTitle) {
    struct {
        int64_t LengthMs;
        size_t Count;
        int64_t PartMs;
    } cases[] = {
        {0, 0, 0}, {3000, 1, 3000}, {8000, 1, 5000}, {60000, 3, 5000}, {2 * Hour, 60, 30000},
    };
    for (const auto& c : cases) {
        const auto parts = FirstPassParts(c.LengthMs);
        ASSERT_EQ(parts.size(), c.Count) << c.LengthMs;
        int64_t end = 0;
        for (const auto& p : parts) {
            EXPECT_EQ(p.LengthMs, c.PartMs) << c.LengthMs;
            EXPECT_GE(p.StartMs, end) << c.LengthMs << ": in order, not overlapping";
            end = p.StartMs + p.LengthMs;
            EXPECT_LE(end, c.LengthMs);
        }
        // With several parts, the first must start within the first share of the title and the
        // last must end within the last share.
        if (c.Count > 1) {
            // From near the start to near the end.
            EXPECT_LT(parts.front().StartMs, c.LengthMs / int64_t(c.Count)) << c.LengthMs;
            EXPECT_GT(parts.back().StartMs + parts.back().LengthMs,
                      c.LengthMs - c.LengthMs / int64_t(c.Count));
        }
    }
}

// ReadPassStatistics averages the first-pass entries. Texture is itex plus ptex (60,000 + 400 +
// 19,600 = 80,000 over two frames, 1,000,000 bits a second at 25 frames), and the rest is mv plus
// misc (1,500 + 1,700 + 800 = 4,000). The cut-off third entry is left out.
TEST(FirstPass, TheEncodersStatisticsGiveBitsASecond) {
    // Two pictures at quantiser 4 (lambda 472), one of them cut off; entries as the encoder writes
    // them.
    const std::string log = "in:0 out:0 type:1 q:472 itex:60000 ptex:0 mv:0 misc:1500 fcode:1 "
                            "bcode:1 mc-var:0 var:0 icount:396 skipcount:0 hbits:414;\n"
                            "in:3 out:1 type:2 q:472 itex:400 ptex:19600 mv:1700 misc:800 fcode:1 "
                            "bcode:1 mc-var:1 var:2 icount:5 skipcount:0 hbits:182;\n"
                            "in:1 out:2 type:3 q:";
    const TTitleComplexity c = ReadPassStatistics(log, 25);
    EXPECT_NEAR(c.Quantiser, 4, 1e-9);
    EXPECT_NEAR(c.TextureRate, 80000.0 * 25 / 2, 1e-6);
    EXPECT_NEAR(c.OtherRate, 4000.0 * 25 / 2, 1e-6);
    // At quantiser 8 the texture halves against the measured quantiser 4: 1,000,000 * 4 / 8 +
    // 50,000.
    EXPECT_NEAR(ComplexityRate(c, 8), 80000.0 * 25 / 4 + 50000, 1e-6);
    EXPECT_NEAR(ComplexityRate(c, 1), ComplexityRate(c, FinestQuantiser), 1e-6)
        << "never finer than the encoder goes";
    // An empty log, or entries without usable numbers, give statistics that are not Known.
    EXPECT_FALSE(ReadPassStatistics("", 25).Known());
    EXPECT_FALSE(ReadPassStatistics("garbage;\nin:0 q:x;", 25).Known());
}

// The cases show the label rules. The folder and one trailing .iso are dropped, letters are
// upper-cased, and each run of other bytes, multibyte letters included, becomes one underscore.
// Leading and trailing underscores are trimmed, an empty result falls back to DVD, and the label
// is cut to 32 characters.
TEST(DiscImage, LabelsAndProgressLines) {
    struct {
        const char* Name;
        const char* Label;
    } labels[] = {
        {"/home/u/My holiday 2024.iso", "MY_HOLIDAY_2024"},
        {"film", "FILM"},
        {"a.b.c.iso", "A_B_C"},
        {"Ünïcode–name.iso", "N_CODE_NAME"},
        {"___.iso", "DVD"},
        {"", "DVD"},
        {"abcdefghijklmnopqrstuvwxyz0123456789.iso", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
    };
    for (const auto& l : labels)
        EXPECT_EQ(VolumeLabelOf(l.Name), l.Label) << l.Name;
    // Progress is the number just before "% done", and only the digits right before the sign are
    // read; a line without one gives -1.
    struct {
        const char* Line;
        double Percent;
    } lines[] = {
        {" 10.06% done, estimate finish Fri Dec 11 13:10:00 2026", 10.06},
        {"100.00% done, estimate finish Fri Dec 11 13:10:00 2026", 100},
        {"Total translation table size: 0", -1},
        {"% done", -1},
        {"12,50% done", 50}, // the digits before the sign only
    };
    for (const auto& l : lines)
        EXPECT_DOUBLE_EQ(ImageProgressOf(l.Line), l.Percent) << l.Line;
}

namespace {

// A program folder whose Data/Quillmoor/genisoimage is a script: it writes some of the image
// into the file after -o, prints its progress and then AEnd.
struct TFakeImageProgram {
    // The script skips arguments up to -o, writes "partial" into the next one, prints one progress
    // line on standard error, then runs the case's ending.
    test::TTempDir Folder;
    explicit TFakeImageProgram(const std::string& AEnd) {
        fs::create_directories(Folder.Path() / "Data/Quillmoor");
        const std::string path = Folder / "Data/Quillmoor/genisoimage";
        std::ofstream(path) << "#!/bin/sh\n"
                               "while [ \"$1\" != -o ]; do shift; done\n"
                               "echo partial > \"$2\"\n"
                               "echo ' 42.00% done, estimate finish soon' >&2\n"
                            << AEnd << "\n";
        // Without the execute bit the writer could not start the script.
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string ProgramFolder() const { return Folder.Path().string() + "/"; }
};

// File names directly in a folder, in directory order; the callers compare either a single name or
// a count, so the order does not matter.
std::vector<std::string> Entries(const fs::path& AFolder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(AFolder))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

// Both a failing program and a stop must leave the output folder as it was, with the half-written
// image removed. The program's exit status and its error output end up in the message.
TEST(DiscImage, AFailedOrStoppedImageLeavesNothingBehind) {
    struct {
        const char* What;
        const char* End;
        bool Stop;
        const char* Error;
    } cases[] = {
        {"genisoimage fails", "echo 'genisoimage: Unable to make a DVD-Video image.' >&2; exit 3",
         false,
         "genisoimage failed (exit status 3)\ngenisoimage: Unable to make a DVD-Video image."},
        {"stopped", "exec sleep 60", true, "Writing the disc image was stopped"},
    };
    for (const auto& c : cases) {
        // For the stop case the script ends in "exec sleep 60", so it runs long enough that only
        // Cancel ends it, and exec makes sleep itself the process the writer ends.
        TFakeImageProgram program(c.End);
        test::TTempDir out;
        fs::create_directories(out.Path() / "disc/VIDEO_TS");
        TDiscImageWriter writer(program.ProgramFolder());
        double seen = -1;
        // Cancel is called from inside the progress callback, on the first progress line, so a
        // stop at that point must be handled. The recorded 42 shows the line was parsed before the
        // write ended.
        writer.OnProgress = [&](double APercent) {
            seen = APercent;
            if (c.Stop)
                writer.Cancel();
        };
        std::string error;
        // With false as the boolean argument, an existing image may not be replaced.
        EXPECT_FALSE(writer.Write(out / "disc", out / "film.iso", "", false, error)) << c.What;
        EXPECT_EQ(error, c.Error) << c.What;
        EXPECT_DOUBLE_EQ(seen, 42) << c.What;
        EXPECT_EQ(Entries(out.Path()), std::vector<std::string>{"disc"}) << c.What;
    }
}

// An image that is already there is kept untouched unless replacing is allowed. When it is
// allowed, the program's output takes its place, leaving only the disc folder and the image.
TEST(DiscImage, AnExistingImageIsReplacedOnlyWhenAllowed) {
    TFakeImageProgram program("exit 0");
    test::TTempDir out;
    fs::create_directories(out.Path() / "disc/VIDEO_TS");
    std::ofstream(out / "film.iso") << "the user's";
    TDiscImageWriter writer(program.ProgramFolder());
    std::string error;
    EXPECT_FALSE(writer.Write(out / "disc", out / "film.iso", "", false, error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    std::ifstream kept(out / "film.iso");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's");
    EXPECT_TRUE(writer.Write(out / "disc", out / "film.iso", "", true, error)) << error;
    std::ifstream made(out / "film.iso");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made), {}), "partial\n");
    // Two entries, the disc folder and film.iso, so nothing else is left beside the image.
    EXPECT_EQ(Entries(out.Path()).size(), 2u);
}
