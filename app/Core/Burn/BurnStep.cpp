/*
 * Burns an image file onto a writer through libburn. Burn checks the image size, grabs the drive
 * under LibburnLock, and has CheckAndPrepare check the medium and erase it when allowed. It then
 * has Write chain the file through a fifo into a one-track, one-session disc. Watch polls the
 * drive until it is idle, for both erasing and writing: it turns libburn's status into
 * TBurnProgress, turns FStop into a single cancel, and keeps FLastSector and FSectors current for
 * the stop and failure messages.
 */
#include "Core/Burn/BurnStep.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include <libburn/libburn.h>

#include "Core/Burn/MediumCheck.h"
#include "Core/Disc/DiscPlan.h"
#include "Platform/FileUtils.h"
#include "Platform/Numbers.h"
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

using namespace burn;

namespace {

using TClock = std::chrono::steady_clock;

// How often the writer is asked how far it is.
constexpr auto WatchInterval = std::chrono::milliseconds(250);
// The speed is measured over this much of the latest writing.
constexpr double SpeedWindowSeconds = 5;
// The program's buffer before the writer, in 2048-byte chunks (16 MiB).
constexpr int FifoChunks = 8192;

// Deleters that let unique_ptr free each libburn object when Write returns, whichever way it
// returns.
struct TSourceFree {
    void operator()(burn_source* ASource) const { burn_source_free(ASource); }
};
struct TDiscFree {
    void operator()(burn_disc* ADisc) const { burn_disc_free(ADisc); }
};
struct TSessionFree {
    void operator()(burn_session* ASession) const { burn_session_free(ASession); }
};
struct TTrackFree {
    void operator()(burn_track* ATrack) const { burn_track_free(ATrack); }
};
struct TOptionsFree {
    void operator()(burn_write_opts* AOptions) const { burn_write_opts_free(AOptions); }
};

// The part of a "stdio:PATH" address after its prefix, i.e. the pseudo-drive's file; empty for a
// real drive.
std::string PseudoPath(const TDriveInfo& ADrive) {
    return ADrive.Medium.Pseudo ? ADrive.Address.substr(6) : "";
}

double Seconds(TClock::duration ADuration) {
    return std::chrono::duration<double>(ADuration).count();
}

} // namespace

// The advice depends on the medium: a write-once disc is lost, a pseudo-drive's file has been
// removed by Burn, and any other medium can be erased and written again.
std::string TBurnStep::StoppedText(const TDriveInfo& ADrive, int64_t ASector,
                                   int64_t ASectors) const {
    std::string text = FormatC("Burning was stopped at sector %lld of %lld.", (long long)ASector,
                               (long long)ASectors);
    if (IsWriteOnceProfile(ADrive.Medium.Profile))
        text += " A partly written " + MediumTypeName(ADrive.Medium) +
                " cannot be written again: this disc is lost. Use a new blank one.";
    else if (ADrive.Medium.Pseudo)
        text += " The partly written file was removed.";
    else
        text += " The " + MediumTypeName(ADrive.Medium) +
                " holds only part of the image; it can be erased and written again.";
    return text;
}

