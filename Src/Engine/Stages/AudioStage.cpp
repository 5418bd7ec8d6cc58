// The audio stage: resample, keep the sound in sync with its clock, wait in the FIFO for
// whole encoder frames, encode.
#include "Engine/Stages/AudioStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Stages/StageContext.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

// Every sample of ASamples times AScale / 256, within the format's range.
template <typename TSample>
void ScaleIntegers(TSample* ASamples, int ACount, int AScale, int64_t AZero = 0) {
    // The sample type's limits, widened to 64 bits so that the clamp below compares values of one
    // type.
    constexpr int64_t low = std::numeric_limits<TSample>::min();
    constexpr int64_t high = std::numeric_limits<TSample>::max();
    for (int i = 0; i < ACount; ++i) {
        // Rounded as the 16-bit samples always were: (sample * scale + 128) >> 8.
        const __int128 scaled = (static_cast<__int128>(ASamples[i] - AZero) * AScale + 128) >> 8;
        // Example: a u8 sample of 200 with zero 128 at scale 512 gives (72*512+128)>>8 = 144.
        // Adding 128 back gives 272, which is clamped to 255.
        ASamples[i] = static_cast<TSample>(std::clamp<__int128>(scaled + AZero, low, high));
    }
}

// Float samples are scaled without rounding and clamped to the nominal range of -1 to 1.
template <typename TSample> void ScaleFloats(TSample* ASamples, int ACount, int AScale) {
    for (int i = 0; i < ACount; ++i)
        ASamples[i] = std::clamp<TSample>(ASamples[i] * AScale / TSample(256), -1, 1);
}

// Every sample of AFrame times AVolume / 256 ("vol").
void ScaleVolume(AVFrame& AFrame, int AVolume) {
    const int vol = AVolume;
    const auto format = static_cast<AVSampleFormat>(AFrame.format);
    const int channels = AFrame.ch_layout.nb_channels;
    const bool planar = ff::av_sample_fmt_is_planar(format);
    // A planar format has one plane per channel, each nb_samples long. A packed format interleaves
    // every channel in plane 0, so a packed stereo frame of 1024 samples is one run of 2048
    // values.
    const int planes = planar ? channels : 1;
    const int count = AFrame.nb_samples * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
        uint8_t* data = AFrame.extended_data[p];
        // The planar variant is mapped to its packed one, so each case serves both layouts.
        switch (ff::av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            ScaleIntegers(data, count, vol, 128);
            break;
        case AV_SAMPLE_FMT_S16:
            ScaleIntegers(reinterpret_cast<int16_t*>(data), count, vol);
            break;
        case AV_SAMPLE_FMT_S32:
            ScaleIntegers(reinterpret_cast<int32_t*>(data), count, vol);
            break;
        case AV_SAMPLE_FMT_S64:
            ScaleIntegers(reinterpret_cast<int64_t*>(data), count, vol);
            break;
        case AV_SAMPLE_FMT_FLT:
            ScaleFloats(reinterpret_cast<float*>(data), count, vol);
            break;
        case AV_SAMPLE_FMT_DBL:
            ScaleFloats(reinterpret_cast<double*>(data), count, vol);
            break;
        // Any other sample format leaves the frame unscaled.
        default:
            return;
        }
    }
}

} // namespace

TSwrPtr NewStageResampler(const AVCodecContext& AEncoder, const AVFrame& AFrame, double AGainDb) {
    SwrContext* swr = nullptr;
    // The library only reads the layouts.
    int ret = ff::swr_alloc_set_opts2(
        &swr, const_cast<AVChannelLayout*>(&AEncoder.ch_layout), AEncoder.sample_fmt,
        AEncoder.sample_rate, const_cast<AVChannelLayout*>(&AFrame.ch_layout),
        static_cast<AVSampleFormat>(AFrame.format), AFrame.sample_rate, 0, nullptr);
    // The context is owned before any error check, so a failed option or init still releases it
    // when the exception leaves.
    TSwrPtr owned(swr);
    // The gain rides on the channel mix, before the samples are rounded to the encoder's
    // format; a mix into whole numbers is still scaled to full scale first, as without it.
    if (ret >= 0 && AGainDb != 0)
        ret = ff::av_opt_set_double(swr, "rematrix_volume", std::pow(10.0, AGainDb / 20), 0);
    if (ret >= 0)
        ret = ff::swr_init(swr);
    if (ret < 0)
        throw FFmpegException(
            WithLibraryReason(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                     AFrame.ch_layout.nb_channels, AFrame.sample_rate,
                                     AEncoder.ch_layout.nb_channels, AEncoder.sample_rate),
                              ret));
    return owned;
}

