// Opening the file and its streams on the read thread, and closing the streams again.
#include <cstring>

#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"
#include "Player/PlayerEngine.h"

namespace qm {

namespace {

// Installed as the format context's interrupt callback with the playback as its data. A nonzero
// result makes a blocking open or read inside the library give up, so setting AbortRequest frees a
// read thread that is stuck in one.
int InterruptCallback(void* AData) {
    return static_cast<const TPlayback*>(AData)->AbortRequest ? 1 : 0;
}

// The close runs under CodecLock, the lock that also guards avcodec_open2 and
// avformat_find_stream_info here, so no decoder is freed while another is being opened. An empty
// pointer stays empty.
void FreeDecoder(TCodecContextPtr& ADecoder) {
    std::lock_guard lock(CodecLock());
    ADecoder.reset();
}

// The decoder of AStream, opened with the player's settings; null with the library's error in
// AError.
TCodecContextPtr OpenDecoder(const AVStream& AStream, int& AError) {
    // Returns a null pointer whenever any step fails. Callers test the pointer; AError only
    // supplies the reason.
    const AVCodecParameters* par = AStream.codecpar;
    const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
    TCodecContextPtr decoder(codec ? ff::avcodec_alloc_context3(codec) : nullptr);
    // Sets the error to report if no later step changes it. Without a codec the decoder was not
    // found; with a codec but no context the allocation failed, so ENOMEM. Copying the parameters
    // overwrites this value, and opening the decoder overwrites it again.
    int opened = codec ? AVERROR(ENOMEM) : AVERROR_DECODER_NOT_FOUND;
    // The settings are applied, and the decoder opened, only when the stream's parameters copy in
    // without error.
    if (decoder && (opened = ff::avcodec_parameters_to_context(decoder.get(), par)) >= 0) {
        // Tells the decoder the time base of the packets' timestamps, which are the stream's own.
        decoder->pkt_timebase = AStream.time_base;
        decoder->debug = 0;
        decoder->workaround_bugs = 1;
        decoder->lowres = 0;
        decoder->idct_algo = 0;
        decoder->skip_frame = AVDISCARD_DEFAULT;
        decoder->skip_idct = AVDISCARD_DEFAULT;
        decoder->skip_loop_filter = AVDISCARD_DEFAULT;
        decoder->err_recognition = 1;
        decoder->error_concealment = 3;
        decoder->thread_count = 1;
        // Opens under the same lock that FreeDecoder and the stream-info probe use.
        std::lock_guard lock(CodecLock());
        opened = ff::avcodec_open2(decoder.get(), codec, nullptr);
    }
    // AError receives the last library result even on success, where it is zero or more.
    AError = opened;
    // On failure the half-made context is freed under the lock, and null is returned.
    if (opened < 0)
        FreeDecoder(decoder);
    return decoder;
}

} // namespace

// The streams open only after the format has opened. On a false result FLastError holds the
// reason.
bool TPlayerEngine::OpenInput(TPlayback& APlayback) {
    return OpenFormat(APlayback) && OpenStreams(APlayback);
}

// Allocates the context itself so the interrupt callback is in place before anything blocks, then
// opens the file and probes it. Every failure sets FLastError and returns false. pb.FormatContext
// is set only once the open has succeeded.
bool TPlayerEngine::OpenFormat(TPlayback& APlayback) {
    TPlayback& pb = APlayback;
    TCustomPlayer& player = *pb.Owner;
    const std::string& name = pb.FileName;
    TFormatContextPtr prepared(ff::avformat_alloc_context());
    if (!prepared) {
        player.FLastError = "av_mallocz() failed.";
        return false;
    }
    // The callback keeps &pb, so the playback must outlive this context.
    prepared->interrupt_callback = {&InterruptCallback, &pb};
    AVDictionary* options = nullptr;
    const TDictionaryAtOwner optionsOwner(&options);
    // The option is passed only when both sides are positive; 720 and 576, for example, give
    // "720x576".
    if (player.FrameWidth() > 0 && player.FrameHeight() > 0) {
        const std::string size =
            std::to_string(player.FrameWidth()) + "x" + std::to_string(player.FrameHeight());
        if (const int set = ff::av_dict_set(&options, "video_size", size.c_str(), 0); set < 0) {
            player.FLastError =
                WithLibraryReason(Format("%s: the picture size %s cannot be given to the file",
                                         name.c_str(), size.c_str()),
                                  set);
            return false;
        }
    }
    // The input takes the prepared context over, whatever the result.
    const int opened = pb.Input.Open(name, nullptr, &options, prepared.release());
    // A negative result is the library's error, which is turned into the player's message.
    if (opened < 0) {
        player.FLastError = OpenErrorMessage(name, opened);
        return false;
    }
    // pb.FormatContext is a plain pointer to the context that pb.Input owns.
    AVFormatContext* ctx = pb.FormatContext = pb.Input.Get();
    int found;
    {
        // Probing decodes some packets, so it runs under CodecLock like every decoder open.
        std::lock_guard lock(CodecLock());
        found = ff::avformat_find_stream_info(ctx, nullptr);
    }
    if (found < 0) {
        player.FLastError =
            WithLibraryReason(Format("%s: could not find codec parameters", name.c_str()), found);
        return false;
    }
    // The probe may have read up to the end of the input. Clearing the flag keeps the next reads
    // from being taken as end of file.
    if (ctx->pb)
        ctx->pb->eof_reached = 0;
    // A missing input format gives an empty name, so neither flag is set.
    const char* format = ctx->iformat ? ctx->iformat->name : "";
    pb.IsImageSequence = std::strcmp(format, "image2") == 0;
    pb.IsCaptureDevice = std::strcmp(format, "vfwcap") == 0;
    return true;
}

// Picks the first video stream and the first audio stream, skipping either kind when the player
// disables it, and opens audio before video. A decoder that fails is reported but is not fatal.
// False comes only when neither stream opened.
bool TPlayerEngine::OpenStreams(TPlayback& APlayback) {
    TPlayback& pb = APlayback;
    TCustomPlayer& player = *pb.Owner;
    AVFormatContext* ctx = pb.FormatContext;
    int32_t video = -1, audio = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        // Every stream starts discarded, so the demuxer drops packets of streams that are not
        // played. StartVideoStream and StartAudioStream undo this for the streams they open.
        ctx->streams[i]->discard = AVDISCARD_ALL;
        const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && video < 0 && !player.DisableVideo())
            video = static_cast<int32_t>(i);
        else if (type == AVMEDIA_TYPE_AUDIO && audio < 0 && !player.DisableAudio())
            audio = static_cast<int32_t>(i);
    }
    // The results are ignored: success shows in the stream indices, which only the Start functions
    // set.
    if (audio >= 0)
        OpenStreamComponent(pb, audio);
    if (video >= 0)
        OpenStreamComponent(pb, video);
    // With no video stream chosen, including when video is disabled, the sound is drawn as a wave.
    // DrawDisplay draws it only while an audio stream exists.
    if (video < 0 && !player.DisableDisplay())
        pb.ShowWave = true;
    // Both indices are still -1 when every open failed or no playable stream existed.
    if (pb.VideoStreamIndex < 0 && pb.AudioStreamIndex < 0) {
        player.FLastError =
            Format("%s: could not open codecs, no stream to play.", pb.FileName.c_str());
        return false;
    }
    return true;
}

