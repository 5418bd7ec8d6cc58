// quillmoor-cli play: one file in a window of the player's own, with its state changes and
// the position once a second on standard output; with --snapshot, the picture at a time into
// a PNG file.
#include <QImage>
#include <QString>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "Cli/CliCommands.h"
#include "Entries/MediaEntries.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/MainThread.h"
#include "Platform/Numbers.h"
#include "Player/FFPlayer.h"

namespace qm::cli {

namespace {

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "Usage: quillmoor-cli play FILE [--seek SECONDS] [--snapshot OUT.png]\n"
                 "                         [--volume 0-128] [--mute] [--no-video] [--no-audio]\n"
                 "Plays FILE in a window; keys: space pause, left/right seek 10 s, q quit.\n"
                 "--seek shows the picture at SECONDS first; --snapshot writes that picture\n"
                 "(the first one without --seek) to OUT.png and quits.\n");
}

const char* StateName(TPlayState AState) {
    switch (AState) {
    case psPlay:
        return "play";
    case psPause:
        return "pause";
    case psResume:
        return "resume";
    case psStep:
        return "step";
    case psStop:
        return "stop";
    case psEnd:
        return "end";
    }
    return "?";
}

std::mutex GPrintLock;

// State changes come from the player's threads, positions from this one.
void PrintLine(const std::string& ALine) {
    std::lock_guard lock(GPrintLock);
    std::printf("%s\n", ALine.c_str());
    std::fflush(stdout);
}

bool ParseNumber(const std::string& AText, double& AValue) {
    return ParseDecimal(AText, AValue);
}

// The picture on screen into a PNG file; false after saying why.
bool WriteSnapshot(const TFFPlayer& APlayer, const std::string& AFile, const std::string& AOut) {
    TBitmap bitmap;
    if (!APlayer.CopyPicture(bitmap)) {
        std::fprintf(stderr, "quillmoor-cli play: %s: there is no picture to save.\n",
                     AFile.c_str());
        return false;
    }
    // The bitmap's rows are B, G, R: the image's own rows are R, G, B.
    const QImage image = QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                                QImage::Format_BGR888)
                             .copy();
    if (!image.save(QString::fromStdString(AOut), "PNG")) {
        std::fprintf(stderr, "quillmoor-cli play: %s: cannot write the picture there.\n",
                     AOut.c_str());
        return false;
    }
    PrintLine("snapshot: " + AOut);
    return true;
}

// Shows the picture at ASeconds, paused, and says which it is.
void ShowPictureAt(TFFPlayer& APlayer, double ASeconds, const std::atomic<bool>& AStopped) {
    APlayer.Pause();
    APlayer.Seek(static_cast<int64_t>(std::llround(ASeconds * 1e6)));
    TMainThread::WaitFor([&] { return AStopped || !APlayer.SeekPending(); });
    if (APlayer.PictureTime() >= 0)
        PrintLine(FormatC("picture: %.3f s, frame %lld", APlayer.PictureTime() / 1e6,
                          static_cast<long long>(APlayer.PictureNumber())));
}

// What the command line of play asks for.
struct TPlayRequest {
    std::string File, Snapshot;
    double Seek = -1, Volume = 128;
    bool Mute = false, NoVideo = false, NoAudio = false;
};

// The command line into ARequest. The exit status when the command ends here (--help, or a
// wrong word, the usage printed); none when it goes on.
std::optional<int> ParsePlayArgs(const TArgs& args, TPlayRequest& r) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (a == "--snapshot" && i + 1 < args.size()) {
            r.Snapshot = args[++i];
        } else if ((a == "--seek" || a == "--volume") && i + 1 < args.size()) {
            double value;
            if (!ParseNumber(args[++i], value) || value < 0 || (a == "--volume" && value > 128)) {
                std::fprintf(stderr, "quillmoor-cli play: bad value for %s: %s\n", a.c_str(),
                             args[i].c_str());
                return 1;
            }
            (a == "--seek" ? r.Seek : r.Volume) = value;
        } else if (a == "--mute") {
            r.Mute = true;
        } else if (a == "--no-video") {
            r.NoVideo = true;
        } else if (a == "--no-audio") {
            r.NoAudio = true;
        } else if (r.File.empty() && !a.empty() && a[0] != '-') {
            r.File = a;
        } else {
            PrintUsage(stderr);
            return 1;
        }
    }
    if (r.File.empty()) {
        PrintUsage(stderr);
        return 1;
    }
    return std::nullopt;
}

