/*
 * Runs a DVD batch on the main thread. Convert resets the run's state, makes the output paths
 * absolute and runs the up-front checks. Begin then plans every title, and ConvertFiles turns the
 * files into streams in one of three ways: several at once, fitted to the disc, or one after
 * another. MakeDisc authors those streams and Deliver places, images or burns the disc. End clears
 * the shared context and removes the working folder. Stop, Pause and Resume act through the
 * context's flags and the engine runs, and what each one does depends on the current UI state.
 */
#include "Core/Batch/DvdBatch.h"

#include <cstdio>
#include <filesystem>

#include "Converter/FFmpegConverter.h"
#include "Core/Batch/AuthorStep.h"
#include "Core/Batch/ConvertStep.h"
#include "Core/Batch/DeliverSteps.h"
#include "Core/Batch/EngineRuns.h"
#include "Core/Batch/FitStep.h"
#include "Core/Batch/MenuStep.h"
#include "Core/Input/FileNames.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"

namespace qm {

namespace {

// Names are bytes: a folder whose name is not UTF-8 is found as it is.
bool RemoveTree(const std::string& APath) {
    // The error-code overload keeps a failed removal from throwing, so End can call this without a
    // try; the result only says whether an error was reported.
    std::error_code ec;
    std::filesystem::remove_all(APath, ec);
    return !ec;
}

// Without a VideoProblem the file simply has no video stream; with one, the engine's problem text
// is quoted in the message.
std::string NoPicture(const rInputStreamInfo& AItem) {
    return AItem.VideoProblem.empty()
               ? std::string("It has no video stream, and a DVD title needs a picture.")
               : "Its picture cannot be converted: " + AItem.VideoProblem + ".";
}

} // namespace

// A disc can exist and still not be complete: a single file left with Title 0 (failed, or never
// reached) makes this false.
bool TBatchResult::Complete() const {
    if (!Authored)
        return false;
    for (const auto& f : Files)
        if (f.Title == 0)
            return false;
    return true;
}

// The steps are built in their declaration order, each on the shared context and on the step it
// hands work to, so each one's dependency already exists; FContext reads FJob, which is declared
// before it.
TDvdBatch::TDvdBatch(std::string AProgramFolder)
    : FContext(FJob, *this, std::move(AProgramFolder)),
      FRuns(std::make_unique<TEngineRuns>(FContext)),
      FConvert(std::make_unique<TConvertStep>(FContext, *FRuns)),
      FFit(std::make_unique<TFitStep>(FContext, *FConvert)),
      FMenu(std::make_unique<TMenuStep>(FContext, *FRuns)),
      FAuthor(std::make_unique<TAuthorStep>(FContext, *FMenu)),
      FBurn(std::make_unique<TDiscBurnStep>(FContext)) {
    // Progress that the engine runs hand over on the main thread is shown through the convert
    // step.
    FRuns->OnReport = [this](const TBatchProgress& AProgress) { FConvert->Report(AProgress); };
}

TDvdBatch::~TDvdBatch() = default;

TFFmpegConverter& TDvdBatch::Converter() {
    return FRuns->Converter();
}

bool TDvdBatch::LoadLibraries() {
    // Only the converter's libraries decide success; on failure the converter's own error is kept
    // for LastError.
    if (Converter().LoadLibraries(FContext.ProgramFolder + "Dll/")) {
        // Text subtitles need it; without it a disc is still made, without them.
        GlobalLoader.LoadLibraries({lkAss});
        return true;
    }
    FLastError = Converter().LastError();
    return false;
}

void TDvdBatch::FillOptions(const rInputStreamInfo& AItem, double ADiscAspect,
                            TOutputOptions& AOutput) const {
    FConvert->FillOptions(AItem, -1, PlanTitle(AItem, FContext.Picture(), ADiscAspect, FJob),
                          AOutput);
}

void TDvdBatch::SetUiState(TBatchUiState AState) {
    // Any state other than converting also ends a pause, so Paused is never left set while nothing
    // converts; the event fires after the state is stored.
    FContext.UiState = AState;
    if (AState != bsConverting)
        FContext.Paused = false;
    if (OnUiState)
        OnUiState(AState);
}

void TDvdBatch::Begin(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult) {
    // The list is held by pointer until End clears it, so AItems must outlive the run; the disc
    // aspect is chosen from all items before any title is planned, because each plan depends on
    // it.
    FContext.Items = &AItems;
    FConvert->Begin(AItems.size());
    FContext.DiscAspect = ChooseDiscAspect(AItems, FContext.Picture());
    FContext.Titles.clear();
    for (const auto& item : AItems) {
        FContext.Titles.push_back(FContext.Plan(item));
        // What the sound of a file takes from its picture, or leaves off, the user hears.
        const TTitlePlan& title = FContext.Titles.back();
        if (item.HasVideo() && !title.Sound.Note.empty())
            AResult.Notes.push_back(title.Sound.Note);
        if (item.HasVideo() && !title.Subtitles.Note.empty())
            AResult.Notes.push_back(title.Subtitles.Note);
    }
}

void TDvdBatch::ConvertOneAfterAnother(
    const std::function<void(size_t, bool, const std::string&)>& AEnded) {
    const auto& items = *FContext.Items;
    // A Stop ends the loop before the next file starts, and a file that was interrupted by a Stop
    // is not passed to AEnded at all; a file without video is never handed to the converter and
    // ends with the no-picture message.
    for (size_t i = 0; i < items.size() && !FContext.Stopped; ++i) {
        const int index = static_cast<int>(i);
        SetUiState(bsConverting);
        if (OnFileStart)
            OnFileStart(index, items[i]);
        std::string error;
        bool ok = false;
        if (!items[i].HasVideo())
            error = NoPicture(items[i]);
        else
            ok = FConvert->ConvertFile(index, error);
        if (FContext.Stopped)
            break;
        AEnded(i, ok, error);
    }
}

std::vector<std::string> TDvdBatch::ConvertFiles(TBatchResult& AResult) {
    const auto& items = *FContext.Items;
    std::vector<std::string> produced;
    // Titles are numbered in the order the successful files are reported, which is list order: if
    // files 0 and 2 succeed and file 1 fails, they become titles 1 and 2, and file 1 keeps Title 0
    // with its error.
    auto fileEnded = [&](size_t AIndex, bool AOk, const std::string& AError) {
        TBatchFile& file = AResult.Files[AIndex];
        file.Loudness = FConvert->Loudness(AIndex);
        const std::string stream = FContext.StreamName(static_cast<int>(AIndex));
        if (AOk) {
            produced.push_back(stream);
            file.Title = static_cast<int>(produced.size());
            if (!FConvert->TimeNote(AIndex).empty())
                AResult.Notes.push_back(FConvert->TimeNote(AIndex));
        } else {
            // The failed file's partial stream is deleted so it cannot reach authoring; the call's
            // result is ignored, so a stream that was never written causes no error.
            std::remove(stream.c_str());
            file.Error = AError;
        }
        if (OnFileEnd)
            OnFileEnd(static_cast<int>(AIndex), file);
    };
    // Several files at once only when more than one job is allowed and no fit is active; a fitted
    // batch has its own conversion.
    if (FJob.Jobs > 1 && !FFit->Active()) {
        SetUiState(bsConverting);
        FConvert->ConvertTogether(AResult);
        // The streams go onto the disc in list order, whatever order they ended in.
        const auto& tasks = FRuns->Slots();
        // Slots are matched by walking them alongside the list, so a file with no slot of its own
        // keeps its no-picture message or the error the joint run recorded.
        size_t slot = 0;
        for (size_t i = 0; i < items.size() && !FContext.Stopped; ++i) {
            std::string error = !items[i].HasVideo() ? NoPicture(items[i]) : AResult.Files[i].Error;
            bool ok = false;
            if (slot < tasks.size() && tasks[slot]->File == static_cast<int>(i))
                ok = FConvert->Succeeded(*tasks[slot++], error);
            fileEnded(i, ok, error);
        }
    } else if (FFit->Active()) {
        SetUiState(bsConverting);
        std::vector<std::pair<bool, std::string>> outcomes;
        // Every outcome starts as a failure with the no-picture message; ConvertAll overwrites the
        // ones it handles, so a file it skips ends with that message.
        for (const auto& item : items)
            outcomes.emplace_back(false, NoPicture(item));
        FFit->ConvertAll(outcomes);
        // In list order, whatever order they were converted in.
        for (size_t i = 0; i < items.size() && !FContext.Stopped; ++i)
            fileEnded(i, outcomes[i].first, outcomes[i].second);
    } else {
        ConvertOneAfterAnother(fileEnded);
    }
    // With no current file, progress reports arriving late find nothing to update.
    FConvert->CurrentFile = -1;
    return produced;
}

bool TDvdBatch::Deliver(const std::string& ADisc, TBatchResult& AResult) {
    // Burning takes precedence over an image file, and an image over a plain folder.
    if (FJob.Disc.Burn)
        return FBurn->Burn(ADisc, AResult);
    if (!FJob.Disc.ImageFile.empty()) {
        if (!WriteImage(FContext, ADisc, FJob.Disc.ImageFile, FJob.Disc.VolumeLabel, FJob.Overwrite,
                        AResult))
            return false;
        AResult.DiscBytes = FileSize(FJob.Disc.ImageFile);
        return true;
    }
    // The folder is measured before PlaceDisc moves its contents into the output folder.
    AResult.DiscBytes = FolderBytes(ADisc);
    return PlaceDisc(FContext, ADisc, AResult.Error);
}

bool TDvdBatch::MakeDisc(const std::vector<std::string>& AStreams, TBatchResult& AResult) {
    SetUiState(bsAuthoring);
    if (!FAuthor->Run(AStreams, AResult) || !Deliver(FAuthor->Disc(), AResult))
        return false;
    // The final 100% is shown only after delivery succeeds, with the remaining time forced to
    // zero.
    TBatchProgress done = ProgressAt(100, FContext.FileCount());
    done.EtaSeconds = 0;
    FContext.Show(done, false);
    return true;
}

void TDvdBatch::End(TBatchResult& AResult, TBatchEta::TClock::time_point AStarted) {
    // The runs are cleared and the current file reset before pending messages are processed, so
    // those queued reports are dropped rather than shown against a finished run.
    FRuns->Clear();
    FConvert->CurrentFile = -1;
    // Late progress hand-overs find no running file and are dropped.
    TMainThread::ProcessMessages();
    FContext.Items = nullptr;
    FContext.Titles.clear();
    FContext.FittedPicture.reset();
    FConvert->End();
    FFit->End();
    AResult.Stopped = FContext.Stopped;
    AResult.Seconds = std::chrono::duration<double>(TBatchEta::TClock::now() - AStarted).count();
    // Without an authored disc, no file is on any title, so every Title returns to 0 even for
    // files that converted.
    if (!AResult.Authored)
        for (auto& f : AResult.Files)
            f.Title = 0;
    // The working folder, with its streams and authoring files, is removed whether or not the
    // batch succeeded.
    if (!FContext.WorkFolder.empty())
        RemoveTree(FContext.WorkFolder);
    FContext.WorkFolder.clear();
    SetUiState(bsIdle);
}

TBatchResult TDvdBatch::Convert(const std::vector<rInputStreamInfo>& AItems) {
    TBatchResult result;
    // The state is reset first so a Stop, pause or fitted picture left by an earlier run cannot
    // carry over; each file starts with Title 0.
    FContext.Stopped = false;
    FContext.Paused = false;
    FContext.WorkFolder.clear();
    FContext.FittedPicture.reset();
    FFit->End();
    for (const auto& item : AItems)
        result.Files.push_back({item.FileName, 0, {}});
    // The child programs run in folders of their own (spumux in the menu's): every path the
    // batch makes from the output folder or hands on is resolved here, once.
    if (!FJob.OutPath.empty())
        FJob.OutPath = AbsoluteFileName(FJob.OutPath);
    if (!FJob.Disc.ImageFile.empty())
        FJob.Disc.ImageFile = AbsoluteFileName(FJob.Disc.ImageFile);
    if (!CheckBeforeStart(AItems, result))
        return result;
    // The burn's expected seconds are known here because CheckWriter ran during the checks.
    FContext.Eta.Start(TBatchEta::TClock::now(), FJob.Disc.Burn ? FBurn->ExpectedSeconds() : 0);
    const auto started = TBatchEta::TClock::now();
    Begin(AItems, result);
    try {
        const std::vector<std::string> produced = ConvertFiles(result);
        if (!FContext.Stopped && produced.empty())
            result.Error = "No file could be converted, so there is nothing to put on a disc.";
        else if (!FContext.Stopped && (!FFit->Active() || FFit->KeepWithinDisc(result)))
            result.Authored = MakeDisc(produced, result);
    } catch (const std::exception& e) {
        // An exception from any step becomes the result's error, and End still runs afterwards.
        result.Error = e.what();
    }
    End(result, started);
    return result;
}

void TDvdBatch::Stop() {
    if (FContext.Stopped)
        return;
    // While converting, the engine runs are stopped (waiting for them) and the state goes idle at
    // once; while authoring, it only acts through the Cancel hook if one is set; in other states
    // it does nothing.
    if (FContext.UiState == bsConverting) {
        FContext.Stopped = true;
        FRuns->Stop(true);
        SetUiState(bsIdle);
    } else if (FContext.UiState == bsAuthoring && FContext.Cancel) {
        FContext.Stopped = true;
        FContext.Cancel();
    }
}

void TDvdBatch::Pause() {
    // Pause applies only while converting, and the ETA's clock is paused along with the engine.
    if (FContext.UiState != bsConverting || FContext.Paused)
        return;
    FRuns->Pause();
    FContext.Paused = true;
    FContext.Eta.Pause(TBatchEta::TClock::now());
}

void TDvdBatch::Resume() {
    if (!FContext.Paused)
        return;
    FRuns->Resume();
    FContext.Paused = false;
    FContext.Eta.Resume(TBatchEta::TClock::now());
}

} // namespace qm
