#include "Core/Batch/DeliverSteps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/Authoring/DiscImage.h"
#include "Core/Burn/BurnTime.h"
#include "Core/Burn/MediumCheck.h"
#include "Platform/FileUtils.h"

namespace qm {

bool TDiscBurnStep::CheckWriter(int64_t AEstimate, TBatchResult& AResult) {
    const TBurnSettings& burn = FContext.Job.Disc.BurnWith;
    std::lock_guard<std::mutex> hold(LibburnLock());
    std::unique_ptr<TGrabbedDrive> drive = GrabChosenDrive(burn.Device, AResult.Error);
    if (!drive)
        return false;
    // Asked again, with what the disc really holds, when it is burned.
    const bool mayBlank =
        burn.AllowBlanking || static_cast<bool>(FContext.Events.OnConfirmBlanking);
    const TDriveInfo info = drive->Info();
    const TMediumVerdict verdict = CheckMedium(info, AEstimate, mayBlank, "--blank");
    if (verdict.Action != TMediumAction::Refuse) {
        const double rate = ExpectedWriteRate(drive->Address(), burn.Speed, &info.Medium);
        FExpectedSeconds = ExpectBurnTimes(AEstimate, rate, burn.Verify).Total();
        return true;
    }
    AResult.Error =
        verdict.Problem + " (Checked before converting, with the disc's estimated size.)";
    return false;
}

bool TDiscBurnStep::Burn(const std::string& ADisc, TBatchResult& AResult) {
    const TDiscSettings& disc = FContext.Job.Disc;
    const std::string image = FContext.WorkFolder + "disc.iso";
    // Named after the output folder, as the window names an image there.
    const std::string label =
        disc.VolumeLabel.empty() ? ExcludeTrailingSlash(FContext.Job.OutPath) : disc.VolumeLabel;
    if (!WriteImage(FContext, ADisc, image, label, false, AResult))
        return false;
    AResult.DiscBytes = FileSize(image);
    TBurnJob job(FContext.ProgramFolder);
    job.OnProgress = [this](const TBurnJobProgress& AProgress) {
        TBatchProgress p = ProgressAt(AProgress.Percent, FContext.FileCount());
        p.Stage = "burning: " + AProgress.Stage;
        p.Detail = AProgress.Detail;
        p.EtaSeconds = AProgress.EtaSeconds;
        FContext.Show(p, false);
    };
    job.OnConfirmBlanking = FContext.Events.OnConfirmBlanking;
    FContext.Cancel = [&job] { job.Stop(); };
    AResult.Burn = job.Run(image, disc.BurnWith);
    FContext.Cancel = nullptr;
    if (AResult.Burn.Stopped)
        FContext.Stopped = true;
    // Stopped while it was verified, the disc is burned all the same: not proved to play, as
    // the burn's lines say.
    if (AResult.Burn.Burned &&
        (AResult.Burn.Verified || !disc.BurnWith.Verify || AResult.Burn.Stopped))
        return true;
    if (!FContext.Stopped)
        AResult.Error = AResult.Burn.Error;
    return false;
}

bool WriteImage(TBatchContext& AContext, const std::string& ADisc, const std::string& AImage,
                const std::string& ALabel, bool AReplace, TBatchResult& AResult) {
    TDiscImageWriter writer(AContext.ProgramFolder);
    writer.OnProgress = [&AContext](double APercent) {
        AContext.Show(ProgressAt(90 + APercent / 10, AContext.FileCount()), true);
    };
    writer.OnLine = AContext.Events.OnAuthoringLine;
    // Stop while genisoimage runs ends it.
    AContext.Cancel = [&writer] { writer.Cancel(); };
    std::string error;
    const bool ok = writer.Write(ADisc, AImage, ALabel, AReplace, error);
    AContext.Cancel = nullptr;
    if (!ok && !AContext.Stopped)
        AResult.Error = error;
    return ok;
}

namespace {} // namespace

bool PlaceDisc(TBatchContext& AContext, const std::string& ADisc, std::string& AError) {
    const bool overwrite = AContext.Job.Overwrite;
    const std::string out = IncludeTrailingSlash(AContext.Job.OutPath);
    const std::string taken =
        "While the batch ran, a DVD (VIDEO_TS) appeared in the output folder " + out +
        ". It was left as it is, and the new disc was not moved in. "
        "Choose another folder, or allow the existing disc to be replaced.";
    if (!overwrite && PathExists(out + "VIDEO_TS")) {
        AError = taken;
        return false;
    }
    struct TMove {
        std::string Folder, New, To, Old;
        bool Aside = false; // the old one is in Old
        bool In = false;    // the new one is in To
    };
    std::vector<TMove> moves;
    for (const char* folder : {"VIDEO_TS", "AUDIO_TS"})
        if (IsFolder(ADisc + folder))
            moves.push_back(
                {folder, ADisc + folder, out + folder, AContext.WorkFolder + "old-" + folder});
    // Back to how the output folder was; what cannot go back is named and kept.
    auto undo = [&] {
        bool kept = false;
        for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
            const bool free = !m->In || std::rename(m->To.c_str(), m->New.c_str()) == 0;
            if (m->Aside && (!free || !MoveNoReplace(m->Old, m->To))) {
                AError += " The old " + m->Folder + " is kept in " + m->Old + ".";
                kept = true;
            }
        }
        if (kept)
            AContext.WorkFolder
                .clear(); // the working folder now holds the user's disc: not removed
    };
    for (TMove& m : moves) {
        if (PathExists(m.To)) {
            // dvdauthor's AUDIO_TS is empty: a user's one is kept unless the old disc goes.
            if (!overwrite)
                continue;
            if (std::rename(m.To.c_str(), m.Old.c_str()) != 0) {
                AError = "Cannot move the old " + m.To + " aside: " + std::strerror(errno) + ".";
                undo();
                return false;
            }
            m.Aside = true;
        }
        if (!MoveNoReplace(m.New, m.To)) {
            const int error = errno;
            if ((error == EEXIST || error == ENOTEMPTY) && !overwrite && m.Folder == "AUDIO_TS")
                continue; // one appeared just now: kept as well
            AError = (error == EEXIST || error == ENOTEMPTY) && !overwrite
                         ? taken
                         : "Cannot move the authored " + m.Folder + " into " + out + ": " +
                               std::strerror(error) + ".";
            undo();
            return false;
        }
        m.In = true;
    }
    return true;
}

} // namespace qm