// The cached rate, format and layout describe the input that the current resampler was built for,
// and every frame is compared against them.
void TAudioStage::EnsureResampler(AVFrame& AFrame) {
    // One resampler converts format, rate and layout; a change of input rebuilds it.
    if (FResampler && FResamplerInRate == AFrame.sample_rate &&
        FResamplerInFormat == AFrame.format &&
        ff::av_channel_layout_compare(&FResamplerInLayout, &AFrame.ch_layout) == 0)
        return;
    FResampler = NewStageResampler(*Encoder, AFrame, FRun.AudioGainDb);
    FResamplerInRate = AFrame.sample_rate;
    FResamplerInFormat = AFrame.format;
    // The old cached layout is released before the new one is copied in, and the destructor
    // releases the last one.
    ff::av_channel_layout_uninit(&FResamplerInLayout);
    ff::av_channel_layout_copy(&FResamplerInLayout, &AFrame.ch_layout);
}

TAudioSync TAudioStage::DecideSync(TInputStreamState& AInput, const AVFrame& AFrame) {
    const TOptionSet& o = FRun.Options;
    const int outRate = Encoder->sample_rate;
    const int outChannels = Encoder->ch_layout.nb_channels;
    const int fifoSamples = ff::av_audio_fifo_size(FFifo.get());
    // This is the sync input's current position on the output time line, in seconds.
    const double syncTime = FRun.OutputSeconds(SyncInput->Pts);
    TAudioSync sync;
    int64_t& silence = sync.Silence;
    int64_t& drop = sync.Drop;
    if (o.AudioSyncMethod != 0) {
        // Delta is where this frame should start, in output samples, minus where the stream has
        // got to: samples already sent to the encoder (SyncOpts) plus those still in the FIFO.
        // Example: 2.0 s at 48000 Hz is 96000; with SyncOpts at 94000 and 1000 in the FIFO, delta
        // is 1000, a gap to fill with silence.
        const double delta = syncTime * outRate - static_cast<double>(SyncOpts) - fifoSamples;
        // Gaps or overlaps of 50 samples or fewer are left alone.
        if (std::fabs(delta) > 50) {
            // A hard correction by silence or drop happens only at the stream's start or when the
            // drift passes AudioDriftThreshold seconds. Smaller drift goes to gradual compensation
            // below.
            if (AInput.IsStart || std::fabs(delta) > outRate * o.AudioDriftThreshold) {
                if (delta < 0) {
                    drop = static_cast<int64_t>(-delta);
                    if (o.Verbosity > 2)
                        LogF(FRun.LogSender, llVerbose, "discarding %lld audio samples",
                             static_cast<long long>(drop));
                } else {
                    silence = static_cast<int64_t>(delta);
                    // At most 131072 bytes of 16-bit samples of silence and block together.
                    const int64_t cap =
                        131072 / (2 * std::max(outChannels, 1)) -
                        ff::swr_get_out_samples(FResampler.get(), AFrame.nb_samples);
                    // When the gap is capped, IsStart stays set so later frames keep filling it.
                    // Only a gap filled in full clears IsStart.
                    if (silence > cap)
                        silence = std::max<int64_t>(cap, 0);
                    else
                        AInput.IsStart = 0;
                    if (o.Verbosity > 2)
                        LogF(FRun.LogSender, llVerbose, "adding %lld audio samples of silence",
                             static_cast<long long>(silence));
                }
            } else if (o.AudioSyncMethod > 1) {
                // Delta is truncated and clamped to at most AudioSyncMethod samples either way;
                // with a method of 10 and a delta of 73.6 the result is 10. The resampler spreads
                // that many samples of correction over outRate samples.
                const int comp = static_cast<int>(
                    std::clamp<double>(std::trunc(delta), -o.AudioSyncMethod, o.AudioSyncMethod));
                if (o.Verbosity > 2)
                    LogF(FRun.LogSender, llVerbose,
                         "compensating audio timestamp drift:%f compensation:%d in:%d", delta, comp,
                         outRate);
                // A failure here is only a warning, and the frame goes on uncompensated.
                if (const int ret = ff::swr_set_compensation(FResampler.get(), comp, outRate);
                    ret < 0)
                    Log(FRun.LogSender, llWarning,
                        WithLibraryReason("Audio drift cannot be compensated", ret));
            }
        }
    } else {
        // With sync off, SyncOpts follows the sync input's clock on every frame, less what the
        // FIFO still holds. Example: 1.5 s at 44100 Hz is 66150, and with 150 buffered SyncOpts
        // becomes 66000.
        SyncOpts = std::llrint(syncTime * outRate) - fifoSamples;
    }

    return sync;
}

