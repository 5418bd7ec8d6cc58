/*
 * Tests how the engine opens input and output files. Each test names options with Set, then calls
 * OpenInputFile or OpenOutputFile, then reads the resulting library contexts through
 * Engine->InputFiles and Engine->OutputFiles. Options set by name apply to the next file opened,
 * and the tests show them cleared once that file has used them, even when the open fails. So each
 * Set must come just before the open it is meant for. Failures are checked three ways: the return
 * value (false for an input, -1 for an output), the exact text of LastError, and file counts that
 * stay where they were.
 */
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "EngineTest.h"
#include "Fixtures.h"
#include "TestUtils.h"
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;
using qm::fixtures::FixturePath;

namespace {

// Shortcuts over the shared engine. Output and OutputCodec index Engine->OutputFiles, so callers
// pass an index below OutputFileCount(); several tests pass OutputFileCount() - 1 to reach the
// output just opened.
class MediaFilesTest : public test::TEngineTest {
protected:
    void Set(const std::string& name, const std::string& value) { Engine->SetOption(name, value); }
    AVFormatContext* Output(int i = 0) { return Engine->OutputFiles[size_t(i)]->Output.Get(); }
    // The encoder context of one output stream, looked up by stream index and then by file index.
    AVCodecContext* OutputCodec(int stream, int file = 0) {
        return Engine->OutputFiles[size_t(file)]->Streams[size_t(stream)].Codec.get();
    }
};

// Each matching stream adds the bool comparison as 0 or 1. For a file with one video and one audio
// stream, asking for AVMEDIA_TYPE_VIDEO gives 1, and asking for AVMEDIA_TYPE_SUBTITLE gives 0.
int CountStreams(AVFormatContext* ic, AVMediaType type) {
    int n = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        n += ic->streams[i]->codecpar->codec_type == type;
    return n;
}

} // namespace

// For each standard fixture, opening must add exactly one input. Its stream counts must match the
// fixture's codec settings, where an empty codec name means no stream of that kind. Its picture
// and sound properties must be copied into Options.
TEST_F(MediaFilesTest, EveryFixtureOpensAndHandsItsPropertiesToTheOptionSet) {
    for (const auto& f : qm::fixtures::StandardFixtures()) {
        SCOPED_TRACE(f.name);
        // Without the reset, the previous fixture's input and options would still be held, and
        // InputFileCount would not be 1.
        Engine->ResetEngine();
        ASSERT_TRUE(Engine->OpenInputFile(FixturePath(f.name))) << Engine->LastError();
        ASSERT_EQ(Engine->InputFileCount(), 1);
        AVFormatContext* ic = Engine->InputFiles[0]->Input.Get();
        const auto& settings = f.settings;
        const auto& o = Engine->Options;
        EXPECT_EQ(CountStreams(ic, AVMEDIA_TYPE_VIDEO), settings.videoCodec.empty() ? 0 : 1);
        EXPECT_EQ(CountStreams(ic, AVMEDIA_TYPE_AUDIO), settings.audioCodec.empty() ? 0 : 1);
        EXPECT_EQ(CountStreams(ic, AVMEDIA_TYPE_SUBTITLE), settings.subtitleCodec.empty() ? 0 : 1);
        if (!settings.videoCodec.empty()) {
            EXPECT_EQ(o.FrameWidth, settings.width);
            EXPECT_EQ(o.FrameHeight, settings.height);
            EXPECT_NEAR(double(o.FrameRate.Num) / o.FrameRate.Den, av_q2d(settings.frameRate),
                        0.01);
            // The display aspect is width times sample aspect over height. For 720x480 with 8/9,
            // that is 720 * 8 / 9 / 480 = 1.3333, which is the figure checked below for the DVD
            // frame.
            const double display =
                double(settings.width) * av_q2d(settings.sampleAspect) / settings.height;
            EXPECT_NEAR(o.FrameAspectRatio, display, 1e-4);
        }
        if (!settings.audioCodec.empty()) {
            EXPECT_EQ(o.AudioSampleRate, settings.sampleRate);
            EXPECT_EQ(o.AudioChannels, settings.channels);
        }
        // TotalOutputDuration is in milliseconds and the fixture's duration in seconds, hence the
        // factor of 1000 and a tolerance of 700 ms.
        EXPECT_NEAR(Engine->TotalOutputDuration(), settings.duration * 1000, 700);
        // One forced-decoder slot per stream that is not data.
        EXPECT_EQ(Engine->InputCodecs.size(), size_t(CountStreams(ic, AVMEDIA_TYPE_VIDEO) +
                                                     CountStreams(ic, AVMEDIA_TYPE_AUDIO) +
                                                     CountStreams(ic, AVMEDIA_TYPE_SUBTITLE)));
    }
    // The 4:3 DVD frame: 720x480 with sample aspect 8/9.
    Engine->ResetEngine();
    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("dvd_4x3.mpg")));
    EXPECT_NEAR(Engine->Options.FrameAspectRatio, 1.3333, 1e-4);
}