bool TBurnStep::Erase(TGrabbedDrive& ADrive, TBurnResult& AResult) {
    const TMedium& m = AResult.Drive.Medium;
    if (m.Pseudo) {
        // Written over from its start; what would be left past the new image's end goes now.
        if (::truncate(PseudoPath(AResult.Drive).c_str(), 0) != 0) {
            AResult.Error =
                "Cannot empty " + PseudoPath(AResult.Drive) + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // DVD+RW, DVD-RAM and a DVD-RW in restricted overwrite are written over as they are.
    if (!burn_disc_erasable(ADrive.Drive()))
        return true;
    ClearLibburnMessages();
    burn_disc_erase(ADrive.Drive(), 1);
    Watch(ADrive, "erasing", nullptr);
    // The outcome is judged only after Watch has seen the drive go idle.
    if (burn_drive_wrote_well(ADrive.Drive()) <= 0) {
        const std::string reason = LibburnMessages();
        AResult.Error = "Erasing the " + MediumTypeName(m) + " in " + AResult.Drive.Name() +
                        " failed" + (reason.empty() ? "." : ": " + reason);
        return false;
    }
    return true;
}

bool TBurnStep::CheckAndPrepare(TGrabbedDrive& ADrive, int64_t AImageBytes,
                                const TBurnSettings& ASettings, TBurnResult& AResult) {
    AResult.Drive = ADrive.Info();
    // Blanking may be proposed by CheckMedium when it is allowed outright or when a callback can
    // ask for it.
    const bool ask = static_cast<bool>(OnConfirmBlanking);
    TMediumVerdict verdict =
        CheckMedium(AResult.Drive, AImageBytes, ASettings.AllowBlanking || ask, "--blank");
    // Refusing at the question becomes a Refuse verdict, which is reported like any other.
    if (verdict.Action == TMediumAction::BlankFirst && !ASettings.AllowBlanking &&
        !OnConfirmBlanking(verdict.Problem))
        verdict = {TMediumAction::Refuse,
                   "The disc in " + AResult.Drive.Name() + " was left as it is: it is not blank."};
    if (verdict.Action == TMediumAction::Refuse) {
        AResult.Error = verdict.Problem;
        return false;
    }
    // Write means the medium can take the image as it is; BlankFirst goes on to Erase.
    if (verdict.Action == TMediumAction::Write)
        return true;
    if (!Erase(ADrive, AResult))
        return false;
    // The medium's room is known only now.
    TDriveInfo erased = ADrive.Info();
    // Passing no blanking this time means only whether the image fits is checked again.
    erased.Medium.Status = TMediumStatus::Blank;
    verdict = CheckMedium(erased, AImageBytes, false, "--blank");
    if (verdict.Action == TMediumAction::Refuse) {
        AResult.Error = verdict.Problem;
        return false;
    }
    return true;
}

void TBurnStep::Watch(TGrabbedDrive& ADrive, const std::string& AStage, void* AFifo) {
    std::deque<std::pair<TClock::time_point, int64_t>> samples;
    burn_progress p{};
    burn_drive_status status;
    bool cancelled = false;
    // Loops until the drive is idle, also after a cancel, so progress keeps coming while the drive
    // winds down.
    while ((status = burn_drive_get_status(ADrive.Drive(), &p)) != BURN_DRIVE_IDLE) {
        // The cancel is sent once; the flag keeps later rounds from sending it again.
        if (FStop && !cancelled) {
            burn_drive_cancel(ADrive.Drive());
            cancelled = true;
        }
        TBurnProgress progress;
        // Closing the session or the track shows up as its own stage, whatever AStage was.
        progress.Stage = status == BURN_DRIVE_CLOSING_SESSION || status == BURN_DRIVE_CLOSING_TRACK
                             ? "closing the disc"
                             : AStage;
        // Erasing reports only a percentage, and FLastSector and FSectors keep the write's values.
        if (AStage == "erasing") {
            progress.Percent = p.sectors > 0 ? 100.0 * p.sector / p.sectors : 0;
        } else if (p.sectors > 0) {
            FLastSector = p.sector;
            FSectors = p.sectors;
            progress.Sector = p.sector;
            progress.Sectors = p.sectors;
            progress.Percent = 100.0 * p.sector / p.sectors;
            const auto now = TClock::now();
            samples.emplace_back(now, p.sector);
            // Samples older than 5 s are dropped, but two are always kept, so the window reaches
            // back about SpeedWindowSeconds.
            while (samples.size() > 2 && Seconds(now - samples.front().first) > SpeedWindowSeconds)
                samples.pop_front();
            const double span = Seconds(now - samples.front().first);
            // At least 1 s of span and some progress are needed; otherwise Speed and EtaSeconds
            // keep their defaults. Example: 5,000 sectors of 2048 bytes in 5 s is 2,048,000 B/s,
            // about 1.48x, and 100,000 sectors left take 100 s.
            if (span >= 1 && p.sector > samples.front().second) {
                const double bytesPerSecond =
                    double(p.sector - samples.front().second) * DvdSectorBytes / span;
                progress.Speed = bytesPerSecond / DvdSpeedBytes;
                progress.EtaSeconds =
                    double(p.sectors - p.sector) * DvdSectorBytes / bytesPerSecond;
            }
            // The share of the writer's buffer that is filled, not the free share.
            if (p.buffer_capacity > 0)
                progress.BufferPercent = static_cast<int>(
                    100.0 * (p.buffer_capacity - p.buffer_available) / p.buffer_capacity);
        }
        // Only the write passes its fifo; if the query fails or reports a size of zero,
        // FifoPercent stays -1.
        if (AFifo) {
            int size = 0, free = 0;
            char* text = nullptr;
            if (burn_fifo_inquire_status(static_cast<burn_source*>(AFifo), &size, &free, &text) >=
                    0 &&
                size > 0)
                progress.FifoPercent = static_cast<int>(100.0 * (size - free) / size);
        }
        if (OnProgress)
            OnProgress(progress);
        std::this_thread::sleep_for(
            WatchInterval); // the burning thread's own wait, never the window's
    }
}

bool TBurnStep::Write(TGrabbedDrive& ADrive, const std::string& AImage,
                      const TBurnSettings& ASettings, TBurnResult& AResult) {
    const std::string name = AResult.Drive.Name();
    // The chain is file → fifo of FifoChunks 2048-byte chunks → track → session → disc; the fifo
    // keeps the writer fed while the file is read.
    std::unique_ptr<burn_source, TSourceFree> file(burn_file_source_new(AImage.c_str(), nullptr));
    if (!file) {
        AResult.Error = "Cannot read the image " + AImage + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<burn_source, TSourceFree> fifo(
        burn_fifo_source_new(file.get(), 2048, FifoChunks, 0));
    std::unique_ptr<burn_disc, TDiscFree> disc(burn_disc_create());
    std::unique_ptr<burn_session, TSessionFree> session(burn_session_create());
    std::unique_ptr<burn_track, TTrackFree> track(burn_track_create());
    if (!fifo || !disc || !session || !track) {
        AResult.Error = "The burning library is out of memory.";
        return false;
    }
    burn_track_define_data(track.get(), 0, 0, 0, BURN_MODE1);
    burn_track_set_source(track.get(), fifo.get());
    burn_session_add_track(session.get(), track.get(), BURN_POS_END);
    burn_disc_add_session(disc.get(), session.get(), BURN_POS_END);
    std::unique_ptr<burn_write_opts, TOptionsFree> options(burn_write_opts_new(ADrive.Drive()));
    burn_write_opts_set_perform_opc(options.get(), 0);
    // underrun_proof asks the writer to protect against buffer underruns.
    burn_write_opts_set_multi(options.get(), 0); // a closed disc: what players read
    burn_write_opts_set_underrun_proof(options.get(), 1);
    char reasons[BURN_REASONS_LEN] = {};
    // libburn picks a write type that fits the medium; if none fits, reasons holds its
    // explanation.
    if (burn_write_opts_auto_write_type(options.get(), disc.get(), reasons, 0) == BURN_WRITE_NONE) {
        AResult.Error = "The writer " + name + " cannot write the " +
                        MediumTypeName(AResult.Drive.Medium) + " in it: " + reasons;
        return false;
    }
    // libburn's speed is in units of 1000 bytes per second: 4x gives 4 × 1385000 / 1000 = 5540; 0
    // leaves the choice to the writer.
    burn_drive_set_speed(
        ADrive.Drive(), 0,
        ASettings.Speed > 0 ? static_cast<int>(ASettings.Speed * DvdSpeedBytes / 1000) : 0);
    ClearLibburnMessages();
    const auto start = TClock::now();
    // Reset so that a failure before the first progress report names sector 0.
    FLastSector = 0;
    burn_disc_write(options.get(), disc.get());
    Watch(ADrive, "writing", fifo.get());
    AResult.Seconds = Seconds(TClock::now() - start);
    // A Stop outranks a good result: a write that ended well after a Stop is still reported as
    // stopped.
    if (burn_drive_wrote_well(ADrive.Drive()) > 0 && !FStop)
        return true;
    if (FStop) {
        AResult.Stopped = true;
        AResult.Error = StoppedText(AResult.Drive, FLastSector, FSectors);
        return false;
    }
    const std::string reason = LibburnMessages();
    AResult.Error = FormatC("Writing the %s in %s failed at sector %lld of %lld",
                            MediumTypeName(AResult.Drive.Medium).c_str(), name.c_str(),
                            (long long)FLastSector, (long long)FSectors) +
                    (reason.empty() ? "." : ": " + reason + ".");
    if (IsWriteOnceProfile(AResult.Drive.Medium.Profile))
        AResult.Error +=
            " A partly written " + MediumTypeName(AResult.Drive.Medium) + " cannot be used again.";
    return false;
}

bool TBurnStep::Burn(const std::string& AImage, const TBurnSettings& ASettings,
                     TBurnResult& AResult) {
    // Starts from a blank result, so nothing from an earlier burn is carried over.
    AResult = {};
    const int64_t bytes = FileSize(AImage);
    // A size of zero gets the "not a disc image" message; only a negative size, when the file
    // could not be read, uses errno.
    if (bytes <= 0 || bytes % DvdSectorBytes != 0) {
        AResult.Error = bytes < 0 ? "Cannot read the image " + AImage + ": " + std::strerror(errno)
                                  : "The image " + AImage +
                                        " is not a disc image: its size is not a whole number of "
                                        "2048-byte sectors.";
        return false;
    }
    // Held from the grab to the end of the burn; Eject in BurnJob takes the same lock.
    std::lock_guard<std::mutex> hold(LibburnLock());
    std::unique_ptr<TGrabbedDrive> drive = GrabChosenDrive(ASettings.Device, AResult.Error);
    if (!drive)
        return false;
    if (!CheckAndPrepare(*drive, bytes, ASettings, AResult))
        return false;
    // A pseudo-drive's file that this burn creates is removed again when the burn fails.
    struct stat st {};
    const std::string pseudo = PseudoPath(AResult.Drive);
    // True when the pseudo-drive's file does not exist yet, i.e. this burn would create it.
    const bool created = !pseudo.empty() && ::stat(pseudo.c_str(), &st) != 0;
    // A Stop during checking or erasing ends the burn here, before Write starts.
    if (FStop) {
        AResult.Stopped = true;
        AResult.Error = "Burning was stopped before anything was written.";
        return false;
    }
    AResult.Written = Write(*drive, AImage, ASettings, AResult);
    // Besides a file this burn created, a stopped, non-sequential pseudo file is removed too, as
    // StoppedText tells the user.
    if (!AResult.Written && (created || (AResult.Stopped && AResult.Drive.Medium.Pseudo &&
                                         !AResult.Drive.Medium.Sequential)))
        std::remove(pseudo.c_str());
    return AResult.Written;
}

} // namespace qm
