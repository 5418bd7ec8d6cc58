// Routing: a decoded frame, subtitle or packet of an input stream to every output stage
// that takes it, and the end of an input to each of them.

#include "Engine/EngineUtils.h"
#include "Engine/FFmpeg.h"
#include "Engine/MediaFiles.h"
#include "Engine/OptionContexts.h"
#include "Engine/TranscodeState.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"

namespace qm {

void TCustomFFmpeg::DistributeFrame(TInputStreamState& AInput, int AInputIndex, AVFrame& AFrame) {
    for (auto& ost : FState->OutputStreams)
        if (ost->SourceIndex == AInputIndex && ost->EncodingNeeded)
            ost->TakeFrame(AInput, AFrame);
}

void TCustomFFmpeg::CopyToStages(TInputStreamState& AInput, int AInputIndex,
                                 const AVPacket& APacket) {
    if (!FInput->PassesStartTime(AInput))
        return;
    for (auto& ost : FState->OutputStreams)
        if (ost->SourceIndex == AInputIndex && !ost->EncodingNeeded)
            ost->TakePacket(AInput, APacket);
}

void TCustomFFmpeg::DistributeSubtitle(TInputStreamState& AInput, int AInputIndex,
                                       AVSubtitle& ASubtitle, int64_t APacketPts) {
    for (auto& ost : FState->OutputStreams)
        if (ost->SourceIndex == AInputIndex && ost->EncodingNeeded)
            ost->TakeSubtitle(AInput, ASubtitle, APacketPts);
}

void TCustomFFmpeg::DrainEncoders(int AInputIndex) {
    TInputStreamState& input = *FInput->Streams[static_cast<size_t>(AInputIndex)];
    for (auto& ost : FState->OutputStreams)
        if (ost->SourceIndex == AInputIndex && ost->EncodingNeeded && ost->EncoderOpen)
            ost->Drain(input);
}

} // namespace qm
