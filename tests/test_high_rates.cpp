// Video of 50 and 60 pictures a second on a DVD of 25 or 29.97 frames: each picture one field
// of an interlaced frame, top field first (or, asked so, every other picture), so that the
// motion keeps its cadence. Rates of the other norm are picked by time: every picture shown
// in order, none out of step. The discs are read back as a player decodes them, field by
// field.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Converter/TaskOptions.h"
#include "Core/Batch/DvdBatch.h"
#include "Core/Plan/FilmRates.h"
#include "Core/Settings/AppSettings.h"
#include "DiscEngineTest.h"
#include "DiscTestSupport.h"
#include "Engine/Stages/HighRate.h"
#include "EngineTest.h"
#include "Fixtures.h"
#include "Mpeg2Headers.h"
#include "SettingsTestSupport.h"
#include "TitleReader.h"

using namespace qm;

namespace {

constexpr double Ntsc = 30000.0 / 1001;

// Which sources the batch hands to the engine as high rates, and at what speed.
TEST(HighRates, TheBatchPlansHighRatesPerNorm) {
    struct {
        double Rate;
        bool Ntsc;
        bool HighRate;
        double Speed;
    } cases[] = {
        {50, false, true, 1},
        {60000.0 / 1001, true, true, 1},
        {60, true, true, 2 * Ntsc / 60}, // 0.1 % slower: each picture one field at 59.94
        {60, false, true, 1},            // picked by time
        {50, true, true, 1},
        {48, false, true, 1},
        {120, true, true, 1},
        {Ntsc, false, false, 1}, // 29.97 on PAL converts as before
        {30, true, false, 1},
        {25, false, false, 1},
        {0, false, false, 1}, // unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate) + (c.Ntsc ? " on NTSC" : " on PAL"));
        const TFrameRatePlan plan =
            PlanFrameRate(c.Rate, c.Ntsc, c.Ntsc ? "29.97" : "25", TPalFilm::SpeedUp);
        EXPECT_EQ(plan.HighRate, c.HighRate);
        EXPECT_DOUBLE_EQ(plan.Speed, c.Speed);
        EXPECT_FALSE(plan.SoftPulldown);
    }

    // The engine is told only where the plan says so, with the user's choice.
    TDvdBatch batch("/nonexistent/");
    TDiscJob job;
    rInputStreamInfo item;
    item.FileName = "/videos/phone.mp4";
    item.Width = 1920;
    item.Height = 1080;
    item.DisplayAspect = 16.0 / 9;
    item.DurationUs = 10'000'000;
    job.PresetIndex = 4; // pal-hq
    const struct {
        double Rate;
        THighRate Choice;
        std::optional<THighRate> Told; // what the engine is told, nothing for nothing
    } options[] = {{50, THighRate::Fields, THighRate::Fields},
                   {50, THighRate::Pictures, THighRate::Pictures},
                   {25, THighRate::Fields, std::nullopt}};
    for (const auto& o : options) {
        item.FrameRate = o.Rate;
        job.HighRate = o.Choice;
        TOutputOptions out;
        batch.SetJob(job);
        batch.FillOptions(item, 16.0 / 9, out);
        EXPECT_EQ(out.TitleSettings.HighRate, o.Told) << o.Rate << " " << HighRateWord(o.Choice);
    }

    THighRate choice = THighRate::Fields;
    std::string error;
    EXPECT_TRUE(ParseHighRateChoice("pictures", choice, error));
    EXPECT_EQ(choice, THighRate::Pictures);
    for (const char* wrong : {"", "Fields", "interlaced"}) {
        EXPECT_FALSE(ParseHighRateChoice(wrong, choice, error)) << wrong;
        EXPECT_NE(error.find("fields or pictures"), std::string::npos) << error;
    }
    EXPECT_EQ(choice, THighRate::Pictures);
}

// The window's choice is kept; a stored word that is neither keeps the default.
TEST(HighRates, TheSettingIsKept) {
    test::ExpectSettingKept(&TDiscJob::HighRate, THighRate::Fields, THighRate::Pictures, "HighRate",
                            "");
}

// What the engine does with a source: picked at the field or frame rate on the source's own
// time line, woven only where the fields have lines enough, never for an interlaced source.
TEST(HighRates, TheEnginePicksByTheSourcesTimeLine) {
    const AVRational pal{25, 1}, ntsc{30000, 1001};
    struct {
        THighRate Choice;
        AVRational Source;
        AVFieldOrder Order;
        AVRational Output;
        int Height;
        double Speed;
        bool Active, Woven;
        AVRational Pick;
    } cases[] = {
        {THighRate::Fields, {50, 1}, AV_FIELD_PROGRESSIVE, pal, 576, 1, true, true, {50, 1}},
        {THighRate::Fields,
         {60000, 1001},
         AV_FIELD_UNKNOWN,
         ntsc,
         480,
         1,
         true,
         true,
         {60000, 1001}},
        {THighRate::Fields,
         {60, 1},
         AV_FIELD_PROGRESSIVE,
         ntsc,
         480,
         0.999000999001,
         true,
         true,
         {60, 1}},
        {THighRate::Fields,
         {60, 1},
         AV_FIELD_PROGRESSIVE,
         pal,
         432,
         1,
         true,
         true,
         {50, 1}}, // letterboxed
        {THighRate::Fields, {50, 1}, AV_FIELD_PROGRESSIVE, ntsc, 480, 1, true, true, {60000, 1001}},
        {THighRate::Pictures, {50, 1}, AV_FIELD_PROGRESSIVE, pal, 576, 1, true, false, {25, 1}},
        {THighRate::Pictures,
         {60, 1},
         AV_FIELD_PROGRESSIVE,
         ntsc,
         480,
         0.999000999001,
         true,
         false,
         {30, 1}},
        {THighRate::Fields,
         {50, 1},
         AV_FIELD_PROGRESSIVE,
         pal,
         288,
         1,
         true,
         false,
         {25, 1}},                                                                    // half height
        {THighRate::Fields, {50, 1}, AV_FIELD_TT, pal, 576, 1, false, false, {0, 1}}, // its own
                                                                                      // fields
        {THighRate::Fields, {30, 1}, AV_FIELD_PROGRESSIVE, pal, 576, 1, false, false, {0, 1}},
        {THighRate::Converted, {50, 1}, AV_FIELD_PROGRESSIVE, pal, 576, 1, false, false, {0, 1}},
        {THighRate::Fields, {0, 1}, AV_FIELD_PROGRESSIVE, pal, 576, 1, false, false, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(HighRateWord(c.Choice)) + " " + std::to_string(c.Source.num) +
                     "/" + std::to_string(c.Source.den) + " to " + std::to_string(c.Output.num) +
                     "/" + std::to_string(c.Output.den) + " at " + std::to_string(c.Height) +
                     " lines");
        const THighRatePlan plan =
            PlanHighRate(c.Choice, c.Source, c.Order, c.Output, c.Height, c.Speed);
        EXPECT_EQ(plan.Active, c.Active);
        EXPECT_EQ(plan.Woven, c.Woven);
        if (c.Active) {
            EXPECT_EQ(plan.PickRate.num, c.Pick.num);
            EXPECT_EQ(plan.PickRate.den, c.Pick.den);
        }
    }
}

// The headers are read through the engine's own input opening.
class HighRateDisc : public test::TDiscEngineTest {
protected:
    // The first title of the disc of AFixture converted with AOptions, as a player decodes it;
    // its headers too. The authoring must be quiet.
    fixtures::TTitleContents Convert(const std::string& AFixture, const std::string& AOptions,
                                     test::TMpeg2Stream* AHeaders = nullptr) {
        const std::string out = Dir / ("disc-" + std::to_string(++FRuns));
        const auto run = test::ConvertDisc(AOptions, {fixtures::FixturePath(AFixture)}, out);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output.find("WARN"), std::string::npos) << run.Output;
        const std::string vob = out + "/VIDEO_TS/VTS_01_1.VOB";
        fixtures::TTitleContents title;
        std::string error;
        EXPECT_TRUE(fixtures::ReadTitle(vob, title, error)) << error;
        if (AHeaders)
            *AHeaders = test::ReadMpeg2Headers(vob);
        return title;
    }
    // The numbers of the fields in the order they are shown.
    static std::vector<int> ShownFields(const fixtures::TTitleContents& ATitle) {
        std::vector<int> fields;
        for (const auto& [first, second] : ATitle.FieldNumbers) {
            fields.push_back(first);
            fields.push_back(second);
        }
        return fields;
    }
    static std::vector<int> Range(int AFirst, int ALast, int AStep = 1) {
        std::vector<int> r;
        for (int i = AFirst; i <= ALast; i += AStep)
            r.push_back(i);
        return r;
    }
    int FRuns = 0;
};