AVFrame* TAudioStage::ConvertSamples(const AVFrame& AFrame) {
    AVCodecContext* enc = Encoder;
    const int outRate = enc->sample_rate;
    if (!FAudioFrame && !(FAudioFrame = TFramePtr(ff::av_frame_alloc())))
        throw FFmpegException(WithLibraryReason("Audio resampling failed", AVERROR(ENOMEM)));
    AVFrame* converted = FAudioFrame.get();
    // Room is the resampler's upper bound for this input plus what it holds back. A value of zero
    // or less means nothing is converted.
    const int room = ff::swr_get_out_samples(FResampler.get(), AFrame.nb_samples);
    if (room <= 0)
        return nullptr;
    // The buffer only goes into the FIFO, so it is kept and grown, never shared.
    if (!converted->buf[0] || FAudioFrameRoom < room) {
        ff::av_frame_unref(converted);
        converted->format = enc->sample_fmt;
        converted->sample_rate = outRate;
        ff::av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout);
        converted->nb_samples = room;
        if (const int ret = ff::av_frame_get_buffer(converted, 0); ret < 0)
            throw FFmpegException(WithLibraryReason("av_malloc failed", ret));
        FAudioFrameRoom = room;
    }
    // nb_samples tells swr_convert how much room it has, and it is cut to the samples actually
    // made below.
    converted->nb_samples = room;
    const int made =
        ff::swr_convert(FResampler.get(), converted->extended_data, converted->nb_samples,
                        const_cast<const uint8_t**>(AFrame.extended_data), AFrame.nb_samples);
    if (made < 0) {
        const std::string text = WithLibraryReason("swr_convert() failed", made);
        // With ExitOnError a conversion error throws. Otherwise it is logged and this frame's
        // samples are lost.
        if (FRun.Options.ExitOnError)
            throw FFmpegException(text);
        Log(FRun.LogSender, llError, text);
        return nullptr;
    }
    converted->nb_samples = made;
    return converted;
}

void TAudioStage::WriteSilence(int64_t ASamples) {
    AVCodecContext* enc = Encoder;
    const int outChannels = enc->ch_layout.nb_channels;
    AVAudioFifo* fifo = FFifo.get();
    TFramePtr zeros(ff::av_frame_alloc());
    if (!zeros)
        throw FFmpegException("av_malloc failed");
    zeros->format = enc->sample_fmt;
    // The count is narrowed to int. DecideSync caps silence by 131072 bytes, and PadToStill writes
    // at most one second per call.
    zeros->nb_samples = static_cast<int>(ASamples);
    ff::av_channel_layout_copy(&zeros->ch_layout, &enc->ch_layout);
    if (const int ret = ff::av_frame_get_buffer(zeros.get(), 0); ret < 0)
        throw FFmpegException(WithLibraryReason("av_malloc failed", ret));
    // The whole frame is filled with the format's own silence value, in every plane.
    ff::av_samples_set_silence(zeros->extended_data, 0, zeros->nb_samples, outChannels,
                               enc->sample_fmt);
    // A write shorter than the frame counts as a failure.
    if (ff::av_audio_fifo_write(fifo, reinterpret_cast<void**>(zeros->extended_data),
                                zeros->nb_samples) < zeros->nb_samples)
        throw FFmpegException("av_fifo_realloc2() failed");
}

void TAudioStage::PadToStill() {
    if (FRun.StillEnd <= 0 || !FFifo)
        return;
    const int rate = Encoder->sample_rate;
    // Example: a StillEnd of 5.0 s at 48000 Hz wants 240000 samples. With 200000 sent and 1000
    // buffered, 39000 samples of silence follow, written in chunks of at most one second.
    const int64_t want = std::llrint(FRun.StillEnd * rate);
    for (int64_t left = want - SyncOpts - ff::av_audio_fifo_size(FFifo.get()); left > 0;
         left -= rate)
        WriteSilence(std::min<int64_t>(left, rate));
}

