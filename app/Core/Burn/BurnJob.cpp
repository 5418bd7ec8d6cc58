/*
 * Drives one burn from source to checked disc. Run vets the source and turns a DVD folder into an
 * image inside a work folder beside it, which the destructor deletes. It then runs TBurnStep and
 * TDiscVerifier through RunInBackground and ejects the disc if asked. Progress from the worker
 * thread is queued to the main thread, where Report adds the expected time of the later stages.
 * FStop holds the cancel call of whichever step is running, so Stop can reach it. FBytes and
 * FWriteRate feed Expected() and change as the job learns more.
 */
#include "Core/Burn/BurnJob.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Core/Authoring/DiscImage.h"
#include "Core/Burn/BackgroundRun.h"
#include "Core/Common/BatchEta.h"
#include "Core/Common/WorkFolders.h"
#include "Core/Disc/DiscPlan.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"
#include "Platform/Numbers.h"
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

// The folder that holds VIDEO_TS: ASource itself, or its parent when ASource is VIDEO_TS.
std::string DiscRootOf(const std::string& ASource) {
    // A trailing slash is dropped so that "/x/VIDEO_TS/" still has the filename VIDEO_TS below; a
    // bare "VIDEO_TS" has no parent and yields ".".
    const std::string path = ExcludeTrailingSlash(ASource);
    if (IsFolder(path + "/VIDEO_TS"))
        return path;
    const fs::path p(path);
    // VIDEO_TS itself is accepted only when VIDEO_TS.IFO is inside it; anything else gives "",
    // which BurnSourceProblem reports as not a DVD folder.
    if (p.filename() == "VIDEO_TS" && fs::exists(p / "VIDEO_TS.IFO"))
        return p.parent_path().empty() ? "." : p.parent_path().string();
    return {};
}

std::string SpeedText(double ABytes, double ASeconds) {
    // Bytes per second in DVD speeds: 138,500,000 bytes in 50 s gives " (2.0x)". A zero time gives
    // no speed, which avoids a division by zero.
    return ASeconds > 0 ? FormatC(" (%.1fx)", ABytes / ASeconds / DvdSpeedBytes) : "";
}

} // namespace

// AIsFolder is set only once stat succeeds; a missing path returns the errno text and leaves it
// untouched.
std::string BurnSourceProblem(const std::string& ASource, bool& AIsFolder) {
    struct stat st {};
    if (::stat(ASource.c_str(), &st) != 0)
        return ASource + " does not exist: " + std::strerror(errno) + ".";
    AIsFolder = S_ISDIR(st.st_mode);
    if (AIsFolder)
        return DiscRootOf(ASource).empty()
                   ? ASource + " is not a DVD folder: it holds no VIDEO_TS folder."
                   : "";
    TDiscFacts facts;
    std::string error;
    // An image must be a regular file, a whole number of DVD sectors long, and readable by
    // ReadDiscFacts; failing any one gives the same message.
    if (!S_ISREG(st.st_mode) || st.st_size % DvdSectorBytes != 0 ||
        !ReadDiscFacts(ASource, facts, error))
        return ASource +
               " is not a DVD-Video image (no VIDEO_TS can be read from it), so it is not burned.";
    return {};
}

std::vector<std::string> TBurnJobResult::Summary() const {
    std::vector<std::string> lines;
    if (Burned)
        lines.push_back("Burned " + DiscSizeText(ImageBytes) + " to " + Drive.Name() + " (" +
                        MediumText(Drive.Medium) + ") in " + EtaText(BurnSeconds) +
                        SpeedText(double(ImageBytes), BurnSeconds) + ".");
    if (Verified) {
        std::string line = "Verified in " + EtaText(VerifySeconds) + ": ";
        // The checksum clause appears only when sectors were actually read back.
        if (Verify.ReadBack.Sectors > 0)
            line += "every sector read back is the image's (SHA-256 " + Verify.ReadBack.DiscSha256 +
                    "); ";
        lines.push_back(
            line +
            "every title plays to its end and every chapter can be reached. The disc is good.");
    }
    if (!Error.empty())
        lines.push_back(Error);
    return lines;
}

TBurnJob::TBurnJob(std::string AProgramFolder) : FProgramFolder(std::move(AProgramFolder)) {}

// Removes the work folder and the image made in it, so the image lasts through burning and
// verifying; errors are ignored.
TBurnJob::~TBurnJob() {
    if (!FWorkFolder.empty()) {
        std::error_code ec;
        fs::remove_all(FWorkFolder, ec);
    }
}

