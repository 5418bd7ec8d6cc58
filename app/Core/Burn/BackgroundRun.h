// Long blocking work (burning, reading a disc back) on a thread of its own while the main
// thread waits for it, serving its hand-overs: the window stays usable and a Stop or a
// Ctrl-C handed to the main thread is run while the work goes on.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "Platform/MainThread.h"

namespace qm {

// Runs AWork on a new thread and waits for its end on the main thread. What AWork queued
// for the main thread has run when this returns.
inline void RunInBackground(const std::function<void()>& AWork) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        AWork();
        done = true;
        TMainThread::Wake();
    });
    TMainThread::WaitFor([&] { return done.load(); });
    worker.join();
    TMainThread::ProcessMessages();
}

} // namespace qm
