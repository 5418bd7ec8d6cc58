// The proof that a disc plays: read back against the image it was made from (when there is
// one), then walked as a player walks it. The verify step of a burn, and `quillmoor-cli
// verify`, for a folder, an image or a drive.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Burn/DiscFacts.h"
#include "Core/Burn/DiscReadBack.h"
#include "Core/Burn/DiscWalk.h"
#include "Core/Burn/StageEta.h"

namespace qm {

struct TVerifyProgress {
    std::string Stage;  // "reading back", "playing the titles", "chapters", "menus"
    double Percent = 0; // of the whole verification
    double EtaSeconds = -1;
};

struct TVerifyReport {
    TDiscFacts Facts;
    bool Passed = false;
    bool Stopped = false;
    TDiscFault Fault;         // the first fault; its What also says why nothing could be checked
    TReadBackResult ReadBack; // when compared with an image
    std::vector<std::string> Notes;
    // One line per title: "title 1: 0:01:05, 3 chapters, sound: en AC-3 2 channels; subtitles: de".
    std::vector<std::string> TitleLines() const;
    // What a person is told: each title, the read-back, what the walk found, and the verdict
    // ("... The disc is good.") or the fault ("Fault: title 2, ...").
    std::vector<std::string> ResultLines() const;
};

class TDiscVerifier {
public:
    // ADisc: a folder holding VIDEO_TS, an image, a drive or a "stdio:" pseudo-drive. With
    // AAgainstImage every sector is first compared with that image's. Runs on the calling
    // thread; false when the disc has a fault or could not be verified (the report says).
    bool Verify(const std::string& ADisc, const std::string& AAgainstImage, TVerifyReport& AReport);
    // Any thread.
    void Stop();
    // On the verifying thread.
    std::function<void(const TVerifyProgress&)> OnProgress;

private:
    bool ReadBack(const std::string& ADisc, const std::string& AImage, TVerifyReport& AReport);
    bool Walk(const std::string& ADisc, TVerifyReport& AReport);
    void Report(const std::string& AStage, double ADone);

    std::atomic<bool> FStop{false};
    TDiscWalk* FWalk = nullptr; // while walking; guarded by FWalkLock
    std::mutex FWalkLock;
    double FReadShare = 0; // the read-back's part of the whole
    TStageEta FEta;
};

} // namespace qm
