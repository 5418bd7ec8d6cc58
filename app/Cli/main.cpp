// quillmoor-cli: the DVD batch and the conversion engine without a window.
#include <cstdio>
#include <cstring>

#include "Cli/CliCommands.h"
#include "Platform/MainThread.h"

namespace {

// Lists the commands: to stdout when asked for with --help, to stderr after a usage error.
void PrintUsage(FILE* out) {
    std::fprintf(
        out, "Usage: quillmoor-cli COMMAND [ARGS...]\n"
             "\n"
             "Commands:\n"
             "  burn SOURCE   burn a DVD folder or image onto a disc and verify it (burn --help)\n"
             "  convert FILE... convert the files into a DVD-Video folder (convert --help)\n"
             "  drives        list the DVD writers and the disc in each (drives --help)\n"
             "  engine ARGS   drive one conversion engine with named options (engine --help)\n"
             "  libraries     load the media libraries and show which files were used\n"
             "  play FILE     play a file in a window (play --help)\n"
             "  probe FILE... show each file's container, duration, size and streams\n"
             "  verify DISC   prove that a folder, an image or a disc plays (verify --help)\n"
             "  --version     print the program's version\n"
             "  --help        show this text\n");
}

} // namespace

// Dispatches on the first argument; each command gets only the arguments after it, and its return
// value becomes the exit status.
int main(int argc, char** argv) {
    // Installed before anything else, so every command that waits on or queues work for the main
    // thread finds it ready.
    qm::TMainThread::Install();
    if (argc < 2) {
        PrintUsage(stderr);
        return 1;
    }
    const std::string command = argv[1];
    // argv + 2 skips the program name and the command; with argc 2 the list is empty.
    qm::cli::TArgs args(argv + 2, argv + argc);
    if (command == "--version" || command == "version") {
        std::printf("quillmoor-cli %s\n", QM_VERSION);
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage(stdout);
        return 0;
    }
    if (command == "convert")
        return qm::cli::RunConvert(args);
    if (command == "burn")
        return qm::cli::RunBurn(args);
    if (command == "drives")
        return qm::cli::RunDrives(args);
    if (command == "verify")
        return qm::cli::RunVerify(args);
    if (command == "engine")
        return qm::cli::RunEngine(args);
    if (command == "libraries")
        return qm::cli::RunLibraries(args);
    if (command == "play")
        return qm::cli::RunPlay(args);
    if (command == "probe")
        return qm::cli::RunProbe(args);
    // An unknown command is an error: the usage goes to stderr and the status is 1.
    std::fprintf(stderr, "quillmoor-cli: unknown command '%s'\n\n", command.c_str());
    PrintUsage(stderr);
    return 1;
}
