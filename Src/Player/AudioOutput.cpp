// Audio output through SDL's callback, and the clocks.
#include <algorithm>
#include <cstring>

#include "Logger/FFmpegLogger.h"
#include "Player/PlayerEngine.h"

namespace qm {

namespace {

// Played when no decoded audio is ready: 1024 bytes are 256 stereo S16 frames, about 5 ms at 48
// kHz.
constexpr int SilenceBytes = 1024;
// Samples per channel in each device buffer.
constexpr int DeviceSamples = 1024;

// A channel layout that is released with its holder.
struct TLayout {
    AVChannelLayout Value{};
    // Uninitialised on every exit, the early returns included.
    ~TLayout() { ff::av_channel_layout_uninit(&Value); }
};

} // namespace

// Returns the byte count of interleaved S16 audio at OutputRate and OutputChannels, with AudioBuf
// pointing at it, or -1. A frame already in that form is copied straight into AudioBuffer1; any
// other frame goes through a resampler cached on the playback.
int TPlayerEngine::ConvertAudioFrame(TPlayback& APlayback, const AVFrame* AFrame) {
    TCustomPlayer& player = *APlayback.Owner;
    const int channels = APlayback.OutputChannels;
    TLayout in;
    // A frame without a usable layout gets the default layout for its own channel count, or for
    // the output's count when it reports none.
    if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || AFrame->ch_layout.nb_channels <= 0)
        ff::av_channel_layout_default(&in.Value, AFrame->ch_layout.nb_channels > 0
                                                     ? AFrame->ch_layout.nb_channels
                                                     : channels);
    else if (ff::av_channel_layout_copy(&in.Value, &AFrame->ch_layout) < 0)
        return -1;

    if (AFrame->format == AV_SAMPLE_FMT_S16 && in.Value.nb_channels == channels &&
        AFrame->sample_rate == APlayback.OutputRate) {
        // Two bytes per sample per channel: 1024 stereo samples give 4096 bytes.
        const size_t size = size_t(AFrame->nb_samples) * 2 * channels;
        if (APlayback.AudioBuffer1.size() < size)
            APlayback.AudioBuffer1.resize(size);
        std::memcpy(APlayback.AudioBuffer1.data(), AFrame->data[0], size);
        APlayback.AudioBuf = APlayback.AudioBuffer1.data();
        return static_cast<int>(size);
    }

    // The resampler is rebuilt only when the input format, rate or layout changes, so a steady
    // stream keeps one converter and the samples it holds.
    if (!APlayback.SampleConverter || APlayback.ConverterFormat != AFrame->format ||
        APlayback.ConverterRate != AFrame->sample_rate ||
        ff::av_channel_layout_compare(&APlayback.ConverterLayout, &in.Value) != 0) {
        APlayback.SampleConverter.reset();
        TLayout out;
        ff::av_channel_layout_default(&out.Value, channels);
        SwrContext* made = nullptr;
        const int set = ff::swr_alloc_set_opts2(
            &made, &out.Value, AV_SAMPLE_FMT_S16, APlayback.OutputRate, &in.Value,
            static_cast<AVSampleFormat>(AFrame->format), AFrame->sample_rate, 0, nullptr);
        TSwrPtr converter(made);
        if (set < 0 || ff::swr_init(converter.get()) < 0) {
            const char* name =
                ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFrame->format));
            player.ReportError(Format("Cannot convert %s sample format to %s sample format",
                                      name ? name : "unknown",
                                      ff::av_get_sample_fmt_name(AV_SAMPLE_FMT_S16)),
                               false);
            return -1;
        }
        APlayback.SampleConverter = std::move(converter);
        APlayback.ConverterFormat = AFrame->format;
        APlayback.ConverterRate = AFrame->sample_rate;
        ff::av_channel_layout_uninit(&APlayback.ConverterLayout);
        ff::av_channel_layout_copy(&APlayback.ConverterLayout, &in.Value);
    }
    SwrContext* converter = APlayback.SampleConverter.get();
    // This is an upper bound for this input plus what the resampler still holds, about 1115
    // samples for 1024 converted from 44.1 kHz to 48 kHz. Sizing by it keeps a conversion from
    // being cut short.
    const int capacity = ff::swr_get_out_samples(converter, AFrame->nb_samples);
    if (capacity < 0)
        return -1;
    const size_t bytes = size_t(capacity) * 2 * channels;
    if (APlayback.AudioBuffer2.size() < bytes)
        APlayback.AudioBuffer2.resize(bytes);
    uint8_t* out[1] = {APlayback.AudioBuffer2.data()};
    const int converted =
        ff::swr_convert(converter, out, capacity,
                        const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (converted < 0) {
        player.ReportError("av_audio_convert() failed", false);
        return -1;
    }
    APlayback.AudioBuf = APlayback.AudioBuffer2.data();
    return converted * 2 * channels;
}

