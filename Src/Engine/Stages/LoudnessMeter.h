// The loudness of one sound track as the disc will carry it: the samples converted as the
// audio stage converts them (the encoder's rate, layout and format), measured by libavfilter's
// ebur128 (EBU R128 integrated loudness and true peak).
#pragma once

#include "Engine/Stages/AudioFilterChain.h"
#include "Engine/Stages/Loudness.h"
#include "Entries/MediaPtr.h"

struct AVCodecContext;
struct AVFrame;

namespace qm {

class TLoudnessMeter {
public:
    // AEncoder: the track's opened encoder; it outlives the meter.
    explicit TLoudnessMeter(const AVCodecContext& AEncoder) : FEncoder(AEncoder) {}

    // ACount samples of AFrame from sample AFirst on. Throws FFmpegException with the
    // library's reason.
    void Take(const AVFrame& AFrame, int AFirst, int ACount);
    // What was measured; the meter is done.
    TTrackLoudness Finish();

private:
    void Convert(const AVFrame& AFrame, int AFirst, int ACount);
    void Pull();

    const AVCodecContext& FEncoder;
    TSwrPtr FResampler;
    int FInRate = 0, FInFormat = -1, FInChannels = 0;
    TFramePtr FConverted, FOut;
    TAudioChain FChain;
    int64_t FNextPts = 0;
    TTrackLoudness FResult;
};

} // namespace qm