// 50 on PAL, 59.94 and 60 on NTSC: every picture in one field of its own, in order, the
// earlier of each pair in the top field shown first; the sound as long as the pictures.
TEST_F(HighRateDisc, EachPictureIsOneFieldInOrder) {
    const struct {
        const char* Fixture;
        const char* Options;
        int Pictures;   // of the source
        double Seconds; // the title's length
    } cases[] = {
        {"numbered_50.mp4", "-p pal-hq", 100, 2.0},
        {"numbered_5994.mkv", "-p ntsc-hq", 120, 2.002},
        {"numbered_60.mkv", "-p ntsc-hq", 120, 2.002}, // slowed to 59.94 with its sound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Fixture) + " " + c.Options);
        test::TMpeg2Stream headers;
        const fixtures::TTitleContents shown = Convert(c.Fixture, c.Options, &headers);
        EXPECT_EQ(ShownFields(shown), Range(0, c.Pictures - 1)) << "each picture once, one a field";
        for (size_t i = 0; i < shown.Fields.size(); ++i) {
            EXPECT_EQ(shown.Fields[i], 2) << "picture " << i;
            EXPECT_TRUE(shown.TopFieldFirst[i]) << "picture " << i;
        }
        EXPECT_EQ(headers.ProgressiveSequence, 0);
        for (const auto& p : headers.Pictures) {
            EXPECT_FALSE(p.ProgressiveFrame);
            EXPECT_TRUE(p.TopFieldFirst);
        }
        EXPECT_NEAR(shown.SoundSeconds, c.Seconds, 0.05);
    }
}

