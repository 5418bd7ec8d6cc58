// What reaches each output stream of an engine run: a stream copied and encoded at once,
// copied pictures that the container stored without a presentation time, subtitles, bit
// rates that belong to one media type, layouts the encoder cannot take.
#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "EngineTest.h"
#include "FixtureWriter.h"
#include "Fixtures.h"

using namespace qm;
using namespace qm::test;
using qm::fixtures::FixturePath;

namespace {

using EngineStreamsTest = TEngineTest;

TEST_F(EngineStreamsTest, AStreamCopiedIntoOneOutputAndEncodedIntoAnotherReachesBoth) {
    const std::string input = FixturePath("avi_mpeg4_mp3.avi");
    const int inputPackets = VideoPacketCount(input);
    ASSERT_GT(inputPackets, 0);
    // In either order: the copy first, or the encoded output first.
    const std::vector<std::vector<std::string>> orders = {
        {"-vcodec", "copy", "-an", "1", Dir / "copy.mkv", "-vcodec", "mpeg4", "-an", "1",
         Dir / "encoded.mkv"},
        {"-vcodec", "mpeg4", "-an", "1", Dir / "encoded.mkv", "-vcodec", "copy", "-an", "1",
         Dir / "copy.mkv"},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order[1]);
        SetUp();
        std::vector<std::string> args = {"-i", input};
        args.insert(args.end(), order.begin(), order.end());
        Configure(args);
        ASSERT_EQ(Run(), "");
        EXPECT_EQ(VideoPacketCount(Dir / "copy.mkv"), inputPackets);
        EXPECT_EQ(VideoPacketCount(Dir / "encoded.mkv"), inputPackets);
        const auto facts = ReadFacts(Dir / "copy.mkv");
        ASSERT_NE(FindType(facts, AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(FindType(facts, AVMEDIA_TYPE_VIDEO)->Codec, AV_CODEC_ID_MPEG4);
    }
}

// The presentation times of the file's decoded pictures, in the order the decoder gives them
// (presentation order), in seconds.
std::vector<double> PictureTimes(const std::string& APath) {
    std::vector<double> times;
    ForEachDecodedFrame(
        APath, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& AFrame, const AVStream& AStream) {
            times.push_back(AFrame.pts == AV_NOPTS_VALUE ? -1.0
                                                         : AFrame.pts * av_q2d(AStream.time_base));
            return true;
        });
    return times;
}

TEST_F(EngineStreamsTest, CopiedPicturesStoredWithoutAPresentationTimeGetTheirOwn) {
    // AVI keeps only the decoding order: with B-pictures the presentation times are not in
    // the file. Matroska refused such packets, MP4 took the decoding time for them (the
    // pictures then play out of order).
    fixtures::ClipSettings clip = fixtures::VideoOnlyClip(160, 120, 2);
    clip.format = "avi";
    clip.bFrames = 2;
    const std::string input = Dir / "bframes.avi";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, input, error)) << error;
    const int pictures = VideoPacketCount(input);
    ASSERT_EQ(pictures, 50);
    for (const char* output : {"copy.mkv", "copy.mp4"}) {
        SCOPED_TRACE(output);
        SetUp();
        std::vector<std::string> warnings;
        GetLogger().SetOnLog(
            [&](const void*, uint32_t, TLogLevel ALevel, const std::string& ALine) {
                if (ALevel <= llWarning)
                    warnings.push_back(ALine);
            });
        Configure({"-i", input, "-vcodec", "copy", Dir / output});
        const std::string failure = Run();
        GetLogger().SetOnLog(nullptr);
        ASSERT_EQ(failure, "");
        for (const auto& line : warnings)
            EXPECT_EQ(line.find("pts has no value"), std::string::npos) << line;
        EXPECT_EQ(VideoPacketCount(Dir / output), pictures);
        const std::vector<double> times = PictureTimes(Dir / output);
        ASSERT_EQ(times.size(), size_t(pictures));
        // One picture every 40 ms in the order they are shown, wherever the first one starts.
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i] - times[0], i * 0.04, 0.002) << "picture " << i;
    }
}