// Asks for native-endian S16 with DeviceSamples samples per channel in each callback. The playback
// is the callback's userdata, so it must outlive the open device.
int TPlayerEngine::OpenAudioDevice(TPlayback& APlayback) {
    SDL_AudioSpec wanted{};
    wanted.freq = APlayback.OutputRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(APlayback.OutputChannels);
    wanted.silence = 0;
    wanted.samples = DeviceSamples;
    wanted.callback = &AudioCallback;
    wanted.userdata = &APlayback;
    // Without an "obtained" record SDL delivers exactly this format, converting if it must.
    if (ff::SDL_OpenAudio(&wanted, nullptr) < 0) {
        APlayback.Owner->ReportError(std::string("SDL_OpenAudio() failed: ") + ff::SDL_GetError(),
                                     false);
        return -1;
    }
    return 0;
}

// Runs on SDL's audio thread. AudioBufIndex and AudioBufSize carry a partly used frame over to the
// next call.
void TPlayerEngine::AudioCallback(void* AData, Uint8* AStream, int ALength) {
    TPlayback& pb = *static_cast<TPlayback*>(AData);
    const TCustomPlayer& player = *pb.Owner;
    pb.AudioCallbackTime = ff::av_gettime();
    // SDL 2 hands over the buffer as the last callback left it.
    std::memset(AStream, 0, static_cast<size_t>(ALength));
    while (ALength > 0) {
        if (pb.AudioBufIndex >= pb.AudioBufSize) {
            const int size = DecodeAudioFrame(pb);
            // The stream is already zeroed, so the rest of this call plays as silence.
            if (pb.AudioQueue.Aborted())
                return;
            // With no frame ready, zeros are played. AudioBufSilent then keeps GetAudioClock from
            // counting them as pending audio.
            if (size < 0) {
                std::memset(pb.AudioBuffer1.data(), 0, SilenceBytes);
                pb.AudioBuf = pb.AudioBuffer1.data();
                pb.AudioBufSilent = true;
                pb.AudioBufSize = SilenceBytes;
            } else {
                if (pb.ShowWave)
                    UpdateSampleRing(pb, pb.AudioBuf, size);
                pb.AudioBufSilent = false;
                pb.AudioBufSize = size;
            }
            pb.AudioBufIndex = 0;
        }
        const int index = pb.AudioBufIndex;
        // Takes the smaller of what is left and what SDL still wants: with 1000 bytes left and
        // 4096 asked, 1000 go now and the next frame supplies the rest.
        const int n = std::min(pb.AudioBufSize - index, ALength);
        // When muted, the data is still used up, so the audio clock keeps moving.
        if (!player.Mute())
            ff::SDL_MixAudioFormat(AStream, pb.AudioBuf + index, AUDIO_S16SYS,
                                   static_cast<Uint32>(n), player.AudioVolume());
        ALength -= n;
        AStream += n;
        pb.AudioBufIndex = index + n;
    }
}