// Returns -1 for an index out of range, a stream that is neither video nor audio, or a decoder
// that does not open. The last case is reported without ending playback. Otherwise it returns the
// Start function's result, and the decoder's ownership moves into that function.
int TPlayerEngine::OpenStreamComponent(TPlayback& APlayback, int32_t AIndex) {
    AVFormatContext* ctx = APlayback.FormatContext;
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(ctx->nb_streams))
        return -1;
    AVStream* stream = ctx->streams[AIndex];
    const AVMediaType type = stream->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        return -1;
    int error = 0;
    TCodecContextPtr decoder = OpenDecoder(*stream, error);
    if (!decoder) {
        const char* what = type == AVMEDIA_TYPE_AUDIO ? "sound" : "pictures";
        APlayback.Owner->ReportError(
            WithLibraryReason(Format("avcodec_open() failed. The file's %s cannot be played", what),
                              error),
            false);
        return -1;
    }
    return type == AVMEDIA_TYPE_VIDEO ? StartVideoStream(APlayback, AIndex, std::move(decoder))
                                      : StartAudioStream(APlayback, AIndex, std::move(decoder));
}

// Before the playback's fields are set, a failure frees the decoder here. After they are set, a
// failure goes through CloseStreamComponent, which undoes them.
int TPlayerEngine::StartVideoStream(TPlayback& APlayback, int32_t AIndex,
                                    TCodecContextPtr ADecoder) {
    TPlayback& pb = APlayback;
    AVFormatContext* ctx = pb.FormatContext;
    AVStream* stream = ctx->streams[AIndex];
    pb.VideoFrame.reset(ff::av_frame_alloc());
    if (!pb.VideoFrame || !pb.VideoQueue.Init()) {
        pb.Owner->ReportError("av_mallocz() failed.", false);
        FreeDecoder(ADecoder);
        return -1;
    }
    stream->discard = AVDISCARD_DEFAULT;
    pb.VideoStreamIndex = AIndex;
    pb.VideoStream = stream;
    pb.VideoDecoder = std::move(ADecoder);
    // Wall-clock seconds. ComputeFrameDelay adds each picture's delay to this timer.
    pb.FrameTimer = ff::av_gettime() / 1e6;
    // 0.04 s is one frame at 25 frames per second. ComputeFrameDelay falls back to it when the
    // step between pictures is out of range.
    pb.LastFrameDelay = 0.04;
    // Once, here: the guess reads what the read thread's parser updates later.
    const AVRational rate = ff::av_guess_frame_rate(ctx, stream, nullptr);
    // The guessed rate 30000/1001, for example, gives 1001/30000, about 0.0334 s. An unknown rate
    // such as 0/1 falls back to 0.04.
    pb.FrameDuration = rate.num > 0 && rate.den > 0 ? double(rate.den) / rate.num : 0.04;
    // Measured in AV_TIME_BASE microseconds: the stream's start time, else the file's, else 0. A
    // start of 90000 in a 1/90000 time base becomes 1000000.
    pb.VideoStartTime =
        stream->start_time != AV_NOPTS_VALUE
            ? ff::av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q)
        : ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time
                                            : 0;
    pb.CurrentPictureTime = ff::av_gettime();
    // The thread receives &pb and reads the fields set above, so they must be set before it
    // starts.
    pb.VideoThread = ff::SDL_CreateThread(&VideoThread, "qm-video", &pb);
    if (!pb.VideoThread) {
        pb.Owner->ReportError(std::string("SDL_CreateThread() failed: ") + ff::SDL_GetError(),
                              false);
        // VideoStreamIndex already equals AIndex, so this call runs CloseVideoStream, which frees
        // the decoder and discards the stream again.
        CloseStreamComponent(pb, AIndex);
        return -1;
    }
    return 0;
}

