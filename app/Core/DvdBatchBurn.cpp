// The batch's last step: the authored disc where the user wants it — moved into the output
// folder, written as an image, or burned onto the disc in a writer and proved to play (the
// image made in the working folder, and gone with it).
#include "Core/BurnTime.h"
#include "Core/DvdAuthoring.h"
#include "Core/DvdBatch.h"
#include "Core/MediumCheck.h"
#include "Platform/FileUtils.h"

namespace qm {

bool TDvdBatch::CheckWriter(int64_t AEstimate, TBatchResult& AResult) {
    std::lock_guard<std::mutex> hold(LibburnLock());
    std::string address;
    if (!ChooseDrive(Disc.BurnWith.Device, address, AResult.Error))
        return false;
    std::unique_ptr<TGrabbedDrive> drive = TGrabbedDrive::Grab(address, AResult.Error);
    if (!drive)
        return false;
    // Asked again, with what the disc really holds, when it is burned.
    const bool mayBlank = Disc.BurnWith.AllowBlanking || static_cast<bool>(OnConfirmBlanking);
    const TDriveInfo info = drive->Info();
    const TMediumVerdict verdict = CheckMedium(info, AEstimate, mayBlank, "--blank");
    if (verdict.Action != TMediumAction::Refuse) {
        const double rate = ExpectedWriteRate(address, Disc.BurnWith.Speed, &info.Medium);
        FDeliverySeconds = ExpectBurnTimes(AEstimate, rate, Disc.BurnWith.Verify).Total();
        return true;
    }
    AResult.Error = verdict.Problem + " (Checked before converting, with the disc's estimated size.)";
    return false;
}

bool TDvdBatch::Deliver(const std::string& ADisc, TBatchResult& AResult) {
    if (Disc.Burn)
        return BurnDisc(ADisc, AResult);
    if (!Disc.ImageFile.empty()) {
        if (!WriteImage(ADisc, Disc.ImageFile, Disc.VolumeLabel, Overwrite, AResult))
            return false;
        AResult.DiscBytes = FileSize(Disc.ImageFile);
        return true;
    }
    AResult.DiscBytes = FolderBytes(ADisc);
    return PlaceDisc(ADisc, AResult.Error);
}

bool TDvdBatch::BurnDisc(const std::string& ADisc, TBatchResult& AResult) {
    const std::string image = FWorkFolder + "disc.iso";
    // Named after the output folder, as the window names an image there.
    const std::string label = Disc.VolumeLabel.empty() ? ExcludeTrailingSlash(OutPath) : Disc.VolumeLabel;
    if (!WriteImage(ADisc, image, label, false, AResult))
        return false;
    AResult.DiscBytes = FileSize(image);
    TBurnJob job(FProgramFolder);
    job.OnProgress = [this](const TBurnJobProgress& AProgress) {
        TBatchProgress p;
        p.Percent = AProgress.Percent;
        p.Position = static_cast<int>(p.Percent);
        p.Label = ProgressLabel(p.Percent);
        p.FileCount = FItems ? static_cast<int>(FItems->size()) : 0;
        p.Stage = "burning: " + AProgress.Stage;
        p.Detail = AProgress.Detail;
        p.EtaSeconds = AProgress.EtaSeconds;
        if (OnProgress)
            OnProgress(p);
    };
    job.OnConfirmBlanking = OnConfirmBlanking;
    FCancelAuthoring = [&job] { job.Stop(); };
    AResult.Burn = job.Run(image, Disc.BurnWith);
    FCancelAuthoring = nullptr;
    if (AResult.Burn.Stopped)
        FStopped = true;
    // Stopped while it was verified, the disc is burned all the same: not proved to play, as
    // the burn's lines say.
    if (AResult.Burn.Burned && (AResult.Burn.Verified || !Disc.BurnWith.Verify || AResult.Burn.Stopped))
        return true;
    if (!FStopped)
        AResult.Error = AResult.Burn.Error;
    return false;
}

} // namespace qm
