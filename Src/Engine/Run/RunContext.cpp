/*
 * Builds the run context on the stage context, holds a reference to the engine's per-input
 * timestamp offsets, and tears its parts down in a set order. The output stages it exposes are
 * those held by the transcode state.
 */
#include "Engine/Run/RunContext.h"

#include "Engine/Input/InputSide.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Run/TranscodeState.h"
#include "Engine/Stages/EncodePipeline.h"

namespace qm {

TRunContext::TRunContext(const void* ALogSender, const TOptionSet& AOptions,
                         const std::unique_ptr<TOptionContexts>& ALibraryOptions,
                         std::vector<std::unique_ptr<TInputFile>>& AInputFiles,
                         std::array<int64_t, MaxFiles>& AInputTsOffsets,
                         const std::atomic<bool>& AStopRequested, TPictureSide& APictures)
    : TStageContext(ALogSender, AOptions, ALibraryOptions, AInputFiles, AStopRequested, APictures),
      InputTsOffsets(AInputTsOffsets) {}

// The encode thread goes first, then the writer and the input side, the stages last.
TRunContext::~TRunContext() {
    Pipeline.reset();
    Writer.reset();
    Input.reset();
}

const std::vector<std::unique_ptr<TOutputStage>>& TRunContext::OutputStages() const {
    // Valid only while the transcode state exists, from the setup's start until FreeTranscodeState
    // resets it.
    return State->OutputStreams;
}

} // namespace qm
