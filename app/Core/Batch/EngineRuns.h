// The batch's runs of the converter: tasks added with their share of the bar, run on the
// converter's threads while the main thread serves its hand-overs, and what each reported
// when it ended. Conversions, first passes and the menu's helper tasks all run here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Batch/BatchContext.h"
#include "Core/Batch/BatchProgress.h"

namespace qm {

class TCustomFFmpeg;
class TFFmpegConverter;
struct TInputOptions;
struct TOutputOptions;

// One conversion task of a run and what its threads report about it.
struct TTaskSlot {
    int File = -1;
    int Task = -1;
    TProgressShare Share;
    double MeasureWeight = 0; // of the share, for measuring the loudness first
    std::atomic<double> Measured{0};
    // The task's engine, whose progress its own thread reads; null for a helper task.
    const TCustomFFmpeg* Engine = nullptr;
    // Its length as the file's header says it, and whether that cannot be trusted (more than
    // the file's size can hold); then the bar follows the bytes read where they are further.
    std::atomic<int64_t> LengthMs{-1};
    bool LengthUntrusted = false;
    // How far it is, 0..1; written by its task's thread only, never back.
    std::atomic<double> Fraction{0};
    std::string SetupError; // the task could not be set up; main thread only
    // Guarded by the runs' lock.
    bool Finished = false;
    bool Exception = false;
    std::string Message;
};

class TEngineRuns {
public:
    explicit TEngineRuns(TBatchContext& AContext);
    ~TEngineRuns();
    TEngineRuns(const TEngineRuns&) = delete;
    TEngineRuns& operator=(const TEngineRuns&) = delete;

    TFFmpegConverter& Converter() { return *FConverter; }
    // No task, no slot: a new run.
    void Clear();
    // ASlot for the task the converter added last (its index the number of slots so far).
    void AddSlot(std::unique_ptr<TTaskSlot> ASlot);
    const std::vector<std::unique_ptr<TTaskSlot>>& Slots() const;
    // Runs the tasks on AThreadCount threads, serving the main thread's hand-overs until all
    // have ended; nothing when the batch was stopped. Starts paused while the batch is.
    void Run(int32_t AThreadCount);
    // How ASlot's task ended: false with the reason when it was not set up, failed or did not
    // finish.
    bool Ended(const TTaskSlot& ASlot, std::string& AError);
    // One engine task alone: AInput (with ASecondInput, when given) into AOutput; false with
    // the reason.
    bool RunHelper(const std::string& AInput, TInputOptions& AIn, const std::string& ASecondInput,
                   const std::string& AOutput, TOutputOptions& AOut, std::string& AError);
    void Stop(bool AWait) const;
    void Pause() const;
    void Resume() const;

    // On the main thread: where a task of the run is (queued by its thread).
    std::function<void(const TBatchProgress&)> OnReport;

private:
    struct TRunState;
    TBatchContext& FContext;
    std::unique_ptr<TFFmpegConverter> FConverter;
    // Shared with the converter's threads.
    std::shared_ptr<TRunState> FRun;
};

} // namespace qm
