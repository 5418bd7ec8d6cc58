// quillmoor-cli engine: one conversion engine driven by named options, left to right.
#include <atomic>
#include <cstdio>
#include <thread>

#include "Cli/CliCommands.h"
#include "Cli/Interrupt.h"
#include "Engine/FFmpeg.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"
#include "Platform/Numbers.h"
#include <unistd.h>

namespace qm::cli {

namespace {

// Implements the engine subcommand. RunEngine loads the converter libraries and sends engine log
// lines to stderr. It then reads the arguments once, left to right: "-i VALUE" opens an input, any
// other "-NAME VALUE" sets an option, and a bare word opens an output. After that it starts the
// conversion, redraws one progress line on stderr from ProgressNotify, and waits on the main
// thread until TerminateNotify sets ended. OnProgressLine is shared by the progress callback and
// the log handler, so a log message never continues an unfinished progress line.
void PrintEngineHelp() {
    std::printf(
        "Usage: quillmoor-cli engine [-NAME VALUE]... [-i INPUT]... [-NAME VALUE]... OUTPUT...\n"
        "\n"
        "Drives one conversion engine the way a command-line transcoder is driven.\n"
        "Arguments are read from left to right:\n"
        "  -i FILE       opens FILE as an input (the options before it apply to it)\n"
        "  -NAME VALUE   sets the engine option NAME; every option takes exactly one value,\n"
        "                flags included (\"-vn 1\", \"-an 1\", \"-copyts 1\")\n"
        "  OUTPUT        creates an output file (the options before it apply to it)\n"
        "Then the conversion runs with its progress on one line; Ctrl-C stops it.\n"
        "Exit status: 0 finished, 1 an error (its message on stderr), 2 stopped.\n");
}

// The progress line ends without a line break, so that the next report overwrites it;
// whatever else is printed starts on a line of its own.
std::atomic<bool> OnProgressLine{false};

// exchange reads and clears the flag in one step, so two callers cannot both print the newline.
void EndProgressLine() {
    if (OnProgressLine.exchange(false))
        std::fputc('\n', stderr);
}

} // namespace

int RunEngine(const TArgs& args) {
    // Help is found anywhere in the arguments before any library loads, even where it would be an
    // option's value, as in "-metadata -h".
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            PrintEngineHelp();
            return 0;
        }
    }
    if (!LoadConverterLibraries())
        return 1;
    // Log lines can arrive mid-conversion, so each one first ends a pending progress line.
    GetLogger().SetOnLog([](const void*, uint32_t, TLogLevel, const std::string& line) {
        EndProgressLine();
        std::fprintf(stderr, "%s\n", line.c_str());
    });

    TCustomFFmpeg engine;
    engine.ResetEngine();
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Any word longer than one character that starts with '-' is an option that consumes
            // the next argument; "-" alone is treated as an output name.
            if (a.size() > 1 && a[0] == '-') {
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "Option %s needs a value\n", a.c_str());
                    return 1;
                }
                // For example, "-vn 1" gives name "vn" and value "1", and i moves past the value.
                const std::string name = a.substr(1), value = args[++i];
                if (name == "i") {
                    if (!engine.OpenInputFile(value)) {
                        std::fprintf(stderr, "%s\n", engine.LastError().c_str());
                        return 1;
                    }
                } else {
                    engine.SetOption(name, value);
                }
            } else if (engine.OpenOutputFile(a) < 0) {
                std::fprintf(stderr, "%s\n", engine.LastError().c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    std::atomic<bool> ended{false};
    engine.ProgressNotify = [](TCustomFFmpeg*, int32_t frame, int32_t fps, int32_t timeMs, float q,
                               float kbps, int64_t size, int32_t) {
        // The leading \r returns to the start of the line, so each report overwrites the last. For
        // example, timeMs 3723450 prints time=01:02:03.45, and size in bytes is divided by 1024
        // for kB.
        std::fputs(FormatC("\rframe=%5d fps=%3d q=%4.1f size=%8lldkB time=%02d:%02d:%02d.%02d "
                           "bitrate=%7.1fkbits/s",
                           frame, fps, q, static_cast<long long>(size / 1024), timeMs / 3600000,
                           timeMs / 60000 % 60, timeMs / 1000 % 60, timeMs / 10 % 100, kbps)
                       .c_str(),
                   stderr);
        OnProgressLine = true;
    };
    // Sets ended before waking, so WaitFor's recheck of the predicate sees it.
    engine.TerminateNotify = [&](TCustomFFmpeg*) {
        ended = true;
        TMainThread::Wake();
    };
    // While interrupt lives, Ctrl-C calls StopConvert(false).
    TInterruptToMainThread interrupt([&engine] { engine.StopConvert(false); });
    if (TConvertThread* worker = engine.StartConvert(true))
        worker->Resume();
    TMainThread::WaitFor([&] { return ended.load(); });
    // Closes the last progress line so the exit output starts on its own line.
    EndProgressLine();
    // The engine has logged the message of an exception already.
    if (engine.ExceptionRaised())
        return 1;
    // Without an exception, an unfinished conversion counts as stopped and exits 2.
    return engine.Finished() ? 0 : 2;
}

} // namespace qm::cli
