// Playback start and end, the read thread, seek and pause.
#include <new>

#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"
#include "Platform/MainThread.h"
#include "Player/PlayerEngine.h"

namespace qm {

namespace {

// The read thread pauses while a queue holds more than this many bytes.
constexpr int32_t MaxAudioQueueBytes = 0x50000;
constexpr int32_t MaxVideoQueueBytes = 0x140000;

// Seeks to AFrom (microseconds). To a picture: the key frame at or before it, from which the
// video thread decodes up to the picture (a later key frame as the last resort).
int SeekInput(TPlayback& APlayback, int64_t AFrom, bool AToPicture) {
    AVFormatContext* ctx = APlayback.FormatContext;
    if (!AToPicture)
        return ff::avformat_seek_file(ctx, -1, INT64_MIN, AFrom, INT64_MAX, APlayback.SeekFlags);
    const int sought = ff::avformat_seek_file(ctx, -1, INT64_MIN, AFrom, AFrom, 0);
    if (sought >= 0)
        return sought;
    return ff::avformat_seek_file(ctx, -1, INT64_MIN, AFrom, INT64_MAX, 0);
}

// A decoded picture from before a seek leaves the queue at once: the video thread may be
// waiting to queue the next one, and must go on to the seek's flush marker. The picture on
// screen is from before the seek too: no time of a picture is known until the next one.
void DropQueuedPicture(TPlayback& APlayback) {
    if (!APlayback.PictureMutex)
        return;
    TSdlLock lock(APlayback.PictureMutex.get());
    APlayback.PictureQueueSize = 0;
    APlayback.ShownPictureTime = AV_NOPTS_VALUE;
    ff::SDL_CondSignal(APlayback.PictureCond.get());
}

} // namespace

// What the read loop keeps between packets.
struct TPlayerEngine::TReadState {
    // av_read_frame said the input has ended (the byte stream can reach its end while the
    // demuxer still holds packets).
    bool EndOfInput = false;
    // After a seek to a picture: sound that ends before this time (the audio stream's time
    // base) is dropped, as the pictures before the target are.
    int64_t AudioFrom = AV_NOPTS_VALUE;
    // The last seek asked for.
    int64_t Target = 0;
    TPictureChoice Choice = pcNone;
    int64_t Generation = 0;
};

void TPlayerEngine::PerformSeek(TPlayback& APlayback, TReadState& AState) {
    TPlayback& pb = APlayback;
    AState.Target = pb.SeekTarget;
    AState.Generation = pb.SeekGeneration;
    AState.Choice =
        pb.VideoStreamIndex >= 0 ? static_cast<TPictureChoice>(pb.SeekChoice.load()) : pcNone;
    SeekFrom(pb, AState, AState.Target);
    pb.SeekRequest = false;
    TMainThread::Wake();
}

void TPlayerEngine::SeekFrom(TPlayback& APlayback, TReadState& AState, int64_t AFrom) {
    TPlayback& pb = APlayback;
    if (const int sought = SeekInput(pb, AFrom, AState.Choice != pcNone); sought < 0) {
        pb.Owner->ReportError(
            WithLibraryReason(Format("%s: error while seeking", pb.FileName.c_str()), sought),
            false);
        SettleSeek(pb, AState.Generation);
    } else {
        pb.SeekedTo = AState.Target;
        pb.ExactTarget = AState.Choice != pcNone ? AState.Target : AV_NOPTS_VALUE;
        pb.ExactChoice = AState.Choice;
        pb.ExactGeneration = AState.Generation;
        ++pb.SeekCount;
        pb.AudioBehind = false;
        AState.AudioFrom =
            AState.Choice != pcNone && pb.AudioStream
                ? ff::av_rescale_q(AState.Target, AV_TIME_BASE_Q, pb.AudioStream->time_base)
                : AV_NOPTS_VALUE;
        DropQueuedPicture(pb);
        if (pb.AudioStreamIndex >= 0) {
            pb.AudioQueue.Flush();
            pb.AudioQueue.PutFlush();
        }
        if (pb.VideoStreamIndex >= 0) {
            pb.VideoQueue.Flush();
            pb.VideoQueue.PutFlush();
        } else {
            SettleSeek(pb, AState.Generation);
        }
    }
    pb.EndReported = false;
    pb.InputEnded = false;
    AState.EndOfInput = false;
}

namespace {

using TReadState = TPlayerEngine::TReadState;

// Whether a sound packet goes to the queue: not while the pictures have been stepped past the
// sound, nor before the picture a seek went to.
bool TakesAudio(TPlayback& APlayback, TReadState& AState, const AVPacket& APacket) {
    if (APlayback.AudioBehind)
        return false;
    if (AState.AudioFrom == AV_NOPTS_VALUE || APacket.pts == AV_NOPTS_VALUE)
        return true;
    if (APacket.pts + APacket.duration <= AState.AudioFrom)
        return false;
    AState.AudioFrom = AV_NOPTS_VALUE;
    return true;
}

bool QueuesFull(const TPlayback& APlayback) {
    // Sound that is not taken does not hold the reading up.
    return (!APlayback.AudioBehind && APlayback.AudioQueue.ByteSize() > MaxAudioQueueBytes) ||
           APlayback.VideoQueue.ByteSize() > MaxVideoQueueBytes;
}

// The format library pauses and resumes a network stream with the playback.
void FollowPause(TPlayback& APlayback) {
    if (APlayback.Paused == APlayback.LastPaused)
        return;
    APlayback.LastPaused = APlayback.Paused;
    if (APlayback.LastPaused)
        ff::av_read_pause(APlayback.FormatContext);
    else
        ff::av_read_play(APlayback.FormatContext);
}

// Past the end of the input an empty packet drains the video decoder's delayed pictures.
void QueueEndOfInput(TPlayback& APlayback) {
    if (APlayback.VideoStreamIndex < 0)
        return;
    AVPacket empty{};
    empty.stream_index = APlayback.VideoStreamIndex;
    APlayback.VideoQueue.Put(&empty);
    ff::av_packet_unref(&empty);
}

} // namespace

bool TCustomPlayer::StartPlayback(const std::string& AFileName) {
    std::shared_ptr<TPlayback> playback;
    try {
        playback = std::make_shared<TPlayback>();
    } catch (const std::bad_alloc&) {
        ReportError("av_mallocz() failed.", true);
        return false;
    }
    playback->Owner = this;
    playback->FileName = AFileName;
    playback->PictureMutex.reset(ff::SDL_CreateMutex());
    playback->PictureCond.reset(ff::SDL_CreateCond());
    if (!playback->PictureMutex || !playback->PictureCond) {
        ReportError("av_mallocz() failed.", true);
        return false;
    }
    TPlayerEngine::ScheduleRefresh(*playback, 40);

    playback->ReadThread =
        ff::SDL_CreateThread(&TPlayerEngine::ReadThread, "qm-read", playback.get());
    if (!playback->ReadThread) {
        ReportError("SDL_CreateThread() failed.", true);
        return false;
    }
    TMainThread::WaitFor([&] { return playback->ReadStatus != rsStarting; });
    if (playback->ReadStatus == rsRunning) {
        std::lock_guard lock(FPlaybackLock);
        FPlayback = std::move(playback);
        return true;
    }
    TMainThread::WaitFor([&] { return playback->ReadStatus != rsFailed; });
    ff::SDL_WaitThread(playback->ReadThread, nullptr);
    ResetPlaybackState();
    return false;
}

void TCustomPlayer::EndPlayback() {
    std::shared_ptr<TPlayback> playback;
    {
        // From here on the main thread's operations find no playback.
        std::lock_guard lock(FPlaybackLock);
        playback = std::move(FPlayback);
    }
    if (playback) {
        // The probe belongs to the main thread, and the context closes below.
        TMainThread::Synchronize([this] {
            try {
                FProbe->AttachContext(nullptr);
            } catch (const std::exception&) {
            }
        });
        playback->AbortRequest = true;
        TMainThread::Wake();
        ff::SDL_WaitThread(playback->ReadThread, nullptr);
        playback->ReadThread = nullptr;
        if (playback->Picture.Texture) {
            ff::SDL_DestroyTexture(playback->Picture.Texture);
            playback->Picture.Texture = nullptr;
        }
        playback->ScaleContext.reset();
        ResetPlaybackState();
    }
    CloseDisplay();
    TPlayerEngine::QuitSdl();
}

bool TPlayerEngine::RequestSeek(TPlayback& APlayback, int64_t ATarget, int32_t AFlags,
                                TPictureChoice AChoice) {
    if (APlayback.SeekRequest)
        return false;
    APlayback.SeekTarget = ATarget;
    APlayback.SeekFlags = AFlags;
    APlayback.SeekChoice = AChoice;
    APlayback.SeekGeneration = ++APlayback.SeekRequests;
    APlayback.SeekRequest = true;
    return true;
}

void TPlayerEngine::SettleSeek(TPlayback& APlayback, int64_t AGeneration) {
    int64_t settled = APlayback.SettledSeeks;
    while (settled < AGeneration &&
           !APlayback.SettledSeeks.compare_exchange_weak(settled, AGeneration)) {
    }
    // Someone may be waiting for the picture.
    TMainThread::Wake();
}

bool TPlayerEngine::ReadPackets(TPlayback& APlayback) {
    TPlayback& pb = APlayback;
    TPacketPtr packet(ff::av_packet_alloc());
    if (!packet) {
        pb.Owner->ReportError("av_mallocz() failed.", false);
        return false;
    }
    TReadState state;
    while (!pb.AbortRequest) {
        FollowPause(pb);
        if (pb.SeekRequest)
            PerformSeek(pb, state);
        else if (const int64_t earlier = pb.SeekEarlier.exchange(0);
                 earlier != 0 && earlier == state.Generation)
            SeekFrom(pb, state, pb.SeekEarlierFrom);
        if (QueuesFull(pb)) {
            ff::SDL_Delay(10);
        } else if (state.EndOfInput) {
            QueueEndOfInput(pb);
            ff::SDL_Delay(10);
        } else if (!ReadPacket(pb, state, *packet)) {
            return false;
        }
    }
    return true;
}

bool TPlayerEngine::ReadPacket(TPlayback& APlayback, TReadState& AState, AVPacket& APacket) {
    TPlayback& pb = APlayback;
    AVFormatContext* ctx = pb.FormatContext;
    pb.Reading = true;
    const int read = ff::av_read_frame(ctx, &APacket);
    pb.Reading = false;
    if (read < 0) {
        pb.InputEnded = true;
        if (!pb.IsImageSequence && !pb.EndReported) {
            pb.EndReported = true;
            pb.Owner->ReportError(
                WithLibraryReason(Format("%s: error or end of file", pb.FileName.c_str()), read),
                false);
        }
        if (read == AVERROR_EOF)
            AState.EndOfInput = true;
        if (ctx->pb && ctx->pb->error && !pb.AbortRequest)
            return false;
        ff::SDL_Delay(100);
        return true;
    }
    if (APacket.stream_index == pb.AudioStreamIndex && TakesAudio(pb, AState, APacket))
        pb.AudioQueue.Put(&APacket);
    else if (APacket.stream_index == pb.VideoStreamIndex)
        pb.VideoQueue.Put(&APacket);
    ff::av_packet_unref(&APacket);
    return true;
}

int TPlayerEngine::ReadThread(void* AData) {
    TPlayback& pb = *static_cast<TPlayback*>(AData);
    pb.VideoStreamIndex = pb.AudioStreamIndex = -1;
    const bool opened = OpenInput(pb);
    if (opened) {
        pb.ReadStatus = rsRunning;
        TMainThread::Wake();
        TMainThread::WaitFor([&] { return pb.ReadGo || pb.AbortRequest; });
        // After an I/O error the playback stays open until it is stopped.
        if (!ReadPackets(pb))
            TMainThread::WaitFor([&] { return pb.AbortRequest.load(); });
    }

    if (pb.ReadStatus != rsRunning) {
        pb.ReadStatus = rsFailed;
        TMainThread::Wake();
    }
    if (pb.AudioStreamIndex >= 0)
        CloseStreamComponent(pb, pb.AudioStreamIndex);
    if (pb.VideoStreamIndex >= 0)
        CloseStreamComponent(pb, pb.VideoStreamIndex);
    pb.FormatContext = nullptr;
    pb.Input.Close();
    if (!opened)
        PushEvent(peQuit, &pb);
    if (pb.ReadStatus == rsFailed) {
        pb.ReadStatus = rsCleanedUp;
        TMainThread::Wake();
    }
    return 0;
}

} // namespace qm
