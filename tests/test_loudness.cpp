// Even loudness: each title's sound is measured before it is encoded and brought to the
// target by one gain, held back where its true peak would pass -1 dBTP; silence stays
// silent. The disc is read back and measured with libavfilter's ebur128.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Settings/AppSettings.h"
#include "Core/Tracks/SoundTracks.h"
#include "DiscTestSupport.h"
#include "Engine/Stages/Loudness.h"
#include "FixtureWriter.h"
#include "LoudnessReader.h"
#include "TitleReader.h"

using namespace qm;

namespace {

// The title's figures from its tracks': silent tracks do not count, the tracks' mean power
// is the title's, and the peak holds the gain back.
TEST(Loudness, OneGainPerTitleFromItsTracks) {
    const double silent = -HUGE_VAL;
    struct {
        std::vector<TTrackLoudness> Tracks;
        double Integrated, Gain;
        bool Limited;
    } cases[] = {
        {{{-50, -47}}, -50, 27, false},  // a quiet clip comes up
        {{{-21, -18}}, -21, -2, false},  // a loud one goes down
        {{{-30, -3}}, -30, 2, true},     // a peak 3 dB under full scale allows 2 dB only
        {{{-20, 0.5}}, -20, -3, false},  // lowered to the target: below the ceiling anyway
        {{{-20, 2.5}}, -20, -3.5, true}, // lowering to the target is not enough
        {{{-23, -10}, {-23, -10}}, -23, 0, false}, // two tracks alike
        {{{-20, -10}, {-30, -10}},
         10 * std::log10((0.01 + 0.001) / 2),
         -23 - 10 * std::log10(0.0055),
         false},
        {{{-30, -10}, {silent, silent}}, -30, 7, false}, // a silent track does not count
        {{{-75, -60}}, silent, 0, false},                // below the gate: silent, kept as it is
        {{}, silent, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Tracks.size() << " tracks, " << c.Integrated << " LUFS");
        const TLoudness l = PlanLoudness(c.Tracks, -23);
        EXPECT_TRUE(l.Measured);
        if (std::isinf(c.Integrated))
            EXPECT_TRUE(l.Silent());
        else
            EXPECT_NEAR(l.Integrated, c.Integrated, 1e-9);
        EXPECT_NEAR(l.Gain, c.Gain, 1e-9);
        EXPECT_EQ(l.PeakLimited, c.Limited);
    }
}

// "--loudness LUFS|off": the words of the command line and of the stored settings, which are
// read and written the same in every locale.
TEST(Loudness, TheSettingIsParsedAndKept) {
    TTrackChoices c;
    EXPECT_TRUE(c.EvenLoudness);
    EXPECT_EQ(c.LoudnessTarget, -23);
    std::string error;
    EXPECT_TRUE(ParseTrackOption("--loudness", "-16.5", c, error));
    EXPECT_TRUE(c.EvenLoudness);
    EXPECT_EQ(c.LoudnessTarget, -16.5);
    EXPECT_TRUE(ParseTrackOption("--loudness", "off", c, error));
    EXPECT_FALSE(c.EvenLoudness);
    EXPECT_EQ(c.LoudnessTarget, -16.5);
    for (const char* bad : {"-9", "-32", "-16,5", "loud", "", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseTrackOption("--loudness", bad, c, error));
        EXPECT_NE(error.find("--loudness wants a target from -31 to -10 LUFS"), std::string::npos)
            << error;
    }

    test::TTempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    TAppSettings s = LoadSettings();
    EXPECT_TRUE(s.Job.Tracks.EvenLoudness);
    EXPECT_EQ(s.Job.Tracks.LoudnessTarget, -23);
    s.Job.Tracks.EvenLoudness = false;
    s.Job.Tracks.LoudnessTarget = -24.5;
    SaveSettings(s);
    const std::string stored = test::ReadFile(dir / "config/Tarnwick/Tarnwick Quillmoor.conf");
    EXPECT_NE(stored.find("LoudnessTarget=-24.5"), std::string::npos) << stored;
    EXPECT_NE(stored.find("EvenLoudness=0"), std::string::npos) << stored;
    s = LoadSettings();
    EXPECT_FALSE(s.Job.Tracks.EvenLoudness);
    EXPECT_EQ(s.Job.Tracks.LoudnessTarget, -24.5);
    // A target that does not read keeps the default; even loudness stays on unless "0".
    std::ofstream(dir / "config/Tarnwick/Tarnwick Quillmoor.conf")
        << "[Configuration]\nLoudnessTarget=-24,5\nEvenLoudness=yes\n";
    s = LoadSettings();
    EXPECT_TRUE(s.Job.Tracks.EvenLoudness);
    EXPECT_EQ(s.Job.Tracks.LoudnessTarget, -23);
}

class LoudnessDisc : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::DiscToolsMissing())
            GTEST_SKIP() << "dvdauthor, spumux or lsdvd is not installed (scripts/install-deps.sh "
                            "installs them)";
        ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    }
    // A small clip of ASeconds whose sound is APattern (a tone at AAmplitude), in the container
    // AFormat with the sound coded by AAudioCodec, starting AAudioOffset seconds after the
    // pictures.
    std::string Clip(const std::string& AName, fixtures::AudioPattern APattern, double AAmplitude,
                     const std::string& AFormat = "matroska",
                     const std::string& AAudioCodec = "pcm_s16le", double AAudioOffset = 0) {
        fixtures::ClipSettings c = fixtures::VideoOnlyClip(64, 48, Seconds);
        c.format = AFormat;
        if (AFormat != "matroska")
            c.videoCodec = "mpeg2video";
        c.audioCodec = AAudioCodec;
        c.audioStartOffset = AAudioOffset;
        c.sampleRate = 48000;
        c.audioPattern = APattern;
        c.toneAmplitude = AAmplitude;
        std::string error;
        EXPECT_TRUE(fixtures::WriteClip(c, Dir / AName, error)) << error;
        return Dir / AName;
    }
    // AFiles on a long-play PAL disc with AOptions, what it printed in AOutput, and the
    // loudness of AStretches of its titles' sound (seconds into the title set's stream).
    std::vector<fixtures::TMeasuredLoudness>
    Disc(const std::string& AOptions, const std::vector<std::string>& AFiles,
         const std::vector<std::pair<double, double>>& AStretches, std::string& AOutput) {
        const std::string out = Dir / "disc";
        const auto run = test::ConvertDisc("-p pal-lp --chapters 0 " + AOptions, AFiles, out);
        AOutput = run.Output;
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        std::vector<fixtures::TMeasuredLoudness> measured;
        std::string error;
        EXPECT_TRUE(
            fixtures::MeasureLoudness(out + "/VIDEO_TS/VTS_01_1.VOB", AStretches, measured, error))
            << error;
        measured.resize(AStretches.size());
        return measured;
    }
    static constexpr double Seconds = 6;
    test::TTempDir Dir;
};