// FStopped is also read between stages, so a Stop that arrives when no step is running still ends
// Run before the next stage.
void TBurnJob::Stop() {
    FStopped = true;
    if (FStop)
        FStop();
}

// A change of stage restarts FStageClock, so time measured for one stage never leaks into the
// next.
void TBurnJob::Report(TBurnJobProgress AProgress, double AExpected, double AAfter) {
    if (AProgress.Stage != FStage) {
        FStage = AProgress.Stage;
        FStageClock = TStageEta();
    }
    // Percent is of the stage; clamping it keeps share in 0..1 even when a step reports past 100.
    const double share = std::clamp(AProgress.Percent / 100, 0.0, 1.0);
    double stage =
        AProgress.EtaSeconds >= 0 ? AProgress.EtaSeconds : FStageClock.SecondsLeft(share);
    // Example: the step gives no ETA and the clock cannot tell yet (negative), AExpected is 100 s
    // at 40 %, so stage is 60 s; with AAfter 30 s the job ETA is 90 s. With no expectation at all,
    // the ETA stays -1.
    if (stage < 0 && AExpected > 0)
        stage = AExpected * (1 - share);
    AProgress.EtaSeconds = stage < 0 ? -1 : stage + AAfter;
    if (OnProgress)
        OnProgress(AProgress);
}

bool TBurnJob::MakeImage(const std::string& AFolder, std::string& AImage, TBurnJobResult& AResult) {
    const std::string root = DiscRootOf(AFolder);
    const std::string place = IncludeTrailingSlash(fs::path(root).parent_path().string());
    FBytes = FolderBytes(root + "/VIDEO_TS");
    // 4 MiB of room is added to the folder's size.
    const int64_t needed = FBytes + 4 * 1048576;
    struct statvfs vfs {};
    // If statvfs fails, the space check is skipped and writing the image decides.
    if (::statvfs(place.c_str(), &vfs) == 0 &&
        double(vfs.f_bavail) * double(vfs.f_frsize) < double(needed)) {
        AResult.Error = FormatC(
            "Not enough free space in %s to make the image of %s: it needs %s, and %s are free.",
            place.c_str(), root.c_str(), DiscSizeText(needed).c_str(),
            DiscSizeText(int64_t(double(vfs.f_bavail) * double(vfs.f_frsize))).c_str());
        return false;
    }
    // FWorkFolder is set here, so the destructor cleans it up even if writing the image fails.
    if (!MakeWorkFolder(place, FWorkFolder, AResult.Error))
        return false;
    AImage = FWorkFolder + "disc.iso";
    TDiscImageWriter writer(FProgramFolder);
    // No stage-own expectation is passed; the whole burn and verify still follow as AAfter.
    writer.OnProgress = [this](double APercent) {
        Report({"making the image", APercent, "", -1}, 0, Expected().Total());
    };
    // The lambda refers to the local writer, so FStop is cleared as soon as Write returns, before
    // the writer goes away.
    FStop = [&writer] { writer.Cancel(); };
    const bool ok =
        writer.Write(root, AImage, fs::path(root).filename().string(), false, AResult.Error);
    FStop = nullptr;
    AResult.Stopped = FStopped;
    return ok;
}