// Returns the next converted frame's byte count and sets AudioClock to that frame's end. It
// returns -1 when paused, seeking, aborted or out of packets.
int TPlayerEngine::DecodeAudioFrame(TPlayback& APlayback) {
    TCustomPlayer& player = *APlayback.Owner;
    AVCodecContext* decoder = APlayback.AudioDecoder.get();
    AVFrame* frame = APlayback.AudioFrame.get();
    AVPacket* packet = APlayback.AudioPacket.get();
    const double timeBase = av_q2d(APlayback.AudioStream->time_base);
    for (;;) {
        const int received = ff::avcodec_receive_frame(decoder, frame);
        if (received == 0) {
            // The frame's own time; the decoder may have dropped priming samples before it.
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                APlayback.AudioClock = frame->best_effort_timestamp * timeBase;
            const int size = ConvertAudioFrame(APlayback, frame);
            ff::av_frame_unref(frame);
            if (size <= 0)
                continue;
            // The clock moves to the frame's end: 4096 bytes of 48 kHz stereo, at 192000 bytes per
            // second, add about 21 ms.
            const double bytesPerSecond = 2.0 * APlayback.OutputChannels * APlayback.OutputRate;
            APlayback.AudioClock = APlayback.AudioClock + size / bytesPerSecond;
            return size;
        }
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            Log(&player, llInfo, "avcodec_decode_audio2() failed");

        // Until a seek's picture is on screen the sound after it waits.
        if (APlayback.Paused || APlayback.SeekUnsettled() || APlayback.AudioQueue.Aborted())
            return -1;
        if (APlayback.AudioQueue.Get(packet, false) <= 0)
            return -1;
        if (IsFlushPacket(packet)) {
            ff::avcodec_flush_buffers(decoder);
            // A flush packet marks a seek: decoder state is dropped and the clock restarts at
            // SeekedTo, converted from microseconds to seconds.
            APlayback.AudioClock = APlayback.SeekedTo / 1e6;
            ff::av_packet_unref(packet);
            continue;
        }
        if (packet->pts != AV_NOPTS_VALUE)
            APlayback.AudioClock = packet->pts * timeBase;
        if (ff::avcodec_send_packet(decoder, packet) < 0)
            Log(&player, llInfo, "avcodec_decode_audio2() failed");
        ff::av_packet_unref(packet);
    }
}

// Stores each 16-bit sample, with channels still interleaved, into the ring and wraps at
// SampleRingSize. memcpy reads the sample whatever its alignment.
void TPlayerEngine::UpdateSampleRing(TPlayback& APlayback, const uint8_t* AChunk, int ASize) {
    auto* ring = APlayback.SampleRing.get();
    if (!ring)
        return;
    int32_t index = APlayback.SampleRingIndex;
    const int count = ASize / 2;
    for (int i = 0; i < count; ++i) {
        int16_t sample;
        std::memcpy(&sample, AChunk + 2 * i, 2);
        ring[index].store(sample, std::memory_order_relaxed);
        if (++index == SampleRingSize)
            index = 0;
    }
    APlayback.SampleRingIndex = index;
}

// AudioClock marks the end of the buffered data, so bytes not yet given to SDL are subtracted. At
// 192000 bytes per second, 1920 pending bytes put the clock 10 ms earlier.
double TPlayerEngine::GetAudioClock(const TPlayback& APlayback) {
    double pts = APlayback.AudioClock;
    if (APlayback.AudioStream && !APlayback.AudioBufSilent && APlayback.OutputRate > 0) {
        const int bytesPerSecond = APlayback.OutputRate * 2 * APlayback.OutputChannels;
        const int pending = APlayback.AudioBufSize - APlayback.AudioBufIndex;
        if (pending > 0)
            pts -= double(pending) / bytesPerSecond;
    }
    return pts;
}

// The shown picture's time plus the microseconds since it went on screen.
double TPlayerEngine::GetVideoClock(const TPlayback& APlayback) {
    double pts = APlayback.CurrentPicturePts;
    // Until a seek's picture is on screen the clock stands at the target.
    if (!APlayback.Paused && !APlayback.SeekUnsettled())
        pts += (ff::av_gettime() - APlayback.CurrentPictureTime) / 1e6;
    return pts;
}

// The audio stream drives the clock whenever the file has one.
double TPlayerEngine::GetMasterClock(const TPlayback& APlayback) {
    return APlayback.AudioStream ? GetAudioClock(APlayback) : GetVideoClock(APlayback);
}

} // namespace qm