// Where the player has got to, as its threads tell it.
struct TPlayFlags {
    std::atomic<bool> Playing{false}, Stopped{false}, Ended{false};
};

// The player's events: the file's facts and its states on standard output, the keys.
void ConnectPlayer(TFFPlayer& APlayer, TPlayFlags& AFlags) {
    APlayer.OnFileOpen = [](TCustomPlayer&, int64_t ADuration, int32_t AWidth, int32_t AHeight,
                            int32_t&, int32_t&) {
        std::lock_guard lock(GPrintLock);
        std::fputs(FormatC("opened: duration %.3f s", ADuration / 1e6).c_str(), stdout);
        if (AWidth > 0)
            std::printf(", picture %" PRId32 "x%" PRId32, AWidth, AHeight);
        std::printf("\n");
        std::fflush(stdout);
    };
    APlayer.OnState = [&AFlags](TCustomPlayer&, TPlayState AState) {
        // The end is reported again on every refresh: once is enough here.
        if (AState == psEnd && AFlags.Ended.exchange(true))
            return;
        PrintLine(std::string("state: ") + StateName(AState));
        if (AState == psPlay)
            AFlags.Playing = true;
        if (AState == psStop)
            AFlags.Stopped = true;
        TMainThread::Wake();
    };
    APlayer.OnKeyDown = [](TCustomPlayer& APlayer, int32_t AKey) {
        auto& p = static_cast<TFFPlayer&>(APlayer);
        const int64_t position = p.CurrentPosition() < 0 ? 0 : p.CurrentPosition();
        if (AKey == SDLK_SPACE)
            p.TogglePause();
        else if (AKey == SDLK_LEFT)
            p.Seek(position > 10000000 ? position - 10000000 : 0);
        else if (AKey == SDLK_RIGHT)
            p.Seek(position + 10000000);
        else if (AKey == SDLK_q || AKey == SDLK_ESCAPE)
            p.Stop(false);
    };
}

// Until the player stops: the position once a second, and a stop once the file has ended.
void FollowPlayback(TFFPlayer& APlayer, TPlayFlags& AFlags) {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + std::chrono::seconds(1);
    bool stopAsked = false;
    while (!AFlags.Stopped) {
        TMainThread::WaitFor(
            [&] { return AFlags.Stopped || (AFlags.Ended && !stopAsked) || Clock::now() >= next; },
            next - Clock::now());
        if (AFlags.Ended && !stopAsked) {
            stopAsked = true;
            APlayer.Stop(false);
        }
        if (Clock::now() >= next) {
            next += std::chrono::seconds(1);
            if (APlayer.CurrentPosition() >= 0) {
                PrintLine(FormatC("position: %.3f s", APlayer.CurrentPosition() / 1e6));
            }
        }
    }
}

} // namespace

int RunPlay(const TArgs& args) {
    TPlayRequest request;
    if (const std::optional<int> done = ParsePlayArgs(args, request))
        return *done;
    if (!LoadLibrarySet(PlayerLibraries))
        return 1;
    if (!request.Snapshot.empty()) {
        // Nothing to watch or hear: no window and no sound device needed, unless asked for.
        ::setenv("SDL_VIDEODRIVER", "dummy", 0);
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    }

    TFFPlayer player;
    player.SetAudioVolume(static_cast<int32_t>(request.Volume));
    player.SetMute(request.Mute);
    player.SetDisableVideo(request.NoVideo);
    player.SetDisableAudio(request.NoAudio);
    TPlayFlags flags;
    ConnectPlayer(player, flags);

    if (!player.Open(request.File, 0)) {
        std::fprintf(stderr, "quillmoor-cli play: %s\n", player.LastError().c_str());
        return 1;
    }
    if (!request.Snapshot.empty() && request.Seek < 0)
        request.Seek = 0;
    if (request.Seek >= 0) {
        // The play thread says it plays first, so that the states come in their order.
        TMainThread::WaitFor([&] { return flags.Playing || flags.Stopped; });
        ShowPictureAt(player, request.Seek, flags.Stopped);
        if (!request.Snapshot.empty()) {
            const bool written = WriteSnapshot(player, request.File, request.Snapshot);
            player.Stop(true);
            return written ? 0 : 1;
        }
        player.Resume();
    }
    FollowPlayback(player, flags);
    player.Stop(true);
    return 0;
}

} // namespace qm::cli
