// The DVD batch: every file of the input list converted, one after another, into an MPEG-2
// program stream with one of the eight presets, then the streams authored into a
// DVD-Video folder. A window or the command-line program drives it from the main thread.
//
// What a batch promises:
// - nothing of the user's is touched: the intermediate streams and the authoring files
//   live in a working folder of the batch's own inside the output folder, the disc is
//   authored there and moved into place only when the authoring succeeded, and an
//   existing VIDEO_TS (also one that appeared while the batch ran) or AUDIO_TS is replaced
//   only when Overwrite says so; a replaced disc comes back when the new one cannot go in;
// - a file that cannot be converted is reported with its name and the engine's message
//   and left off the disc; the batch goes on with the other files, and the result lists
//   exactly which files became which titles;
// - the checks that can fail up front (no files, more than 99, no video, the output folder,
//   an existing disc, free space) fail before any conversion starts.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/Batch/BatchContext.h"
#include "Core/Batch/BatchProgress.h"
#include "Core/Batch/BatchResult.h"
#include "Core/Input/InputList.h"
#include "Core/Plan/BatchPlan.h"
#include "Core/Plan/DiscJob.h"
#include "Core/Plan/PictureLayout.h"

namespace qm {

class TAuthorStep;
class TConvertStep;
class TDiscBurnStep;
class TEngineRuns;
class TFFmpegConverter;
class TFitStep;
class TMenuStep;
struct TOutputOptions;

inline constexpr int MaxDvdTitles = 99;

// The batch runs its steps (convert, fit, menu, author, image or burn) over the job it is
// given (SetJob, before Convert) and tells the caller through its events.
class TDvdBatch : public TBatchEvents {
public:
    // AProgramFolder: where Dll/ and Data/ lie (with a trailing '/').
    explicit TDvdBatch(std::string AProgramFolder);
    ~TDvdBatch();
    TDvdBatch(const TDvdBatch&) = delete;
    TDvdBatch& operator=(const TDvdBatch&) = delete;

    // The disc the next Convert makes, as the window, the command line or the stored
    // settings filled it.
    void SetJob(const TDiscJob& AJob) { FJob = AJob; }
    const TDiscJob& Job() const { return FJob; }

    // The converter's libraries from the program folder's Dll/ or the system.
    bool LoadLibraries();
    const std::string& LastError() const { return FLastError; }
    TFFmpegConverter& Converter();

    // Fills the option records of AItem as the batch converts it on a disc of ADiscAspect.
    void FillOptions(const rInputStreamInfo& AItem, double ADiscAspect,
                     TOutputOptions& AOutput) const;

    // Runs the whole batch on the calling (main) thread, serving its hand-overs; Stop,
    // Pause and Resume are called from handlers run meanwhile.
    TBatchResult Convert(const std::vector<rInputStreamInfo>& AItems);
    void Stop();
    void Pause();
    void Resume();
    bool Paused() const { return FContext.Paused; }
    TBatchUiState UiState() const { return FContext.UiState; }
    // The Pause button's caption: "Pause" while running, "Resume" while paused.
    const char* PauseCaption() const { return FContext.Paused ? "Resume" : "Pause"; }

private:
    void SetUiState(TBatchUiState AState);
    // Up front (DvdBatchChecks.cpp): the list, the output folder, the disc's plan and the
    // free space; the working folder made.
    bool CheckBeforeStart(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult);
    bool PlanDisc(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult);
    // The run's state for AItems, each title planned, and what the plans leave off noted.
    void Begin(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult);
    void End(TBatchResult& AResult, TBatchEta::TClock::time_point AStarted);
    // Every file converted as the job says; the streams made, by title.
    std::vector<std::string> ConvertFiles(TBatchResult& AResult);
    void
    ConvertOneAfterAnother(const std::function<void(size_t, bool, const std::string&)>& AEnded);
    // The streams authored and the disc delivered where the user wants it.
    bool MakeDisc(const std::vector<std::string>& AStreams, TBatchResult& AResult);
    bool Deliver(const std::string& ADisc, TBatchResult& AResult);

    std::string FLastError;
    TDiscJob FJob; // before the context, which reads it
    TBatchContext FContext;
    std::unique_ptr<TEngineRuns> FRuns;
    std::unique_ptr<TConvertStep> FConvert;
    std::unique_ptr<TFitStep> FFit;
    std::unique_ptr<TMenuStep> FMenu;
    std::unique_ptr<TAuthorStep> FAuthor;
    std::unique_ptr<TDiscBurnStep> FBurn;
};

} // namespace qm
