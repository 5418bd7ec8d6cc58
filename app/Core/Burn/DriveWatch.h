// The writers and their media, looked at again every few seconds on a thread of its own while
// they are on screen, so that the window shows a disc going in or out as it happens; the
// drives are left alone otherwise (a look grabs each one for a moment). A look is skipped
// while libburn is busy (a burn holds it); the window never waits for one, only for the look
// under way when the watch ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Burn/DiscDrives.h"

namespace qm {

class TDriveWatch {
public:
    // AOnChange runs on the main thread with the writers found (and the one named by
    // Watch, when it is not among them) whenever what was found changed.
    explicit TDriveWatch(std::function<void(const std::vector<TDriveInfo>&)> AOnChange);
    ~TDriveWatch();
    TDriveWatch(const TDriveWatch&) = delete;
    TDriveWatch& operator=(const TDriveWatch&) = delete;

    // Any thread: a writer to look at too (a stdio: pseudo-drive is never found by a scan);
    // looked at at once when active.
    void Watch(const std::string& AAddress);
    // Any thread: looks are made only while active (from a look at once); inactive at first.
    void SetActive(bool AActive);

private:
    void Run();
    std::vector<TDriveInfo> Look(const std::string& AAddress);

    struct TShared; // what the thread and the main thread's hand-overs share
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
};

} // namespace qm