void TAudioStage::WriteSamples(TInputStreamState& AInput, const AVFrame& ASamples, int64_t ADrop) {
    AVCodecContext* enc = Encoder;
    const int outChannels = enc->ch_layout.nb_channels;
    AVAudioFifo* fifo = FFifo.get();
    const int made = ASamples.nb_samples;
    const int64_t drop = ADrop;
    const AVFrame* converted = &ASamples;
    // When the drop covers the whole frame, nothing is written and IsStart stays as it was.
    if (drop >= made)
        return;
    if (drop > 0) {
        const int bytesPerSample = ff::av_get_bytes_per_sample(enc->sample_fmt);
        const bool planar = ff::av_sample_fmt_is_planar(enc->sample_fmt);
        const int planes = planar ? outChannels : 1;
        // Step is the bytes that one sample takes in each plane. For packed s16 stereo it is 4, so
        // a drop of 100 moves plane 0 on by 400 bytes; planar formats move every channel's plane
        // by bytesPerSample times the drop.
        const int step = bytesPerSample * (planar ? 1 : outChannels);
        uint8_t* moved[AV_NUM_DATA_POINTERS] = {};
        for (int p = 0; p < planes && p < AV_NUM_DATA_POINTERS; ++p)
            moved[p] = converted->extended_data[p] + drop * step;
        if (ff::av_audio_fifo_write(fifo, reinterpret_cast<void**>(moved),
                                    made - static_cast<int>(drop)) < made - static_cast<int>(drop))
            throw FFmpegException("av_fifo_realloc2() failed");
        // A partial drop means the stream has reached its clock, so the start state ends.
        AInput.IsStart = 0;
    } else if (ff::av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted->extended_data),
                                       made) < made) {
        throw FFmpegException("av_fifo_realloc2() failed");
    }
}

void TAudioStage::TakeFrame(TInputStreamState& AInput, AVFrame& AFrame) {
    // A speed of exactly 1.0 bypasses the tempo filter altogether.
    if (FRun.Options.SpeedFactor == 1.0)
        SamplesOut(AInput, AFrame);
    else
        SpedUpSamplesOut(AInput, &AFrame);
}

void TAudioStage::SpedUpSamplesOut(TInputStreamState& AInput, AVFrame* AFrame) {
    const TOptionSet& o = FRun.Options;
    // The faster sound's time line is the source's divided by the speed; the stage keeps
    // what comes out in sync as if the source had played it at that point of its own.
    const double speed = o.SpeedFactor;
    const int64_t start = o.InputStartTime;
    TInputStreamState& sync = *SyncInput;
    if (!FTempo)
        FTempo = std::make_unique<TAudioTempo>(speed);
    const int64_t kept = sync.Pts;
    // The sync input's position from InputStartTime is divided by the speed. Example: 10,000,000
    // µs past the start at speed 1.25 gives 8,000,000 on the faster time line.
    const int64_t at = std::llrint(static_cast<double>(sync.Pts - start) / speed);
    FTempo->Push(AFrame, at, [&](AVFrame& ASamples, int64_t ATime) {
        // During each output the sync clock is mapped back from the faster time line, so
        // DecideSync reads the source position that the output stands for. An ATime of 8,000,000
        // at speed 1.25 gives start + 10,000,000.
        sync.Pts = start + std::llrint(static_cast<double>(ATime) * speed);
        SamplesOut(AInput, ASamples);
    });
    // The caller's clock is restored once every output has been handled.
    sync.Pts = kept;
}

void TAudioStage::SamplesOut(TInputStreamState& AInput, AVFrame& AFrame) {
    const int volume = FRun.Options.VolumeScale;
    // The resampler must exist before DecideSync, which queries and compensates it. DecideSync
    // also reads the FIFO before this frame's samples enter it, and silence goes in ahead of the
    // samples so that the gap comes first.
    EnsureResampler(AFrame);
    const TAudioSync sync = DecideSync(AInput, AFrame);
    AVFrame* converted = ConvertSamples(AFrame);
    if (!converted)
        return;
    // Volume applies only to converted samples, never to inserted silence.
    if (volume != 256)
        ScaleVolume(*converted, volume);
    if (sync.Silence > 0)
        WriteSilence(sync.Silence);
    WriteSamples(AInput, *converted, sync.Drop);
    EncodeFifo(false);
}

