#include "Core/Batch/EngineRuns.h"

#include <algorithm>
#include <stdexcept>

#include "Converter/FFmpegConverter.h"
#include "Core/Authoring/DvdAuthoring.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"

namespace qm {

// What the converter's threads and the queued progress hand-overs share with the runs.
struct TEngineRuns::TRunState {
    TEngineRuns* Runs = nullptr;   // main thread only; null once the runs are gone
    std::weak_ptr<TRunState> Self; // what the queued reports hold on to
    std::atomic<int> FileCount{0};
    std::atomic<bool> AllDone{false};
    // By task index; changed only while no task runs.
    std::vector<std::unique_ptr<TTaskSlot>> Slots;
    std::mutex Lock;

    TTaskSlot* Slot(int32_t AIndex) {
        return AIndex >= 0 && static_cast<size_t>(AIndex) < Slots.size()
                   ? Slots[size_t(AIndex)].get()
                   : nullptr;
    }
    double Percent() const;
    // Shows where the run is on the main thread, without waiting for it (a worker thread).
    void Queue(const TTaskSlot& ASlot, int32_t AFPS, int64_t ADoneMs, const char* AStage);
};

double TEngineRuns::TRunState::Percent() const {
    double percent = 0;
    for (const auto& slot : Slots)
        percent += SharePercent(slot->Share, slot->Fraction, slot->MeasureWeight, slot->Measured);
    return percent;
}

void TEngineRuns::TRunState::Queue(const TTaskSlot& ASlot, int32_t AFPS, int64_t ADoneMs,
                                   const char* AStage) {
    TBatchProgress p = ProgressAt(Percent(), FileCount);
    p.FileIndex = ASlot.File;
    p.FPS = AFPS;
    p.FileDoneMs = ADoneMs;
    p.FilePercent = SharePercent({0, 100}, ASlot.Fraction, ASlot.MeasureWeight, ASlot.Measured);
    p.Stage = AStage;
    std::shared_ptr<TRunState> self = Self.lock();
    TMainThread::Queue([self, p] {
        if (self && self->Runs && self->Runs->OnReport)
            self->Runs->OnReport(p);
    });
}

TEngineRuns::TEngineRuns(TBatchContext& AContext)
    : FContext(AContext), FConverter(std::make_unique<TFFmpegConverter>()),
      FRun(std::make_shared<TRunState>()) {
    FRun->Runs = this;
    FRun->Self = FRun;
    std::shared_ptr<TRunState> run = FRun;
    FConverter->OnProgress = [run](int32_t AIndex, int32_t, int32_t AFPS, int32_t ACurrentDuration,
                                   float, float, int64_t, int32_t ATotalOutputDuration) {
        // A worker thread: compute here, show on the main thread without waiting for it.
        TTaskSlot* slot = run->Slot(AIndex);
        if (!slot)
            return;
        slot->Measured = 1;
        if (slot->LengthMs <= 0 && ATotalOutputDuration > 0)
            slot->LengthMs = ATotalOutputDuration;
        // Where a file's times jumped (closed by the engine) or its header claims more than its
        // size holds, its output time does not tell how far it is: its bytes do.
        const TReadProgress* read = slot->Engine ? &slot->Engine->ReadProgress() : nullptr;
        const double fraction = ConversionFraction(
            ACurrentDuration, static_cast<double>(slot->LengthMs), read ? read->Fraction() : -1,
            slot->LengthUntrusted || (read && read->TimesClosed()));
        slot->Fraction = std::max(slot->Fraction.load(), fraction);
        run->Queue(*slot, AFPS, ACurrentDuration, "");
    };
    FConverter->OnMeasure = [run](int32_t AIndex, double AFraction) {
        if (TTaskSlot* slot = run->Slot(AIndex)) {
            slot->Measured = AFraction;
            run->Queue(*slot, 0, 0, "measuring loudness");
        }
    };
    FConverter->OnTerminate = [run](int32_t AIndex, bool AFinished, bool AException,
                                    const std::string& AMessage) {
        if (AIndex == -1) {
            run->AllDone = true;
            TMainThread::Wake();
            return;
        }
        std::lock_guard<std::mutex> guard(run->Lock);
        if (TTaskSlot* slot = run->Slot(AIndex)) {
            slot->Finished = AFinished;
            slot->Exception = AException;
            slot->Message = AMessage;
        }
    };
}

TEngineRuns::~TEngineRuns() {
    FRun->Runs = nullptr;
}

void TEngineRuns::Clear() {
    FConverter->ClearTasks();
    FRun->Slots.clear();
}

void TEngineRuns::AddSlot(std::unique_ptr<TTaskSlot> ASlot) {
    if (static_cast<size_t>(ASlot->Task) != FRun->Slots.size())
        throw std::logic_error("task list and batch out of step");
    FRun->Slots.push_back(std::move(ASlot));
}

const std::vector<std::unique_ptr<TTaskSlot>>& TEngineRuns::Slots() const {
    return FRun->Slots;
}

void TEngineRuns::Run(int32_t AThreadCount) {
    // A Stop or Pause served while the last run was cleared away (or a file that ended
    // while paused) found no task to reach; every run starts here, so it holds for all.
    if (FContext.Stopped)
        return;
    FRun->FileCount = FContext.FileCount();
    FRun->AllDone = false;
    if (FContext.Paused)
        FConverter->PauseTasks(); // the run's tasks start paused
    FConverter->StartTasks(AThreadCount);
    TMainThread::WaitFor([this] { return FRun->AllDone.load(); });
    // A task's last report is handed over before it ends: shown while its file is still the
    // one converting, not dropped as a late one.
    TMainThread::ProcessMessages();
}

bool TEngineRuns::Ended(const TTaskSlot& ASlot, std::string& AError) {
    std::lock_guard<std::mutex> guard(FRun->Lock);
    if (!ASlot.SetupError.empty()) {
        AError = ASlot.SetupError;
        return false;
    }
    if (!ASlot.Finished || ASlot.Exception) {
        AError = !ASlot.Message.empty() ? ASlot.Message : "The conversion did not finish.";
        return false;
    }
    return true;
}

bool TEngineRuns::RunHelper(const std::string& AInput, TInputOptions& AIn,
                            const std::string& ASecondInput, const std::string& AOutput,
                            TOutputOptions& AOut, std::string& AError) {
    Clear();
    TFFmpegConverter& c = *FConverter;
    const int32_t task = c.AddTask(AInput, &AIn);
    if (task < 0) {
        AError = c.LastError();
        return false;
    }
    FRun->Slots.push_back(std::make_unique<TTaskSlot>());
    TTaskSlot& s = *FRun->Slots.back();
    if (!ASecondInput.empty() && !c.Tasks().Items(task).OpenInputFile(ASecondInput)) {
        AError = c.Tasks().Items(task).LastError();
        return false;
    }
    if (!c.SetTaskOutput(task, AOutput, &AOut)) {
        AError = c.LastError();
        return false;
    }
    Run(1);
    if (FContext.Stopped)
        return false;
    std::lock_guard<std::mutex> guard(FRun->Lock);
    if (!s.Finished || s.Exception || FileSize(AOutput) <= 0) {
        AError = !s.Message.empty() ? s.Message : "the engine wrote nothing";
        return false;
    }
    return true;
}

void TEngineRuns::Stop(bool AWait) const {
    FConverter->StopTasks(AWait);
}

void TEngineRuns::Pause() const {
    FConverter->PauseTasks();
}

void TEngineRuns::Resume() const {
    FConverter->ResumeTasks();
}

} // namespace qm
