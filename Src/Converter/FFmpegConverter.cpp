/*
 * Keeps a list of conversion tasks and runs them, either one after another inside StartTasks or a
 * few at a time on worker threads. AddTask builds each engine and wires its notifications into the
 * Handle methods. HandleTerminate, under NotifyLock, counts terminations and starts the next
 * pending task; FPendingCount, FNextTask and FTerminatedCount are shared across threads under that
 * lock. In threaded runs, termination events go out through TTerminateDelivery's own thread.
 * Preview frames reach the main thread through a gate, which lets flag setters wait for frames
 * already on their way and drop new ones.
 */
#include "Converter/FFmpegConverter.h"

#include <stdexcept>

#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionValues.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/MainThread.h"
#include "Platform/Text.h"

namespace qm {

namespace {

// The delivery whose handler the current thread is running, if any.
thread_local const TTerminateDelivery* CurrentDelivery = nullptr;

// Names are compared exactly: "vpre" gives eoPreset, while "VPRE" or "b:v" gives eoGeneral.
TExtraOptionKind KindOfOption(const std::string& AName) {
    if (AName == "newvideo" || AName == "newaudio" || AName == "newsubtitle")
        return eoNewStream;
    if (AName == "apre" || AName == "vpre" || AName == "spre")
        return eoPreset;
    return eoGeneral;
}

// Runs a function when the scope ends, also by an exception.
template <typename F> class TAtExit {
public:
    explicit TAtExit(F fn) : FFn(std::move(fn)) {}
    // The function runs once, when this object dies; copying is deleted so that no second object
    // can run it again.
    ~TAtExit() { FFn(); }
    TAtExit(const TAtExit&) = delete;
    TAtExit& operator=(const TAtExit&) = delete;

private:
    F FFn;
};

} // namespace

// For example, "a=1\r\n\r\nb=2" gives the lines a/1 and b/2; the empty line between them is
// skipped before any split.
std::vector<TOptionLine> ParseOptionLines(const std::string& AText) {
    std::vector<TOptionLine> lines;
    for (const std::string& line : SplitText(UnifyLineBreaks(Trim(AText)), '\n')) {
        if (IsBlank(line))
            continue;
        auto [name, value] = SplitAtFirst(line, '=');
        lines.push_back({std::move(name), std::move(value)});
    }
    return lines;
}

// ---- TFFmpeg

TFFmpeg::TFFmpeg() : Probe(std::make_unique<TAVProbe>()) {}

TFFmpeg::~TFFmpeg() {
    // The run must end before the members it reports through go away.
    RequestStop(true);
    // A never-started task that was stopped may still have its termination on the way.
    if (FTerminateThread)
        TMainThread::WaitFor([this] {
            std::lock_guard lock(FRunLock);
            return FRunEnded;
        });
    // Released only after the run has ended, because the run closes the input this probe looked
    // at.
    Probe.reset();
}

void TFFmpeg::ApplyOptionLines(const std::vector<TOptionLine>& ALines, TExtraOptionKind AKind) {
    // Lines are taken in their written order and filtered by kind, so one parsed list can be
    // applied in several passes.
    for (const TOptionLine& line : ALines)
        if (KindOfOption(line.Name) == AKind)
            SetOption(line.Name, line.Value);
}

void TFFmpeg::ApplyExtraOptions(const std::string& AText, TExtraOptionKind AKind) {
    // The text is parsed again on each call; SetTaskOutput parses once and calls ApplyOptionLines
    // for each kind instead.
    ApplyOptionLines(ParseOptionLines(AText), AKind);
}

void TFFmpeg::SetHookTimeRanges(const std::string& AText) {
    // Parses the text and hands the ranges to the inherited overload.
    SetHookTimeRanges(ParseHookTimeRanges(AText));
}

// ---- TFFmpegList

int32_t TFFmpegList::Add(std::unique_ptr<TFFmpeg> ATask) {
    std::lock_guard lock(FLock);
    // The index is the size before the push, so tasks are numbered 0, 1, 2… in the order they were
    // added.
    const auto index = static_cast<int32_t>(FItems.size());
    ATask->TaskIndex = index;
    FItems.push_back(std::move(ATask));
    // Updated after the push under the lock, so Count never exceeds the items Items can return.
    FCount = static_cast<int32_t>(FItems.size());
    return index;
}

TFFmpeg& TFFmpegList::Items(int32_t AIndex) {
    std::lock_guard lock(FLock);
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FItems.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")");
    // The reference stays valid after the lock is released, until Clear destroys the task.
    return *FItems[static_cast<size_t>(AIndex)];
}

