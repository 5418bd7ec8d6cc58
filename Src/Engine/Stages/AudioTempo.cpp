#include "Engine/Stages/AudioTempo.h"

#include <string>

#include "Engine/FFmpegException.h"
#include "Engine/Stages/AudioFilterChain.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

void Check(int ARet, const char* AWhat) {
    if (ARet < 0)
        throw FFmpegException(WithLibraryReason(AWhat, ARet));
}

// The filters want to know where each channel goes: a layout that only counts its channels
// (the engine's own silence) is taken as the usual one of that count.
void NameChannels(AVFrame& AFrame) {
    if (AFrame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        return;
    const int channels = AFrame.ch_layout.nb_channels;
    ff::av_channel_layout_uninit(&AFrame.ch_layout);
    ff::av_channel_layout_default(&AFrame.ch_layout, channels);
}

} // namespace

void TAudioTempo::Configure(const AVFrame& AFrame) {
    // A change of rate, format or layout midway starts a graph of its own; what the old one
    // held is given out first by the caller's flush.
    FChain = BuildAudioChain(AFrame, "atempo", Format("tempo=%.10f", FTempo),
                             "Cannot change the sound's speed");
    FRate = AFrame.sample_rate;
    FFormat = AFrame.format;
    FChannels = AFrame.ch_layout.nb_channels;
    FEnded = false;
}

void TAudioTempo::Push(AVFrame* AFrame, int64_t ATime,
                       const std::function<void(AVFrame&, int64_t)>& ATake) {
    if (!AFrame) {
        if (FChain.Graph && !FEnded) {
            Check(ff::av_buffersrc_add_frame_flags(FChain.Source, nullptr, 0),
                  "Cannot change the sound's speed");
            FEnded = true;
            Pull(ATake);
        }
        return;
    }
    if (!FIn)
        FIn.reset(ff::av_frame_alloc());
    if (!FOut)
        FOut.reset(ff::av_frame_alloc());
    if (!FIn || !FOut)
        throw FFmpegException("Cannot change the sound's speed: out of memory");
    Check(ff::av_frame_ref(FIn.get(), AFrame), "Cannot change the sound's speed");
    NameChannels(*FIn);
    if (!FChain.Graph || FEnded || FIn->sample_rate != FRate || FIn->format != FFormat ||
        FIn->ch_layout.nb_channels != FChannels) {
        Push(nullptr, 0, ATake);
        Configure(*FIn);
    }
    FIn->pts = ATime;
    const int ret = ff::av_buffersrc_add_frame_flags(FChain.Source, FIn.get(), 0);
    ff::av_frame_unref(FIn.get());
    Check(ret, "Cannot change the sound's speed");
    Pull(ATake);
}

void TAudioTempo::Pull(const std::function<void(AVFrame&, int64_t)>& ATake) {
    for (;;) {
        const int ret = ff::av_buffersink_get_frame(FChain.Sink, FOut.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        Check(ret, "Cannot change the sound's speed");
        const int64_t time =
            FOut->pts == AV_NOPTS_VALUE
                ? 0
                : ff::av_rescale_q(FOut->pts, ff::av_buffersink_get_time_base(FChain.Sink),
                                   MicrosecondBase);
        ATake(*FOut, time);
        ff::av_frame_unref(FOut.get());
    }
}

} // namespace qm