void TBurnJob::BurnImage(const std::string& AImage, const TBurnSettings& ASettings,
                         TBurnJobResult& AResult) {
    TBurnStep step;
    // Runs on the burning thread: the detail text is built there, and everything that touches the
    // job's fields is queued to the main thread.
    step.OnProgress = [this](const TBurnProgress& AProgress) {
        std::string detail;
        if (AProgress.BufferPercent >= 0)
            detail = FormatC("writer's buffer %d %%", AProgress.BufferPercent);
        else if (AProgress.FifoPercent >= 0)
            detail = FormatC("buffer %d %%", AProgress.FifoPercent);
        if (AProgress.Speed > 0)
            detail += FormatC("%s%.1fx", detail.empty() ? "" : ", ", AProgress.Speed);
        TMainThread::Queue(
            [this,
             p = TBurnJobProgress{AProgress.Stage, AProgress.Percent, detail, AProgress.EtaSeconds},
             speed = AProgress.Speed] {
                // The verification reads the disc back at about the speed it was written at.
                if (speed > 0)
                    FWriteRate = speed * DvdSpeedBytes;
                // Taken after FWriteRate may have changed, so the expected write and verify times
                // follow the measured speed.
                const TBurnTimes expected = Expected();
                if (p.Stage == "writing")
                    Report(p, expected.Write, expected.Verify);
                else if (p.Stage == "erasing")
                    Report(p, 0, expected.Total());
                else // closing the disc: moments
                    Report({p.Stage, p.Percent, p.Detail, 0}, 0, expected.Verify);
            });
    };
    // Installed only when the job has a callback, so that an unset one lets the step fall back to
    // AllowBlanking.
    if (OnConfirmBlanking)
        step.OnConfirmBlanking = [this](const std::string& AWhat) {
            bool yes = false;
            // Synchronize holds the burning thread until the main thread has answered.
            TMainThread::Synchronize([&] { yes = OnConfirmBlanking(AWhat); });
            return yes;
        };
    // Cleared again right after the run, because step is local.
    FStop = [&step] { step.Stop(); };
    TBurnResult burned;
    RunInBackground([&] { step.Burn(AImage, ASettings, burned); });
    FStop = nullptr;
    AResult.Burned = burned.Written;
    AResult.Stopped = burned.Stopped || FStopped;
    AResult.Drive = burned.Drive;
    AResult.BurnSeconds = burned.Seconds;
    AResult.Error = burned.Error;
}

void TBurnJob::VerifyDisc(const std::string& AImage, const TBurnSettings& ASettings,
                          TBurnJobResult& AResult) {
    (void)ASettings;
    TDiscVerifier verifier;
    verifier.OnProgress = [this](const TVerifyProgress& AProgress) {
        TMainThread::Queue([this, p = TBurnJobProgress{
                                      "verifying: " + AProgress.Stage, AProgress.Percent, "",
                                      AProgress.EtaSeconds}] { Report(p, Expected().Verify, 0); });
    };
    FStop = [&verifier] { verifier.Stop(); };
    // Timed from here, since the verifier's own report carries no total time.
    const TStageEta clock;
    RunInBackground([&] { verifier.Verify(AResult.Drive.Address, AImage, AResult.Verify); });
    FStop = nullptr;
    AResult.VerifySeconds = clock.Elapsed();
    AResult.Verified = AResult.Verify.Passed;
    // A Stop counts even when the verifier finished, and it outranks a failed verdict.
    if (AResult.Verify.Stopped || FStopped) {
        AResult.Stopped = true;
        AResult.Error = "Verifying was stopped; the disc is written but not proved to play.";
    } else if (!AResult.Verified) {
        AResult.Error =
            "The disc in " + AResult.Drive.Name() +
            " is written, but it does not play as it should: " + AResult.Verify.Fault.Text();
    }
}

void TBurnJob::Eject(const std::string& AAddress) {
    // Takes the same lock Burn holds while it uses libburn; if the drive cannot be grabbed, the
    // tray is left shut and the error is dropped.
    std::lock_guard<std::mutex> hold(LibburnLock());
    std::string error;
    if (std::unique_ptr<TGrabbedDrive> drive = TGrabbedDrive::Grab(AAddress, error))
        drive->EjectOnRelease();
}

TBurnJobResult TBurnJob::Run(const std::string& ASource, const TBurnSettings& ASettings) {
    TBurnJobResult result;
    FStopped = false;
    FBytes = FileSize(ASource);
    // The first write-rate guess, from the chosen device and speed, until BurnImage measures one.
    FWriteRate = ExpectedWriteRate(ASettings.Device, ASettings.Speed);
    FVerify = ASettings.Verify;
    FStage.clear();
    bool folder = false;
    result.Error = BurnSourceProblem(ASource, folder);
    if (!result.Error.empty())
        return result;
    std::string image = ASource;
    // An image source is burned as it is; only a folder goes through MakeImage, which sets image.
    if (folder && !MakeImage(ASource, image, result))
        return result;
    // Stop may have come while the image was being made; if so, no burn is started.
    if (FStopped) {
        result.Stopped = true;
        return result;
    }
    result.ImageBytes = FBytes = FileSize(image);
    BurnImage(image, ASettings, result);
    if (!result.Burned)
        return result;
    // Verifying needs a written disc (checked above) and no Stop since.
    if (ASettings.Verify && !FStopped)
        VerifyDisc(image, ASettings, result);
    // A pseudo-drive has no tray to open.
    if (ASettings.Eject && !result.Drive.Medium.Pseudo)
        Eject(result.Drive.Address);
    return result;
}

} // namespace qm