void TFFmpegList::Clear() {
    std::lock_guard lock(FLock);
    // Resetting one by one destroys the tasks in index order; each destructor stops its run and
    // waits for it.
    for (auto& task : FItems)
        task.reset();
    FItems.clear();
    FCount = 0;
}

void TFFmpegList::StopAll(bool AWait) {
    // The whole loop runs under the lock; because the lock is recursive, a handler served on this
    // thread while a stop waits can still call Items.
    std::lock_guard lock(FLock);
    for (auto& task : FItems)
        task->StopConvert(AWait);
}

void TFFmpegList::PauseAll() {
    std::lock_guard lock(FLock);
    for (auto& task : FItems)
        task->Pause();
}

void TFFmpegList::ResumeAll() {
    std::lock_guard lock(FLock);
    for (auto& task : FItems)
        task->Resume();
}

void TFFmpegList::SetFlagAll(TPreviewFlag AFlag, bool AOn) {
    std::lock_guard lock(FLock);
    for (auto& task : FItems) {
        const TPreviewFlags flags = task->PreviewFlags();
        // With flags pfPreview|pfPreviewBitmap, clearing pfPreview leaves pfPreviewBitmap; the
        // cast is needed because the bit operators yield an integer.
        task->SetPreviewFlags(static_cast<TPreviewFlags>(AOn ? flags | AFlag : flags & ~AFlag));
    }
}

void TFFmpegList::SetPreviewAll(bool AOn) {
    SetFlagAll(pfPreview, AOn);
}

void TFFmpegList::SetPreviewBitmapAll(bool AOn) {
    SetFlagAll(pfPreviewBitmap, AOn);
}

// ---- TTerminateDelivery

TTerminateDelivery::~TTerminateDelivery() {
    Stop();
}

void TTerminateDelivery::Push(TTerminateEvent AHandler, int32_t AIndex, bool AFinished,
                              bool AException, std::string AMessage) {
    {
        std::lock_guard lock(FLock);
        FQueue.push_back({std::move(AHandler), AIndex, AFinished, AException, std::move(AMessage)});
        // The thread starts under the lock, so two pushes never start two threads. After Stop has
        // joined it, a later push starts a fresh one with the flags reset.
        if (!FThread.joinable()) {
            FStopping = FEnded = false;
            FThread = std::thread([this] { Run(); });
        }
    }
    // Notified after the lock is released, so the woken thread can take it at once.
    FSignal.notify_all();
}

void TTerminateDelivery::Run() {
    // Lets Drain recognise a call made from one of this thread's own handlers.
    CurrentDelivery = this;
    std::unique_lock lock(FLock);
    for (;;) {
        FSignal.wait(lock, [this] { return !FQueue.empty() || FStopping; });
        // When stopping, items already queued are still delivered; the loop ends only once the
        // queue is empty.
        if (FQueue.empty())
            break;
        TItem item = std::move(FQueue.front());
        FQueue.pop_front();
        // Popping and marking busy happen under one hold of the lock, so Idle never sees a moment
        // where the item looks delivered.
        FBusy = true;
        // The handler runs without FLock, so it may push further events.
        lock.unlock();
        try {
            if (item.Handler)
                item.Handler(item.Index, item.Finished, item.Exception, item.Message);
        } catch (const std::exception& e) {
            // Nobody up this thread could catch it; the remaining events still go out.
            Log(this, llError, std::string("OnTerminate handler failed: ") + e.what());
        }
        lock.lock();
        FBusy = false;
        lock.unlock();
        // Wakes a main thread in Drain so it checks Idle again; called after the lock is released.
        TMainThread::Wake();
        lock.lock();
    }
    FEnded = true;
    lock.unlock();
    // Lets Stop's WaitFor see FEnded.
    TMainThread::Wake();
}

bool TTerminateDelivery::Idle() {
    std::lock_guard lock(FLock);
    // Idle only when the queue is empty and no handler is in progress.
    return FQueue.empty() && !FBusy;
}

void TTerminateDelivery::Drain() {
    if (CurrentDelivery == this)
        return; // the handler that calls us is part of what we would wait for
    // Waiting on the main thread serves hand-overs, so a handler that needs the main thread can
    // finish.
    TMainThread::WaitFor([this] { return Idle(); });
}