int TPlayerEngine::StartAudioStream(TPlayback& APlayback, int32_t AIndex,
                                    TCodecContextPtr ADecoder) {
    TPlayback& pb = APlayback;
    AVStream* stream = pb.FormatContext->streams[AIndex];
    // Mono and stereo as they are; more channels are mixed down to stereo.
    const int channels = ADecoder->ch_layout.nb_channels;
    // Six channels, for example, give 2; so does a layout that reports 0 channels.
    pb.OutputChannels = channels == 1 || channels == 2 ? channels : 2;
    pb.OutputRate = ADecoder->sample_rate;
    // A decoder that reports no sample rate fails before any device is opened. The output fields
    // above are set first because OpenAudioDevice receives the playback.
    if (pb.OutputRate <= 0 || OpenAudioDevice(pb) < 0) {
        FreeDecoder(ADecoder);
        return -1;
    }
    stream->discard = AVDISCARD_DEFAULT;
    pb.AudioStreamIndex = AIndex;
    pb.AudioStream = stream;
    pb.AudioDecoder = std::move(ADecoder);
    // Microseconds, or -1 when the stream does not know its duration.
    pb.AudioDuration = stream->duration != AV_NOPTS_VALUE
                           ? ff::av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q)
                           : -1;
    pb.AudioBufSize = 0;
    pb.AudioBufIndex = 0;
    // Two work buffers of 288000 zeroed elements each.
    pb.AudioBuffer1.assign(288000, 0);
    pb.AudioBuffer2.assign(288000, 0);
    pb.AudioPacket.reset(ff::av_packet_alloc());
    pb.AudioFrame.reset(ff::av_frame_alloc());
    // The ring holds atomics because DrawWave reads it on the event loop's thread.
    pb.SampleRing = std::make_unique<std::atomic<int16_t>[]>(SampleRingSize);
    // AudioStreamIndex is already set, so CloseStreamComponent reaches CloseAudioStream, which
    // closes the device and frees the decoder.
    if (!pb.AudioPacket || !pb.AudioFrame || !pb.AudioQueue.Init()) {
        pb.Owner->ReportError("av_mallocz() failed.", false);
        CloseStreamComponent(pb, AIndex);
        return -1;
    }
    // The audio device is unpaused only after the decoder, buffers and queue are in place.
    ff::SDL_PauseAudio(0);
    return 0;
}