TEST_F(EngineStreamsTest, SubtitlesAreCopiedUnlessAnEncoderIsNamedAndThenEncoded) {
    const std::string input = FixturePath("mkv_h264_vorbis_srt.mkv"); // two SubRip cues
    const struct {
        std::vector<std::string> Options;
        const char* Output;
        AVCodecID Codec;
    } cases[] = {
        // The container's default subtitle encoder is not needed for a copy.
        {{"-vcodec", "copy", "-acodec", "copy"}, "remux.mkv", AV_CODEC_ID_SUBRIP},
        {{"-vcodec", "copy", "-acodec", "copy", "-scodec", "ass"}, "ass.mkv", AV_CODEC_ID_ASS},
        {{"-vn", "1", "-an", "1", "-scodec", "subrip"}, "text.srt", AV_CODEC_ID_SUBRIP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        SetUp();
        std::vector<std::string> args = {"-i", input};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back(Dir / c.Output);
        Configure(args);
        ASSERT_EQ(Run(), "");
        const auto facts = ReadFacts(Dir / c.Output);
        const TStreamFacts* subtitles = FindType(facts, AVMEDIA_TYPE_SUBTITLE);
        ASSERT_NE(subtitles, nullptr);
        EXPECT_EQ(subtitles->Codec, c.Codec);
        EXPECT_EQ(subtitles->Packets, 2);
        EXPECT_NEAR(subtitles->FirstTime, 0.25, 0.01);
        EXPECT_NEAR(subtitles->EndTime, 1.75, 0.01);
    }
}

TEST_F(EngineStreamsTest, TheVideoBitRateLeavesTheAudioEncoderAlone) {
    // A DVD video rate would be refused by the MP2 encoder ("bitrate 6000 is not allowed").
    Configure({"-i", FixturePath("mp4_h264_aac.mp4"), "-f", "vob", "-vcodec", "mpeg2video", "-b",
               "6000000", "-acodec", "mp2", "-ar", "48000", Dir / "out.mpg"});
    ASSERT_EQ(Run(), "");
    EXPECT_GT(Engine->AudioBytes(), 0);
    // 2 s of MP2 at its default rate, far below what 6 Mbit/s would make.
    EXPECT_LT(Engine->AudioBytes(), 200000);
}

TEST_F(EngineStreamsTest, ProgressSizeGrowsWithWhatTheMuxerWrote) {
    std::vector<int64_t> sizes;
    // AVI writes every packet as it comes; the file on disk grows by the output buffer.
    Configure({"-i", FixturePath("mp4_h264_aac.mp4"), "-vcodec", "mpeg4", "-acodec", "mp2", "-ar",
               "48000", Dir / "out.avi"});
    Engine->ProgressIntervalUs = 0;
    Engine->ProgressNotify = [&sizes](TCustomFFmpeg*, int32_t, int32_t, int32_t, float, float,
                                      int64_t ASize, int32_t) { sizes.push_back(ASize); };
    ASSERT_EQ(Run(), "");
    ASSERT_GT(sizes.size(), 20u);
    // Never 0 once a picture is out, and growing packet by packet: a report comes with every
    // packet read, and a size holds for the few packets the muxer keeps back to interleave,
    // where the file on disk would grow in steps of its 32 KB buffer.
    EXPECT_GT(sizes.front(), 0);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    const auto distinct = std::set<int64_t>(sizes.begin(), sizes.end()).size();
    EXPECT_GT(distinct, sizes.size() / 4);
    int64_t largestStep = 0;
    for (size_t i = 1; i + 1 < sizes.size(); ++i)
        largestStep = std::max(largestStep, sizes[i] - sizes[i - 1]);
    EXPECT_LT(largestStep, 32768);
}

TEST_F(EngineStreamsTest, AnEncoderThatCannotTakeTheLayoutGetsTheNearestItTakes) {
    // 5.1 into MP2, which takes mono and stereo: a downmix to stereo.
    Configure({"-i", FixturePath("mp4_h264_aac_5_1.mp4"), "-vn", "1", "-acodec", "mp2", "-ar",
               "48000", Dir / "out.mp2"});
    ASSERT_EQ(Run(), "");
    TCustomFFmpeg reader;
    reader.ResetEngine();
    ASSERT_TRUE(reader.OpenInputFile(Dir / "out.mp2")) << reader.LastError();
    const AVCodecParameters* par = reader.InputFiles[0]->Input.Get()->streams[0]->codecpar;
    EXPECT_EQ(par->ch_layout.nb_channels, 2);
    EXPECT_GT(FindType(ReadFacts(Dir / "out.mp2"), AVMEDIA_TYPE_AUDIO)->Packets, 50);
}

TEST_F(EngineStreamsTest, NothingBeforeAStartTimeGivenForTheInputReachesAnOutput) {
    // A key frame every second: the seek to 1.5 s lands on the one at 1 s, and what lies
    // between is decoded but not written, in every stream.
    const std::string input = FixturePath("mp4_h264_aac.mp4"); // 2 s
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        double VideoLength; // seconds of video written
    } cases[] = {
        {"encoded", {"-vcodec", "mpeg4", "-acodec", "mp2", "-ar", "48000"}, 0.5},
        {"audio copied", {"-vcodec", "mpeg4", "-acodec", "copy"}, 0.5},
        // A copy starts at a key frame: the one at 1 s is before the start, so none is left.
        {"video copied", {"-vcodec", "copy", "-acodec", "mp2", "-ar", "48000"}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        std::vector<std::string> args = {"-ss", "1.5", "-i", input};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back(Dir / "out.mkv");
        Configure(args);
        ASSERT_EQ(Run(), "");
        const auto facts = ReadFacts(Dir / "out.mkv");
        const TStreamFacts* audio = FindType(facts, AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        EXPECT_NEAR(audio->EndTime - audio->FirstTime, 0.5, 0.1);
        EXPECT_GE(audio->FirstTime, -0.001);
        const TStreamFacts* video = FindType(facts, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        if (c.VideoLength > 0)
            EXPECT_NEAR(video->EndTime - video->FirstTime, c.VideoLength, 0.05);
        else
            EXPECT_EQ(video->Packets, 0);
    }
}

TEST_F(EngineStreamsTest, ALoopedInputGivesPicturesForTheRecordingTime) {
    // A still picture (one PNG) and a one-second clip, each read again and again until the
    // output is as long as asked; the times go on from one round to the next.
    fixtures::ClipSettings still = fixtures::VideoOnlyClip(64, 48, 0.04);
    still.format = "image2";
    still.videoCodec = "png";
    still.pixelFormat = "rgb24";
    fixtures::ClipSettings clip = fixtures::VideoOnlyClip(64, 48, 1.0);
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(still, Dir / "still.png", error)) << error;
    ASSERT_TRUE(fixtures::WriteClip(clip, Dir / "clip.mkv", error)) << error;
    const struct {
        const char* Input;
        const char* Loop;
        int Pictures;
    } cases[] = {
        {"still.png", "1", 50},
        {"clip.mkv", "1", 50},
        {"clip.mkv", "0", 25}, // without the loop the clip ends after a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Input) + " loop " + c.Loop);
        SetUp();
        Configure({"-loop_input", c.Loop, "-i", Dir / c.Input, "-t", "2", "-r", "25", "-vcodec",
                   "mpeg4", Dir / "looped.mkv"});
        ASSERT_EQ(Run(), "");
        EXPECT_EQ(VideoPacketCount(Dir / "looped.mkv"), c.Pictures);
        const std::vector<double> times = PictureTimes(Dir / "looped.mkv");
        ASSERT_EQ(times.size(), size_t(c.Pictures));
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], i * 0.04, 0.002) << "picture " << i;
    }
}