namespace {

// Raw PCM goes in whole frames of 1/600 s, the DVD's own for linear PCM, never a shorter one
// but the last: a program stream stamps a time only on the packs where a frame begins, and
// players (and dvdauthor) want every pack of linear PCM to carry the time of a frame that
// begins at a whole frame of the stream. 0 for other encoders.
int PcmFrameSamples(const AVCodecContext& AEncoder) {
    // Example: 48000 Hz gives 80 samples per frame. Rates under 600 give 0, as do encoders whose
    // codec name lacks the "pcm_" prefix.
    const AVCodecDescriptor* d = ff::avcodec_descriptor_get(AEncoder.codec_id);
    const bool pcm = d && d->name && std::strncmp(d->name, "pcm_", 4) == 0;
    return pcm && AEncoder.sample_rate >= 600 ? AEncoder.sample_rate / 600 : 0;
}

} // namespace

void TAudioStage::EncodeFifo(bool AFinal) {
    AVCodecContext* enc = Encoder;
    AVAudioFifo* fifo = FFifo.get();
    // The PCM frame applies only to encoders with no fixed frame_size of their own.
    const int pcmFrame = enc->frame_size > 1 ? 0 : PcmFrameSamples(*enc);
    // Variable means any amount in the FIFO may be sent at once. PCM with a DVD frame never counts
    // as variable, so it keeps whole 1/600 s frames.
    const bool variable =
        pcmFrame == 0 &&
        (enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    // Example: a fixed encoder of 1152 uses 1152, PCM at 48000 Hz uses 80, and other variable
    // encoders take chunks of up to 1024.
    const int frameSize = enc->frame_size > 1 ? enc->frame_size : pcmFrame > 0 ? pcmFrame : 1024;
    for (;;) {
        const int available = ff::av_audio_fifo_size(fifo);
        // Whole encoder frames; the rest waits unless the encoder takes any size or the
        // input has ended.
        if (available <= 0 || (available < frameSize && !variable && !AFinal))
            return;
        // At most one frame's worth is taken on each pass.
        const int take = std::min(available, frameSize);
        if (!FFifoFrame)
            FFifoFrame.reset(ff::av_frame_alloc());
        AVFrame* frame = FFifoFrame.get();
        if (!frame)
            throw FFmpegException("frame_bytes invalid.");
        // Fixed-size encoders get their last frame padded with silence.
        const bool pad = take < frameSize && !variable && pcmFrame == 0 &&
                         !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        const int samples = pad ? frameSize : take;
        // The buffer is reused while the encoder holds no reference to it.
        if (!frame->buf[0] || frame->nb_samples != samples || !ff::av_frame_is_writable(frame)) {
            ff::av_frame_unref(frame);
            frame->format = enc->sample_fmt;
            frame->sample_rate = enc->sample_rate;
            ff::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
            frame->nb_samples = samples;
            if (ff::av_frame_get_buffer(frame, 0) < 0)
                throw FFmpegException("frame_bytes invalid.");
        }
        // The whole frame is silenced before the FIFO read overwrites its first take samples.
        if (pad)
            ff::av_samples_set_silence(frame->extended_data, 0, frameSize,
                                       enc->ch_layout.nb_channels, enc->sample_fmt);
        if (ff::av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) <
            take)
            throw FFmpegException("Audio encoding failed");
        // The pts counts samples: it is SyncOpts, the total sent so far. Padding is included in
        // the count that follows.
        frame->pts = SyncOpts;
        EncodeAndWrite(frame);
        SyncOpts += frame->nb_samples;
        ++FrameNumber;
    }
}

TAudioStage::~TAudioStage() {
    // This releases the layout cached by EnsureResampler.
    ff::av_channel_layout_uninit(&FResamplerInLayout);
}

void TAudioStage::Prepare(TInputStreamState& AInput) {
    // Both this stage's encoder and the input's decoder are marked as needed.
    EncodingNeeded = 1;
    AInput.DecodingNeeded = 1;
}

void TAudioStage::EncoderReady() {
    // Audio waits in a FIFO for whole encoder frames.
    const int frameSize = Encoder->frame_size > 1 ? Encoder->frame_size : 1024;
    FFifo.reset(
        ff::av_audio_fifo_alloc(Encoder->sample_fmt, Encoder->ch_layout.nb_channels, frameSize));
    if (!FFifo)
        throw FFmpegException("av_fifo_alloc fail");
}

void TAudioStage::Drain(TInputStreamState& AInput) {
    // The order matters here. The tempo filter gives out what it holds through SamplesOut, silence
    // pads to the still's end, the FIFO empties with padding, and a null frame flushes the
    // encoder.
    if (FTempo)
        SpedUpSamplesOut(AInput, nullptr);
    PadToStill();
    EncodeFifo(true);
    EncodeAndWrite(nullptr);
}

} // namespace qm
