// Writing an image onto the disc in a writer through libburn: the medium checked before
// anything is written, a rewritable disc erased only when the user agreed, the write with
// its progress (sectors, speed, the writer's buffer, time left), Stop, and a failed write
// named by its sector and the writer's own reason.
//
// Burn runs on a worker thread (libburn's calls block); Stop may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Core/Burn/DiscDrives.h"

namespace qm {

// How a burn is done; the window keeps it in the settings, the command line has a flag each.
struct TBurnSettings {
    std::string Device; // "/dev/sr0", "stdio:PATH"; "" the only writer there is
    int Speed = 0;      // in DVD speeds (1x = 1385 kB/s); 0 the fastest the writer and disc allow
    bool Eject = false; // open the tray when done
    bool Verify = true; // read the disc back and walk it as a player does
    bool AllowBlanking =
        false; // erase a rewritable disc (or write over a pseudo-drive's file) that is not blank
};

inline constexpr double DvdSpeedBytes = 1385000; // 1x

struct TBurnProgress {
    std::string Stage;      // "erasing", "writing", "closing the disc"
    double Percent = 0;     // of the stage
    int64_t Sector = 0;     // written so far
    int64_t Sectors = 0;    // to write
    double Speed = 0;       // in DVD speeds, over the last seconds
    int BufferPercent = -1; // the writer's buffer; -1 where it has none (a pseudo-drive)
    int FifoPercent = -1;   // the program's own buffer before the writer
    double EtaSeconds = -1;
};

struct TBurnResult {
    bool Written = false;
    bool Stopped = false;
    std::string Error;  // why not written (also after Stop: what it means for the disc)
    TDriveInfo Drive;   // the writer and its medium before writing
    double Seconds = 0; // the write's time
};

class TBurnStep {
public:
    bool Burn(const std::string& AImage, const TBurnSettings& ASettings, TBurnResult& AResult);
    void Stop() { FStop = true; }

    // On the burning thread.
    std::function<void(const TBurnProgress&)> OnProgress;
    // On the burning thread: the medium is not blank and can be erased (AWhat says what is
    // lost); true to erase it. Unset, the settings' AllowBlanking decides.
    std::function<bool(const std::string& AWhat)> OnConfirmBlanking;

private:
    bool CheckAndPrepare(TGrabbedDrive& ADrive, int64_t AImageBytes, const TBurnSettings& ASettings,
                         TBurnResult& AResult);
    bool Erase(TGrabbedDrive& ADrive, TBurnResult& AResult);
    bool Write(TGrabbedDrive& ADrive, const std::string& AImage, const TBurnSettings& ASettings,
               TBurnResult& AResult);
    // Waits for the drive to be idle, reporting progress, cancelling on Stop.
    void Watch(TGrabbedDrive& ADrive, const std::string& AStage, void* AFifo);
    std::string StoppedText(const TDriveInfo& ADrive, int64_t ASector, int64_t ASectors) const;

    std::atomic<bool> FStop{false};
    int64_t FLastSector = 0;
    int64_t FSectors = 0;
};

} // namespace qm
