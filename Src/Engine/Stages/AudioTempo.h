// Sound played faster or slower with its pitch kept: libavfilter's "atempo" between a buffer
// source and sink, for film sped up to another frame rate.
#pragma once

#include <cstdint>
#include <functional>

#include "Engine/Stages/AudioFilterChain.h"
#include "Entries/MediaPtr.h"

struct AVFilterContext;
struct AVFrame;

namespace qm {

class TAudioTempo {
public:
    // ATempo: how much faster (1.25 plays in four fifths of the time).
    explicit TAudioTempo(double ATempo) : FTempo(ATempo) {}

    // What comes out for AFrame (null: the sound has ended, everything held back comes out),
    // given with the time of its first sample. ATime is where AFrame starts on the faster
    // time line, in microseconds; the first frame's time starts the count of what comes out.
    // Throws FFmpegException with the library's reason.
    void Push(AVFrame* AFrame, int64_t ATime, const std::function<void(AVFrame&, int64_t)>& ATake);

private:
    void Configure(const AVFrame& AFrame);
    void Pull(const std::function<void(AVFrame&, int64_t)>& ATake);

    double FTempo;
    TAudioChain FChain;
    TFramePtr FIn, FOut;
    int FRate = 0, FFormat = -1, FChannels = 0;
    bool FEnded = false;
};

} // namespace qm
