// What the steps of a running batch share: the job, the files and their plans, the working
// folder, whether the user stopped or paused it, and where its progress goes. The batch
// owns it; each step holds a reference and keeps its own state to itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Batch/BatchProgress.h"
#include "Core/Batch/BatchResult.h"
#include "Core/Common/BatchEta.h"
#include "Core/Input/InputList.h"
#include "Core/Plan/DiscJob.h"
#include "Core/Plan/TitlePlan.h"

namespace qm {

enum TBatchUiState { bsConverting = 0, bsIdle = 1, bsAuthoring = 2 };

struct TBatchEvents {
    // All on the main thread.
    std::function<void(TBatchUiState)> OnUiState;
    std::function<void(const TBatchProgress&)> OnProgress;
    std::function<void(int AIndex, const rInputStreamInfo& AItem)> OnFileStart;
    std::function<void(int AIndex, const TBatchFile& AFile)> OnFileEnd;
    // A disc in the writer that is not blank can be erased (AWhat says what is lost): true to
    // erase it. Unset, Disc.BurnWith.AllowBlanking decides.
    std::function<bool(const std::string& AWhat)> OnConfirmBlanking;
    // What dvdauthor prints, line by line.
    std::function<void(const std::string& ALine)> OnAuthoringLine;
};

struct TBatchContext {
    TBatchContext(const TDiscJob& AJob, const TBatchEvents& AEvents, std::string AProgramFolder)
        : Job(AJob), Events(AEvents), ProgramFolder(std::move(AProgramFolder)) {}

    const TDiscJob& Job;
    const TBatchEvents& Events;
    const std::string ProgramFolder; // where Dll/ and Data/ lie
    std::string WorkFolder;          // the batch's own inside the output folder
    const std::vector<rInputStreamInfo>* Items = nullptr; // during a run
    std::vector<TTitlePlan> Titles;                       // by file, during a run
    std::optional<TDvdPreset> FittedPicture;              // a fitted disc's picture size
    double DiscAspect = 4.0 / 3.0;
    TBatchUiState UiState = bsIdle;
    bool Stopped = false;
    bool Paused = false;
    // Stops the child program or helper run at work after the conversions.
    std::function<void()> Cancel;
    TBatchEta Eta;

    // The preset chosen.
    const TDvdPreset& Preset() const;
    // The titles' picture: the preset's, or a fitted disc's.
    const TDvdPreset& Picture() const { return FittedPicture ? *FittedPicture : Preset(); }
    // The share of the bar the conversions take: 0 to this; the menu takes the rest to 80.
    double ConversionSpan() const { return Job.TitleMenu ? 75 : 80; }
    int FileCount() const { return Items ? static_cast<int>(Items->size()) : 0; }
    const rInputStreamInfo& Item(int AIndex) const { return (*Items)[static_cast<size_t>(AIndex)]; }
    const TTitlePlan& Title(int AIndex) const { return Titles[static_cast<size_t>(AIndex)]; }
    // AItem as a title of this disc.
    TTitlePlan Plan(const rInputStreamInfo& AItem) const {
        return PlanTitle(AItem, Picture(), DiscAspect, Job);
    }
    // The converted stream of file AIndex.
    std::string StreamName(int AIndex) const {
        return WorkFolder + "Movies" + std::to_string(AIndex) + ".mpg";
    }
    // Shows the batch at APercent; with AWithEta the time left after the conversions.
    void Show(TBatchProgress AProgress, bool AWithEta);
};

} // namespace qm
