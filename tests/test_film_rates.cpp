// Film on DVD: 23.976 and 24 pictures a second keep every picture once. On NTSC discs they are
// coded at 24000/1001 and flagged for the player's 3:2 pulldown; on PAL discs they are sped up
// to 25 with their sound (pitch kept), or kept at their speed when the user says so. Other
// rates are converted as before. The discs are read back as a player decodes them.
#include <cmath>
#include <fstream>
#include <numeric>
#include <regex>
#include <utility>

#include <gtest/gtest.h>

#include "Converter/TaskOptions.h"
#include "Core/Batch/DvdBatch.h"
#include "Core/Plan/FilmRates.h"
#include "Core/Settings/AppSettings.h"
#include "DiscEngineTest.h"
#include "DiscTestSupport.h"
#include "Engine/FFmpegException.h"
#include "EngineTest.h"
#include "Fixtures.h"
#include "Mpeg2Headers.h"
#include "SettingsTestSupport.h"
#include "TitleReader.h"

using namespace qm;

namespace {

constexpr double Film = 24000.0 / 1001;

TEST(FilmRates, PlanPerSourceRateNormAndSetting) {
    struct {
        double Rate;
        bool Ntsc;
        TPalFilm PalFilm;
        const char* FrameRate;
        bool Pulldown;
        double Speed;
    } cases[] = {
        {Film, true, TPalFilm::SpeedUp, "24000/1001", true, 1},
        {23.98, true, TPalFilm::Duplicate, "24000/1001", true, 1},    // the setting is PAL's only
        {24, true, TPalFilm::SpeedUp, "24000/1001", true, Film / 24}, // 0.1 % slower
        {Film, false, TPalFilm::SpeedUp, "25", false, 25 / Film},
        {24, false, TPalFilm::SpeedUp, "25", false, 25.0 / 24},
        {Film, false, TPalFilm::Duplicate, "25", false, 1},
        {24, false, TPalFilm::Duplicate, "25", false, 1},
        // Everything else keeps today's conversion.
        {30000.0 / 1001, false, TPalFilm::SpeedUp, "25", false, 1},
        {30, false, TPalFilm::SpeedUp, "25", false, 1},
        {25, true, TPalFilm::SpeedUp, "29.97", false, 1},
        {25, false, TPalFilm::SpeedUp, "25", false, 1},
        {30000.0 / 1001, true, TPalFilm::SpeedUp, "29.97", false, 1},
        {23.5, false, TPalFilm::SpeedUp, "25", false, 1},
        {12, true, TPalFilm::SpeedUp, "29.97", false, 1},
        {0, false, TPalFilm::SpeedUp, "25", false, 1}, // unknown
    };
    for (const auto& c : cases) {
        const TFrameRatePlan plan =
            PlanFrameRate(c.Rate, c.Ntsc, c.Ntsc ? "29.97" : "25", c.PalFilm);
        SCOPED_TRACE(std::to_string(c.Rate) + (c.Ntsc ? " on NTSC " : " on PAL ") +
                     PalFilmWord(c.PalFilm));
        EXPECT_EQ(plan.FrameRate, c.FrameRate);
        EXPECT_EQ(plan.SoftPulldown, c.Pulldown);
        EXPECT_DOUBLE_EQ(plan.Speed, c.Speed);
    }
    EXPECT_EQ(TitleLengthMs(600000, 25.0 / 24), 576000);
    EXPECT_EQ(TitleLengthMs(-1, 25.0 / 24), -1);

    TPalFilm choice = TPalFilm::SpeedUp;
    std::string error;
    EXPECT_TRUE(ParsePalFilm("duplicate", choice, error));
    EXPECT_EQ(choice, TPalFilm::Duplicate);
    EXPECT_FALSE(ParsePalFilm("SpeedUp", choice, error));
    EXPECT_EQ(choice, TPalFilm::Duplicate);
    EXPECT_NE(error.find("speedup or duplicate"), std::string::npos) << error;
}

// The window's choice is kept; a stored word that is neither keeps the default.
TEST(FilmRates, TheSettingIsKept) {
    test::ExpectSettingKept(&TDiscJob::PalFilm, TPalFilm::SpeedUp, TPalFilm::Duplicate, "PalFilm",
                            "slow");
}

// The engine is told what the plan says; chapters fall on the title's own (sped-up) time line.
TEST(FilmRates, TheOptionsOfAFilmTitle) {
    TDvdBatch batch("/nonexistent/");
    TDiscJob job;
    rInputStreamInfo item;
    item.FileName = "/videos/film.mkv";
    item.Width = 320;
    item.Height = 240;
    item.DisplayAspect = 4.0 / 3;
    item.FrameRate = Film;
    // 10.4 minutes: marks at 5 and 10 minutes; sped up it lasts 9.97 minutes and has no mark
    // at 10.
    item.DurationUs = 624'000'000;
    TOutputOptions o;
    job.PresetIndex = 4; // pal-hq
    batch.SetJob(job);
    batch.FillOptions(item, 4.0 / 3, o);
    EXPECT_EQ(o.FrameRate, "25");
    ASSERT_TRUE(o.TitleSettings.SpeedFactor);
    EXPECT_DOUBLE_EQ(*o.TitleSettings.SpeedFactor, 25 / Film);
    EXPECT_EQ(o.FixedSettings.KeyFramesUs, (std::vector<int64_t>{299'400'000, 300'000'000}));
    EXPECT_FALSE(o.TitleSettings.SoftPulldown);
    // The user's own lines are all the record's extra lines.
    EXPECT_EQ(o.ExtraOptions, "");

    job.PalFilm = TPalFilm::Duplicate;
    batch.SetJob(job);
    batch.FillOptions(item, 4.0 / 3, o);
    EXPECT_FALSE(o.TitleSettings.SpeedFactor);
    EXPECT_EQ(o.FixedSettings.KeyFramesUs,
              (std::vector<int64_t>{299'400'000, 300'000'000, 599'400'000, 600'000'000}));

    // The disc's estimate and fit count the title as long as it plays.
    const TDvdPreset& pal = DvdPresets()[4];
    EXPECT_EQ(PlanTitles({item}, pal, 4.0 / 3, {}, TPalFilm::SpeedUp)[0].LengthMs, 598442);
    EXPECT_EQ(PlanTitles({item}, pal, 4.0 / 3, {}, TPalFilm::Duplicate)[0].LengthMs, 624000);
    EXPECT_EQ(PlanTitles({item}, DvdPresets()[0], 4.0 / 3, {}, TPalFilm::SpeedUp)[0].LengthMs,
              624000);

    job.PresetIndex = 0; // ntsc-hq
    batch.SetJob(job);
    batch.FillOptions(item, 4.0 / 3, o);
    EXPECT_EQ(o.FrameRate, "24000/1001");
    EXPECT_EQ(o.GroupOfPictures, 14);
    EXPECT_EQ(o.TitleSettings.SoftPulldown, true);
    EXPECT_FALSE(o.TitleSettings.SpeedFactor);
}

// The engine's film options refuse what they cannot do, naming the option.
class FilmOptions : public test::TEngineTest {};

TEST_F(FilmOptions, RefusedWhereTheyCannotWork) {
    EXPECT_THROW(Engine->SetOption("speed_factor", "3"), FFmpegException);
    EXPECT_ANY_THROW(Engine->SetOption("speed_factor", "fast")); // as every number option
    struct {
        std::vector<std::string> Options;
        const char* Says;
    } cases[] = {
        {{"-target", "pal-dvd", "-soft_pulldown", "1"},
         "soft_pulldown needs MPEG-2 video at 24000/1001"},
        {{"-target", "ntsc-dvd", "-soft_pulldown", "1"},
         "soft_pulldown needs MPEG-2 video at 24000/1001"},
        {{"-speed_factor", "1.04", "-vcodec", "copy"}, "cannot be played at another speed"},
        {{"-speed_factor", "1.04", "-acodec", "copy"}, "cannot be played at another speed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Says);
        Engine = std::make_unique<TCustomFFmpeg>();
        Engine->ResetEngine();
        Configure({"-i", fixtures::FixturePath("numbered_film_23976.mp4")});
        Configure(c.Options);
        EXPECT_LE(Engine->OpenOutputFile(Dir / "out.mpg"), 0);
        EXPECT_NE(Engine->LastError().find(c.Says), std::string::npos) << Engine->LastError();
    }
}

// The title of a disc as a player decodes it; fails the test when it cannot be read.
fixtures::TTitleContents ReadDiscTitle(const std::string& AFolder) {
    fixtures::TTitleContents title;
    std::string error;
    EXPECT_TRUE(fixtures::ReadTitle(AFolder + "/VIDEO_TS/VTS_01_1.VOB", title, error)) << error;
    return title;
}

// The frequency of a steady tone: rising zero crossings from 1 s to 0.5 s before the end,
// each placed between its two samples.
double MeasuredToneFrequency(const fixtures::TTitleContents& ATitle) {
    const auto& s = ATitle.Sound;
    const size_t from = size_t(ATitle.SampleRate), to = s.size() - size_t(ATitle.SampleRate / 2);
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < to && to < s.size(); ++i) {
        if (s[i] < 0 && s[i + 1] >= 0) {
            const double at = double(i) + s[i] / (s[i] - s[i + 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * ATitle.SampleRate / (last - first) : 0;
}

std::vector<int> Range(int AFirst, int ALast) {
    std::vector<int> r;
    for (int i = AFirst; i <= ALast; ++i)
        r.push_back(i);
    return r;
}

// lsdvd's length of the disc's first title, in seconds.
double TitleSeconds(const std::string& AFolder) {
    const auto read = test::RunCommand("lsdvd " + test::ShellQuote(AFolder));
    static const std::regex length(R"(Title: 01, Length: (\d+):(\d+):(\d+)\.(\d+))");
    std::smatch m;
    if (!std::regex_search(read.Output, m, length)) {
        ADD_FAILURE() << read.Output;
        return -1;
    }
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
           std::stoi(m[4]) / 1000.0;
}

class FilmDisc : public test::TDiscEngineTest {
protected:
    // The disc of AFile converted with AOptions; its folder. The authoring must be quiet.
    std::string Convert(const std::string& AFile, const std::string& AOptions) {
        const std::string out = Dir / ("disc-" + std::to_string(++FRuns));
        const auto run = test::ConvertDisc(AOptions, {AFile}, out);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output.find("not a valid DVD frame rate"), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("WARN"), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("ERR:"), std::string::npos) << run.Output;
        return out;
    }
    int FRuns = 0;
};

const std::string Film23976 =
    fixtures::FixturePath("numbered_film_23976.mp4");                     // 144 pictures, 6.006 s
const std::string Film24 = fixtures::FixturePath("numbered_film_24.mkv"); // 144 pictures, 6 s
const std::string Film24Long = fixtures::FixturePath("numbered_film_24_long.mkv"); // 1200, 50 s

// 23.976 on NTSC: 144 film pictures coded once, flagged 3:2 in the order shown, so that the
// player shows 360 fields (6.006 s) — the 180 pictures a converted rate would code.
TEST_F(FilmDisc, NtscShowsFilmThroughSoftPulldown) {
    const std::string disc = Convert(Film23976, "-p ntsc-lp");
    const std::string vob = disc + "/VIDEO_TS/VTS_01_1.VOB";
    const test::TMpeg2Stream headers = test::ReadMpeg2Headers(vob);
    EXPECT_EQ(headers.FrameRateCode, 4) << "30000/1001";
    EXPECT_EQ(headers.ProgressiveSequence, 0) << "a repeated first field is one field";
    EXPECT_EQ(headers.Pictures.size(), 144u);
    for (const auto& p : headers.Pictures)
        EXPECT_TRUE(p.ProgressiveFrame);

    const fixtures::TTitleContents shown = ReadDiscTitle(disc);
    EXPECT_EQ(shown.Numbers, Range(0, 143)) << "every film picture once, in order";
    EXPECT_EQ(std::accumulate(shown.Fields.begin(), shown.Fields.end(), 0), 360);
    const bool topFirst[4] = {true, false, false, true};
    const int fields[4] = {3, 2, 3, 2};
    for (size_t i = 0; i < shown.Fields.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i) + " shown");
        EXPECT_EQ(shown.TopFieldFirst[i], topFirst[i % 4]);
        EXPECT_EQ(shown.Fields[i], fields[i % 4]);
    }
    EXPECT_NEAR(TitleSeconds(disc), 6.006, 0.05);

    // The same source at 29.97 without the flags: a picture in five coded twice.
    const std::string converted = Dir / "converted.mpg";
    Configure({"-i", Film23976, "-target", "ntsc-dvd", "-s", "352x240", "-an", "1", converted});
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(test::ReadMpeg2Headers(converted).Pictures.size(), 180u);
}

// 24 on NTSC is slowed to 24000/1001: every picture once, picture and sound 0.1 % longer.
TEST_F(FilmDisc, NtscTakes24AsFilm) {
    const std::string disc = Convert(Film24Long, "-p ntsc-lp");
    const fixtures::TTitleContents shown = ReadDiscTitle(disc);
    EXPECT_EQ(shown.Numbers, Range(0, 1199));
    EXPECT_EQ(std::accumulate(shown.Fields.begin(), shown.Fields.end(), 0), 3000);
    EXPECT_NEAR(shown.SoundSeconds, 50.05, 0.05);
    EXPECT_NEAR(MeasuredToneFrequency(shown), fixtures::ToneFrequency,
                fixtures::ToneFrequency * 0.01);
}

// On PAL, film is sped up to 25: each picture once, the title 24/25 (23.976/25) as long, the
// sound as long and its tone at the same pitch; or, asked to duplicate, at its own speed.
TEST_F(FilmDisc, PalSpeedsFilmUpWithItsPitchKept) {
    const std::string trimmed = "--trim " + test::ShellQuote(Film23976 + "=2-4");
    struct {
        const std::string& Fixture;
        std::string Options;
        int First, Last; // the film pictures shown, each once unless repeated
        int Pictures;    // on the disc
        double Seconds;  // the title's length
    } cases[] = {
        {Film23976, "-p pal-lp", 0, 143, 144, 144 / 25.0},
        {Film24, "-p pal-lp", 0, 143, 144, 144 / 25.0},
        // From 2 s (picture 47 is on the screen then) to 4 s of the film, sped up.
        {Film23976, "-p pal-lp " + trimmed, 47, 95, 49, 49 / 25.0},
        {Film23976, "-p pal-lp --pal-film duplicate", 0, 143, 150, 6.006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fixture + " " + c.Options);
        const std::string disc = Convert(c.Fixture, c.Options);
        const fixtures::TTitleContents shown = ReadDiscTitle(disc);
        EXPECT_EQ(fixtures::DistinctNumbers(shown.Numbers), Range(c.First, c.Last));
        EXPECT_EQ(shown.Numbers.size(), size_t(c.Pictures))
            << "a picture repeated each second, or none";
        EXPECT_NEAR(double(shown.Numbers.size()) / 25, c.Seconds, 0.04) << "within a picture";
        EXPECT_NEAR(shown.SoundSeconds, c.Seconds, 0.05);
        EXPECT_NEAR(TitleSeconds(disc), c.Seconds, 0.05);
        EXPECT_NEAR(MeasuredToneFrequency(shown), fixtures::ToneFrequency,
                    fixtures::ToneFrequency * 0.01);
    }
}

// The cues of film sped up for PAL come as much sooner and shorter as the picture does.
TEST_F(FilmDisc, PalSpeedUpBringsTheSubtitleCuesAlong) {
    fixtures::ClipSettings clip = fixtures::VideoOnlyClip(320, 240, 2.002);
    clip.videoCodec = "libx264";
    clip.frameRate = {24000, 1001};
    clip.subtitleCodec = "subrip";
    const std::string film = Dir / "film.mkv";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, film, error)) << error;
    const std::string disc = Convert(film, "-p pal-lp");
    const auto times = ReadDiscTitle(disc).Subpictures;
    ASSERT_EQ(times.size(), std::size(fixtures::StandardCues));
    const double speed = 25 / Film;
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(times[i].first, fixtures::StandardCues[i].start / speed, 0.02) << "cue " << i;
        EXPECT_NEAR(times[i].second, fixtures::StandardCues[i].end / speed, 0.02) << "cue " << i;
    }
}

} // namespace
