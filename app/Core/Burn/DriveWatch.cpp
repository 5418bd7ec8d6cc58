/*
 * Keeps a list of burner drives fresh in the background. A worker thread scans every three seconds
 * while active, or at once when asked, and hands the lists to the main thread. Watch and SetActive
 * only set flags under TShared's lock and wake the thread. TShared is held by shared_ptr so that
 * queued hand-overs outlive the watch, and Alive tells them whether it still exists.
 */
#include "Core/Burn/DriveWatch.h"

#include <chrono>

#include "Platform/MainThread.h"

namespace qm {

namespace {

constexpr auto LookInterval = std::chrono::seconds(3);

// Order matters, so the same drives listed in a different order count as a change.
bool SameDrives(const std::vector<TDriveInfo>& A, const std::vector<TDriveInfo>& B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i].Address != B[i].Address || MediumText(A[i].Medium) != MediumText(B[i].Medium))
            return false;
    return true;
}

} // namespace

struct TDriveWatch::TShared {
    std::mutex Lock;
    std::condition_variable Signal;
    bool Quit = false;   // guarded by Lock
    bool Active = false; // guarded by Lock
    bool LookNow = true; // guarded by Lock
    std::string Address; // guarded by Lock
    bool Alive = true;   // main thread only: the watch still exists
    std::function<void(const std::vector<TDriveInfo>&)> OnChange; // main thread only
};

TDriveWatch::TDriveWatch(std::function<void(const std::vector<TDriveInfo>&)> AOnChange)
    : FShared(std::make_shared<TShared>()) {
    FShared->OnChange = std::move(AOnChange);
    FThread = std::thread([this] { Run(); });
}

TDriveWatch::~TDriveWatch() {
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        FShared->Quit = true;
    }
    FShared->Signal.notify_all();
    FThread.join();
    FShared->Alive = false; // hand-overs still queued find it gone
}

void TDriveWatch::Watch(const std::string& AAddress) {
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        FShared->Address = AAddress;
        FShared->LookNow = true;
    }
    FShared->Signal.notify_all();
}

void TDriveWatch::SetActive(bool AActive) {
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        if (AActive && !FShared->Active)
            FShared->LookNow = true;
        FShared->Active = AActive;
    }
    FShared->Signal.notify_all();
}

std::vector<TDriveInfo> TDriveWatch::Look(const std::string& AAddress) {
    std::string error;
    std::vector<TDriveInfo> drives = ScanDrives(error);
    bool found = AAddress.empty();
    for (const auto& d : drives)
        found = found || d.Address == AAddress;
    // A watched address that the scan does not list is grabbed directly, so its information is
    // still reported.
    if (!found)
        if (std::unique_ptr<TGrabbedDrive> drive = TGrabbedDrive::Grab(AAddress, error))
            drives.push_back(drive->Info());
    return drives;
}

void TDriveWatch::Run() {
    std::shared_ptr<TShared> shared = FShared;
    std::vector<TDriveInfo> last;
    bool first = true;
    bool asked = false; // a look asked for by Watch or SetActive, still to be handed over
    std::unique_lock<std::mutex> lock(shared->Lock);
    for (;;) {
        shared->Signal.wait(lock, [&] { return shared->Quit || shared->Active; });
        if (shared->Quit)
            break;
        // Waits up to LookInterval, waking early for a quit, a deactivation or a requested look.
        shared->Signal.wait_for(lock, LookInterval,
                                [&] { return shared->Quit || !shared->Active || shared->LookNow; });
        if (shared->Quit)
            break;
        if (!shared->Active)
            continue;
        asked = asked || shared->LookNow;
        shared->LookNow = false;
        const std::string address = shared->Address;
        lock.unlock();
        // The scan is skipped while another libburn user holds the lock. asked stays set, so a
        // requested look is still handed over on a later pass.
        std::unique_lock<std::mutex> burnLock(LibburnLock(), std::try_to_lock);
        if (burnLock.owns_lock()) {
            std::vector<TDriveInfo> drives = Look(address);
            burnLock.unlock();
            // The first scan, any requested scan and any change are handed over. Unchanged
            // periodic scans are dropped.
            if (first || asked || !SameDrives(drives, last)) {
                first = false;
                asked = false;
                last = drives;
                // shared is captured by value, so TShared lives until the queued call has run.
                TMainThread::Queue([shared, drives] {
                    if (shared->Alive && shared->OnChange)
                        shared->OnChange(drives);
                });
            }
        }
        lock.lock();
    }
}

} // namespace qm