void TTerminateDelivery::Stop() {
    {
        std::lock_guard lock(FLock);
        // A delivery that never started has nothing to end.
        if (!FThread.joinable())
            return;
        FStopping = true;
    }
    FSignal.notify_all();
    TMainThread::WaitFor([this] {
        std::lock_guard lock(FLock);
        return FEnded;
    });
    // By now Run has set FEnded and left its loop, so the join returns promptly.
    FThread.join();
}

// ---- TCustomFFmpegConverter

class TCustomFFmpegConverter::TNotifyGuard {
public:
    // The lock is recursive; the owner id is recorded only on the outermost entry and cleared only
    // on the last exit, so NotifyLockHeldHere stays true across nested guards.
    explicit TNotifyGuard(TCustomFFmpegConverter& AOwner) : FOwner(AOwner) {
        FOwner.NotifyLock.lock();
        if (FOwner.FNotifyDepth++ == 0)
            FOwner.FNotifyOwner = std::this_thread::get_id();
    }
    ~TNotifyGuard() {
        if (--FOwner.FNotifyDepth == 0)
            FOwner.FNotifyOwner = std::thread::id();
        FOwner.NotifyLock.unlock();
    }
    TNotifyGuard(const TNotifyGuard&) = delete;
    TNotifyGuard& operator=(const TNotifyGuard&) = delete;

private:
    TCustomFFmpegConverter& FOwner;
};

// FAlive holds a pointer back to this object; queued callbacks keep weak copies of it.
TCustomFFmpegConverter::TCustomFFmpegConverter()
    : FAlive(std::make_shared<TCustomFFmpegConverter*>(this)),
      FProbe(std::make_unique<TAVProbe>()) {}

TCustomFFmpegConverter::~TCustomFFmpegConverter() {
    // Queued preview-flag updates that run after this point find the pointer expired and do
    // nothing.
    FAlive.reset();
    StopPendingStarts(); // also waits for a handler in progress
    // Tasks are destroyed before FDelivery stops, so the terminations they push while ending are
    // still delivered. Default member destruction would end FDelivery first.
    FTasks.Clear();
    FProbe.reset();
    FDelivery.Stop();
}

bool TCustomFFmpegConverter::LoadLibraries(const std::string& AFolder) {
    GlobalLoader.SetLibraryPath(AFolder);
    // On failure the loader's message is kept for LastError.
    const bool loaded = GlobalLoader.LoadLibraries(ConverterLibraries);
    if (!loaded)
        FLastError = GlobalLoader.LastErrMsg();
    return loaded;
}

void TCustomFFmpegConverter::StopPendingStarts() {
    // Without this, a terminating task would ask the list for the next one while the list
    // lock is held by whoever waits for that task.
    TNotifyGuard guard(*this);
    // With no pending starts, HandleTerminate starts nothing more. Taking the guard also waits for
    // a handler in progress on another thread.
    FPendingCount = 0;
}

void TCustomFFmpegConverter::ClearTasks() {
    StopPendingStarts();
    // Destroys the tasks, which stops and waits for running ones; Drain then delivers the
    // terminations they pushed.
    FTasks.Clear();
    FDelivery.Drain();
    FLastError.clear();
    // Also ends the pause, so the next run starts unpaused.
    FThreaded = false;
    std::lock_guard lock(FPauseLock);
    FPaused = false;
}

