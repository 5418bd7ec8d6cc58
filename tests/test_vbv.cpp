// The video of a disc keeps to the DVD's decoder buffer (1835008 bits, filled at 9.8 Mbit/s
// at most): the title's elementary stream, parsed picture by picture, goes through the
// buffer model of a stream of variable rate without running dry — at the highest preset, on
// grain that is hard to code, at 25 pictures a second and as film shown through pulldown.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "DiscTestSupport.h"
#include "EngineTest.h"
#include "Mpeg2Headers.h"

using namespace qm;

namespace {

constexpr int64_t DvdBufferBits = 1835008;
constexpr int64_t DvdVideoMaxRate = 9800000;

// The pictures' fields as shown: two, three with a repeated first field.
int Fields(const test::TMpeg2Picture& APicture) {
    return APicture.RepeatFirstField ? 3 : 2;
}

struct TBufferRun {
    int Underflows = 0;
    int64_t LeastLeft = INT64_MAX; // in the buffer just after a picture is taken, before the end
    double Seconds = 0;            // from the first picture taken to the last
    size_t FirstUnderflow = 0;
};

// The decoder's buffer of a stream of variable rate (every vbv_delay 0xFFFF): bits come in at
// the stream's top rate while the buffer has room and stop while it is full, so it cannot
// overflow; decoding starts once it is full. Each picture is taken whole at its decoding time;
// the times step by the fields shown meanwhile: a B-picture's own, else those of the
// reference picture decoded before it (shown while it is decoded).
TBufferRun RunBuffer(const test::TMpeg2Stream& AStream, double AFieldSeconds) {
    TBufferRun run;
    const double rate = double(AStream.BitRate), size = double(AStream.VbvBufferBits);
    double total = 0;
    for (const auto& p : AStream.Pictures)
        total += double(p.Bits);
    double in = std::min(size, total), out = 0;
    int lastReferenceFields = -1;
    for (size_t n = 0; n < AStream.Pictures.size(); ++n) {
        const test::TMpeg2Picture& p = AStream.Pictures[n];
        const double held = in - out;
        if (in < total) // at the end the buffer empties, as it should
            run.LeastLeft = std::min(run.LeastLeft, int64_t(held) - p.Bits);
        if (held < double(p.Bits)) {
            if (run.Underflows++ == 0)
                run.FirstUnderflow = n;
        }
        out += double(p.Bits);
        int fields = Fields(p);
        if (p.CodingType != 3) {
            std::swap(fields, lastReferenceFields);
            if (fields < 0)
                fields = lastReferenceFields;
        }
        in = std::min({in + rate * fields * AFieldSeconds, out + size, total});
        if (n + 1 < AStream.Pictures.size())
            run.Seconds += fields * AFieldSeconds;
    }
    return run;
}

struct TVbvCase {
    const char* Name;
    int Height;
    AVRational Rate;
    const char* Preset;
    double FieldSeconds;
};

class DvdBuffer : public test::TEngineTest, public ::testing::WithParamInterface<TVbvCase> {};

TEST_P(DvdBuffer, NeverRunsDryAtTheHighestPresetOnGrain) {
    if (test::DiscToolsMissing())
        GTEST_SKIP() << "dvdauthor, spumux or lsdvd is not installed (scripts/install-deps.sh "
                        "installs them)";
    const TVbvCase& c = GetParam();
    ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    fixtures::ClipSettings clip;
    clip.format = "mpegts";
    clip.videoCodec = "mpeg2video";
    clip.width = 720;
    clip.height = c.Height;
    clip.frameRate = c.Rate;
    clip.videoBitRate = 25000000;
    clip.duration = 4;
    clip.videoPattern = fixtures::VideoPattern::Grain;
    clip.audioCodec = "mp2";
    clip.sampleRate = 48000;
    const std::string in = Dir / "grain.ts";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, in, error)) << error;
    const std::string out = Dir / "disc";
    const auto run = test::ConvertDisc(std::string("-p ") + c.Preset, {in}, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;

    const test::TMpeg2Stream s = test::ReadMpeg2Headers(out + "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_GT(s.Pictures.size(), 50u);
    EXPECT_LE(s.BitRate, DvdVideoMaxRate);
    EXPECT_EQ(s.VbvBufferBits, DvdBufferBits);
    for (const auto& p : s.Pictures)
        ASSERT_EQ(p.VbvDelay, 0xFFFF) << "a stream of variable rate: the model below is its own";
    const TBufferRun buffer = RunBuffer(s, c.FieldSeconds);
    EXPECT_EQ(buffer.Underflows, 0)
        << "first at picture " << buffer.FirstUnderflow << " of " << s.Pictures.size();
    // How close it came, and how hard the stream pressed on it, for the log.
    RecordProperty("LeastBitsLeft", std::to_string(buffer.LeastLeft));
    int64_t bits = 0;
    for (const auto& p : s.Pictures)
        bits += p.Bits;
    RecordProperty("AverageRate",
                   std::to_string(int64_t(double(bits) / (buffer.Seconds + c.FieldSeconds * 2))));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DvdBuffer,
    ::testing::Values(TVbvCase{"Pal", 576, {25, 1}, "pal-hq", 1 / 50.0},
                      TVbvCase{"NtscFilmPulldown", 480, {24000, 1001}, "ntsc-hq", 1001 / 60000.0}),
    [](const ::testing::TestParamInfo<TVbvCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
