// A disc in hand from a DVD folder or an image: the folder made into an image first (in a
// working folder beside it, removed afterwards), the image burned, the disc verified against
// it and walked as a player walks it, and the tray opened when asked. What `quillmoor-cli
// burn`, the window's "Burn…" and a batch whose output is a writer all run.
//
// Run is called on the main thread; the burning and the verifying run on a thread of their
// own while the main thread serves its hand-overs (progress, the blanking question, Stop).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Core/Burn/BurnStep.h"
#include "Core/Burn/BurnTime.h"
#include "Core/Burn/DiscVerifier.h"
#include "Core/Burn/StageEta.h"

namespace qm {

struct TBurnJobProgress {
    std::string Stage;  // "making the image", "writing", "closing the disc", "verifying: menus"...
    double Percent = 0; // of the stage
    std::string Detail; // "buffer 98 %, 4.1x"
    double EtaSeconds = -1; // of the whole job: this stage and those after it; negative unknown
};

struct TBurnJobResult {
    bool Burned = false;
    bool Verified = false; // verified and found good (false also when not asked for)
    bool Stopped = false;
    std::string Error; // why the disc is not (proved) good
    TDriveInfo Drive;  // the writer and the medium as found before writing
    TVerifyReport Verify;
    int64_t ImageBytes = 0;
    double BurnSeconds = 0;
    double VerifySeconds = 0;
    // What a person is told when it ends: the writer and disc, the times, the verification.
    std::vector<std::string> Summary() const;
};

// What ASource is: a DVD-Video image, or a folder holding VIDEO_TS (also VIDEO_TS itself); ""
// when it can be burned, else why not.
std::string BurnSourceProblem(const std::string& ASource, bool& AIsFolder);

class TBurnJob {
public:
    explicit TBurnJob(std::string AProgramFolder);
    ~TBurnJob();
    TBurnJob(const TBurnJob&) = delete;
    TBurnJob& operator=(const TBurnJob&) = delete;

    // Main thread.
    TBurnJobResult Run(const std::string& ASource, const TBurnSettings& ASettings);
    // Main thread, while Run waits.
    void Stop();

    // Main thread.
    std::function<void(const TBurnJobProgress&)> OnProgress;
    // Main thread: the disc is not blank and can be erased (AWhat says what is lost); true to
    // erase. Unset, the settings' AllowBlanking decides.
    std::function<bool(const std::string& AWhat)> OnConfirmBlanking;

private:
    bool MakeImage(const std::string& AFolder, std::string& AImage, TBurnJobResult& AResult);
    void BurnImage(const std::string& AImage, const TBurnSettings& ASettings,
                   TBurnJobResult& AResult);
    void VerifyDisc(const std::string& AImage, const TBurnSettings& ASettings,
                    TBurnJobResult& AResult);
    void Eject(const std::string& AAddress);
    // AProgress with the job's time left: the stage's own (measured by the step, else from
    // how far it is, else AExpected of it as expected) and AAfter, what the stages after it
    // are expected to take.
    void Report(TBurnJobProgress AProgress, double AExpected, double AAfter);
    TBurnTimes Expected() const { return ExpectBurnTimes(FBytes, FWriteRate, FVerify); }

    std::string FProgramFolder;
    std::string FWorkFolder;
    bool FStopped = false;
    std::function<void()> FStop; // stops the running step
    // What the time left is reckoned from (main thread).
    int64_t FBytes = 0;    // the image's, or the folder's while the image is made
    double FWriteRate = 0; // as expected, then as measured while writing
    bool FVerify = false;
    std::string FStage; // the stage last reported, and since when
    TStageEta FStageClock;
};

} // namespace qm