// Four inputs that fail in different ways. The empty file and the copy cut to 30% of its size fail
// with the same message, because both lack the index the container format needs.
TEST_F(MediaFilesTest, BadInputsGiveTheirMessagesAndAddNothing) {
    const std::string missing = Dir / "missing.avi";
    const std::string empty = Dir / "empty.mp4";
    const std::string text = Dir / "notes.avi";
    const std::string truncated = Dir / "truncated.mp4";
    std::ofstream(empty).close();
    std::ofstream(text) << "This is a shopping list, not a film.\n";
    const auto source = FixturePath("mp4_h264_aac.mp4");
    fs::copy_file(source, truncated);
    // Integer arithmetic: a source of 1000 bytes would be cut to 1000 * 3 / 10 = 300 bytes.
    fs::resize_file(truncated, fs::file_size(source) * 3 / 10);

    struct {
        std::string Name;
        std::string Message;
    } cases[] = {{missing, missing + ": no such file or directory"},
                 {empty, empty + ": Unknown format (moov atom not found)"},
                 {text, text + ": Unknown format"},
                 {truncated, truncated + ": Unknown format (moov atom not found)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The video codec is set again before each failing open. The check below then shows that a
        // failed open still clears the per-file option.
        Set("vcodec", "h264");
        EXPECT_FALSE(Engine->OpenInputFile(c.Name));
        EXPECT_EQ(Engine->LastError(), c.Message);
        EXPECT_EQ(Engine->InputFileCount(), 0);
        EXPECT_TRUE(Engine->Options.VideoCodecName.empty()); // per-file options reset anyway
    }

    // A forced decoder must exist and be of the right kind.
    Set("vcodec", "libx264"); // an encoder only
    // libx264 exists only as an encoder, so forcing it as a decoder fails by name. h264 is a video
    // decoder, so forcing it for audio fails as the wrong type. Neither failure adds an input.
    EXPECT_FALSE(Engine->OpenInputFile(source));
    EXPECT_EQ(Engine->LastError(), "Unknown decoder 'libx264'");
    Set("acodec", "h264");
    EXPECT_FALSE(Engine->OpenInputFile(source));
    EXPECT_EQ(Engine->LastError(), "Invalid decoder type 'h264'");
    EXPECT_EQ(Engine->InputFileCount(), 0);
}

// With "ss" 1, opening moves the start into InputTsOffsets as a negative offset in microseconds
// (-1000000) and leaves InputStartTime at 0. With "copyts", the offset stays 0 and the output's
// times start at 1 s.
TEST_F(MediaFilesTest, StartTimeSeeksAndBecomesTheNegativeOffset) {
    // "ss" 1 of a 2-second file: the output holds its second second, from 0, or from 1 s
    // where the input's times are kept ("copyts").
    const struct {
        bool CopyTimestamps;
        int64_t Offset;
        double FirstTime;
    } cases[] = {{false, -1000000, 0.0}, {true, 0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CopyTimestamps ? "copyts" : "shifted");
        // Runs the fixture's SetUp again, so each case starts from the state the fixture prepares
        // instead of the previous case's engine.
        SetUp();
        Set("ss", "1");
        if (c.CopyTimestamps)
            Set("copyts", "1");
        ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
        EXPECT_EQ(Engine->Options.InputStartTime, 0); // taken by the input
        EXPECT_EQ(Engine->InputTsOffsets[0], c.Offset);
        Configure({"-vcodec", "mpeg4", "-acodec", "mp2", "-ar", "48000", Dir / "part.mkv"});
        ASSERT_EQ(Run(), "");
        for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
            SCOPED_TRACE(type);
            const auto facts = test::ReadFacts(Dir / "part.mkv");
            const test::TStreamFacts* stream = test::FindType(facts, type);
            ASSERT_NE(stream, nullptr);
            // Each stream must start within 30 ms of the expected time and last the remaining 1 s
            // within 50 ms.
            EXPECT_NEAR(stream->FirstTime, c.FirstTime, 0.03);
            EXPECT_NEAR(stream->EndTime - stream->FirstTime, 1.0, 0.05);
        }
    }

    // A longer expected duration stays; a shorter one is raised to the file's.
    SetUp();
    // A 60 s expected duration is longer than the 2 s file, so it is kept as 60000 ms.
    Set("t", "60");
    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
    EXPECT_EQ(Engine->TotalOutputDuration(), 60000);
}

