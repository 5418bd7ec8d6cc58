// DVD acceptance: every fixture with video, converted with the engine's dvd target and the
// application's quality rows, is taken by dvdauthor and read back by lsdvd as one title of
// the right length, norm and frame size.
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TestUtils.h"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// One of the application's quality presets. Norm picks both the engine's "-target pal-dvd" or
// "ntsc-dvd" and the VIDEO_FORMAT given to dvdauthor. The four rate and size strings are passed
// unchanged to -b, -r, -s and -ab. Width is the frame width lsdvd must report.
struct TQualityRow {
    const char* Norm; // "pal" or "ntsc"
    const char* VideoRate;
    const char* FrameRate;
    const char* Size;
    const char* AudioRate;
    int Width;
};

// The batch's eight presets: NTSC rows 0-3, PAL rows 4-7.
const TQualityRow Rows[] = {
    {"ntsc", "9000000", "29.97", "720x480", "256000", 720},
    {"ntsc", "6000000", "29.97", "720x480", "224000", 720},
    {"ntsc", "4500000", "29.97", "720x480", "192000", 720},
    {"ntsc", "2150000", "29.97", "352x240", "128000", 352},
    {"pal", "9000000", "25", "720x576", "256000", 720},
    {"pal", "6000000", "25", "720x576", "224000", 720},
    {"pal", "4500000", "25", "720x576", "192000", 720},
    {"pal", "2150000", "25", "352x288", "128000", 352},
};

// Row indexes Rows. The test treats any Row below 4 as NTSC and the rest as PAL, for the target,
// dvdauthor's VIDEO_FORMAT and every lsdvd check.
struct TCase {
    std::string Fixture;
    int Row;
    const char* Threads; // codec threads and the encode thread with "0", as the batch runs
};

// Each fixture with a video codec gets one NTSC case and one PAL case. Fixtures without video are
// skipped and do not advance i. For example, the third video fixture (i = 2) gets NTSC row 2 with
// threads "1" and PAL row 6 with threads "0". So the rows cycle through 0-3 and 4-7, and the
// thread value differs between a fixture's two cases.
std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    int i = 0;
    for (const auto& f : qm::fixtures::StandardFixtures()) {
        if (f.settings.videoCodec.empty())
            continue;
        cases.push_back({f.name, i % 4, i % 2 ? "0" : "1"});     // an NTSC row
        cases.push_back({f.name, 4 + i % 4, i % 2 ? "1" : "0"}); // a PAL row
        ++i;
    }
    return cases;
}

// Returns title 01's length from lsdvd's output as seconds, or -1 when no such line is found. For
// example, "Title: 01, Length: 00:01:05.500" gives 0 * 3600 + 1 * 60 + 5 + 500 / 1000 = 65.5.
double ParseLength(const std::string& text) {
    std::smatch m;
    // Static, so the pattern is compiled once for all cases.
    static const std::regex length(R"(Title: 01, Length: (\d+):(\d+):(\d+)\.(\d+))");
    if (!std::regex_search(text, m, length))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
           std::stoi(m[4]) / 1000.0;
}

class DvdAcceptance : public ::testing::TestWithParam<TCase> {};

} // namespace

TEST_P(DvdAcceptance, AuthoredAndReadBack) {
    // The shell command fails if either tool is missing, so the case is skipped rather than
    // failed.
    if (test::RunCommand("command -v dvdauthor && command -v lsdvd").ExitCode != 0)
        GTEST_SKIP()
            << "dvdauthor or lsdvd is not installed (scripts/install-deps.sh installs both)";
    const auto& c = GetParam();
    const TQualityRow& row = Rows[c.Row];
    const auto* fixture = qm::fixtures::FindFixture(c.Fixture);
    ASSERT_NE(fixture, nullptr);
    test::TTempDir dir;
    const std::string stream = dir / "Movies0.mpg";
    const std::string cli = test::ShellQuote(test::BinDir() + "/quillmoor-cli");
    auto convert = test::RunCommand(
        cli + " engine -threads " + c.Threads + " -i " +
        test::ShellQuote(qm::fixtures::FixturePath(c.Fixture)) + " -target " + row.Norm +
        "-dvd -acodec mp2 -b " + row.VideoRate + " -r " + row.FrameRate + " -s " + row.Size +
        " -ar 48000 -ac 2 -ab " + row.AudioRate + " -async 1 " + test::ShellQuote(stream));
    ASSERT_EQ(convert.ExitCode, 0) << convert.Output;

    // dvdauthor takes the norm from this environment assignment, which prefixes both of its calls
    // below.
    const std::string format = std::string("VIDEO_FORMAT=") + (c.Row < 4 ? "NTSC" : "PAL");
    const std::string out = test::ShellQuote(dir / "dvd");
    // The first call adds the converted stream as a title to the output folder. The later -T call
    // writes the table of contents for what is already there, so the two must run in this order.
    // Each call's output is also searched for "ERR:", not just its exit code.
    auto titles =
        test::RunCommand(format + " dvdauthor -o " + out + " -t " + test::ShellQuote(stream));
    EXPECT_EQ(titles.ExitCode, 0) << titles.Output;
    EXPECT_EQ(titles.Output.find("ERR:"), std::string::npos) << titles.Output;
    auto toc = test::RunCommand(format + " dvdauthor -o " + out + " -T");
    EXPECT_EQ(toc.ExitCode, 0) << toc.Output;
    EXPECT_EQ(toc.Output.find("ERR:"), std::string::npos) << toc.Output;

    // The disc must hold exactly one title: "Title: 01" must be present and "Title: 02" absent.
    auto read = test::RunCommand("lsdvd -x " + out);
    EXPECT_NE(read.Output.find("Title: 01"), std::string::npos) << read.Output;
    EXPECT_EQ(read.Output.find("Title: 02"), std::string::npos) << read.Output;
    EXPECT_NE(read.Output.find(std::string("Format: ") + (c.Row < 4 ? "NTSC" : "PAL")),
              std::string::npos)
        << read.Output;
    // The IFO tells the width; its height is the norm's full height even for 352x240/288.
    const int ifoHeight = c.Row < 4 ? 480 : 576;
    EXPECT_NE(read.Output.find("Width: " + std::to_string(row.Width) +
                               ", Height: " + std::to_string(ifoHeight)),
              std::string::npos)
        << read.Output;
    // The authored title's length must be within 0.3 seconds of the fixture's recorded duration.
    EXPECT_NEAR(ParseLength(read.Output), fixture->settings.duration, 0.3) << read.Output;
}

// Test names join the fixture and row, so a fixture's two cases stay distinct. Every character
// that is not a letter or digit becomes '_', as test names require.
INSTANTIATE_TEST_SUITE_P(Fixtures, DvdAcceptance, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string name =
                                 info.param.Fixture + "_row" + std::to_string(info.param.Row);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });
