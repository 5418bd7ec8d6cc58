/*
 * Implements the hand-over of work from other threads to one main thread. A process-wide state,
 * made on first use and never freed, holds the dispatcher and the main thread's id; when nothing
 * was installed, the first thread that asks gets a TEventQueueDispatcher and becomes the main
 * thread. Synchronize posts a call and blocks on a per-call condition until it has run, passing
 * any exception back. On the main thread WaitFor alternates draining the queue, testing its
 * condition and sleeping in WaitMessage; off it, WaitFor sleeps on a separate condition variable
 * that Wake signals.
 */
#include "MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace qm {

void TEventQueueDispatcher::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(FLock);
        FQueue.push_back(std::move(fn));
        // FPosted counts every post since creation and never goes down, so WaitPosted also sees
        // calls that have already been drained.
        ++FPosted;
    }
    // One condition variable serves both WaitMessage and WaitPosted, so every waiter is woken and
    // each one retests its own predicate.
    FSignal.notify_all();
}

void TEventQueueDispatcher::ProcessMessages() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(FLock);
            if (FQueue.empty())
                return;
            // The call is moved out and the lock is released before it runs, so a call that posts
            // again does not deadlock; anything it posts runs later in the same loop.
            fn = std::move(FQueue.front());
            FQueue.pop_front();
        }
        fn();
    }
}

void TEventQueueDispatcher::WaitMessage(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(FLock);
    FSignal.wait_until(lock, deadline, [this] { return !FQueue.empty() || FWoken; });
    // FWoken is cleared however the wait ended, so a Wake that comes before a WaitMessage cuts
    // short only that next wait.
    FWoken = false;
}

void TEventQueueDispatcher::Wake() {
    {
        std::lock_guard lock(FLock);
        FWoken = true;
    }
    FSignal.notify_all();
}

void TEventQueueDispatcher::WaitPosted(int ACount) {
    std::unique_lock lock(FLock);
    FSignal.wait(lock, [&] { return FPosted >= ACount; });
}

namespace {

struct TMainThreadState {
    std::mutex Lock;
    std::shared_ptr<IMainThreadDispatcher> Dispatcher; // guarded by Lock
    std::thread::id MainId;                            // guarded by Lock
    std::mutex WakeLock; // pairs with WakeSignal for waits off the main thread
    std::condition_variable WakeSignal;
};

TMainThreadState& State() {
    // Never destroyed: a reader thread that its redirector let go may still wake the main
    // thread while the process exits.
    static TMainThreadState* const state = new TMainThreadState;
    return *state;
}

std::shared_ptr<IMainThreadDispatcher> CurrentDispatcher() {
    auto& st = State();
    std::lock_guard lock(st.Lock);
    if (!st.Dispatcher) {
        // Nobody installed one: the first thread that asks is the main thread.
        st.Dispatcher = std::make_shared<TEventQueueDispatcher>();
        st.MainId = std::this_thread::get_id();
    }
    return st.Dispatcher;
}

} // namespace

void TMainThread::Install(std::unique_ptr<IMainThreadDispatcher> dispatcher) {
    auto& st = State();
    std::lock_guard lock(st.Lock);
    if (dispatcher)
        st.Dispatcher = std::move(dispatcher);
    else
        st.Dispatcher = std::make_shared<TEventQueueDispatcher>();
    st.MainId = std::this_thread::get_id();
}

std::thread::id TMainThread::MainThreadId() {
    // Calling this first makes sure MainId is set when no dispatcher has been installed yet.
    CurrentDispatcher();
    auto& st = State();
    std::lock_guard lock(st.Lock);
    return st.MainId;
}

bool TMainThread::IsMainThread() {
    return MainThreadId() == std::this_thread::get_id();
}

IMainThreadDispatcher& TMainThread::Dispatcher() {
    return *CurrentDispatcher();
}

void TMainThread::Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    struct TCall {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        std::exception_ptr Error;
    };
    auto call = std::make_shared<TCall>();
    // Capturing fn by reference relies on this thread blocking until Finished; the shared TCall
    // keeps the flag and the error alive for both sides.
    CurrentDispatcher()->Post([call, &fn] {
        try {
            fn();
        } catch (...) {
            call->Error = std::current_exception();
        }
        {
            std::lock_guard lock(call->Lock);
            call->Finished = true;
        }
        call->Done.notify_all();
    });
    std::unique_lock lock(call->Lock);
    call->Done.wait(lock, [&] { return call->Finished; });
    if (call->Error)
        std::rethrow_exception(call->Error);
}

void TMainThread::Queue(std::function<void()> fn) {
    CurrentDispatcher()->Post(std::move(fn));
}

void TMainThread::ProcessMessages() {
    if (IsMainThread())
        CurrentDispatcher()->ProcessMessages();
}

bool TMainThread::WaitFor(const std::function<bool()>& done, Clock::duration timeout) {
    // Clock::now() + duration::max() would overflow, so the default timeout maps to
    // time_point::max, which means an untimed wait.
    const auto deadline =
        timeout == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + timeout;
    if (!IsMainThread()) {
        // Off the main thread there is nothing to serve: sleep until a Wake.
        auto& st = State();
        std::unique_lock lock(st.WakeLock);
        if (deadline == Clock::time_point::max()) {
            st.WakeSignal.wait(lock, done);
            return true;
        }
        return st.WakeSignal.wait_until(lock, deadline, done);
    }
    auto dispatcher = CurrentDispatcher();
    for (;;) {
        // Hand-overs are served before done() is tested, so work that makes the condition true is
        // counted in the same pass.
        dispatcher->ProcessMessages();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        // Returns on a post, a Wake or the deadline; the loop then serves, retests and checks the
        // deadline again.
        dispatcher->WaitMessage(deadline);
    }
}

void TMainThread::Wake() {
    {
        // Taking the lock orders this wake after a waiter's test of its condition.
        std::lock_guard lock(State().WakeLock);
    }
    State().WakeSignal.notify_all();
    // The dispatcher is woken as well, so a main thread blocked in WaitMessage returns and retests
    // its condition.
    CurrentDispatcher()->Wake();
}

} // namespace qm