// A quiet clip (-50 LUFS), a loud one (-21 LUFS) and a silent one on one disc with the
// defaults: the two tones' titles are within 1 LU of -23 and of each other, no title's true
// peak passes -1 dBTP, the silent one stays digital silence; the summary says what was done.
TEST_F(LoudnessDisc, TitlesComeOutEvenAndSilenceStaysSilent) {
    const std::vector<std::string> files = {
        Clip("quiet.mkv", fixtures::AudioPattern::Tone, 0.00335),
        Clip("loud.mkv", fixtures::AudioPattern::Tone, 0.094),
        Clip("silent.mkv", fixtures::AudioPattern::Silence, 0)};
    std::vector<fixtures::TMeasuredLoudness> source;
    std::string error;
    ASSERT_TRUE(fixtures::MeasureLoudness(files[0], {{0, Seconds}}, source, error)) << error;
    EXPECT_NEAR(source[0].Integrated, -50, 1);
    ASSERT_TRUE(fixtures::MeasureLoudness(files[1], {{0, Seconds}}, source, error)) << error;
    EXPECT_NEAR(source[0].Integrated, -21, 1);

    // The titles follow each other in the title set's stream: each measured away from its ends.
    std::vector<std::pair<double, double>> stretches;
    for (size_t i = 0; i < files.size(); ++i)
        stretches.emplace_back(i * Seconds + 1, (i + 1) * Seconds - 1);
    std::string output;
    const auto titles = Disc("", files, stretches, output);
    EXPECT_NE(output.find(" LUFS, true peak "), std::string::npos) << output;
    EXPECT_NE(output.find("to -23.0 LUFS"), std::string::npos) << output;
    EXPECT_NE(output.find("loudness: silent, kept as it is"), std::string::npos) << output;
    EXPECT_NEAR(titles[0].Integrated, -23, 1) << "quiet";
    EXPECT_NEAR(titles[1].Integrated, -23, 1) << "loud";
    EXPECT_NEAR(titles[0].Integrated, titles[1].Integrated, 1);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_LE(titles[i].TruePeak, -1.0) << "title " << i + 1;
    EXPECT_EQ(titles[2].SamplePeak, 0.0) << "silence";
}

