// The worker threads of one engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qm {

// The runtime's thread priorities; the converter offers only tpIdle..tpNormal.
enum TThreadPriority : uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical,
};

// A worker thread that is created suspended. Suspension is cooperative: the body waits
// at the points where it calls WaitWhileSuspended (before it starts, and in the
// engine's main loop between packets).
class TEngineThread {
public:
    explicit TEngineThread(std::function<void()> body, TThreadPriority priority = tpNormal);
    virtual ~TEngineThread();
    TEngineThread(const TEngineThread&) = delete;
    TEngineThread& operator=(const TEngineThread&) = delete;

    void Resume();
    void Suspend();
    bool Suspended() const;
    // Body side: blocks while the thread is suspended.
    void WaitWhileSuspended();
    // Waits for the body to return; a thread that joins itself lets go of it instead.
    void Join();

private:
    mutable std::mutex FLock;
    std::condition_variable FResumed;
    bool FSuspended = true; // guarded by FLock
    std::thread FThread;
};

// Runs an engine's conversion.
class TConvertThread final : public TEngineThread {
public:
    TConvertThread(std::function<void()> convert, TThreadPriority priority);
};

// Runs an engine's termination (a task stopped before it was started).
class TDoTerminateThread final : public TEngineThread {
public:
    explicit TDoTerminateThread(std::function<void()> terminate);
};

// Waits until an engine's run has ended (wait returns when its termination notification
// has returned), then wakes the main thread.
class TWaitThread final : public TEngineThread {
public:
    explicit TWaitThread(std::function<void()> wait);
    bool Done() const;

private:
    std::atomic<bool> FDone{false};
};

} // namespace qm
