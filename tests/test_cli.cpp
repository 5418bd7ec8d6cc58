/*
 * Runs the built quillmoor-cli engine subcommand through a shell and checks only its exit code and
 * printed text. Option errors must exit with 1 and print the engine's message as the very start of
 * the output. An output whose writes stop part way must also exit with 1. After the
 * carriage-return progress lines, the closing statistics must start on a fresh line.
 */
#include <gtest/gtest.h>

#include "TestUtils.h"

using namespace qm;

namespace {

// Only the program path is quoted here; the arguments go to the shell as they are, so each caller
// quotes its own paths.
test::TRunResult Cli(const std::string& args) {
    return test::RunCommand(test::ShellQuote(test::BinDir() + "/quillmoor-cli") + " " + args);
}

} // namespace

TEST(CliEngine, OptionFailuresPrintTheEnginesMessageAndExitWithOne) {
    struct {
        const char* Args;
        const char* Message; // the start of what is printed
    } cases[] = {
        {"-s 719x480 x.mpg", "Frame size must be a multiple of 2"},
        {"-threads -1", "Incorrect thread count: -1"},
        {"-vtag abc", "video tag parameter must be 4 chars"},
        {"-qscale 0", "qscale must be > 0.0 and <= 255"},
        {"-aspect 4:0", "Incorrect aspect ratio specification."},
        {"-vb", "Option -vb needs a value"},
        {"-r 25", "At least one output file must be specified"},
    };
    for (const auto& c : cases) {
        auto r = Cli(std::string("engine ") + c.Args);
        EXPECT_EQ(r.ExitCode, 1) << c.Args;
        // rfind with position 0 can only match at the start, so this passes only when the output
        // begins with the message and fails when the message appears later.
        EXPECT_EQ(r.Output.rfind(c.Message, 0), 0u) << c.Args << "\n" << r.Output;
    }
    auto help = Cli("engine --help");
    EXPECT_EQ(help.ExitCode, 0);
    // The help text is checked for one phrase that must be present; the rest of its wording is
    // free to change.
    EXPECT_NE(help.Output.find("every option takes exactly one value"), std::string::npos);
}

TEST(CliEngine, AnOutputThatCannotBeWrittenToTheEndIsAFailure) {
    test::TTempDir dir;
    // A file-size limit makes the writes fail part way (the signal is ignored so that the
    // writes report an error instead of ending the process).
    const std::string command =
        "sh -c " +
        test::ShellQuote("trap '' XFSZ; ulimit -f 40; " +
                         test::ShellQuote(test::BinDir() + "/quillmoor-cli") + " engine -i " +
                         test::ShellQuote(std::string(QM_FIXTURE_DIR) + "/mp4_h264_aac.mp4") +
                         " -f vob -vcodec mpeg2video -acodec mp2 -ar 48000 " +
                         test::ShellQuote(dir / "full.mpg"));
    auto r = test::RunCommand(command);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
}

TEST(CliEngine, TheStatisticsLineStartsALineOfItsOwnAfterTheProgressLine) {
    test::TTempDir dir;
    auto r = Cli(
        "engine -i " + test::ShellQuote(std::string(QM_FIXTURE_DIR) + "/mp4_h264_aac.mp4") +
        " -f vob -vcodec mpeg2video -acodec mp2 -ar 48000 " + test::ShellQuote(dir / "out.mpg"));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // Progress is rewritten in place after a carriage return, so the last such rewrite is searched
    // for, and the statistics are looked for only after it.
    const size_t progress = r.Output.rfind("\rframe=");
    ASSERT_NE(progress, std::string::npos) << r.Output;
    const size_t statistics = r.Output.find("video:", progress);
    ASSERT_NE(statistics, std::string::npos) << r.Output;
    // Without a newline here the statistics would continue the last progress line, and a terminal
    // would show them over it.
    EXPECT_EQ(r.Output[statistics - 1], '\n') << r.Output.substr(progress);
}