// Every other picture whole where the user wants progressive pictures; and a rate of the other
// norm picked by time: 50 on NTSC shows every picture, one in five in two fields, 60 on PAL
// leaves one in six out, never two in a row, and neither ever steps back.
TEST_F(HighRateDisc, PicturesOrTheOtherNormKeepAnEvenCadence) {
    const fixtures::TTitleContents whole =
        Convert("numbered_50.mp4", "-p pal-hq --high-rate pictures");
    EXPECT_EQ(whole.Numbers, Range(0, 98, 2));
    EXPECT_NEAR(whole.SoundSeconds, 2.0, 0.05);

    const struct {
        const char* Fixture;
        const char* Options;
        int Pictures;
        int MostFields;  // that one picture is shown for
        int LargestStep; // from one field's picture to the next's
    } cases[] = {
        {"numbered_50.mp4", "-p ntsc-hq", 100, 2, 1},
        {"numbered_60.mkv", "-p pal-hq", 120, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Fixture) + " " + c.Options);
        const std::vector<int> fields = ShownFields(Convert(c.Fixture, c.Options));
        ASSERT_FALSE(fields.empty());
        EXPECT_EQ(fields.front(), 0);
        EXPECT_GE(fields.back(), c.Pictures - 2);
        int run = 1;
        for (size_t i = 1; i < fields.size(); ++i) {
            SCOPED_TRACE("field " + std::to_string(i));
            ASSERT_GE(fields[i - 1], 0);
            const int step = fields[i] - fields[i - 1];
            EXPECT_GE(step, 0);
            EXPECT_LE(step, c.LargestStep);
            run = step == 0 ? run + 1 : 1;
            EXPECT_LE(run, c.MostFields);
        }
    }
}

} // namespace