int32_t TCustomFFmpegConverter::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
    // The engine calls the libraries through their entries: never while they are away.
    if (!GlobalLoader.LibrariesLoaded(ConverterLibraries)) {
        FLastError = "The media libraries are not loaded";
        if (!GlobalLoader.LastErrMsg().empty())
            FLastError += " (" + GlobalLoader.LastErrMsg() + ")";
        FLastError +=
            ". Install the packages libavcodec59, libavformat59, libavfilter8, libswscale6 "
            "and libswresample4, remove broken copies from the program's Dll folder, "
            "and start the program again.";
        return -1;
    }
    // t stays valid for the lambdas below because the list owns the task from Add on. On any early
    // return the unique_ptr destroys the task.
    auto task = std::make_unique<TFFmpeg>();
    TFFmpeg* t = task.get();
    try {
        task->ResetEngine();
        task->SetVerbosity(FVerbosity);
        if (FPreview || FPreviewBitmap) {
            const auto flags = static_cast<TPreviewFlags>((FPreview ? pfPreview : 0) |
                                                          (FPreviewBitmap ? pfPreviewBitmap : 0));
            // Through the gate: running tasks may be handing frames over right now.
            ChangePreviewFlags([&] { task->SetPreviewFlags(flags); });
        }
        task->PreviewBitmapNotify = [this, t](TCustomFFmpeg*, const TBitmap& ABitmap,
                                              int32_t AFrameNumber, int64_t APTS) {
            HandlePreviewBitmap(*t, ABitmap, AFrameNumber, APTS);
        };
        if (AOptions) {
            if (AOptions->FileName.empty())
                AOptions->FileName = AFileName;
            task->SetInputOptions(*AOptions);
            // General extra options are applied before ApplyInputFields.
            task->ApplyExtraOptions(task->InputOptions.ExtraOptions, eoGeneral);
            ApplyInputFields(*task, task->InputOptions);
        } else {
            task->ResetInputOptions();
        }
        if (!task->OpenInputFile(AFileName)) {
            FLastError = task->LastError();
            return -1;
        }
        // The probe looks at the input just opened, until StartTask closes it.
        task->Probe->AttachContext(task->InputFiles.back()->Input.Get());
        task->ProgressNotify = [this, t](TCustomFFmpeg*, int32_t AFrameNumber, int32_t AFPS,
                                         int32_t ACurrentDuration, float AQuality, float ABitRate,
                                         int64_t ASize, int32_t ATotalDuration) {
            HandleProgress(*t, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ASize,
                           ATotalDuration);
        };
        task->MeasureNotify = [this, t](TCustomFFmpeg*, double AFraction) {
            if (!OnMeasure)
                return;
            TNotifyGuard guard(*this);
            // TaskIndex is read when the call happens, so the index assigned by Add is the one
            // reported.
            OnMeasure(t->TaskIndex, AFraction);
        };
        task->TerminateNotify = [this, t](TCustomFFmpeg*) { HandleTerminate(*t); };
        // The returned index is the one the lambdas report.
        return FTasks.Add(std::move(task));
    } catch (const std::exception& e) {
        FLastError = e.what();
        return -1;
    }
}

