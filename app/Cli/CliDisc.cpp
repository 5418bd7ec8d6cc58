// quillmoor-cli drives and verify: the DVD writers and their media, and the proof that a
// disc (a folder, an image or a disc in a writer) plays.
#include <cstdio>
#include <memory>
#include <string>

#include "Cli/CliCommands.h"
#include "Cli/CliStageDisplay.h"
#include "Cli/Interrupt.h"
#include "Core/Burn/BackgroundRun.h"
#include "Core/Burn/DiscDrives.h"
#include "Core/Burn/DiscVerifier.h"
#include "Platform/MainThread.h"

namespace qm::cli {

namespace {

// Implements the drives and verify subcommands. RunDrives reads an optional --device and, while
// holding the libburn lock, either grabs that one writer or scans all of them, printing each
// through PrintDrive. RunVerify takes --against and exactly one disc, prints a header line and
// calls VerifyDisc. VerifyDisc runs a TDiscVerifier through RunInBackground, queues its progress
// to the main thread for the stage display, and routes Ctrl-C to the verifier's Stop.
// PrintVerifyReport turns the filled report into printed lines and an exit status of 0, 1 or 2.
void PrintDrivesHelp() {
    std::printf("Usage: quillmoor-cli drives [--device ADDR]\n"
                "\n"
                "Lists the DVD writers with the disc in each: its type, whether it is blank,\n"
                "appendable or closed, and its free space. --device shows one writer, also\n"
                "libburn's pseudo-drive stdio:PATH, which writes a file as if it were a disc.\n");
}

void PrintVerifyHelp() {
    std::printf("Usage: quillmoor-cli verify [--against IMAGE] DISC\n"
                "\n"
                "Proves that DISC plays: a folder holding VIDEO_TS, an image, a writer (/dev/sr0)\n"
                "or stdio:PATH. With --against every sector is first read back and compared with\n"
                "IMAGE's (and the SHA-256 of both printed). Then the disc is walked as a player\n"
                "walks it: every title plays to its end, every chapter can be reached, every menu\n"
                "button leads to its title and back, and what plays several titles plays them all\n"
                "in order. Each title's length, chapters, sound and subtitles are printed.\n"
                "Exit status: 0 the disc is good, 1 the first fault is named (the title, the\n"
                "sector or time, what was wrong), 2 stopped with Ctrl-C.\n");
}

// Each writer takes two lines: its address padded to 24 columns with its name, then the medium
// description indented by two spaces.
void PrintDrive(const TDriveInfo& ADrive) {
    std::printf("%-24s %s\n  %s\n", ADrive.Address.c_str(), ADrive.Name().c_str(),
                MediumText(ADrive.Medium).c_str());
}

} // namespace

int RunDrives(const TArgs& args) {
    std::string device;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            PrintDrivesHelp();
            return 0;
        }
        // The flag is taken only when a value follows it, so a trailing "--device" with nothing
        // after it falls through to the unknown-argument error, like any other word.
        if (args[i] == "--device" && i + 1 < args.size()) {
            device = args[++i];
        } else {
            std::fprintf(stderr, "quillmoor-cli drives: unknown argument %s (see --help)\n",
                         args[i].c_str());
            return 1;
        }
    }
    // The lock is held until the function returns, so grabbing or scanning never overlaps other
    // libburn work that takes the same lock.
    std::lock_guard<std::mutex> hold(LibburnLock());
    std::string error;
    if (!device.empty()) {
        // On failure Grab returns null and fills error. The grabbed drive is released when the
        // unique_ptr leaves scope at the return.
        std::unique_ptr<TGrabbedDrive> drive = TGrabbedDrive::Grab(device, error);
        if (!drive) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        PrintDrive(drive->Info());
        return 0;
    }
    const std::vector<TDriveInfo> drives = ScanDrives(error);
    // A failed scan is detected by a filled error, not by an empty list. An empty list with no
    // error prints "No DVD writer found." and exits 0.
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (drives.empty())
        std::printf("No DVD writer found.\n");
    for (const auto& d : drives)
        PrintDrive(d);
    return 0;
}

// Prints what the verification found (its verdict on stderr when it is not good); the exit
// status.
int PrintVerifyReport(const TVerifyReport& AReport) {
    const std::vector<std::string> lines = AReport.ResultLines();
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        std::printf("%s%s\n", i < AReport.Facts.Titles.size() ? "  " : "", lines[i].c_str());
    // Flushing here lets the report reach the terminal before a verdict written to stderr, when
    // both streams share it.
    std::fflush(stdout);
    if (!lines.empty())
        std::fprintf(AReport.Passed ? stdout : stderr, "%s\n", lines.back().c_str());
    // Stopped takes precedence over Passed, so a stopped run exits 2 whatever else the report
    // holds.
    return AReport.Stopped ? 2 : AReport.Passed ? 0 : 1;
}

// Verifies ADisc on a thread of its own, with progress on ADisplay and Ctrl-C as Stop.
bool VerifyDisc(const std::string& ADisc, const std::string& AAgainst, TStageDisplay& ADisplay,
                TVerifyReport& AReport) {
    TDiscVerifier verifier;
    // OnProgress is called from the verifier's thread. Queue defers the display update to the main
    // thread, and AProgress is captured by value, so the queued call holds its own copy.
    verifier.OnProgress = [&ADisplay](const TVerifyProgress& AProgress) {
        TMainThread::Queue([&ADisplay, AProgress] {
            ADisplay.Show("verifying: " + AProgress.Stage, AProgress.Percent, "",
                          AProgress.EtaSeconds);
        });
    };
    // Ctrl-C calls Stop for as long as interrupt lives, which is through the whole background run
    // below.
    TInterruptToMainThread interrupt([&verifier] { verifier.Stop(); });
    bool ok = false;
    RunInBackground([&] { ok = verifier.Verify(ADisc, AAgainst, AReport); });
    // Closes the progress line so the report starts on a fresh line.
    ADisplay.EndLine();
    return ok;
}

int RunVerify(const TArgs& args) {
    std::string against, disc;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            PrintVerifyHelp();
            return 0;
        }
        if (a == "--against") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "--against needs an image\n");
                return 1;
            }
            against = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "quillmoor-cli verify: unknown option %s (see --help)\n",
                         a.c_str());
            return 1;
        } else if (disc.empty()) {
            disc = a;
        } else {
            std::fprintf(stderr, "quillmoor-cli verify: one disc at a time (see --help)\n");
            return 1;
        }
    }
    if (disc.empty()) {
        std::fprintf(stderr, "quillmoor-cli verify: which disc? (see --help)\n");
        return 1;
    }
    // The temporary string from the concatenation lives until the end of the full expression, so
    // its c_str stays valid while printf runs.
    std::printf("Verifying %s%s\n", disc.c_str(),
                against.empty() ? "" : (" against " + against).c_str());
    std::fflush(stdout);
    TStageDisplay display;
    TVerifyReport report;
    // The returned bool is ignored; the exit status comes only from the report's Stopped and
    // Passed.
    VerifyDisc(disc, against, display, report);
    return PrintVerifyReport(report);
}

} // namespace qm::cli