// Names with accents and other non-ASCII letters, with a colon that the format library can read as
// a protocol prefix, and with blanks in both the folder and the file name.
TEST_F(MediaFilesTest, NamesTheFormatLibraryWouldMisreadOpenAndCanBeWritten) {
    fs::create_directory(Dir.Path() / "with blanks here");
    for (std::string name : {"Été vidéo – 東京.mp4", "clip:1.mp4", "with blanks here/a b.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = Dir / name;
        fs::copy_file(FixturePath("mp4_h264_aac.mp4"), path);
        Engine->ResetEngine();
        ASSERT_TRUE(Engine->OpenInputFile(path)) << Engine->LastError();
        // rfind returns npos for a name without '/', and npos + 1 wraps to 0, so the whole name is
        // kept. "with blanks here/a b.mp4" becomes "out a b.mp4" followed by ".mkv".
        const std::string out = Dir / ("out " + name.substr(name.rfind('/') + 1));
        EXPECT_EQ(Engine->OpenOutputFile(out + ".mkv"), 1) << Engine->LastError();
        EXPECT_TRUE(fs::exists(out + ".mkv"));
        // The output file exists as soon as it is opened. Releasing the engine before anything is
        // written removes it again.
        Engine->ReleaseResources(); // nothing was written: the empty file goes
        EXPECT_FALSE(fs::exists(out + ".mkv"));
    }
}

// The PAL DVD option set produces a "dvd" muxer with one MPEG-2 video stream and one MP2 audio
// stream, carrying the listed rates, sizes and muxing values.
TEST_F(MediaFilesTest, ADvdOutputHasTheStreamsAndMuxingValuesAskedFor) {
    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
    for (const auto& [n, v] : test::PalDvdOptions())
        Set(n, v);
    const std::string out = Dir / "Movies0.mpg";
    ASSERT_EQ(Engine->OpenOutputFile(out), 1) << Engine->LastError();
    AVFormatContext* oc = Output();
    EXPECT_STREQ(oc->oformat->name, "dvd");
    ASSERT_EQ(oc->nb_streams, 2u);
    AVCodecContext* v = OutputCodec(0);
    AVCodecContext* a = OutputCodec(1);
    EXPECT_EQ(v->codec_id, AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_EQ(v->width, 720);
    EXPECT_EQ(v->height, 576);
    EXPECT_EQ(v->time_base.num, 1);
    EXPECT_EQ(v->time_base.den, 25);
    EXPECT_EQ(v->bit_rate, 6000000);
    EXPECT_EQ(v->rc_max_rate, 9000000);
    EXPECT_EQ(v->rc_buffer_size, 1835008);
    // Three quarters of the 1835008-byte buffer, which is 1376256.
    EXPECT_EQ(v->rc_initial_buffer_occupancy, 1835008 * 3 / 4);
    EXPECT_EQ(v->gop_size, 15);
    EXPECT_EQ(v->pix_fmt, AV_PIX_FMT_YUV420P);
    // 16/15 at 720x576 gives 720 * 16 / 15 / 576 = 1.3333, a 4:3 picture.
    EXPECT_EQ(v->sample_aspect_ratio.num, 16);
    EXPECT_EQ(v->sample_aspect_ratio.den, 15);
    EXPECT_EQ(a->codec_id, AV_CODEC_ID_MP2);
    EXPECT_EQ(a->sample_rate, 48000);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ(a->sample_fmt, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(a->bit_rate, 224000);
    EXPECT_EQ(oc->packet_size, 2048u);
    EXPECT_EQ(oc->max_delay, 700000);
    // The MPEG muxers' own options wait for the header.
    AVDictionary* muxer = Engine->OutputFiles[0]->MuxerOptions.get();
    ASSERT_NE(ff::av_dict_get(muxer, "muxrate", nullptr, 0), nullptr);
    EXPECT_STREQ(ff::av_dict_get(muxer, "muxrate", nullptr, 0)->value, "10080000");
    EXPECT_STREQ(ff::av_dict_get(muxer, "preload", nullptr, 0)->value, "500000");
    // The per-output options were used up.
    EXPECT_TRUE(Engine->Options.VideoCodecName.empty());
    EXPECT_EQ(Engine->Options.OutputFormat, nullptr);
}

// OpenOutputFile returns the number of outputs after the call: 1, then 2. A failure returns -1 and
// leaves that count unchanged.
TEST_F(MediaFilesTest, StreamChoiceFollowsTheInputsAndTheDisableFlags) {
    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_no_audio.mp4")));
    ASSERT_EQ(Engine->OpenOutputFile(Dir / "a.mpg"), 1) << Engine->LastError();
    // The mpg format would add audio by default, but this input has no audio stream to feed it.
    EXPECT_EQ(Output()->nb_streams, 1u); // the format's default audio codec finds no audio

    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
    Set("an", "1");
    ASSERT_EQ(Engine->OpenOutputFile(Dir / "b.mpg"), 2) << Engine->LastError();
    EXPECT_EQ(CountStreams(Output(1), AVMEDIA_TYPE_AUDIO), 0);
    // The "an" flag is used up by the output it disabled audio for.
    EXPECT_FALSE(Engine->Options.AudioDisable);

    Set("vcodec", "nosuchencoder");
    EXPECT_EQ(Engine->OpenOutputFile(Dir / "c.mpg"), -1);
    EXPECT_EQ(Engine->LastError(), "new_video_stream fail: Unknown encoder 'nosuchencoder'");
    // The ".qqq" extension matches no output format, so no format can be chosen.
    EXPECT_EQ(Engine->OpenOutputFile(Dir / "d.qqq"), -1);
    EXPECT_EQ(Engine->LastError(),
              "Unable to find a suitable output format for '" + (Dir / "d.qqq") + "'");
    EXPECT_EQ(Engine->OutputFileCount(), 2);
}

// At 720x480, 16:9 needs sample aspect 32/27, since 720 * 32 / 27 / 480 = 1.7778. The output names
// are sar1.mpg and sar4.mpg, taken from each aspect's first character.
TEST_F(MediaFilesTest, AspectMetadataAndHeaderFlags) {
    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
    struct {
        const char* Aspect;
        AVRational Sar;
    } aspects[] = {{"16:9", {32, 27}}, {"4:3", {8, 9}}};
    for (const auto& c : aspects) {
        Set("vcodec", "mpeg2video");
        Set("s", "720x480");
        Set("aspect", c.Aspect);
        ASSERT_GT(Engine->OpenOutputFile(Dir / (std::string("sar") + c.Aspect[0] + ".mpg")), 0);
        const AVRational sar = OutputCodec(0, Engine->OutputFileCount() - 1)->sample_aspect_ratio;
        EXPECT_EQ(sar.num, c.Sar.num) << c.Aspect;
        EXPECT_EQ(sar.den, c.Sar.den) << c.Aspect;
    }

    // Three pairs are given, two of them for the same key.
    Set("metadata", "title=first");
    Set("metadata", "title=second");
    Set("metadata", "comment=kept");
    ASSERT_GT(Engine->OpenOutputFile(Dir / "meta.mkv"), 0);
    AVFormatContext* oc = Output(Engine->OutputFileCount() - 1);
    // Applied from the last pair to the first: the first one given wins.
    EXPECT_STREQ(ff::av_dict_get(oc->metadata, "title", nullptr, 0)->value, "first");
    EXPECT_STREQ(ff::av_dict_get(oc->metadata, "comment", nullptr, 0)->value, "kept");
    EXPECT_TRUE(Engine->Options.Metadata.empty());

    Set("vcodec", "mpeg4");
    // The mp4 format asks for global headers, and the encoder's flags show it. With "vglobal" 2,
    // the local-header flag is set and the global one is cleared instead.
    ASSERT_GT(Engine->OpenOutputFile(Dir / "global.mp4"), 0); // mp4 wants global headers
    EXPECT_TRUE(OutputCodec(0, Engine->OutputFileCount() - 1)->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    Set("vcodec", "mpeg4");
    Set("vglobal", "2");
    ASSERT_GT(Engine->OpenOutputFile(Dir / "local.mp4"), 0);
    AVCodecContext* local = OutputCodec(0, Engine->OutputFileCount() - 1);
    EXPECT_TRUE(local->flags2 & AV_CODEC_FLAG2_LOCAL_HEADER);
    EXPECT_FALSE(local->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
}

// Padding conflicts only with filters that resize, so it is refused alongside "scale" but accepted
// alongside "hflip". Cropping is refused alongside any filter, even "hflip".
TEST_F(MediaFilesTest, FilterAndGeometryConflictsAreRefused) {
    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
    const std::string pad = "Cannot enable pad options and the filters which resize frame at the "
                            "same time. (crop, rotate, scale, transpose, etc.)";
    Set("vfilters", "scale=320:240,hflip");
    Set("padtop", "8");
    EXPECT_EQ(Engine->OpenOutputFile(Dir / "p.mpg"), -1);
    EXPECT_EQ(Engine->LastError(), pad);
    Set("vfilters", "hflip");
    EXPECT_GT(Engine->OpenOutputFile(Dir / "q.mpg"), 0) << Engine->LastError();
    EXPECT_TRUE(Engine->FiltersActive());
    Set("croptop", "8");
    EXPECT_EQ(Engine->OpenOutputFile(Dir / "r.mpg"), -1);
    EXPECT_EQ(Engine->LastError(), "Cannot enable crop options and filters at the same time.");
}

// Outputs under a missing folder, or under a path that is a regular file, fail with the system's
// message. Naming the open input as the output is refused before the file is touched, so its size
// stays the same and no output is added.
TEST_F(MediaFilesTest, OutputsThatCannotBeWrittenOrWouldDestroyAnInput) {
    const std::string input = Dir / "in.mp4";
    fs::copy_file(FixturePath("mp4_h264_aac.mp4"), input);
    const auto size = fs::file_size(input);
    ASSERT_TRUE(Engine->OpenInputFile(input));

    const std::string noFolder = Dir / "no/such/folder/out.mpg";
    EXPECT_EQ(Engine->OpenOutputFile(noFolder), -1);
    EXPECT_EQ(Engine->LastError(), "Could not open '" + noFolder + "': No such file or directory");
    const std::string underAFile = input + "/out.mpg";
    EXPECT_EQ(Engine->OpenOutputFile(underAFile), -1);
    EXPECT_EQ(Engine->LastError(), "Could not open '" + underAFile + "': Not a directory");

    // "f" is set so that a format is known without relying on the path's extension.
    Set("f", "mp4");
    EXPECT_EQ(Engine->OpenOutputFile(input), -1);
    EXPECT_NE(Engine->LastError().find("is also an input file"), std::string::npos);
    EXPECT_EQ(fs::file_size(input), size); // not truncated
    EXPECT_EQ(Engine->OutputFileCount(), 0);
}

// Opening with join set returns 3: one output shared by three inputs, held as the same pointer in
// every OutputFiles slot. Its expected duration is the sum of three 2 s inputs, about 6000 ms.
TEST_F(MediaFilesTest, JoiningThreeInputsSharesOneOutput) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
    ASSERT_EQ(Engine->OpenOutputFile(Dir / "joined.mkv", true), 3) << Engine->LastError();
    EXPECT_TRUE(Engine->JoinMode());
    EXPECT_EQ(Engine->OutputFiles[0], Engine->OutputFiles[1]);
    EXPECT_EQ(Engine->OutputFiles[1], Engine->OutputFiles[2]);
    EXPECT_NEAR(Engine->TotalOutputDuration(), 6000, 100);
    // In join mode a further output is refused.
    EXPECT_EQ(Engine->OpenOutputFile(Dir / "second.mkv"), -1);
    EXPECT_EQ(Engine->LastError(), "Cannot join more than one output file.");
    Engine->ReleaseResources();
    EXPECT_FALSE(fs::exists(Dir / "joined.mkv"));
}

// "newaudio" adds a stream to the output opened last. The pending "acodec" and "alang" go into
// that stream, and the language is used up.
TEST_F(MediaFilesTest, NewStreamOptionsAddToTheLastOutput) {
    ASSERT_TRUE(Engine->OpenInputFile(FixturePath("mp4_h264_aac.mp4")));
    ASSERT_EQ(Engine->OpenOutputFile(Dir / "n.mkv"), 1);
    const unsigned before = Output()->nb_streams;
    Set("acodec", "libvorbis");
    Set("alang", "deu");
    Set("newaudio", "");
    ASSERT_EQ(Output()->nb_streams, before + 1);
    AVStream* st = Output()->streams[before];
    EXPECT_STREQ(ff::av_dict_get(st->metadata, "language", nullptr, 0)->value, "deu");
    EXPECT_TRUE(Engine->Options.AudioLanguage.empty());
}
