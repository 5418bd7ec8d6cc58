/*
 * Bridges the platform's main-thread dispatcher onto Qt. Post and Wake queue lambdas on FTarget,
 * ProcessMessages drains only those queued calls, and WaitMessage runs a nested QEventLoop that a
 * hand-over, a wake or a single-shot timer ends. FLoops stacks the nested waits so that EndWaits
 * can quit them all, and FWoken carries a wake that ran with no wait in progress into the next
 * WaitMessage.
 */
#include "Gui/QtMainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace qm {

TQtMainThreadDispatcher::TQtMainThreadDispatcher() = default;

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() = default;

void TQtMainThreadDispatcher::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        &FTarget,
        [this, fn = std::move(fn)] {
            fn();
            // The waiter tests its condition again after every hand-over.
            EndWaits();
        },
        Qt::QueuedConnection);
}

void TQtMainThreadDispatcher::ProcessMessages() {
    // Only MetaCall events addressed to FTarget are sent, which are exactly the lambdas queued by
    // Post and Wake.
    QCoreApplication::sendPostedEvents(&FTarget, QEvent::MetaCall);
}

void TQtMainThreadDispatcher::WaitMessage(std::chrono::steady_clock::time_point deadline) {
    if (FWoken) {
        FWoken = false;
        return;
    }
    using namespace std::chrono;
    QTimer timer;
    if (deadline != steady_clock::time_point::max()) {
        // Rounding up keeps a deadline 0.3 ms away a 1 ms wait instead of a zero one that would
        // return at once.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return;
        timer.setSingleShot(true);
        // QTimer takes an int of milliseconds; a longer wait is capped at one day, after which the
        // loop simply returns.
        timer.start(static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000)));
    }
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    FLoops.push_back(&loop);
    loop.exec();
    FLoops.pop_back();
    // A wake that ended this wait is used up here, so it does not also end the next one.
    FWoken = false;
}

void TQtMainThreadDispatcher::Wake() {
    QMetaObject::invokeMethod(
        &FTarget,
        [this] {
            FWoken = true;
            EndWaits();
        },
        Qt::QueuedConnection);
}

void TQtMainThreadDispatcher::EndWaits() {
    // Every wait in progress, not only the innermost: the condition that became true may
    // be an outer one's.
    for (QEventLoop* loop : FLoops)
        loop->quit();
}

TQtMainThreadScope::TQtMainThreadScope() {
    TMainThread::Install(std::make_unique<TQtMainThreadDispatcher>());
}

TQtMainThreadScope::~TQtMainThreadScope() {
    TMainThread::Install();
}

} // namespace qm