// The loop count of an animation: none stored for -1 (played once), 0 for ever, N times.
TEST_F(EngineStreamsTest, TheOutputLoopCountReachesTheAnimation) {
    const struct {
        const char* Loop;
        int Stored; // -1: no loop block
    } cases[] = {{"-1", -1}, {"0", 0}, {"3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Loop);
        SetUp();
        Configure({"-i", FixturePath("mp4_no_audio.mp4"), "-t", "0.2", "-s", "64x48", "-vcodec",
                   "gif", "-pix_fmt", "rgb8", "-loop_output", c.Loop, Dir / "loop.gif"});
        ASSERT_EQ(Run(), "");
        const std::string bytes = ReadFile(Dir / "loop.gif");
        const size_t at = bytes.find("NETSCAPE2.0");
        if (c.Stored < 0) {
            EXPECT_EQ(at, std::string::npos);
            continue;
        }
        ASSERT_NE(at, std::string::npos);
        ASSERT_GT(bytes.size(), at + 15);
        EXPECT_EQ(uint8_t(bytes[at + 13]) | uint8_t(bytes[at + 14]) << 8, c.Stored);
    }
}

// The loudest sample of the file's first sound stream, as a share of the format's full scale.
double PeakLevel(const std::string& APath) {
    double peak = 0;
    ForEachDecodedFrame(APath, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& AFrame, const AVStream&) {
        const auto format = static_cast<AVSampleFormat>(AFrame.format);
        const bool planar = ff::av_sample_fmt_is_planar(format);
        const int channels = AFrame.ch_layout.nb_channels;
        const int count = AFrame.nb_samples * (planar ? 1 : channels);
        for (int p = 0; p < (planar ? channels : 1); ++p)
            for (int i = 0; i < count; ++i) {
                const uint8_t* d = AFrame.extended_data[p];
                double v = 0;
                switch (ff::av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_U8:
                    v = (d[i] - 128) / 128.0;
                    break;
                case AV_SAMPLE_FMT_S16:
                    v = reinterpret_cast<const int16_t*>(d)[i] / 32768.0;
                    break;
                case AV_SAMPLE_FMT_S32:
                    v = reinterpret_cast<const int32_t*>(d)[i] / 2147483648.0;
                    break;
                case AV_SAMPLE_FMT_FLT:
                    v = reinterpret_cast<const float*>(d)[i];
                    break;
                case AV_SAMPLE_FMT_DBL:
                    v = reinterpret_cast<const double*>(d)[i];
                    break;
                default:
                    ADD_FAILURE() << "sample format " << format;
                    return false;
                }
                peak = std::max(peak, std::abs(v));
            }
        return true;
    });
    return peak;
}

