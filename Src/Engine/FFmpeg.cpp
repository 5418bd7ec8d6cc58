/*
 * Drives a conversion engine through its life: resetting options and files between tasks, starting
 * a run inline or on a worker thread, pausing, stopping and freeing. DoTerminate is where every
 * run ends, whether it finished, failed to start or never started. It clears the running state,
 * calls TerminateNotify and only then sets FRunEnded under FRunLock and signals FRunEndedSignal.
 * Thread objects are destroyed only by JoinFinishedThreads once FRunEnded is set, which happens at
 * the next start, at a reset or at destruction.
 */
#include "FFmpeg.h"

#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Run/TranscodeState.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"
#include <unistd.h>

namespace qm {

std::mutex& EngineLock() {
    // A function-local static is built on first use, and C++ makes that first construction happen
    // once across threads.
    static std::mutex lock;
    return lock;
}

TCustomFFmpeg::TCustomFFmpeg() {
    ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg() {
    RequestStop(true);
    // A never-started task may still have its termination thread on the way.
    if (FTerminateThread)
        WaitRunEnded();
    JoinFinishedThreads();
    ReleaseResources();
}

// ResetEngine is the only place that clears FTerminated, so StartConvert refuses a second run
// until ResetEngine is called. OptionContexts is rebuilt last, from the ScalerFlags of the fresh
// option set.
void TCustomFFmpeg::ResetEngine() {
    if (!GlobalLoader.LibrariesLoaded(ConverterLibraries))
        return;
    JoinFinishedThreads();
    ReleaseResources();
    ResetOptions();
    FJoinMode = false;
    FRunning = false;
    FStopRequested = false;
    FFinished = false;
    FTerminated = false;
    FTotalOutputDuration = -1;
    FRun.TakenOptions.clear();
    {
        std::lock_guard lock(FRunLock);
        FTerminatePending = false;
    }
    OptionContexts = TOptionContexts::Create(Options.ScalerFlags);
}

void TCustomFFmpeg::ReleaseResources() {
    if (!GlobalLoader.LibrariesLoaded(ConverterLibraries))
        return;
    OptionContexts.reset();
    FreeTranscodeState();
    CloseFiles();
    Options.IntraMatrix.reset();
    Options.InterMatrix.reset();
    Options.VstatsFileName.clear();
    FRun.VstatsFile.reset();
    Options.VideoCodecName.clear();
    Options.AudioCodecName.clear();
    Options.SubtitleCodecName.clear();
    Options.VideoStandard.clear();
    Options.RcOverride.clear();
    Options.HasRcOverride = false;
    Options.AudioLanguage.clear();
    Options.SubtitleLanguage.clear();
    Options.SubtitleCodecTag = 0;
    ResetHooks();
}

void TCustomFFmpeg::CloseFiles() {
    // Each output once (joined entries share one); an output that stayed empty is removed
    // so that a failed run leaves no zero-byte file behind.
    std::vector<std::string> written;
    for (auto& file : OutputFiles) {
        if (!file || !file->Output)
            continue;
        // The flag is read before Close. Formats that write no file on disk are kept out of the
        // zero-size check.
        const bool hasFile = !(file->Output->oformat->flags & AVFMT_NOFILE);
        file->Output.Close();
        if (hasFile)
            written.push_back(file->FileName);
    }
    OutputFiles.clear();
    OutputCodecs.clear();
    FOutputFileCount = 0;
    for (const auto& name : written)
        if (FileSize(name) == 0)
            ::unlink(name.c_str());
    InputFiles.clear();
    InputCodecs.clear();
    InputTsOffsets.fill(0);
    FInputFileCount = 0;
}

void TCustomFFmpeg::ResetOptions() {
    CloseFiles();
    // Pending metadata is consumed by output creation only.
    auto metadata = std::move(Options.Metadata);
    Options = TOptionSet{};
    Options.Metadata = std::move(metadata);
    OptionContexts.reset();
    FRun.Counters.Reset();
    FQpHistogram.fill(0);
    FExceptionRaised = false;
    ResetHooks();
    FPreviewFlags = 0;
}

TLoudness TCustomFFmpeg::Loudness() const {
    std::lock_guard lock(FRunLock);
    return FLoudness;
}

std::string TCustomFFmpeg::ExceptionMessage() const {
    std::lock_guard lock(FRunLock);
    return FExceptionMessage;
}

TConvertThread* TCustomFFmpeg::WorkerThread() const {
    std::lock_guard lock(FRunLock);
    return FWorkerRef;
}

bool TCustomFFmpeg::Paused() const {
    std::lock_guard lock(FRunLock);
    return FWorkerRef && FWorkerRef->Suspended();
}

void TCustomFFmpeg::RecordException(const std::string& message) {
    Log(this, llQuiet, message);
    FExceptionRaised = true;
    std::lock_guard lock(FRunLock);
    FExceptionMessage = message;
}

TConvertThread* TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
    // After a run FTerminated is still true, so this returns null until ResetEngine is called.
    if (FRunning || FTerminated)
        return nullptr;
    try {
        if (FOutputFileCount <= 0) {
            ReleaseResources();
            throw FFmpegException("At least one output file must be specified");
        }
        if (FInputFileCount == 0) {
            ReleaseResources();
            throw FFmpegException("At least one input file must be specified");
        }
    } catch (const std::exception& e) {
        // A failed start still goes through DoTerminate, so TerminateNotify fires and WaitRunEnded
        // can return. The output check comes first, so with no files at all the message is about
        // outputs.
        RecordException(e.what());
        {
            std::lock_guard lock(FRunLock);
            FRunEnded = false;
        }
        DoTerminate();
        return nullptr;
    }

    // This comes before FRunEnded is cleared, because JoinFinishedThreads frees the previous
    // thread objects only while that flag is set.
    JoinFinishedThreads();
    FRunning = true;
    FStopRequested = false;
    FFinished = false;
    FTerminated = false;
    {
        std::lock_guard lock(FRunLock);
        FRunEnded = false;
    }
    if (!AUseThread) {
        DoConvert();
        return nullptr;
    }
    // FWorker owns the thread, and FWorkerRef is the copy that other threads read under FRunLock.
    FWorker = std::make_unique<TConvertThread>([this] { DoConvert(); }, APriority);
    std::lock_guard lock(FRunLock);
    FWorkerRef = FWorker.get();
    return FWorkerRef;
}

void TCustomFFmpeg::DoConvert() {
    FFinished = false;
    // Exceptions stop here, so ReleaseResources and DoTerminate run after every run.
    try {
        Transcode();
    } catch (const std::exception& e) {
        RecordException(e.what());
    }
    ReleaseResources();
    DoTerminate();
}

void TCustomFFmpeg::DoTerminate() {
    FRunning = false;
    FTerminated = true;
    {
        // The worker reference is cleared before the notification, so Pause, Resume and Paused see
        // no worker from then on. FRunEnded is set only after TerminateNotify returns, and the
        // main thread is then woken so its wait loops test again.
        std::lock_guard lock(FRunLock);
        FWorkerRef = nullptr;
    }
    if (TerminateNotify)
        TerminateNotify(this);
    {
        std::lock_guard lock(FRunLock);
        FRunEnded = true;
    }
    FRunEndedSignal.notify_all();
    TMainThread::Wake();
}

void TCustomFFmpeg::WaitRunEnded() {
    std::unique_lock lock(FRunLock);
    FRunEndedSignal.wait(lock, [this] { return FRunEnded; });
}

void TCustomFFmpeg::CheckPause() {
    TConvertThread* worker;
    {
        std::lock_guard lock(FRunLock);
        worker = FWorkerRef;
    }
    // The worker is copied under the lock and used outside it, so Pause and Resume are not blocked
    // while this thread waits.
    if (!worker)
        return;
    // A paused run has encoded and written everything it decoded.
    if (FRun.Pipeline && worker->Suspended())
        FRun.Pipeline->Sync();
    worker->WaitWhileSuspended();
}

void TCustomFFmpeg::RequestStop(bool AWait) {
    FStopRequested = true;
    TConvertThread* worker;
    {
        std::lock_guard lock(FRunLock);
        worker = FWorkerRef;
    }
    if (!worker)
        return;
    // A suspended worker would never reach its stop check, so it is resumed first.
    worker->Resume();
    if (!AWait)
        return; // the run ends by itself at its next stop check
    TWaitThread waiter([this] { WaitRunEnded(); });
    waiter.Resume();
    // The worker may hand log lines or notifications to the main thread meanwhile.
    TMainThread::WaitFor([&] { return waiter.Done(); });
}

void TCustomFFmpeg::StopConvert(bool AWait) {
    if (FRunning) {
        RequestStop(AWait);
        return;
    }
    // Here the engine is neither running nor terminated, so no run was started. DoTerminate then
    // runs on a thread of its own, and without AWait that thread is kept until JoinFinishedThreads
    // or the destructor.
    if (FTerminated)
        return;
    {
        std::lock_guard lock(FRunLock);
        if (FTerminatePending)
            return; // its termination is already on the way
        FTerminatePending = true;
        FRunEnded = false;
    }
    FTerminateThread = std::make_unique<TDoTerminateThread>([this] { DoTerminate(); });
    FTerminateThread->Resume();
    if (AWait) {
        TMainThread::WaitFor([this] {
            std::lock_guard lock(FRunLock);
            return FRunEnded;
        });
        FTerminateThread.reset();
    }
}

void TCustomFFmpeg::Pause() {
    // Holding the lock keeps DoTerminate from clearing the worker between the test and the call.
    std::lock_guard lock(FRunLock);
    if (FWorkerRef && !FWorkerRef->Suspended())
        FWorkerRef->Suspend();
}

void TCustomFFmpeg::Resume() {
    std::lock_guard lock(FRunLock);
    if (FWorkerRef && FWorkerRef->Suspended())
        FWorkerRef->Resume();
}

void TCustomFFmpeg::JoinFinishedThreads() {
    // Only threads whose run has ended are joined; they are past everything but their exit.
    bool ended;
    {
        std::lock_guard lock(FRunLock);
        ended = FRunEnded;
    }
    if (!ended)
        return;
    FWorker.reset();
    FTerminateThread.reset();
}

} // namespace qm
