/*
 * Tests how the engine applies disc targets (the "target" option and SetTarget), works out a
 * target's norm from the frame rate or the opened inputs, looks up and parses built-in and file
 * presets, and passes options that only some encoders know. TargetsTest loads the converter
 * libraries once per test, sends every log line into Lines, and gives each table case a reset
 * engine through Fresh(). Its helpers read back codec options by media type, private format and
 * codec dictionary entries, and the norm that a DVD frame size and rate imply. Most cases set
 * options in order and then compare the engine's Options and option contexts. Others open an
 * output or run a short conversion and check the muxer, the stream codec contexts or the captured
 * log.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "Engine/FFmpeg.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Options/Targets.h"
#include "Entries/MediaEntries.h"
#include "Fixtures.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/MainThread.h"
#include "TestUtils.h"
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
using qm::fixtures::FixturePath;

namespace {

// Shared by every test below; the engine and the log capture live for one test, and Fresh()
// separates the cases inside it.
class TargetsTest : public ::testing::Test {
public:
    void SetUp() override {
        TMainThread::Install();
        ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
        // Verbose level lets lines such as "Assuming PAL for target." and the preset skip warnings
        // reach the callback, so Logged can find them.
        GetLogger().SetLogLevel(llVerbose);
        // The callback captures this fixture and appends each line whole, so Logged compares
        // complete lines.
        GetLogger().SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& line) {
            Lines.push_back(line);
        });
        // One engine per test; Fresh resets it between table cases instead of building a new one.
        Engine = std::make_unique<TCustomFFmpeg>();
        Fresh();
    }
    void TearDown() override {
        // The logger is global (GetLogger), so the callback that captures this fixture is removed
        // and the level restored before the fixture goes away.
        GetLogger().SetOnLog(nullptr);
        GetLogger().SetLogLevel(llInfo);
    }

    void Fresh() {
        // Reset comes before clearing, so any line the reset itself logs is dropped and Lines
        // holds only what the current case logs.
        Engine->ResetEngine();
        Lines.clear();
    }
    // The message of whatever the call throws, or "" when it does not throw.
    static std::string ErrorOf(const std::function<void()>& call) {
        // Only exceptions derived from std::exception become a message; anything else propagates
        // and fails the test.
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // The exact message SetOption throws for name=value, or "" when the option is taken; cases
    // compare whole messages.
    std::string OptionError(const std::string& name, const std::string& value) {
        return ErrorOf([&] { Engine->SetOption(name, value); });
    }
    bool Logged(const std::string& text) const {
        // Exact match of a whole line; tests that need a substring search Lines with find
        // themselves.
        return std::find(Lines.begin(), Lines.end(), text) != Lines.end();
    }
    int64_t Video(const char* name) const {
        // Reads the integer value a codec option holds in the option contexts for video; a value
        // never set reads as whatever the contexts hold by default.
        return Engine->OptionContexts->CodecOptionInt(AVMEDIA_TYPE_VIDEO, name);
    }
    int64_t Audio(const char* name) const {
        return Engine->OptionContexts->CodecOptionInt(AVMEDIA_TYPE_AUDIO, name);
    }
    static std::string Entry(const AVDictionary* dict, const char* key) {
        // Case-sensitive lookup; a missing key gives "", so a test cannot tell an absent entry
        // from an empty value.
        const AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, AV_DICT_MATCH_CASE);
        return e ? e->value : "";
    }
    std::string PrivateFormat(const char* key) const {
        return Entry(Engine->OptionContexts->PrivateFormatOptions(), key);
    }
    std::string PrivateVideo(const char* key) const {
        return Entry(Engine->OptionContexts->PrivateCodecOptions(AVMEDIA_TYPE_VIDEO), key);
    }
    // 576 lines mean PAL, 480 NTSC; with the frame rate film is told from NTSC.
    std::string NormOfDvdTarget() const {
        // Any other size and rate pair gives "?", e.g. 720x576 at 30000/1001, so a mixed-up target
        // fails with a visible value.
        const auto& o = Engine->Options;
        if (o.FrameHeight == 576 && o.FrameRate == TRational32{25, 1})
            return "pal";
        if (o.FrameHeight == 480 && o.FrameRate == TRational32{30000, 1001})
            return "ntsc";
        if (o.FrameHeight == 480 && o.FrameRate == TRational32{24000, 1001})
            return "film";
        return "?";
    }

    std::unique_ptr<TCustomFFmpeg> Engine;
    std::vector<std::string> Lines;
    // Temporary folder for written preset files and conversion outputs.
    test::TTempDir Dir;
};

using test::WriteFile;

} // namespace

// Every target of the engine's table in every norm sets what its row says: the PAL form
// of its pairs for "pal-", the other for "ntsc-" and "film-", at the norm's frame rate;
// named or typed alike.
TEST_F(TargetsTest, EveryTargetAndNormSetsItsValues) {
    // Form picks which of a row's paired entries applies: 0 for the PAL form, 1 for NTSC and film
    // (FrameSize, PixelFormat and Gop are read this way).
    const struct {
        const char* Prefix;
        TTargetNorm Norm;
        int Form;
        TRational32 Rate;
    } norms[] = {{"pal-", TTargetNorm::Pal, 0, {25, 1}},
                 {"ntsc-", TTargetNorm::Ntsc, 1, {30000, 1001}},
                 {"film-", TTargetNorm::Film, 1, {24000, 1001}}};
    // Five rows; the enumeration check below relies on row index equal to the enum value.
    ASSERT_EQ(DiscTargets().size(), 5u);
    // Five targets, three norms and two ways of naming them make 30 cases, each on a reset engine.
    for (size_t row = 0; row < DiscTargets().size(); ++row)
        for (const auto& n : norms)
            for (const bool typed : {false, true}) {
                const TDiscTarget& t = DiscTargets()[row];
                SCOPED_TRACE(std::string(n.Prefix) + t.Name + (typed ? " typed" : " named"));
                Fresh();
                if (typed) {
                    // The starting value only matters if parsing fails; on success ParseTargetType
                    // overwrites it.
                    TTargetType type = TTargetType::Vcd;
                    ASSERT_TRUE(ParseTargetType(t.Name, type));
                    EXPECT_EQ(static_cast<size_t>(type), row); // the enumeration follows the table
                    ASSERT_EQ(ErrorOf([&] { Engine->SetTarget(type, n.Norm, TTargetNorm::Pal); }),
                              "");
                } else {
                    // The named way builds the option text from prefix and row name, e.g. "ntsc-"
                    // + "dvd" gives "ntsc-dvd".
                    ASSERT_EQ(OptionError("target", std::string(n.Prefix) + t.Name), "");
                }
                const auto& o = Engine->Options;
                // The size is compared as "WxH" text against the row's string for this form.
                EXPECT_EQ(std::to_string(o.FrameWidth) + "x" + std::to_string(o.FrameHeight),
                          t.FrameSize[n.Form]);
                EXPECT_EQ(o.FrameRate, n.Rate);
                EXPECT_EQ(o.VideoCodecName, t.VideoCodec);
                EXPECT_EQ(o.AudioCodecName, t.AudioCodec);
                ASSERT_NE(o.OutputFormat, nullptr);
                EXPECT_STREQ(o.OutputFormat->name, t.Format);
                EXPECT_EQ(o.AudioSampleRate, t.SampleRate);
                EXPECT_EQ(o.AudioChannels, 2);
                // A row whose Preload is not positive expects 0.5.
                EXPECT_FLOAT_EQ(o.MuxPreload, t.Preload > 0 ? t.Preload : 0.5f);
                // An empty Aspect expects 0; otherwise a second character of '6' (as in "16:9")
                // expects 16/9, and anything else 4/3.
                EXPECT_FLOAT_EQ(o.FrameAspectRatio, !*t.Aspect           ? 0.0f
                                                    : t.Aspect[1] == '6' ? 16.0f / 9
                                                                         : 4.0f / 3);
                // Rows that name a pixel format for this form end their checks here, with only the
                // pixel format and the empty option list checked.
                if (*t.PixelFormat[n.Form]) {
                    ASSERT_GE(o.FramePixelFormat, 0);
                    EXPECT_STREQ(
                        ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(o.FramePixelFormat)),
                        t.PixelFormat[n.Form]);
                    // No codec is named and no library option is set: the dv muxer decides.
                    EXPECT_TRUE(Engine->OptionContexts->OptionNames().empty());
                    continue;
                }
                // Empty text counts as 0, so a row without a value expects the option to read 0;
                // "9000000" gives 9000000.
                auto number = [](const char* AText) { return *AText ? std::stoll(AText) : 0; };
                EXPECT_EQ(Video("g"), number(t.Gop[n.Form]));
                EXPECT_EQ(Video("b"), number(t.Bitrate));
                EXPECT_EQ(Video("maxrate"), number(t.MaxRate));
                EXPECT_EQ(Video("minrate"), number(t.MinRate));
                EXPECT_EQ(Video("bufsize"), number(t.BufferSize));
                EXPECT_EQ(Audio("b"), number(t.AudioBitrate));
                EXPECT_EQ(Engine->OptionContexts->FormatOptions()->packet_size,
                          number(t.PacketSize));
                EXPECT_EQ(PrivateFormat("muxrate"), t.MuxRate);
                // The scan offset travels as a private video option "1" when the row asks for it
                // and is absent otherwise.
                EXPECT_EQ(PrivateVideo("scan_offset"), t.ScanOffset ? "1" : "");
                // The old "+scan_offset" flag would be refused; the plain flags stay as they are.
                EXPECT_EQ(Video("flags"), 0);
            }
    TTargetType type = TTargetType::Dvd;
    // Type names are matched with their letter case: "DVD" fails and leaves the variable as it
    // was.
    EXPECT_FALSE(ParseTargetType("DVD", type));
    EXPECT_EQ(type, TTargetType::Dvd);
    // What a DVD must be, whatever the table says.
    Fresh();
    // Fixed DVD values checked apart from the table, so an edit to the table that breaks DVD is
    // still caught.
    Engine->SetOption("target", "pal-dvd");
    EXPECT_EQ(Engine->Options.FrameWidth, 720);
    EXPECT_EQ(Engine->Options.FrameHeight, 576);
    EXPECT_EQ(Engine->Options.AudioSampleRate, 48000);
    EXPECT_EQ(PrivateFormat("muxrate"), "10080000");
    EXPECT_EQ(Engine->OptionContexts->FormatOptions()->packet_size, 2048);
    Fresh();
    Engine->SetOption("target", "ntsc-dvd");
    EXPECT_EQ(Engine->Options.FrameHeight, 480);
    EXPECT_EQ(Engine->Options.FrameRate, (TRational32{30000, 1001}));
    EXPECT_EQ(Video("maxrate"), 9000000);
}

TEST_F(TargetsTest, ChannelsAspectAndLaterOptions) {
    // The cases show the target's rules on channels and aspect: dvd and svcd keep 6 channels but
    // raise 1 to 2; vcd and dv force 2; dv leaves the aspect at 0 and logs nothing; an aspect
    // given before the target stays without a line; options given after the target win, although
    // the target's 16:9 line was already logged.
    struct {
        std::vector<std::pair<const char*, const char*>> Before;
        const char* Target;
        std::vector<std::pair<const char*, const char*>> After;
        int Channels;
        float Aspect;
        const char* AspectLine; // "" when none may be logged
    } cases[] = {
        {{{"ac", "1"}}, "pal-dvd", {}, 2, 16.0f / 9, "Assuming 16:9 for aspect ratio"},
        {{{"ac", "6"}}, "pal-dvd", {}, 6, 16.0f / 9, "Assuming 16:9 for aspect ratio"},
        {{{"ac", "1"}}, "ntsc-svcd", {}, 2, 4.0f / 3, "Assuming 4:3 for aspect ratio"},
        {{{"ac", "6"}}, "ntsc-svcd", {}, 6, 4.0f / 3, "Assuming 4:3 for aspect ratio"},
        {{{"ac", "6"}}, "pal-vcd", {}, 2, 4.0f / 3, "Assuming 4:3 for aspect ratio"},
        {{{"ac", "6"}}, "pal-dv", {}, 2, 0, ""},
        {{{"aspect", "4:3"}}, "pal-dvd", {}, 2, 4.0f / 3, ""},
        {{{"aspect", "16:9"}}, "ntsc-vcd", {}, 2, 16.0f / 9, ""},
        {{},
         "pal-dvd",
         {{"aspect", "4:3"}, {"ac", "1"}},
         1,
         4.0f / 3,
         "Assuming 16:9 for aspect ratio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Target) + " with " + std::to_string(c.Before.size()) +
                     " options before and " + std::to_string(c.After.size()) + " after");
        Fresh();
        for (const auto& [name, value] : c.Before)
            Engine->SetOption(name, value);
        ASSERT_EQ(OptionError("target", c.Target), "");
        for (const auto& [name, value] : c.After)
            Engine->SetOption(name, value);
        EXPECT_EQ(Engine->Options.AudioChannels, c.Channels);
        EXPECT_FLOAT_EQ(Engine->Options.FrameAspectRatio, c.Aspect);
        // Computed for every case but only used when no aspect line may appear.
        const bool anyAspectLine =
            std::any_of(Lines.begin(), Lines.end(),
                        [](const std::string& l) { return l.find("for aspect ratio") != l.npos; });
        // When a line is expected only its presence is checked; other aspect lines are not ruled
        // out in that branch.
        if (*c.AspectLine) {
            EXPECT_TRUE(Logged(c.AspectLine));
        } else {
            EXPECT_FALSE(anyAspectLine);
        }
    }

    // The application's way: its own values after the target's.
    Fresh();
    // Applied in order, so acodec, ab, s and vb replace the target's values, while maxrate and the
    // dvd muxer, which nothing later sets, stay as the target left them.
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, const char*>>{{"target", "pal-dvd"},
                                                          {"acodec", "mp2"},
                                                          {"ab", "224000"},
                                                          {"s", "352x288"},
                                                          {"vb", "2000000"}})
        Engine->SetOption(name, value);
    EXPECT_EQ(Engine->Options.AudioCodecName, "mp2");
    EXPECT_EQ(Engine->Options.FrameWidth, 352);
    EXPECT_EQ(Video("b"), 2000000);
    EXPECT_EQ(Audio("b"), 224000);
    EXPECT_EQ(Video("maxrate"), 9000000);
    EXPECT_STREQ(Engine->Options.OutputFormat->name, "dvd");
}

TEST_F(TargetsTest, NormFromTheFrameRate) {
    // The cases show an explicit lowercase norm needs no rate; an empty or uppercase norm behaves
    // like "auto" and needs a valid rate. In auto, the rate is taken in thousandths and rounded
    // half to even: 50001/2000 is 25000.5, which gives 25000 and PAL, while 50003/2000 is 25001.5,
    // which gives 25002 and decides nothing. An undecided rate falls back to the default norm:
    // "film" is used but logged as NTSC, and any unknown default gives PAL.
    struct {
        TRational32 Rate;
        const char* Norm;
        const char* DefaultNorm;
        const char* Expected; // "pal", "ntsc", "film" or the error
        const char* Assumed;  // the norm logged, "" when nothing is logged
    } cases[] = {
        {{0, 0}, "auto", "ntsc", "frame_rate is invalid.", ""},
        {{25, 0}, "", "pal", "frame_rate is invalid.", ""},
        {{0, 0}, "pal", "ntsc", "pal", ""},
        {{0, 0}, "ntsc", "pal", "ntsc", ""},
        {{0, 0}, "film", "pal", "film", ""},
        {{0, 0}, "PAL", "ntsc", "frame_rate is invalid.", ""}, // exact comparison
        {{25, 1}, "auto", "ntsc", "pal", "PAL"},
        {{30000, 1001}, "auto", "pal", "ntsc", "NTSC"},
        {{2997, 100}, "auto", "pal", "ntsc", "NTSC"},
        {{24000, 1001}, "auto", "pal", "ntsc", "NTSC"}, // a film rate still gives NTSC
        {{23976, 1000}, "auto", "pal", "ntsc", "NTSC"},
        {{50001, 2000}, "auto", "ntsc", "pal", "PAL"},   // 25000.5 rounds to even
        {{59941, 2000}, "auto", "pal", "ntsc", "NTSC"},  // 29970.5
        {{50003, 2000}, "auto", "ntsc", "ntsc", "NTSC"}, // 25001.5 rounds up: undecided
        {{30, 1}, "auto", "ntsc", "ntsc", "NTSC"},
        {{30, 1}, "auto", "film", "film", "NTSC"},
        {{30, 1}, "auto", "pal", "pal", "PAL"},
        {{30, 1}, "auto", "anything", "pal", "PAL"},
        {{0, 1}, "auto", "ntsc", "ntsc", "NTSC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate.Num) + "/" + std::to_string(c.Rate.Den) + " norm '" +
                     c.Norm + "' default '" + c.DefaultNorm + "'");
        Fresh();
        // Set directly on Options rather than through "r", so rates such as 25/0 and 0/0 can be
        // tried.
        Engine->Options.FrameRate = c.Rate;
        const std::string error = ErrorOf([&] { Engine->SetTarget("dvd", c.Norm, c.DefaultNorm); });
        const std::string expected = c.Expected;
        // Expected holds either a norm or an error message; a norm means no throw and a DVD frame
        // that NormOfDvdTarget maps back to that norm.
        if (expected == "pal" || expected == "ntsc" || expected == "film") {
            EXPECT_EQ(error, "");
            EXPECT_EQ(NormOfDvdTarget(), expected);
        } else {
            EXPECT_EQ(error, expected);
        }
        // An expected assumption must appear as the exact line "Assuming X for target."; otherwise
        // no line may mention "for target." at all.
        if (*c.Assumed) {
            EXPECT_TRUE(Logged(std::string("Assuming ") + c.Assumed + " for target."));
        } else {
            EXPECT_TRUE(std::none_of(Lines.begin(), Lines.end(), [](const std::string& l) {
                return l.find("for target.") != l.npos;
            }));
        }
    }

    // The line needs a verbosity above 0; the decision does not.
    Fresh();
    // With the engine's verbosity at 0 the norm is still decided from the rate, but its line is
    // not logged.
    Engine->SetOption("v", "0");
    Engine->SetOption("r", "25");
    ASSERT_EQ(OptionError("target", "dvd"), "");
    EXPECT_EQ(NormOfDvdTarget(), "pal");
    EXPECT_FALSE(Logged("Assuming PAL for target."));
    // The norm is decided before the type is looked at.
    Fresh();
    // "cd" is no known type, yet without a rate the norm error is thrown first; once "r" is 25 the
    // type error appears.
    EXPECT_EQ(OptionError("target", "cd"), "frame_rate is invalid.");
    Engine->SetOption("r", "25");
    EXPECT_EQ(OptionError("target", "cd"), "Unknown target type");
}

TEST_F(TargetsTest, NormFromTheOpenedInputs) {
    // The input's frame rate is only read when no rate is given; "r" is given after opening so
    // that an undecided 30 forces the search into the streams.
    struct {
        std::vector<const char*> Inputs;
        const char* Rate; // "r" given after opening, nullptr for none
        const char* DefaultNorm;
        const char* Expected;
    } cases[] = {
        // The input's frame rate decides first.
        {{"mpeg1_mp2.mpg"}, nullptr, "ntsc", "pal"},
        {{"vob_mpeg2_ac3.vob"}, nullptr, "pal", "ntsc"},
        {{"portrait_480x854.mp4"}, nullptr, "ntsc", "ntsc"}, // 30 fps: neither
        {{"portrait_480x854.mp4"}, nullptr, "pal", "pal"},
        {{"rate_12fps.avi"}, nullptr, "film", "film"},
        // Only an audio stream: no frame rate at all.
        {{"audio_only.mp3"}, nullptr, "ntsc", "frame_rate is invalid."},
        // A rate that decides nothing sends the search to the streams: the codec time base
        // (1/25 for MPEG-1), else the stream's frame rate (MPEG-2 and H.264 count fields).
        {{"mpeg1_mp2.mpg"}, "30", "ntsc", "pal"},
        {{"ts_mpeg2_mp2.ts"}, "30", "ntsc", "pal"},
        {{"mp4_h264_aac.mp4"}, "30", "ntsc", "pal"},
        {{"vob_mpeg2_ac3.vob"}, "30", "pal", "ntsc"},
        {{"rate_60fps.mp4"}, "30", "pal", "pal"},
        {{"rate_60fps.mp4"}, "30", "ntsc", "ntsc"},
        {{"audio_only.mp3"}, "30", "pal", "pal"},
        // File by file: the first one that tells a norm.
        {{"rate_60fps.mp4", "vob_mpeg2_ac3.vob", "mpeg1_mp2.mpg"}, "30", "pal", "ntsc"},
        {{"audio_only.mp3", "avi_mpeg4_mp3.avi"}, "30", "ntsc", "pal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Inputs.front()) + (c.Rate ? " r " : "") +
                     (c.Rate ? c.Rate : "") + " default " + c.DefaultNorm);
        Fresh();
        // All inputs are opened in the listed order, which is the order the norm search walks
        // them.
        for (const char* input : c.Inputs)
            ASSERT_TRUE(Engine->OpenInputFile(FixturePath(input))) << Engine->LastError();
        if (c.Rate)
            Engine->SetOption("r", c.Rate);
        // Norm "auto", so only rates and the default norm can decide.
        const std::string error = ErrorOf([&] { Engine->SetTarget("dvd", "auto", c.DefaultNorm); });
        const std::string expected = c.Expected;
        if (expected == "pal" || expected == "ntsc" || expected == "film") {
            EXPECT_EQ(error, "");
            EXPECT_EQ(NormOfDvdTarget(), expected);
        } else {
            EXPECT_EQ(error, expected);
        }
    }
}

TEST_F(TargetsTest, TargetPrefixes) {
    // The cases show surrounding whitespace is trimmed, the prefix must be exactly "pal-", "ntsc-"
    // or "film-", and text without a recognised prefix is taken whole as a type with an automatic
    // norm. That is why "PAL-dvd" fails on the frame rate before its type is looked at.
    struct {
        const char* Value;
        const char* Rate;     // "r" before the target, nullptr for none
        const char* Expected; // "WxH@num/den" or the error
    } cases[] = {
        {"pal-dvd", nullptr, "720x576@25/1"},
        {"  ntsc-svcd\t", nullptr, "480x480@30000/1001"},
        {"film-vcd", nullptr, "352x240@24000/1001"},
        {"ntsc-dv50", nullptr, "720x480@30000/1001"},
        {"dvd", "25", "720x576@25/1"},
        {"dvd", "29.97", "720x480@30000/1001"},
        {"vcd", "30", "352x240@30000/1001"}, // undecided: the option's default is NTSC
        {"dvd", nullptr, "frame_rate is invalid."},
        {"pal-", nullptr, "Unknown target type"},
        {"film-", nullptr, "Unknown target type"},
        {"pal-DVD", nullptr, "Unknown target type"},
        {"pal-dvd-x", nullptr, "Unknown target type"},
        {"pal- dvd", nullptr, "Unknown target type"},
        {"", nullptr, "frame_rate is invalid."},
        // Prefixes are matched with their letter case.
        {"PAL-dvd", nullptr, "frame_rate is invalid."},
        {"PAL-dvd", "25", "Unknown target type"},
        {"pal_dvd", "25", "Unknown target type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.Value + "'");
        Fresh();
        if (c.Rate)
            Engine->SetOption("r", c.Rate);
        const std::string error = OptionError("target", c.Value);
        const auto& o = Engine->Options;
        // One string covers both outcomes: "WxH@num/den" on success, e.g. "720x576@25/1" for
        // "pal-dvd", or the error text.
        const std::string got =
            error.empty()
                ? std::to_string(o.FrameWidth) + "x" + std::to_string(o.FrameHeight) + "@" +
                      std::to_string(o.FrameRate.Num) + "/" + std::to_string(o.FrameRate.Den)
                : error;
        EXPECT_EQ(got, c.Expected);
    }
}

TEST_F(TargetsTest, BuiltInPresetTable) {
    const auto presets = BuiltInPresets();
    // Sixteen presets, with fixed first and last names.
    ASSERT_EQ(presets.size(), 16u);
    EXPECT_STREQ(presets.front().Name, "libx264-baseline");
    EXPECT_STREQ(presets.back().Name, "libx264-slowfirstpass");
    for (const auto& p : presets) {
        SCOPED_TRACE(p.Name);
        const std::string content = p.Content;
        ASSERT_FALSE(content.empty());
        // Each content ends with a newline and holds no carriage return.
        EXPECT_EQ(content.back(), '\n');
        EXPECT_EQ(content.find('\r'), std::string::npos);
        // Every line is an option.
        size_t start = 0;
        // Walks the content one '\n'-terminated line at a time; each line needs a key before '='
        // and a value after it, e.g. "level=13" has '=' at 5, with 5 > 0 and 6 < 8.
        while (start < content.size()) {
            const size_t end = content.find('\n', start);
            const std::string line = content.substr(start, end - start);
            const size_t eq = line.find('=');
            EXPECT_NE(eq, std::string::npos) << line;
            EXPECT_GT(eq, 0u) << line;
            EXPECT_LT(eq + 1, line.size()) << line;
            start = end + 1;
        }
    }
    EXPECT_EQ(BuiltInPresetContent("libx264-main"), "flags2=-dct8x8\n");
    // Built-in names are matched without regard to letter case.
    EXPECT_EQ(BuiltInPresetContent("LIBX264-Main"), "flags2=-dct8x8\n");
    EXPECT_EQ(BuiltInPresetContent("libx264-ipod320"),
              "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize=3000000\n");
    // A bare suffix without the codec part of the name is not a built-in name.
    EXPECT_EQ(BuiltInPresetContent("main"), "");
    EXPECT_EQ(BuiltInPresetContent(""), "");
}

TEST_F(TargetsTest, PresetLookup) {
    // The cases show the lookup name is "<codec>-<value>" when the option's media type has a
    // codec, otherwise the subtitle codec's name, and the plain value when neither applies; "copy"
    // counts as no codec. The error names the last name tried, e.g. "mpeg2video-hq".
    struct {
        std::vector<std::pair<const char*, const char*>> Codecs;
        const char* Option;
        const char* Value;
        const char* Error;
    } cases[] = {
        // Found under the codec's name, in any letter case (they apply: see
        // EveryBuiltInPresetWorksWithItsEncoder).
        {{{"vcodec", "libx264"}}, "vpre", "hq", ""},
        {{{"vcodec", "libx264"}}, "vpre", "HQ", ""},
        {{}, "vpre", "libx264-main", ""},
        // Not found: the message names the last name looked up.
        {{}, "vpre", "hq", "Preset \"hq\" not found"},
        {{{"vcodec", "mpeg2video"}}, "vpre", "hq", "Preset \"mpeg2video-hq\" not found"},
        {{{"acodec", "mp2"}}, "apre", "hq", "Preset \"mp2-hq\" not found"},
        {{{"acodec", "mp2"}}, "spre", "hq", "Preset \"hq\" not found"},
        {{{"scodec", "dvdsub"}}, "spre", "hq", "Preset \"dvdsub-hq\" not found"},
        // Without a codec of its own type a name takes the subtitle codec's.
        {{{"scodec", "dvdsub"}}, "vpre", "hq", "Preset \"dvdsub-hq\" not found"},
        {{{"vcodec", "copy"}}, "vpre", "hq", "Preset \"hq\" not found"},
        // Empty texts do nothing.
        {{}, "vpre", "", ""},
    };
    // Success cases with a non-empty value need libx264, because the preset's lines are options of
    // that encoder.
    const bool x264 = ff::avcodec_find_encoder_by_name("libx264") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Option) + " " + c.Value);
        const bool found = std::string(c.Error).find("not found") != std::string::npos;
        // Cases that expect "not found" or pass an empty value do not depend on the encoder and
        // always run.
        if (!x264 && !found && *c.Value)
            continue; // the preset's lines are options of an encoder this library lacks
        Fresh();
        for (const auto& [name, value] : c.Codecs)
            Engine->SetOption(name, value);
        EXPECT_EQ(OptionError(c.Option, c.Value), c.Error);
    }
    Fresh();
    // With an empty option name and a full preset name, ApplyPreset applies it without error.
    EXPECT_EQ(ErrorOf([&] { Engine->ApplyPreset("", "libx264-hq"); }), "");
}

// Every built-in preset applies with the encoder it was written for, and a conversion with it
// runs with the settings the encoder took: the lines the library renamed are said in their
// new names, and a part of a line that nothing means any more is left out with one warning
// naming the line.
TEST_F(TargetsTest, EveryBuiltInPresetWorksWithItsEncoder) {
    if (!ff::avcodec_find_encoder_by_name("libx264"))
        GTEST_SKIP() << "the media library has no libx264 encoder";
    for (const auto& preset : BuiltInPresets()) {
        SCOPED_TRACE(preset.Name);
        Fresh();
        // A 0.2-second, video-only conversion with libx264, so each preset is also exercised as
        // the encoder opens.
        ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4"))) << Engine->LastError();
        Engine->SetOption("t", "0.2");
        Engine->SetOption("an", "1");
        Engine->SetOption("vcodec", "libx264");
        ASSERT_EQ(OptionError("vpre", preset.Name), "");
        // The skip warning must be logged exactly when the preset contains the line "flags=+loop";
        // presets without that line must not log it.
        const bool loop = std::string(preset.Content).find("flags=+loop\n") != std::string::npos;
        EXPECT_EQ(Logged(std::string(preset.Name) +
                         ": \"flags=+loop\" means nothing to this version of the media library: "
                         "skipped"),
                  loop);
        // OpenOutputFile returns the number of outputs opened; 0 means failure.
        ASSERT_GT(Engine->OpenOutputFile(Dir / "preset.mkv"), 0) << Engine->LastError();
        Engine->StartConvert(false);
        ASSERT_FALSE(Engine->ExceptionRaised()) << Engine->ExceptionMessage();
        // No line of the whole case, from applying through converting, may report an unknown
        // option or a parse failure.
        for (const auto& line : Lines) {
            EXPECT_EQ(line.find("Unrecognized option"), std::string::npos) << line;
            EXPECT_EQ(line.find("Unable to parse"), std::string::npos) << line;
        }
    }
    // What the renamed lines became.
    const struct {
        const char* Preset;
        std::vector<std::pair<const char*, const char*>> Settings;
    } renamed[] = {
        {"libx264-lossless_fast",
         {{"motion-est", "hex"},
          {"direct-pred", "1"},
          {"qp", "0"},
          {"partitions", "i4x4,p8x8"},
          {"fast-pskip", "1"}}},
        {"libx264-fastfirstpass",
         {{"partitions", "none"},
          {"b-pyramid", "none"},
          {"weightb", "0"},
          {"mixed-refs", "0"},
          {"8x8dct", "0"}}},
    };
    for (const auto& r : renamed) {
        SCOPED_TRACE(r.Preset);
        Fresh();
        // The full preset name is given, so no codec needs to be chosen first.
        Engine->ApplyPreset("vpre", r.Preset);
        for (const auto& [name, value] : r.Settings)
            EXPECT_EQ(PrivateVideo(name), value) << name;
    }
}

TEST_F(TargetsTest, PresetFiles) {
    // Each case writes its text to its own file and passes that file's path to "vpre". The cases
    // show CRLF and lone CR line ends are accepted, blank lines and whitespace around a line are
    // skipped, option names ignore letter case, "#" lines are not comments, and parsing stops at
    // the first bad line with earlier lines kept.
    struct {
        const char* Content;
        const char* Error; // with "%F" for the file name; "" when it applies
        std::function<bool(TargetsTest&)> Check;
    } cases[] = {
        {"g=12\r\nbf=2\r\n", "",
         [](TargetsTest& t) { return t.Video("g") == 12 && t.Video("bf") == 2; }},
        {"g=12\rbf=2", "", [](TargetsTest& t) { return t.Video("g") == 12 && t.Video("bf") == 2; }},
        {"\n\n  g=7  \n\n\t\n bf=1\n  ", "",
         [](TargetsTest& t) { return t.Video("g") == 7 && t.Video("bf") == 1; }},
        {"vcodec=mpeg2video\nACODEC=mp2\nsCodec=dvdsub\n", "",
         [](TargetsTest& t) {
             const auto& o = t.Engine->Options;
             return o.VideoCodecName == "mpeg2video" && o.AudioCodecName == "mp2" &&
                    o.SubtitleCodecName == "dvdsub";
         }},
        {"acodec=copy\n", "",
         [](TargetsTest& t) { return t.Engine->Options.AudioStreamCopy == 1; }},
        {"muxrate=10080000\npacketsize=2048\n", "",
         [](TargetsTest& t) {
             return t.PrivateFormat("muxrate") == "10080000" &&
                    t.Engine->OptionContexts->FormatOptions()->packet_size == 2048;
         }},
        {"flags=+qscale+psnr\n", "",
         [](TargetsTest& t) {
             return t.Video("flags") == (AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_PSNR);
         }},
        {"# a comment\ng=5\n", "%F: Invalid syntax: \"# a comment\"", nullptr},
        {"g=9\nbf\n", "%F: Invalid syntax: \"bf\"",
         [](TargetsTest& t) { return t.Video("g") == 9; }}, // earlier lines stay set
        {"=5\n", "%F: Invalid syntax: \"=5\"", nullptr},
        {"g=\n", "%F: Invalid syntax: \"g=\"", nullptr},
        {"nosuchoption=1\n",
         "%F: Invalid option or argument: \"nosuchoption=1\", parsed as \"nosuchoption\" = \"1\"",
         nullptr},
        {"g=many\n", "%F: Invalid option or argument: \"g=many\", parsed as \"g\" = \"many\"",
         nullptr},
        // Key and value are not trimmed.
        {"g = 5\n", "%F: Invalid option or argument: \"g = 5\", parsed as \"g \" = \" 5\"",
         nullptr},
        {"", "Preset \"%F\" not found", nullptr},
    };
    // Counts cases so each writes a new file and none reads an earlier case's content.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Content)));
        Fresh();
        const std::string path =
            WriteFile(Dir / ("preset" + std::to_string(n++) + ".txt"), c.Content);
        std::string expected = c.Error;
        // Only the first "%F" is replaced with the written path.
        if (const size_t at = expected.find("%F"); at != std::string::npos)
            expected.replace(at, 2, path);
        EXPECT_EQ(OptionError("vpre", path), expected);
        // Check runs after the error comparison, on the engine state the case left.
        if (c.Check) {
            EXPECT_TRUE(c.Check(*this));
        }
    }

    // Neither a folder nor a missing file is a preset file.
    Fresh();
    // A folder path and a missing file both give the "not found" message, not an open error.
    EXPECT_EQ(OptionError("vpre", Dir.Path().string()),
              "Preset \"" + Dir.Path().string() + "\" not found");
    EXPECT_EQ(OptionError("vpre", Dir / "missing.txt"),
              "Preset \"" + (Dir / "missing.txt") + "\" not found");
    // A preset file that exists but cannot be read (root reads everything).
    if (::geteuid() != 0) {
        const std::string locked = WriteFile(Dir / "locked.txt", "g=3\n");
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(OptionError("vpre", locked),
                  "Cannot open file \"" + locked + "\". Permission denied");
    }
}

TEST_F(TargetsTest, PrivateCodecOptionsReachOnlyTheCodecsThatHaveThem) {
    // The cases show only a video option the codec knows, with a value it accepts, is taken; a bad
    // value, the audio type, an unknown name, a blank value or AVMEDIA_TYPE_NB all return false,
    // as do null option contexts.
    struct {
        AVMediaType Type;
        const char* Name;
        const char* Value;
        bool Taken;
    } cases[] = {
        {AVMEDIA_TYPE_VIDEO, "scan_offset", "1", true},
        {AVMEDIA_TYPE_VIDEO, "scan_offset", "maybe", false},
        {AVMEDIA_TYPE_AUDIO, "scan_offset", "1", false},
        {AVMEDIA_TYPE_VIDEO, "no_such_private_option", "1", false},
        {AVMEDIA_TYPE_VIDEO, "scan_offset", " ", false},
        {AVMEDIA_TYPE_NB, "scan_offset", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " = '" + c.Value + "'");
        Fresh();
        EXPECT_EQ(SetPrivateCodecOption(Engine->OptionContexts.get(), c.Type, c.Name, c.Value),
                  c.Taken);
    }
    EXPECT_FALSE(SetPrivateCodecOption(nullptr, AVMEDIA_TYPE_VIDEO, "scan_offset", "1"));
}

// A name that only some encoders' own options know ("crf", "intra_vlc") is kept, whatever
// encoder is chosen and in which order, and handed to the encoder as it opens; a value
// no encoder takes is refused at once, and a name that no encoder or muxer of the
// conversion takes is said, as a name nothing knows is.
TEST_F(TargetsTest, EncoderOwnOptionsReachTheEncoderThatHasThem) {
    const bool x264 = ff::avcodec_find_encoder_by_name("libx264") != nullptr;
    // Each case is a list of options applied in order after opening the input; NeedsX264 defaults
    // to false, so only the last two cases need libx264.
    struct {
        std::vector<std::pair<const char*, const char*>> Options;
        const char* Said; // logged, or "" for nothing of the kind
        bool NeedsX264 = false;
    } cases[] = {
        {{{"vcodec", "mpeg2video"}, {"intra_vlc", "1"}}, ""},
        {{{"intra_vlc", "1"}, {"vcodec", "mpeg2video"}}, ""},
        {{{"vcodec", "mpeg4"}, {"intra_vlc", "1"}},
         "Unrecognized option \"intra_vlc\": no encoder or muxer of this conversion has it"},
        {{{"vcodec", "mpeg2video"}, {"intra_vlc", "maybe"}},
         "Invalid value \"maybe\" for option \"intra_vlc\""},
        {{{"vcodec", "mpeg2video"}, {"no_such_option_anywhere", "1"}},
         "Unrecognized option \"no_such_option_anywhere\""},
        {{{"vcodec", "mpeg2video"}, {"acodec", "ac3"}, {"dialnorm", "-20"}}, ""},
        {{{"crf", "20"}, {"vcodec", "libx264"}}, "", true},
        {{{"vcodec", "libx264"}, {"preset", "ultrafast"}}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Options.back().first));
        if (c.NeedsX264 && !x264)
            continue;
        Fresh();
        ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4"))) << Engine->LastError();
        Engine->SetOption("t", "0.2");
        for (const auto& [name, value] : c.Options)
            Engine->SetOption(name, value);
        ASSERT_GT(Engine->OpenOutputFile(Dir / "own.mkv"), 0) << Engine->LastError();
        Engine->StartConvert(false);
        ASSERT_FALSE(Engine->ExceptionRaised()) << Engine->ExceptionMessage();
        // Any line reporting an unknown option or a bad value must be exactly the expected one;
        // when Said is "" no such line may appear.
        for (const auto& line : Lines) {
            const bool said = line.find("Unrecognized") != std::string::npos ||
                              line.find("Invalid value") != std::string::npos;
            EXPECT_TRUE(!said || line == c.Said) << line;
        }
        if (*c.Said) {
            EXPECT_TRUE(Logged(c.Said));
        }
    }
}

// "crf" reaches the encoder, given before or after it: the finest rate factor makes the
// largest file, the coarsest the smallest.
TEST_F(TargetsTest, TheRateFactorReachesTheEncoder) {
    if (!ff::avcodec_find_encoder_by_name("libx264"))
        GTEST_SKIP() << "the media library has no libx264 encoder";
    int run = 0;
    // Runs one conversion with the given options into a new numbered file and returns its size
    // from stat, or -1 when the file does not exist.
    auto size = [&](const std::vector<std::pair<const char*, const char*>>& AOptions) {
        const std::string out = Dir / ("crf" + std::to_string(run++) + ".mkv");
        Fresh();
        EXPECT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4"))) << Engine->LastError();
        Engine->SetOption("an", "1");
        for (const auto& [name, value] : AOptions)
            Engine->SetOption(name, value);
        EXPECT_GT(Engine->OpenOutputFile(out), 0) << Engine->LastError();
        Engine->StartConvert(false);
        EXPECT_FALSE(Engine->ExceptionRaised()) << Engine->ExceptionMessage();
        struct stat info {};
        return ::stat(out.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
    };
    // "crf" is given after the codec here and before it in the coarse run, so both orders are
    // covered.
    const int64_t fine = size({{"vcodec", "libx264"}, {"crf", "0"}});
    const int64_t usual = size({{"vcodec", "libx264"}});
    const int64_t coarse = size({{"crf", "51"}, {"vcodec", "libx264"}});
    // A positive smallest size means all three files exist, so the strict order below compares
    // real sizes.
    ASSERT_GT(coarse, 0);
    EXPECT_GT(fine, usual);
    EXPECT_GT(usual, coarse);
}

TEST_F(TargetsTest, OutputsAfterATargetGetItsMuxerAndStreams) {
    struct {
        const char* Target;
        std::vector<std::pair<const char*, const char*>> After;
        const char* Muxer;
        AVCodecID VideoCodec;
        int W, H;
        AVRational Rate;
        int Gop;
        int64_t Bitrate, MaxRate;
        int BufSize;
        // The sample aspect ratio follows from the display aspect and the frame size: for 4:3 at
        // 720x576, 4·576 / (3·720) = 16/15; for 16:9 at the same size, 64/45; 720x480 gives 8/9,
        // 352x240 gives 10/11 and 480x576 gives 8/5.
        AVRational Sar;
        AVCodecID AudioCodec;
        int SampleRate;
        int64_t AudioBitrate;
        int PacketSize;
        const char* MuxRate;
        const char* Preload;
        int ScanOffset; // handed to the encoder as it opens: 1, or -1 where it has no such option
    } cases[] = {
        // The input's 4:3 stays: 16:9 is only assumed when nothing is known.
        {"pal-dvd",
         {},
         "dvd",
         AV_CODEC_ID_MPEG2VIDEO,
         720,
         576,
         {25, 1},
         15,
         6000000,
         9000000,
         1835008,
         {16, 15},
         AV_CODEC_ID_AC3,
         48000,
         448000,
         2048,
         "10080000",
         "500000",
         0},
        // The DVD application's way: its own audio codec and bit rate after the target's.
        {"pal-dvd",
         {{"acodec", "mp2"}, {"ab", "224000"}, {"aspect", "16:9"}},
         "dvd",
         AV_CODEC_ID_MPEG2VIDEO,
         720,
         576,
         {25, 1},
         15,
         6000000,
         9000000,
         1835008,
         {64, 45},
         AV_CODEC_ID_MP2,
         48000,
         224000,
         2048,
         "10080000",
         "500000",
         0},
        {"ntsc-dvd",
         {{"acodec", "mp2"}, {"ab", "192000"}},
         "dvd",
         AV_CODEC_ID_MPEG2VIDEO,
         720,
         480,
         {30000, 1001},
         18,
         6000000,
         9000000,
         1835008,
         {8, 9},
         AV_CODEC_ID_MP2,
         48000,
         192000,
         2048,
         "10080000",
         "500000",
         0},
        {"ntsc-vcd",
         {},
         "vcd",
         AV_CODEC_ID_MPEG1VIDEO,
         352,
         240,
         {30000, 1001},
         18,
         1150000,
         1150000,
         327680,
         {10, 11},
         AV_CODEC_ID_MP2,
         44100,
         224000,
         2324,
         "1411200",
         "440000",
         0},
        {"pal-svcd",
         {},
         "svcd",
         AV_CODEC_ID_MPEG2VIDEO,
         480,
         576,
         {25, 1},
         15,
         2040000,
         2516000,
         1835008,
         {8, 5},
         AV_CODEC_ID_MP2,
         44100,
         224000,
         2324,
         "",
         "500000",
         1},
        {"pal-svcd",
         {{"vcodec", "mpeg4"}},
         "svcd",
         AV_CODEC_ID_MPEG4,
         480,
         576,
         {25, 1},
         15,
         2040000,
         2516000,
         1835008,
         {8, 5},
         AV_CODEC_ID_MP2,
         44100,
         224000,
         2324,
         "",
         "500000",
         -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Target) + " + " + std::to_string(c.After.size()));
        Fresh();
        // The same input for every case: its 4:3 aspect carries through, and its two streams
        // become the two outputs checked below.
        ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mpeg1_mp2.mpg"))) << Engine->LastError();
        Engine->SetOption("target", c.Target);
        for (const auto& [name, value] : c.After)
            Engine->SetOption(name, value);
        // Exactly one output file must open.
        ASSERT_EQ(Engine->OpenOutputFile(Dir / ("out" + std::to_string(n++) + ".mpg")), 1)
            << Engine->LastError();
        const TOutputFile& file = *Engine->OutputFiles[0];
        AVFormatContext* oc = file.Output.Get();
        EXPECT_STREQ(oc->oformat->name, c.Muxer);
        EXPECT_EQ(oc->packet_size, c.PacketSize);
        EXPECT_EQ(Entry(file.MuxerOptions.get(), "muxrate"), c.MuxRate);
        // The preload is given as the target's seconds times 1,000,000: 0.5 becomes "500000".
        EXPECT_EQ(Entry(file.MuxerOptions.get(), "preload"), c.Preload);
        ASSERT_EQ(file.Streams.size(), 2u);

        const AVCodecContext* v = file.Streams[0].Codec.get();
        EXPECT_EQ(v->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(v->codec_id, c.VideoCodec);
        EXPECT_EQ(v->width, c.W);
        EXPECT_EQ(v->height, c.H);
        EXPECT_EQ(av_cmp_q(v->framerate, c.Rate), 0);
        // The time base is the inverse of the frame rate, e.g. 1001/30000 for NTSC.
        EXPECT_EQ(av_cmp_q(v->time_base, av_inv_q(c.Rate)), 0);
        EXPECT_EQ(v->gop_size, c.Gop);
        EXPECT_EQ(v->bit_rate, c.Bitrate);
        EXPECT_EQ(v->rc_max_rate, c.MaxRate);
        // The expected sizes are 224 × 1024 × 8 = 1835008 and 40 × 1024 × 8 = 327680.
        EXPECT_EQ(v->rc_buffer_size, c.BufSize);
        EXPECT_EQ(av_cmp_q(v->sample_aspect_ratio, c.Sar), 0)
            << v->sample_aspect_ratio.num << "/" << v->sample_aspect_ratio.den;
        EXPECT_EQ(v->pix_fmt, AV_PIX_FMT_YUV420P);
        // Scan offsets are an option of the MPEG video encoders' own, handed to them as they
        // open.
        const AVDictionaryEntry* scan =
            ff::av_dict_get(file.Streams[0].EncoderOptions.get(), "scan_offset", nullptr, 0);
        // Any non-zero ScanOffset, including the -1 of the mpeg4 case, expects "1" among the
        // stream's encoder options; 0 expects no entry.
        EXPECT_EQ(scan ? std::string(scan->value) : "", c.ScanOffset != 0 ? "1" : "");

        const AVCodecContext* a = file.Streams[1].Codec.get();
        EXPECT_EQ(a->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(a->codec_id, c.AudioCodec);
        EXPECT_EQ(a->sample_rate, c.SampleRate);
        // Two channels for every target here, since no case sets "ac".
        EXPECT_EQ(a->ch_layout.nb_channels, 2);
        EXPECT_EQ(a->bit_rate, c.AudioBitrate);
    }
}