TEST_F(EngineStreamsTest, TheVolumeScalesEverySampleFormat) {
    // Half the volume halves the loudest sample, whatever format the encoder takes.
    const struct {
        const char* Codec;
        const char* SampleFormat; // "" for the encoder's own
        const char* Output;
    } cases[] = {
        {"pcm_s16le", "", "s16.wav"}, {"pcm_u8", "", "u8.wav"},     {"pcm_s32le", "", "s32.wav"},
        {"pcm_f64le", "", "dbl.wav"}, {"alac", "s32p", "s32p.mkv"}, {"alac", "s16p", "s16p.mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        double peaks[2] = {};
        for (int half = 0; half < 2; ++half) {
            SetUp();
            std::vector<std::string> args = {
                "-i",   FixturePath("audio_only.mp3"), "-t", "1", "-acodec", c.Codec,
                "-vol", half ? "128" : "256"};
            if (*c.SampleFormat)
                args.insert(args.end(), {"-sample_fmt", c.SampleFormat});
            args.push_back(Dir / c.Output);
            Configure(args);
            ASSERT_EQ(Run(), "");
            peaks[half] = PeakLevel(Dir / c.Output);
        }
        ASSERT_GT(peaks[0], 0.3);
        EXPECT_NEAR(peaks[1] / peaks[0], 0.5, 0.02);
    }
}

TEST_F(EngineStreamsTest, BitstreamFiltersGiveEveryPacketTheyHoldOrSplitAndPassWhatTheyRefuse) {
    // Mono 16-bit sound at 8 kHz: the WAV demuxer reads 2048 samples a packet, which the
    // rechunking filter splits in two and whose last part it holds until the end.
    fixtures::ClipSettings sound;
    sound.format = "wav";
    sound.audioCodec = "pcm_s16le";
    sound.sampleRate = 8000;
    sound.channels = 1;
    sound.duration = 1.0;
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(sound, Dir / "mono.wav", error)) << error;
    ASSERT_EQ(FindType(ReadFacts(Dir / "mono.wav"), AVMEDIA_TYPE_AUDIO)->Packets, 4);
    Configure(
        {"-i", Dir / "mono.wav", "-acodec", "copy", "-absf", "pcm_rechunk", Dir / "rechunked.mka"});
    ASSERT_EQ(Run(), "");
    const auto facts = ReadFacts(Dir / "rechunked.mka");
    const TStreamFacts* audio = FindType(facts, AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Packets, 8); // 8000 samples in packets of 1024, the last one padded
    EXPECT_NEAR(audio->EndTime, 8 * 1024 / 8000.0, 0.001);

    // The filter refuses a subtitle shorter than its two-byte length field: that one is
    // written as it is, with a warning, the other filtered ("Hello" loses the two bytes
    // the filter takes for its length).
    WriteFile(Dir / "cues.srt", "1\n00:00:00,500 --> 00:00:01,000\nx\n\n"
                                "2\n00:00:01,500 --> 00:00:02,000\nHello\n\n");
    SetUp();
    std::vector<std::string> warnings;
    GetLogger().SetOnLog([&](const void*, uint32_t, TLogLevel ALevel, const std::string& ALine) {
        if (ALevel <= llWarning)
            warnings.push_back(ALine);
    });
    Configure(
        {"-i", Dir / "cues.srt", "-scodec", "copy", "-sbsf", "mov2textsub", Dir / "filtered.srt"});
    const std::string failure = Run();
    GetLogger().SetOnLog(nullptr);
    ASSERT_EQ(failure, "");
    const std::string text = ReadFile(Dir / "filtered.srt");
    EXPECT_NE(text.find("\nx\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nllo\n"), std::string::npos) << text;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("mov2textsub failed for stream 0, codec copy", 0), 0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find("the packet is written unfiltered"), std::string::npos);
}

TEST_F(EngineStreamsTest, TheVideoDiscardOfAnInputKeepsOnlyItsKeyPictures) {
    // "vdt" 32 (the library's "non-key"): the demuxer drops every picture but the key ones.
    const std::string input = FixturePath("mp4_h264_aac.mp4"); // a key picture a second
    const auto sourceFacts = ReadFacts(input);
    const TStreamFacts* source = FindType(sourceFacts, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(source, nullptr);
    ASSERT_LT(source->KeyPackets, source->Packets);
    Configure({"-vdt", "32", "-i", input, "-vcodec", "copy", "-an", "1", Dir / "keys.mkv"});
    ASSERT_EQ(Run(), "");
    const auto facts = ReadFacts(Dir / "keys.mkv");
    const TStreamFacts* video = FindType(facts, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Packets, source->KeyPackets);
    EXPECT_EQ(video->KeyPackets, video->Packets);
}

} // namespace
