// quillmoor-cli burn: a DVD folder or image onto the disc in a writer, then proved to play.
#include "Cli/CliBurn.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Cli/CliCommands.h"
#include "Cli/CliStageDisplay.h"
#include "Cli/Interrupt.h"
#include "Core/Burn/BurnJob.h"
#include "Platform/FileUtils.h"

namespace qm::cli {

namespace {

void PrintBurnHelp() {
    std::printf(
        "Usage: quillmoor-cli burn [--device ADDR] [--speed N] [--eject] [--no-verify] [--blank] "
        "SOURCE\n"
        "\n"
        "Burns SOURCE, a DVD-Video image or a DVD folder (one holding VIDEO_TS; it is made\n"
        "into an image first, in a working folder beside it that is removed afterwards),\n"
        "onto the disc in a writer, then verifies it: every sector is read back and\n"
        "compared with the image (SHA-256 of both), and the disc is walked as a player\n"
        "walks it (titles, chapters, menu buttons, \"Play all\").\n"
        "  --device ADDR  the writer: /dev/sr0, or stdio:PATH, libburn's pseudo-drive that\n"
        "                 writes a file; may be left out when there is one writer\n"
        "  --speed N      write at N times DVD speed (default: the fastest the writer\n"
        "                 and the disc allow)\n"
        "  --eject        open the tray when done\n"
        "  --no-verify    do not read the disc back\n"
        "  --blank        erase a rewritable disc that is not blank (or write over the\n"
        "                 file of a stdio: pseudo-drive) instead of refusing it\n"
        "The disc is checked before anything is written: no disc, one that cannot be\n"
        "written, one that is not blank, or one too small is refused with the sizes.\n"
        "Ctrl-C stops the burn; a partly written DVD±R cannot be used again.\n"
        "Exit status: 0 burned (and verified), 1 an error or a fault of the disc, 2 stopped.\n");
}

} // namespace

bool IsWriterAddress(const std::string& AText) {
    // rfind with position 0 is a prefix test; it lets "--burn /dev/sr0" take the address while a
    // following file name stays a file.
    return AText.rfind("stdio:", 0) == 0 || AText.rfind("/dev/", 0) == 0;
}

// Returns 1 when it takes an option, 0 with i unchanged when the word is not a burn option, and -1
// after printing a message.
int TakeBurnOption(const TArgs& args, size_t& i, TBurnSettings& ASettings) {
    const std::string& a = args[i];
    if (a == "--device") {
        // A trailing --device with no word after it is refused instead of reading past args.
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "--device needs a writer's address (/dev/sr0 or stdio:PATH)\n");
            return -1;
        }
        ASettings.Device = args[++i];
    } else if (a == "--speed") {
        char* end = nullptr;
        // A missing value becomes the empty string, which the check below refuses and quotes as
        // "".
        const std::string text = i + 1 < args.size() ? args[++i] : "";
        const long speed = std::strtol(text.c_str(), &end, 10);
        // "8x" leaves end on 'x' and is refused; "0" is accepted and means the fastest speed; "25"
        // and "-1" are out of range.
        if (text.empty() || *end != '\0' || speed < 0 || speed > 24) {
            std::fprintf(stderr,
                         "--speed wants a DVD speed from 1 to 24 (0: the fastest), not \"%s\"\n",
                         text.c_str());
            return -1;
        }
        ASettings.Speed = static_cast<int>(speed);
    } else if (a == "--eject") {
        ASettings.Eject = true;
    } else if (a == "--no-verify") {
        ASettings.Verify = false;
    } else if (a == "--blank") {
        ASettings.AllowBlanking = true;
    } else {
        return 0;
    }
    return 1;
}

int BurnAndReport(const std::string& ASource, const TBurnSettings& ASettings) {
    // The job is given the program folder; progress is drawn from its OnProgress callback.
    TBurnJob job(ProgramFolder());
    TStageDisplay display;
    job.OnProgress = [&display](const TBurnJobProgress& AProgress) {
        display.Show(AProgress.Stage, AProgress.Percent, AProgress.Detail, AProgress.EtaSeconds);
    };
    TBurnJobResult result;
    {
        // Ctrl-C is routed to Stop only while the job runs, because the interrupt's scope ends
        // with Run.
        TInterruptToMainThread interrupt([&job] { job.Stop(); });
        result = job.Run(ASource, ASettings);
    }
    // The progress line is finished first, so that the results do not overwrite it.
    display.EndLine();
    for (const auto& line : result.Verify.TitleLines())
        std::printf("  %s\n", line.c_str());
    if (result.Verified)
        for (const auto& note : result.Verify.Notes)
            std::printf("%s\n", note.c_str());
    // stdout is flushed before the summary goes to both streams, so the two keep their order on a
    // shared terminal.
    std::fflush(stdout);
    for (const auto& line : result.Summary())
        std::fprintf(result.Error == line ? stderr : stdout, "%s\n", line.c_str());
    if (result.Stopped)
        return 2;
    // 0 when burned and verified, or burned with --no-verify; a burn with a failed verify gives 1.
    return result.Burned && (result.Verified || !ASettings.Verify) ? 0 : 1;
}

int RunBurn(const TArgs& args) {
    TBurnSettings settings;
    std::string source;
    // Burn options go first; any other word is help, an unknown option or the single source.
    for (size_t i = 0; i < args.size(); ++i) {
        const int taken = TakeBurnOption(args, i, settings);
        if (taken < 0)
            return 1;
        if (taken > 0)
            continue;
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            PrintBurnHelp();
            return 0;
        }
        // A lone "-" is not an option and is taken as the source.
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "quillmoor-cli burn: unknown option %s (see --help)\n", a.c_str());
            return 1;
        }
        // A second positional word is refused rather than replacing the first.
        if (!source.empty()) {
            std::fprintf(stderr,
                         "quillmoor-cli burn: one folder or image at a time (see --help)\n");
            return 1;
        }
        source = a;
    }
    if (source.empty()) {
        std::fprintf(stderr,
                     "quillmoor-cli burn: what to burn? A DVD folder or image (see --help)\n");
        return 1;
    }
    return BurnAndReport(source, settings);
}

} // namespace qm::cli