// Only the index of the playing video or audio stream is closed. Any other index returns without
// touching its discard setting.
void TPlayerEngine::CloseStreamComponent(TPlayback& APlayback, int32_t AIndex) {
    AVFormatContext* ctx = APlayback.FormatContext;
    if (!ctx || AIndex < 0 || AIndex >= static_cast<int32_t>(ctx->nb_streams))
        return;
    if (AIndex == APlayback.VideoStreamIndex)
        CloseVideoStream(APlayback);
    else if (AIndex == APlayback.AudioStreamIndex)
        CloseAudioStream(APlayback);
    else
        return;
    ctx->streams[AIndex]->discard = AVDISCARD_ALL;
}

void TPlayerEngine::CloseVideoStream(TPlayback& APlayback) {
    // Aborting first makes the video thread's Get fail, and makes its waits in QueuePicture see
    // Aborted and return.
    APlayback.VideoQueue.Abort();
    {
        // Wakes a video thread that waits for room or for its picture's texture.
        TSdlLock lock(APlayback.PictureMutex.get());
        // Signalling while holding the mutex means a waiter that has checked its condition but not
        // yet slept cannot miss the wake-up.
        ff::SDL_CondSignal(APlayback.PictureCond.get());
    }
    // The thread is joined before the queue ends and the decoder is freed, because the thread uses
    // both.
    if (APlayback.VideoThread)
        ff::SDL_WaitThread(APlayback.VideoThread, nullptr);
    APlayback.VideoThread = nullptr;
    APlayback.VideoQueue.End();
    APlayback.VideoStream = nullptr;
    APlayback.VideoStreamIndex = -1;
    FreeDecoder(APlayback.VideoDecoder);
}

void TPlayerEngine::CloseAudioStream(TPlayback& APlayback) {
    APlayback.AudioQueue.Abort();
    // Closing the device stops its callback before the queue ends and the decoder is freed.
    ff::SDL_CloseAudio();
    APlayback.AudioQueue.End();
    APlayback.SampleConverter.reset();
    APlayback.AudioStream = nullptr;
    APlayback.AudioStreamIndex = -1;
    APlayback.AudioDuration = -1;
    FreeDecoder(APlayback.AudioDecoder);
}

} // namespace qm
