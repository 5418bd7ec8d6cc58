// The run context: all that the parts of a running transcode (the input side, the output
// stages, the muxer writer) reach beyond themselves. What the stages see of it is their
// stage context (the options they read, the opened inputs, the input side, the writer, the
// encode thread, the counters, the engine's picture side); the run adds the output stages
// themselves, where the inputs' times stand, the read progress, and the routing of what the
// input side decodes to the stages. The engine owns the context; the setup fills the run's
// parts, the teardown empties them.
//
// Threads: everything here belongs to the thread that runs the transcode, except what the
// stage context says and ReadProgress (read from any thread, also after the run).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/Input/ReadProgress.h"
#include "Engine/Options/OptionSet.h"
#include "Engine/Stages/StageContext.h"

namespace qm {

struct TTranscodeState;

class TRunContext : public TStageContext {
public:
    TRunContext(const void* ALogSender, const TOptionSet& AOptions,
                const std::unique_ptr<TOptionContexts>& ALibraryOptions,
                std::vector<std::unique_ptr<TInputFile>>& AInputFiles,
                std::array<int64_t, MaxFiles>& AInputTsOffsets,
                const std::atomic<bool>& AStopRequested, TPictureSide& APictures);
    ~TRunContext();

    std::array<int64_t, MaxFiles>& InputTsOffsets; // grown where an input loops or its times jump

    // The output stages, made by the setup and gone at its end.
    std::unique_ptr<TTranscodeState> State;
    const std::vector<std::unique_ptr<TOutputStage>>& OutputStages() const override;

    TReadProgress ReadProgress;

    // Routing: what the input side gives to the stages that take it (FrameRouting.cpp).
    void DistributeFrame(TInputStreamState& AInput, int AInputIndex, AVFrame& AFrame);
    // A packet to every stream-copy stage of its input stream.
    void CopyToStages(TInputStreamState& AInput, int AInputIndex, const AVPacket& APacket);
    void DistributeSubtitle(TInputStreamState& AInput, int AInputIndex, AVSubtitle& ASubtitle,
                            int64_t APacketPts);
    // The input AInputIndex has ended: every stage it feeds gives up what it holds.
    void DrainEncoders(int AInputIndex);
};

} // namespace qm