// Clicks of 10 ms at 0.8 of full scale every second measure -19 LUFS with a true peak of
// -2 dBTP: brought to -10 LUFS they would pass the ceiling, so the gain stops where their
// peak reaches it, with the lossy encoder's room. Bare clicks at a long-play rate are the
// encoder's worst case: they come out up to 1.5 dB higher than they went in, still short of
// full scale.
TEST_F(LoudnessDisc, ThePeakHoldsTheGainBack) {
    const std::string clicks = Clip("clicks.mkv", fixtures::AudioPattern::ClickEverySecond, 0);
    std::string output;
    const auto title = Disc("--loudness -10", {clicks}, {{0, Seconds}}, output);
    EXPECT_NE(output.find("(the peak holds it below -10)"), std::string::npos) << output;
    EXPECT_LT(title[0].TruePeak, 0.0) << "nothing clips";
    EXPECT_GT(title[0].TruePeak, -2.5) << "the gain goes up to the ceiling";
    EXPECT_LT(title[0].Integrated, -15) << "far from the -10 asked";
}

// The sound is measured in containers whose demuxer finds the streams only while reading
// them (program and transport streams) as well as in one that lists them first: every title
// comes out at the target. In the transport stream the sound starts a second after the
// pictures, and the demuxer names its codec anew when its first packet comes.
TEST_F(LoudnessDisc, EveryContainerIsMeasured) {
    const double quiet = 0.00335;
    const std::vector<std::string> files = {
        Clip("quiet.mpg", fixtures::AudioPattern::Tone, quiet, "vob", "mp2"),
        Clip("quiet.ts", fixtures::AudioPattern::Tone, quiet, "mpegts", "mp2", 1),
        Clip("quiet.mp4", fixtures::AudioPattern::Tone, quiet, "mp4", "aac")};
    std::vector<std::pair<double, double>> stretches;
    for (size_t i = 0; i < files.size(); ++i)
        stretches.emplace_back(i * Seconds + 1, (i + 1) * Seconds - 1);
    std::string output;
    const auto titles = Disc("", files, stretches, output);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_NEAR(titles[i].Integrated, -23, 1) << files[i];
}

// Off, every file keeps its own level.
TEST_F(LoudnessDisc, OffKeepsTheLevel) {
    const std::string quiet = Clip("quiet.mkv", fixtures::AudioPattern::Tone, 0.00335);
    std::string output;
    const auto title = Disc("--loudness off", {quiet}, {{1, Seconds - 1}}, output);
    EXPECT_EQ(output.find("loudness:"), std::string::npos) << output;
    EXPECT_NEAR(title[0].Integrated, -50, 1);
}

} // namespace