bool TCustomFFmpegConverter::SetTaskOutput(int32_t ATaskIndex, const std::string& AFileName,
                                           TOutputOptions* AOptions) {
    // Outside the try, so std::out_of_range reaches the caller.
    TFFmpeg& task = FTasks.Items(ATaskIndex);
    TFFmpeg* t = &task;
    int outputs = -1;
    try {
        if (AOptions) {
            if (AOptions->FileName.empty())
                AOptions->FileName = AFileName;
            task.SetOutputOptions(*AOptions);
        } else {
            task.ResetOutputOptions();
        }
        const TOutputOptions& o = task.OutputOptions;
        // Read once: each kind of line has its turn.
        const std::vector<TOptionLine> lines = ParseOptionLines(o.ExtraOptions);
        // Without AOptions, the general and preset lines and the hooks are skipped; new-stream
        // lines still apply once an output opens.
        if (AOptions) {
            // Order matters: target, title settings, general lines, fixed settings, output fields,
            // then preset lines.
            ApplyOutputTarget(task, o);
            task.SetTitleSettings(o.TitleSettings);
            task.ApplyOptionLines(lines, eoGeneral);
            task.SetTitleSettings(o.FixedSettings);
            ApplyOutputFields(task, o);
            task.ApplyOptionLines(lines, eoPreset);
            // Only one hook path is set: a custom hook first, otherwise the before hook, otherwise
            // the time ranges.
            if (o.CustomHook)
                task.CustomHookNotify = [this, t](TCustomFFmpeg*, TBitmap& ABitmap,
                                                  int32_t AFrameNumber, int64_t APTS, bool& AUpdate,
                                                  bool& AStopHook) {
                    HandleCustomHook(*t, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
                };
            else if (o.BeforeHook)
                task.BeforeHookNotify = [this, t](TCustomFFmpeg*, int64_t APTS,
                                                  THookAction& AHookAction) {
                    HandleBeforeHook(*t, APTS, AHookAction);
                };
            else
                task.SetHookTimeRanges(o.HookTimeRange);
        }
        outputs = task.OpenOutputFile(AFileName, o.Join);
        if (outputs < 0)
            FLastError = task.LastError();
        else
            task.ApplyOptionLines(lines, eoNewStream);
    } catch (const std::exception& e) {
        FLastError = e.what();
        return false;
    }
    return outputs != -1;
}

void TCustomFFmpegConverter::StartTasks(int32_t AThreadCount) {
    {
        TNotifyGuard guard(*this);
        FNextTask = 0;
        FTerminatedCount = 0;
        // For example, 5 tasks with AThreadCount 2 start tasks 0 and 1 here; each termination then
        // starts the next one.
        FThreaded = AThreadCount > 0;
        FPendingCount = FTasks.Count();
    }
    for (int32_t left = AThreadCount;;) {
        {
            TNotifyGuard guard(*this);
            // Without threads this loop runs every task. A handler that calls StopTasks zeroes
            // FPendingCount and ends the loop.
            if (FPendingCount <= 0)
                break;
        }
        StartNext();
        // Threaded: stop after AThreadCount starts.
        if (FThreaded && --left <= 0)
            break;
    }
}

void TCustomFFmpegConverter::StartNext() {
    int32_t index;
    {
        TNotifyGuard guard(*this);
        if (FPendingCount <= 0)
            return;
        --FPendingCount;
        // The index is reserved under the lock, so concurrent terminations each get their own
        // task.
        index = FNextTask++;
    }
    // Outside the lock: without threads the whole run happens inside this call.
    StartTask(index);
}

void TCustomFFmpegConverter::StartTask(int32_t AIndex) {
    TFFmpeg& task = FTasks.Items(AIndex);
    task.Probe->Close(); // the run closes the input the probe looks at
    // Milliseconds to microseconds: 500 becomes 500000.
    task.ProgressIntervalUs = static_cast<int64_t>(FProgressInterval.load()) * 1000;
    if (FThreaded) {
        if (TConvertThread* worker = task.StartConvert(true, FThreadPriority)) {
            // A task started while the run is paused (when another ended) stays suspended
            // before its first packet, as PauseTasks would leave it; ResumeTasks lets it go.
            std::lock_guard lock(FPauseLock);
            // The check and the Resume happen under one hold of FPauseLock, so a concurrent
            // PauseTasks can never be missed.
            if (!FPaused)
                worker->Resume();
        }
    } else {
        task.StartConvert(false, FThreadPriority);
    }
}

void TCustomFFmpegConverter::StopTasks(bool AWait) {
    // A handler under the notification lock cannot wait: the tasks it stops report
    // through that lock.
    const bool wait = AWait && !NotifyLockHeldHere();
    StopPendingStarts();
    FTasks.StopAll(wait);
}

void TCustomFFmpegConverter::PauseTasks() {
    {
        std::lock_guard lock(FPauseLock);
        // Set before PauseAll, so a task started meanwhile sees the pause in StartTask.
        FPaused = true;
    }
    FTasks.PauseAll();
}

void TCustomFFmpegConverter::ResumeTasks() {
    {
        std::lock_guard lock(FPauseLock);
        FPaused = false;
    }
    FTasks.ResumeAll();
}

void TCustomFFmpegConverter::DeliverTermination(int32_t AIndex, bool AFinished, bool AException,
                                                const std::string& AMessage) {
    if (!OnTerminate)
        return;
    // Threaded: the handler is copied into the queue and called on the delivery thread. Otherwise
    // it runs directly, on the thread inside StartTasks.
    if (FThreaded)
        FDelivery.Push(OnTerminate, AIndex, AFinished, AException, AMessage);
    else
        OnTerminate(AIndex, AFinished, AException, AMessage);
}

void TCustomFFmpegConverter::HandleTerminate(TFFmpeg& ATask) {
    TNotifyGuard guard(*this);
    DeliverTermination(ATask.TaskIndex, ATask.Finished(), ATask.ExceptionRaised(),
                       ATask.ExceptionMessage());
    // Counted under NotifyLock together with the start of the next task.
    ++FTerminatedCount;
    if (FPendingCount >= 1) {
        // Without threads, the loop in StartTasks starts the next task instead.
        if (FThreaded)
            StartNext();
    } else if (FTasks.Count() <= FTerminatedCount) {
        // With 3 tasks, the third termination makes FTerminatedCount 3, which reaches Count, so
        // the all-done event (-1) follows it.
        DeliverTermination(-1, true, false, std::string());
    }
}

void TCustomFFmpegConverter::HandleProgress(TFFmpeg& ATask, int32_t AFrameNumber, int32_t AFPS,
                                            int32_t ACurrentDuration, float AQuality,
                                            float ABitRate, int64_t ACurrentSize,
                                            int32_t ATotalOutputDuration) {
    if (!OnProgress)
        return;
    // The guard serialises progress reports of all tasks with their terminations.
    TNotifyGuard guard(*this);
    OnProgress(ATask.TaskIndex, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate,
               ACurrentSize, ATotalOutputDuration);
}

void TCustomFFmpegConverter::HandleBeforeHook(TFFmpeg& ATask, int64_t APTS,
                                              THookAction& AHookAction) {
    // Hooks run on the calling engine's thread, without NotifyLock.
    if (OnBeforeHook)
        OnBeforeHook(ATask.TaskIndex, APTS, AHookAction);
}

void TCustomFFmpegConverter::HandleCustomHook(TFFmpeg& ATask, TBitmap& ABitmap,
                                              int32_t AFrameNumber, int64_t APTS, bool& AUpdate,
                                              bool& AStopHook) {
    if (OnCustomHook)
        OnCustomHook(ATask.TaskIndex, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomFFmpegConverter::HandlePreviewBitmap(TFFmpeg& ATask, const TBitmap& ABitmap,
                                                 int32_t AFrameNumber, int64_t APTS) {
    if (!OnPreviewBitmap)
        return;
    // The values travel with the call, so concurrent tasks never see each other's frame.
    const int32_t index = ATask.TaskIndex;
    // On the main thread no hand-over is needed.
    if (TMainThread::IsMainThread()) {
        DeliverPreview(index, ABitmap, AFrameNumber, APTS);
        return;
    }
    {
        std::lock_guard lock(FPreviewGate);
        if (FFlagChanges > 0)
            return; // a flag setter waits for the engine lock we hold: skip this frame
        // Counted so that a flag setter can wait until this hand-over is done.
        ++FHandOvers;
    }
    // Runs even if the delivery throws; the Wake makes a waiting setter check FHandOvers again.
    TAtExit done([this] {
        {
            std::lock_guard lock(FPreviewGate);
            --FHandOvers;
        }
        TMainThread::Wake();
    });
    TMainThread::Synchronize([&] { DeliverPreview(index, ABitmap, AFrameNumber, APTS); });
}

void TCustomFFmpegConverter::DeliverPreview(int32_t AIndex, const TBitmap& ABitmap,
                                            int32_t AFrameNumber, int64_t APTS) {
    // Counts nested deliveries on the main thread; ChangePreviewFlags reads it.
    ++FPreviewDeliveries;
    TAtExit done([this] {
        if (--FPreviewDeliveries > 0 || !FPreviewSyncPending)
            return;
        // A setter ran inside the handler while the engine lock was held for this very
        // frame; its flags go to the tasks once the main thread is free again.
        FPreviewSyncPending = false;
        std::weak_ptr<TCustomFFmpegConverter*> alive = FAlive;
        TMainThread::Queue([alive] {
            // If the converter was destroyed first, lock fails and nothing runs.
            if (auto self = alive.lock())
                (*self)->SyncPreviewFlags();
        });
    });
    OnPreviewBitmap(AIndex, ABitmap, AFrameNumber, APTS);
}

void TCustomFFmpegConverter::ChangePreviewFlags(const std::function<void()>& AChange) {
    // A setter inside OnPreviewBitmap only marks the change as pending; DeliverPreview later
    // queues SyncPreviewFlags.
    if (TMainThread::IsMainThread() && FPreviewDeliveries > 0) {
        FPreviewSyncPending = true;
        return;
    }
    {
        std::lock_guard lock(FPreviewGate);
        // Raised first, so hand-overs that arrive from now on drop their frame.
        ++FFlagChanges;
    }
    TAtExit done([this] {
        std::lock_guard lock(FPreviewGate);
        --FFlagChanges;
    });
    // WaitFor serves the hand-overs already under way until none is left.
    TMainThread::WaitFor([this] {
        std::lock_guard lock(FPreviewGate);
        return FHandOvers == 0;
    });
    AChange();
}

void TCustomFFmpegConverter::SyncPreviewFlags() {
    ChangePreviewFlags([this] {
        // Applies the stored values, which the deferred setter already wrote.
        FTasks.SetPreviewAll(FPreview);
        FTasks.SetPreviewBitmapAll(FPreviewBitmap);
    });
}

void TCustomFFmpegConverter::SetPreview(bool AValue) {
    ChangePreviewFlags([&] { FTasks.SetPreviewAll(AValue); });
    // Stored even when the change was deferred; SyncPreviewFlags applies this value later.
    FPreview = AValue;
}

void TCustomFFmpegConverter::SetPreviewBitmap(bool AValue) {
    ChangePreviewFlags([&] { FTasks.SetPreviewBitmapAll(AValue); });
    FPreviewBitmap = AValue;
}

} // namespace qm
