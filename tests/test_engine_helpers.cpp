/*
 * Checks the engine's helper routines against the loaded media libraries. It covers option
 * contexts, where SetContextOption stores named values per media type, for formats and for the
 * scaler, and ApplyContextOptions later copies them onto codec and format contexts by flags. It
 * also covers open error wording, media type names and metadata lookup, numeric conversions,
 * bitmap conversion between frames and 24-bit BGR bitmaps, and frame-thread bounds. The fixture
 * loads the libraries once per suite, captures every log line, and gives each test a fresh option
 * context made with bicubic scaler flags. Option values are read back through av_opt_get_int, and
 * a second fresh context gives the default for options that must stay untouched.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Input/DecoderThreads.h"
#include "Engine/Options/OptionContexts.h"
#include "Entries/MediaEntries.h"
#include "Entries/MediaPtr.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/BitmapConversion.h"
#include "Media/MediaUtils.h"
#include "Platform/MainThread.h"

using namespace qm;

namespace {

// Owns a dictionary that starts null and is freed when the object leaves scope.
struct TDict {
    AVDictionary* Items = nullptr;
    ~TDict() { ff::av_dict_free(&Items); }
};
using TCodecPtr = TCodecContextPtr;

// Allocates a codec context for the named encoder, owned and freed by TCodecPtr.
TCodecPtr EncoderContext(const char* name) {
    return TCodecPtr(ff::avcodec_alloc_context3(ff::avcodec_find_encoder_by_name(name)));
}

// Reads an integer option without searching child objects. A failed read also fails the current
// test, naming the option, and the value starts at -1.
int64_t OptionInt(void* object, const char* name) {
    int64_t value = -1;
    EXPECT_GE(ff::av_opt_get_int(object, name, 0, &value), 0) << name;
    return value;
}

// One captured log line with its level.
struct TLine {
    TLogLevel Level;
    std::string Text;
};

class EngineHelpers : public ::testing::Test {
protected:
    // Runs once for the whole suite. Installs the main thread and loads the converter libraries,
    // stopping the suite with the loader's message if loading fails.
    static void SetUpTestSuite() {
        TMainThread::Install();
        ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
    }
    // Captures every log line of this test into Lines. The callback captures this, so TearDown
    // must remove it before the fixture is destroyed.
    void SetUp() override {
        GetLogger().SetLogLevel(llInfo);
        GetLogger().SetOnLog(
            [this](const void*, uint32_t, TLogLevel level, const std::string& text) {
                Lines.push_back({level, text});
            });
        // Created with SWS_BICUBIC, which ScalerOptionsStartFromTheCreationFlags reads back as the
        // starting scaler flags.
        Contexts = TOptionContexts::Create(SWS_BICUBIC);
        ASSERT_NE(Contexts, nullptr);
    }
    // Removes the log callback and undoes any raised log level, such as the one
    // DebugOptionsRaiseTheLogLevel leaves behind.
    void TearDown() override {
        GetLogger().SetOnLog(nullptr);
        GetLogger().SetLogLevel(llInfo);
    }
    // Stores an option in this test's Contexts and returns whether it was accepted.
    bool Set(const std::string& name, const std::string& value) {
        return SetContextOption(Contexts.get(), name, value);
    }
    int64_t CodecInt(AVMediaType type, const char* name) {
        return OptionInt(Contexts->CodecOptions(type), name);
    }
    // Only the first line with exactly this text counts, and it must have been logged at error
    // level. A later matching line is never looked at.
    bool Logged(const std::string& text) const {
        for (const auto& line : Lines)
            if (line.Text == text)
                return line.Level == llError;
        return false;
    }

    std::unique_ptr<TOptionContexts> Contexts;
    std::vector<TLine> Lines;
};

const AVMediaType AllTypes[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};

} // namespace

// Each option must reach exactly the media types whose library options have it. All three reach
// video, data and attachment; subtitle gets none. The other types must keep the default read from
// a fresh context, so a stray value shows up as a mismatch.
TEST_F(EngineHelpers, CodecOptionsReachEveryMediaTypeWhoseOptionsHaveThem) {
    const auto fresh = TOptionContexts::Create(SWS_BICUBIC);
    const struct {
        const char* Name;
        const char* Value;
        bool Audio; // besides video, data and attachment
    } cases[] = {{"g", "15", false}, {"bufsize", "1835008", true}, {"maxrate", "9000000", true}};
    std::vector<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Set(c.Name, c.Value));
        names.push_back(c.Name);
        for (AVMediaType type : AllTypes) {
            // For example, "g" with audio: the type is not subtitle, but it is audio and Audio is
            // false. So expected is false and the fresh default is wanted.
            const bool expected =
                type != AVMEDIA_TYPE_SUBTITLE && (type != AVMEDIA_TYPE_AUDIO || c.Audio);
            const int64_t want =
                expected ? std::stoll(c.Value) : OptionInt(fresh->CodecOptions(type), c.Name);
            EXPECT_EQ(CodecInt(type, c.Name), want) << "media type " << type;
        }
    }
    EXPECT_EQ(Contexts->OptionNames(), names);
    // Options that were accepted log nothing.
    EXPECT_TRUE(Lines.empty());

    // Applied by the flags of media type and direction.
    TCodecPtr video = EncoderContext("mpeg2video");
    TCodecPtr audio = EncoderContext("mp2");
    // Read before applying, so it can be compared afterwards with what the audio encoder kept.
    const int gopDefault = audio->gop_size;
    ApplyContextOptions(Contexts.get(), video.get(), AVMEDIA_TYPE_VIDEO,
                        AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    ApplyContextOptions(Contexts.get(), audio.get(), AVMEDIA_TYPE_AUDIO,
                        AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(video->gop_size, 15);
    EXPECT_EQ(video->rc_buffer_size, 1835008);
    EXPECT_EQ(video->rc_max_rate, 9000000);
    // "g" never reaches the audio options, so the mp2 encoder keeps its own value. maxrate does
    // reach audio and is applied.
    EXPECT_EQ(audio->gop_size, gopDefault);
    EXPECT_EQ(audio->rc_max_rate, 9000000);

    // Encoding options never reach a decoder.
    TCodecPtr decoder(ff::avcodec_alloc_context3(ff::avcodec_find_decoder_by_name("mpeg2video")));
    // Applied with decoding flags, so none of the encoding-only options above may reach the
    // decoder.
    ApplyContextOptions(Contexts.get(), decoder.get(), AVMEDIA_TYPE_VIDEO,
                        AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    EXPECT_NE(decoder->gop_size, 15);
    EXPECT_EQ(decoder->rc_max_rate, 0);
}

TEST_F(EngineHelpers, BitRatesKeepTheTargetOrderPerMediaType) {
    // "b" is the video bit rate only, though the library lists it for audio too: a video
    // rate must not reach an audio encoder. "ab" is the audio rate; "vb" is no library
    // option and falls back to "b" of the video options alone.
    ASSERT_TRUE(Set("b", "6000000"));
    EXPECT_EQ(Contexts->CodecOptionInt(AVMEDIA_TYPE_VIDEO, "b"), 6000000);
    EXPECT_NE(Contexts->CodecOptionInt(AVMEDIA_TYPE_AUDIO, "b"), 6000000);
    ASSERT_TRUE(Set("ab", "448000"));
    ASSERT_TRUE(Set("vb", "5000000"));
    // "vb" is recorded under the library name "b" it fell back to, so "b" appears twice in the
    // order options were set.
    EXPECT_EQ(Contexts->OptionNames(), (std::vector<std::string>{"b", "ab", "b"}));
    // The later "vb" overrides the first "b" for video only.
    EXPECT_EQ(Contexts->CodecOptionInt(AVMEDIA_TYPE_VIDEO, "b"), 5000000);
    // Audio's "b" holds the "ab" value.
    EXPECT_EQ(Contexts->CodecOptionInt(AVMEDIA_TYPE_AUDIO, "b"), 448000);

    TCodecPtr video = EncoderContext("mpeg2video");
    TCodecPtr audio = EncoderContext("mp2");
    ApplyContextOptions(Contexts.get(), video.get(), AVMEDIA_TYPE_VIDEO,
                        AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    ApplyContextOptions(Contexts.get(), audio.get(), AVMEDIA_TYPE_AUDIO,
                        AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(video->bit_rate, 5000000);
    EXPECT_EQ(audio->bit_rate, 448000);
}

// Each case starts from a fresh context. The name with its leading media letter is unknown to the
// library, so the letter is stripped and the value applies only to that letter's type. OptionNames
// records the stripped name. For example, "sg" sets "g" to 77 for subtitle only, and every other
// type keeps its fresh default.
TEST_F(EngineHelpers, UnknownNamesAreRetriedWithoutTheirMediaTypeLetter) {
    const struct {
        const char* Name;
        const char* LibraryName;
        AVMediaType Type;
    } cases[] = {{"vb", "b", AVMEDIA_TYPE_VIDEO},
                 {"ag", "g", AVMEDIA_TYPE_AUDIO},
                 {"sg", "g", AVMEDIA_TYPE_SUBTITLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Contexts = TOptionContexts::Create(SWS_BICUBIC);
        const auto fresh = TOptionContexts::Create(SWS_BICUBIC);
        ASSERT_TRUE(Set(c.Name, "77"));
        EXPECT_EQ(Contexts->OptionNames(), std::vector<std::string>{c.LibraryName});
        for (AVMediaType type : AllTypes) {
            EXPECT_EQ(CodecInt(type, c.LibraryName),
                      type == c.Type ? 77 : OptionInt(fresh->CodecOptions(type), c.LibraryName))
                << "media type " << type;
        }
    }
}

// packetsize is a field of the format context itself. The other two are private muxer options, so
// they must reach the muxer through the dictionary.
TEST_F(EngineHelpers, FormatOptionsReachTheOutputContextAndTheMuxerOptions) {
    ASSERT_TRUE(Set("packetsize", "2048"));
    ASSERT_TRUE(Set("muxrate", "10080000")); // private to the mpeg muxers
    ASSERT_TRUE(Set("preload", "440000"));
    EXPECT_EQ(Contexts->OptionNames(),
              (std::vector<std::string>{"packetsize", "muxrate", "preload"}));
    EXPECT_EQ(Contexts->FormatOptions()->packet_size, 2048u);

    // Output context for the dvd muxer, whose private data has muxrate and preload.
    AVFormatContext* raw = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&raw, nullptr, "dvd", nullptr), 0);
    TFormatContextPtr output(raw);
    TDict muxerOptions;
    ApplyContextOptions(Contexts.get(), output.get(), &muxerOptions.Items,
                        AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(output->packet_size, 2048u);
    ASSERT_EQ(ff::av_dict_count(muxerOptions.Items), 2);
    // The dvd muxer takes both from the dictionary, as avformat_write_header does.
    ASSERT_GE(ff::av_opt_set_dict(output->priv_data, &muxerOptions.Items), 0);
    EXPECT_EQ(ff::av_dict_count(muxerOptions.Items), 0);
    EXPECT_EQ(OptionInt(output->priv_data, "muxrate"), 10080000);
    EXPECT_EQ(OptionInt(output->priv_data, "preload"), 440000);

    // None of them is an input option.
    TFormatContextPtr input(ff::avformat_alloc_context());
    TDict inputOptions;
    ApplyContextOptions(Contexts.get(), input.get(), &inputOptions.Items,
                        AV_OPT_FLAG_DECODING_PARAM);
    EXPECT_EQ(input->packet_size, 0u);
    EXPECT_EQ(inputOptions.Items, nullptr);
}

// The scaler flags start at the creation flags and can then be set by the name of a flag. A
// context created with SWS_POINT keeps its own flags.
TEST_F(EngineHelpers, ScalerOptionsStartFromTheCreationFlags) {
    EXPECT_EQ(Contexts->ScalerOptionInt("sws_flags"), SWS_BICUBIC);
    ASSERT_TRUE(Set("sws_flags", "bilinear"));
    EXPECT_EQ(Contexts->ScalerOptionInt("sws_flags"), SWS_BILINEAR);
    EXPECT_EQ(Contexts->OptionNames(), std::vector<std::string>{"sws_flags"});
    EXPECT_EQ(TOptionContexts::Create(SWS_POINT)->ScalerOptionInt("sws_flags"), SWS_POINT);
}

// Every case must be refused and leave OptionNames empty. Unknown names, including a
// letter-prefixed name whose stripped form is also unknown, log nothing. So do a blank name and a
// blank value. Only a known name with a refused value logs one error-level "Invalid value" line.
TEST_F(EngineHelpers, UnknownBlankAndRejectedOptionsRecordNothing) {
    const struct {
        const char* Name;
        const char* Value;
        bool Rejected; // known name, value refused: one "Invalid value" line
    } cases[] = {{"nosuchoption", "1", false},
                 {"vnosuchoption", "1", false},
                 {" \t", "1", false},
                 {"g", "  ", false},
                 {"g", "abc", true},
                 {"muxrate", "fast", true},
                 {"sws_flags", "nosuchflag", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
        Lines.clear();
        EXPECT_FALSE(Set(c.Name, c.Value));
        EXPECT_TRUE(Contexts->OptionNames().empty());
        const std::string message =
            Format("Invalid value \"%s\" for option \"%s\"", c.Value, c.Name);
        if (c.Rejected)
            EXPECT_TRUE(Logged(message));
        else
            EXPECT_TRUE(Lines.empty()) << Lines.front().Text;
    }
    // "g" keeps the library's default of 12 after the refused "abc".
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "g"), 12);
    // muxrate was refused, so no private format options object was ever made.
    EXPECT_EQ(Contexts->PrivateFormatOptions(), nullptr);
    // A null context refuses every option.
    EXPECT_FALSE(SetContextOption(nullptr, "g", "15"));
}

// For each of the two names, level and context are reset first. A value of 0 leaves the logger at
// info. A nonzero value raises both the logger and the library's log threshold to debug.
TEST_F(EngineHelpers, DebugOptionsRaiseTheLogLevel) {
    for (const char* name : {"debug", "fdebug"}) {
        SCOPED_TRACE(name);
        GetLogger().SetLogLevel(llInfo);
        Contexts = TOptionContexts::Create(SWS_BICUBIC);
        ASSERT_TRUE(Set(name, "0"));
        EXPECT_EQ(GetLogger().LogLevel(), llInfo);
        ASSERT_TRUE(Set(name, "1"));
        EXPECT_EQ(GetLogger().LogLevel(), llDebug);
        EXPECT_EQ(TFFLogger::LogThreshold(), AV_LOG_DEBUG);
    }
}

// Without an earlier library reason, the text depends on the error code and on Forced. For
// example, AVERROR_INVALIDDATA reads "Unknown format" when not forced and "Error while parsing
// header" when forced. A code with no wording of its own, such as -1 or a forced AVERROR_EOF,
// gives "Error while opening file".
TEST_F(EngineHelpers, OpenErrorMessages) {
    // The wording without a reason of the library's: none kept from an earlier test.
    ForgetLibraryError();
    const struct {
        int Error;
        bool Forced;
        const char* Text;
    } cases[] = {
        {AVERROR_INVALIDDATA, false, "in.avi: Unknown format"},
        {AVERROR_INVALIDDATA, true, "in.avi: Error while parsing header"},
        {AVERROR(EILSEQ), false, "in.avi: Unknown format"},
        {AVERROR(EINVAL), false, "in.avi: Error while parsing header"},
        {AVERROR(ENOMEM), false, "in.avi: memory allocation error occurred"},
        {AVERROR(EIO), false,
         "in.avi: I/O error occurred\n"
         "Usually that means that input file is truncated and/or corrupted."},
        {AVERROR(ENOENT), false, "in.avi: no such file or directory"},
        {AVERROR(EDOM), false,
         "in.avi: Incorrect image filename syntax.\n"
         "Use '%d' to specify the image number:\n"
         "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\n"
         "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
        {AVERROR(ENOSPC), false,
         "in.avi: No space left on device: the disk is full. Make room on it or choose another "
         "output folder."},
        {AVERROR(EDQUOT), false,
         "in.avi: Disk quota exceeded: the disk is full. Make room on it or choose another output "
         "folder."},
        {-1, false, "in.avi: Error while opening file"},
        {AVERROR_EOF, true, "in.avi: Error while opening file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenErrorMessage("in.avi", c.Error, c.Forced), c.Text) << c.Error;
    // The name is data, never part of the format.
    EXPECT_EQ(OpenErrorMessage("100%s %d.avi", AVERROR(ENOENT)),
              "100%s %d.avi: no such file or directory");
}

TEST_F(EngineHelpers, MediaTypeNamesAndMetadata) {
    // Indexed by type + 1. Both -1 and 5, the values just outside the five types, give "Unknown".
    const char* names[] = {"Unknown",  "Video",      "Audio",  "Data",
                           "Subtitle", "Attachment", "Unknown"};
    for (int type = -1; type <= 5; ++type)
        EXPECT_EQ(MediaTypeName(type), names[type + 1]) << type;

    // Lookup ignores the key's case, and an empty value is returned as it is. A missing key or a
    // null dictionary gives the default.
    TDict tags;
    ff::av_dict_set(&tags.Items, "title", "Harbour", 0);
    ff::av_dict_set(&tags.Items, "comment", "", 0);
    EXPECT_EQ(MetadataValue(tags.Items, "TITLE", "none"), "Harbour");
    EXPECT_EQ(MetadataValue(tags.Items, "comment", "none"), "");
    EXPECT_EQ(MetadataValue(tags.Items, "artist", "none"), "none");
    EXPECT_EQ(MetadataValue(nullptr, "title", "none"), "none");
}

TEST_F(EngineHelpers, NumericRoutines) {
    EXPECT_DOUBLE_EQ(RationalToDouble({1, 25}), 0.04);
    EXPECT_DOUBLE_EQ(RationalToDouble({-30000, 1001}), -30000.0 / 1001);

    // Bounds are inclusive, and even the extreme 32-bit values clamp correctly.
    const struct {
        int32_t A, Min, Max, Result;
    } clamps[] = {{5, 0, 10, 5},   {0, 0, 10, 0},          {10, 0, 10, 10},      {-1, 0, 10, 0},
                  {11, 0, 10, 10}, {INT32_MIN, -5, 5, -5}, {INT32_MAX, -5, 5, 5}};
    for (const auto& c : clamps)
        EXPECT_EQ(ClampInt(c.A, c.Min, c.Max), c.Result) << c.A << " in " << c.Min << ".." << c.Max;

    // Exact small fractions come back exactly with a limit of 255, and zero becomes 0/1. NaN gives
    // 0/0, a value too large for the limit gives 1/0, and minus infinity gives -1/0.
    const struct {
        double D;
        int Num, Den;
    } rationals[] = {{16.0 / 9, 16, 9},   {4.0 / 3, 4, 3},   {-4.0 / 3, -4, 3}, {64.0 / 45, 64, 45},
                     {10.0 / 11, 10, 11}, {1.0, 1, 1},       {0.0, 0, 1},       {NAN, 0, 0},
                     {1e30, 1, 0},        {-INFINITY, -1, 0}};
    for (const auto& r : rationals) {
        const AVRational q = DoubleToRational(r.D, 255);
        EXPECT_EQ(q.num, r.Num) << r.D;
        EXPECT_EQ(q.den, r.Den) << r.D;
    }
    // The limit holds for a number with no small fraction.
    const AVRational pi = DoubleToRational(std::numbers::pi, 255);
    EXPECT_LE(pi.num, 255);
    EXPECT_LE(pi.den, 255);
    EXPECT_NEAR(RationalToDouble(pi), std::numbers::pi, 1e-3);
}

namespace {

// A YUV 4:2:0 frame whose quadrants are red, green, blue and white (BT.601, limited range).
struct TQuadrant {
    uint8_t Y, U, V;
    uint8_t B, G, R;
};
// Y, U and V are written into the frame. B, G and R are the bitmap bytes expected after
// conversion.
const TQuadrant Quadrants[4] = {{81, 90, 240, 0, 0, 255},        // top left: red
                                {145, 54, 34, 0, 255, 0},        // top right: green
                                {41, 240, 110, 255, 0, 0},       // bottom left: blue
                                {235, 128, 128, 255, 255, 255}}; // bottom right: white

// Builds a square 4:2:0 frame from Quadrants. av_frame_get_buffer may pad lines, so every write
// uses the line size. Each chroma sample covers 2x2 pixels and is written four times with one
// value, because the half boundary is even for sizes 16, 32 and 64. The quadrant index is row half
// * 2 + column half; for example, pixel (24, 8) at size 32 gives 0 * 2 + 1, the green top right.
TFramePtr MakeYuvFrame(int size) {
    TFramePtr frame(ff::av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size;
    frame->height = size;
    if (ff::av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const TQuadrant& q = Quadrants[(y >= size / 2) * 2 + (x >= size / 2)];
            frame->data[0][y * frame->linesize[0] + x] = q.Y;
            frame->data[1][y / 2 * frame->linesize[1] + x / 2] = q.U;
            frame->data[2][y / 2 * frame->linesize[2] + x / 2] = q.V;
        }
    }
    return frame;
}

// Copies only the four plane pointers and line sizes, so writing through the picture changes the
// frame's pixels.
TPicture PictureOf(const AVFrame& frame) {
    TPicture picture;
    for (int i = 0; i < 4; ++i) {
        picture.Data[i] = frame.data[i];
        picture.LineSize[i] = frame.linesize[i];
    }
    return picture;
}

} // namespace

// The bitmap is converted into its own buffer, not the frame's, and is sampled at each quadrant's
// centre. A tolerance of 6 allows for rounding in the BT.601 conversion.
TEST_F(EngineHelpers, YuvFrameBecomesBgrBitmapAndBack) {
    const int size = 32;
    TFramePtr frame = MakeYuvFrame(size);
    ASSERT_NE(frame, nullptr);
    TBitmapConversion conversion;
    ASSERT_TRUE(conversion.FrameToBitmap(*frame));
    TBitmap* bitmap = conversion.Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), size);
    EXPECT_EQ(bitmap->Height(), size);
    EXPECT_EQ(bitmap->PixelFormat(), bpf24bit);
    EXPECT_NE(conversion.CurrentPicture().Data[0], frame->data[0]);

    const int centres[4][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 24}}; // x, y
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* px = bitmap->ScanLine(centres[i][1]) + centres[i][0] * 3;
        EXPECT_NEAR(px[0], Quadrants[i].B, 6);
        EXPECT_NEAR(px[1], Quadrants[i].G, 6);
        EXPECT_NEAR(px[2], Quadrants[i].R, 6);
    }

    // A hook paints the whole bitmap red: the frame becomes red in every quadrant.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            std::memcpy(bitmap->ScanLine(y) + x * 3, "\x00\x00\xff", 3);
    // The bytes 00 00 ff are blue, green and red, so every centre must come back near red's Y, U
    // and V.
    ASSERT_TRUE(conversion.BitmapToPicture(PictureOf(*frame), AV_PIX_FMT_YUV420P, size, size));
    for (const auto& c : centres) {
        EXPECT_NEAR(frame->data[0][c[1] * frame->linesize[0] + c[0]], Quadrants[0].Y, 3);
        EXPECT_NEAR(frame->data[1][c[1] / 2 * frame->linesize[1] + c[0] / 2], Quadrants[0].U, 3);
        EXPECT_NEAR(frame->data[2][c[1] / 2 * frame->linesize[2] + c[0] / 2], Quadrants[0].V, 3);
    }

    // A hook that resized the bitmap gets nothing copied back.
    bitmap->SetSize(size / 2, size);
    // The bitmap is now 16 wide while the picture is 32, so nothing is copied and the call fails.
    EXPECT_FALSE(conversion.BitmapToPicture(PictureOf(*frame), AV_PIX_FMT_YUV420P, size, size));
}

// BGR24 input is used in place: CurrentPicture points at the caller's pixels and no buffer is
// allocated. Rows of 5 * 3 = 15 bytes get a bitmap stride of 16. Byte 15 is zero, not the source's
// 0xEE padding.
TEST_F(EngineHelpers, PackedBgrPictureIsCopiedWithoutConversion) {
    // 5 pixels of 3 bytes in lines of 32 bytes: the line padding must not reach the bitmap.
    const int width = 5, height = 2, line = 32;
    std::vector<uint8_t> pixels(line * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i)
            pixels[y * line + i] = static_cast<uint8_t>(y * 100 + i);
    TPicture picture;
    picture.Data[0] = pixels.data();
    picture.LineSize[0] = line;

    TBitmapConversion conversion;
    ASSERT_TRUE(conversion.FrameToBitmap(picture, AV_PIX_FMT_BGR24, width, height));
    EXPECT_EQ(conversion.CurrentPicture().Data[0], pixels.data());
    EXPECT_EQ(conversion.BufferSize(), 0);
    TBitmap& bitmap = *conversion.Bitmap();
    ASSERT_EQ(bitmap.Stride(), 16);
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(std::memcmp(bitmap.ScanLine(y), &pixels[y * line], width * 3), 0) << y;
        EXPECT_EQ(bitmap.ScanLine(y)[15], 0) << y;
    }

    // Edited rows go straight back into the picture, its padding untouched.
    std::memset(bitmap.Bits(), 0x11, bitmap.Stride() * height);
    // The first 15 bytes of each row take the edited 0x11, while the source byte after them keeps
    // its 0xEE.
    ASSERT_TRUE(conversion.BitmapToPicture(picture, AV_PIX_FMT_BGR24, width, height));
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(pixels[y * line], 0x11);
        EXPECT_EQ(pixels[y * line + width * 3 - 1], 0x11);
        EXPECT_EQ(pixels[y * line + width * 3], 0xEE);
    }
}

// Going from 32 to 64 pixels enlarges the buffer. Going down to 16 keeps both its size and its
// address, while the bitmap follows the new width.
TEST_F(EngineHelpers, ConversionBufferGrowsButIsNeverShrunk) {
    TBitmapConversion conversion;
    TFramePtr small = MakeYuvFrame(32), large = MakeYuvFrame(64), smaller = MakeYuvFrame(16);
    ASSERT_TRUE(conversion.FrameToBitmap(*small));
    const int first = conversion.BufferSize();
    ASSERT_TRUE(conversion.FrameToBitmap(*large));
    const int grown = conversion.BufferSize();
    const uint8_t* buffer = conversion.CurrentPicture().Data[0];
    EXPECT_GT(grown, first);
    ASSERT_TRUE(conversion.FrameToBitmap(*smaller));
    EXPECT_EQ(conversion.BufferSize(), grown);
    EXPECT_EQ(conversion.CurrentPicture().Data[0], buffer);
    EXPECT_EQ(conversion.Bitmap()->Width(), 16);

    // Failures: no scaler for the format (the bitmap takes the size), no picture, no size.
    ASSERT_FALSE(conversion.FrameToBitmap(PictureOf(*large), AV_PIX_FMT_NONE, 64, 48));
    EXPECT_EQ(conversion.Bitmap()->Width(), 64);
    EXPECT_EQ(conversion.Bitmap()->Height(), 48);
    EXPECT_FALSE(conversion.FrameToBitmap(TPicture{}, AV_PIX_FMT_YUV420P, 16, 16));
    EXPECT_FALSE(conversion.FrameToBitmap(PictureOf(*small), AV_PIX_FMT_YUV420P, 0, 16));
    EXPECT_FALSE(conversion.FrameToBitmap(PictureOf(*small), AV_PIX_FMT_YUV420P, INT_MAX, 16));

    // Reset drops the bitmap and buffer, and the conversion still works afterwards.
    conversion.Reset();
    EXPECT_EQ(conversion.Bitmap(), nullptr);
    EXPECT_EQ(conversion.BufferSize(), 0);
    EXPECT_TRUE(conversion.FrameToBitmap(*small));
}

// A video decoder's frame threads each hold a picture: 4K pictures of 10 bits get one, of 8
// bits three; HD pictures as many as asked for; a size or format not known yet leaves the count.
TEST_F(EngineHelpers, FrameThreadsAreBoundedByThePictureSize) {
    // Read against the code's own cases. 4K at 10 bits gives 1 whatever is asked, 8 bits or an
    // unknown format at 4K gives 3, and HD at 8 bits caps 16 asked at 13. A zero size leaves the 6
    // asked, and 1 asked stays 1.
    struct {
        int Width, Height;
        AVPixelFormat Format;
        int Asked, Given;
    } cases[] = {
        {3840, 2160, AV_PIX_FMT_YUV420P10LE, 6, 1}, {4096, 2160, AV_PIX_FMT_YUV420P10LE, 16, 1},
        {3840, 2160, AV_PIX_FMT_YUV420P, 6, 3},     {3840, 2160, AV_PIX_FMT_NONE, 6, 3},
        {1920, 1080, AV_PIX_FMT_YUV420P10LE, 6, 6}, {1920, 1080, AV_PIX_FMT_YUV420P, 16, 13},
        {3840, 2160, AV_PIX_FMT_YUV420P10LE, 1, 1}, {0, 0, AV_PIX_FMT_YUV420P, 6, 6},
        {7680, 4320, AV_PIX_FMT_YUV444P12LE, 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " format " +
                     std::to_string(c.Format));
        EXPECT_EQ(FrameThreadsForPictures(c.Asked, c.Width, c.Height, c.Format), c.Given);
        // Large: those that get one frame thread of two.
        EXPECT_EQ(IsLargePicture(c.Width, c.Height, c.Format),
                  c.Width * c.Height >= 3840 * 2160 && c.Given == 1);
    }
}
