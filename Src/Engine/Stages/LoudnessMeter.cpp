/*
 * Measures one track by converting each slice of source samples to the encoder's sample format,
 * rate and layout, feeding the result to an ebur128 filter graph, and reading the running figures
 * off the frames the graph gives back. Take keeps a resampler that matches the input, Convert
 * pushes converted samples into the graph, and Pull drains whatever the graph has ready. The graph
 * is built from the first non-empty converted frame, so a track that never yields a sample keeps
 * FResult at -inf for both figures. Finish flushes and releases the graph; the last figures pulled
 * are the result.
 */
#include "Engine/Stages/LoudnessMeter.h"

#include <cmath>
#include <string>

#include "Engine/FFmpegException.h"
#include "Engine/Stages/AudioStage.h"
#include "Loader/FFmpegLoader.h"
#include "Media/MediaUtils.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

constexpr char Failed[] = "The loudness of the sound cannot be measured";

// Only a negative library return throws; zero and positive counts pass through.
void Check(int ARet) {
    if (ARet < 0)
        throw FFmpegException(WithLibraryReason(Failed, ARet));
}

// A figure the measuring filter put on a frame; false when it did not.
bool Figure(const AVFrame& AFrame, const char* AKey, double& AValue) {
    const AVDictionaryEntry* e =
        ff::av_dict_get(AFrame.metadata, AKey, nullptr, AV_DICT_MATCH_CASE);
    // On false the caller keeps its earlier figure, so a frame without a key does not reset what
    // was measured.
    return e && ParseDecimal(e->value, AValue);
}

} // namespace

void TLoudnessMeter::Take(const AVFrame& AFrame, int AFirst, int ACount) {
    if (ACount <= 0)
        return;
    // A resampler is made for one input shape, so a change of rate, format or channel count
    // partway through the track replaces it.
    if (!FResampler || FInRate != AFrame.sample_rate || FInFormat != AFrame.format ||
        FInChannels != AFrame.ch_layout.nb_channels) {
        FResampler = NewStageResampler(FEncoder, AFrame, 0);
        FInRate = AFrame.sample_rate;
        FInFormat = AFrame.format;
        FInChannels = AFrame.ch_layout.nb_channels;
    }
    Convert(AFrame, AFirst, ACount);
    Pull();
}

void TLoudnessMeter::Convert(const AVFrame& AFrame, int AFirst, int ACount) {
    // Allocated once and reused on every call.
    if (!FConverted && !(FConverted = TFramePtr(ff::av_frame_alloc())))
        Check(AVERROR(ENOMEM));
    AVFrame& out = *FConverted;
    out.format = FEncoder.sample_fmt;
    out.sample_rate = FEncoder.sample_rate;
    Check(ff::av_channel_layout_copy(&out.ch_layout, &FEncoder.ch_layout));
    // An upper bound on what the resampler can give for ACount more samples, including any it
    // still holds; the real count comes from swr_convert below.
    out.nb_samples = ff::swr_get_out_samples(FResampler.get(), ACount);
    if (out.nb_samples <= 0)
        return;
    Check(ff::av_frame_get_buffer(&out, 0));
    const auto format = static_cast<AVSampleFormat>(AFrame.format);
    const bool planar = ff::av_sample_fmt_is_planar(format);
    // The byte distance from one sample to the next within a plane. For example, interleaved
    // 16-bit stereo gives 4, so AFirst 100 starts 400 bytes in; planar 16-bit gives 2 per plane,
    // so 200.
    const int step =
        ff::av_get_bytes_per_sample(format) * (planar ? 1 : AFrame.ch_layout.nb_channels);
    const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
    for (int p = 0; p < (planar ? AFrame.ch_layout.nb_channels : 1) && p < AV_NUM_DATA_POINTERS;
         ++p)
        in[p] = AFrame.extended_data[p] + AFirst * step;
    const int made =
        ff::swr_convert(FResampler.get(), out.extended_data, out.nb_samples, in, ACount);
    Check(made);
    out.nb_samples = made;
    // Zero means the resampler is still holding samples; the buffer is released so the next call's
    // av_frame_get_buffer finds the frame empty.
    if (made == 0) {
        ff::av_frame_unref(&out);
        return;
    }
    if (!FChain.Graph)
        FChain = BuildAudioChain(out, "ebur128", "peak=true:metadata=1", Failed);
    out.pts = FNextPts;
    // Times are counted in AV_TIME_BASE units from the samples made: 1152 samples at 48000 Hz
    // advance FNextPts by 24000.
    FNextPts += ff::av_rescale_q(made, AVRational{1, out.sample_rate}, AVRational{1, AV_TIME_BASE});
    // With flags 0 the source takes the frame's data and leaves out empty, ready for the next
    // call.
    Check(ff::av_buffersrc_add_frame_flags(FChain.Source, &out, 0));
}

void TLoudnessMeter::Pull() {
    if (!FChain.Graph)
        return;
    if (!FOut && !(FOut = TFramePtr(ff::av_frame_alloc())))
        Check(AVERROR(ENOMEM));
    for (;;) {
        const int ret = ff::av_buffersink_get_frame(FChain.Sink, FOut.get());
        // EAGAIN: the graph needs more input; EOF: it has given everything after Finish's flush.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        Check(ret);
        // Each tenth of a second's frame carries the figures so far.
        double value = 0;
        if (Figure(*FOut, "lavfi.r128.I", value))
            FResult.Integrated = value;
        // ebur128 reports the true peak as a linear amplitude; 20·log10 turns it into dBTP, so 0.5
        // becomes about -6.02, and zero becomes -inf.
        if (Figure(*FOut, "lavfi.r128.true_peak", value))
            FResult.TruePeak = value > 0 ? 20 * std::log10(value) : -HUGE_VAL;
        ff::av_frame_unref(FOut.get());
    }
}

TTrackLoudness TLoudnessMeter::Finish() {
    if (FChain.Graph) {
        // A null frame ends the input, so ebur128 puts out its final figures before the graph is
        // dropped; a second Finish just returns FResult.
        Check(ff::av_buffersrc_add_frame_flags(FChain.Source, nullptr, 0));
        Pull();
        FChain = TAudioChain();
    }
    return FResult;
}

} // namespace qm
