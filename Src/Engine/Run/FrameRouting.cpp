// Routing: a decoded frame, subtitle or packet of an input stream to every output stage
// that takes it, and the end of an input to each of them.

#include "Engine/Input/InputSide.h"
#include "Engine/Run/RunContext.h"
#include "Engine/Run/TranscodeState.h"
#include "Engine/Stages/OutputStage.h"

namespace qm {

void TRunContext::DistributeFrame(TInputStreamState& AInput, int AInputIndex, AVFrame& AFrame) {
    for (auto& ost : State->OutputStreams)
        if (ost->SourceIndex == AInputIndex && ost->EncodingNeeded)
            ost->TakeFrame(AInput, AFrame);
}

void TRunContext::CopyToStages(TInputStreamState& AInput, int AInputIndex,
                               const AVPacket& APacket) {
    if (!Input->PassesStartTime(AInput))
        return;
    for (auto& ost : State->OutputStreams)
        if (ost->SourceIndex == AInputIndex && !ost->EncodingNeeded)
            ost->TakePacket(AInput, APacket);
}

void TRunContext::DistributeSubtitle(TInputStreamState& AInput, int AInputIndex,
                                     AVSubtitle& ASubtitle, int64_t APacketPts) {
    for (auto& ost : State->OutputStreams)
        if (ost->SourceIndex == AInputIndex && ost->EncodingNeeded)
            ost->TakeSubtitle(AInput, ASubtitle, APacketPts);
}

void TRunContext::DrainEncoders(int AInputIndex) {
    TInputStreamState& input = *Input->Streams[static_cast<size_t>(AInputIndex)];
    for (auto& ost : State->OutputStreams)
        if (ost->SourceIndex == AInputIndex && ost->EncodingNeeded && ost->EncoderOpen)
            ost->Drain(input);
}

} // namespace qm
