// Video decoding, the picture queue, the refresh timer, the event loop and the display.
#include <algorithm>
#include <cmath>

#include "Logger/FFmpegLogger.h"
#include "Media/PictureCheck.h"
#include "Platform/MainThread.h"
#include "Player/PictureSeek.h"
#include "Player/PlayerEngine.h"

namespace qm {

namespace {

// Source and destination sizes are always equal in QueuePicture, so the scaler only converts the
// pixel format.
constexpr int ScaleFlags = SWS_BICUBIC;
constexpr size_t ScalerPadding = 64;
// How long the event loop waits at a time for SDL's events while it draws into a host window.
constexpr int HostWaitMs = 5;

// 0 means the player's events are not registered yet.
std::atomic<uint32_t> GEventBase{0};

// Runs on SDL's timer thread and hands the refresh to the event loop as an event. Returning 0
// cancels the timer, so each ScheduleRefresh fires exactly once.
Uint32 SDLCALL RefreshTimer(Uint32, void* AData) {
    TPlayerEngine::PushEvent(peRefresh, static_cast<const TPlayback*>(AData));
    return 0; // once
}

} // namespace

// The buffer is kept when the size is unchanged and it holds data. Otherwise one contiguous
// YUV420P block with 1-byte alignment is allocated. Width and Height are set even on failure; Data
// is then left empty, so the next call with the same size tries again.
bool TPictureBuffer::LayOut(int32_t AWidth, int32_t AHeight) {
    if (AWidth == Width && AHeight == Height && !Data.empty())
        return true;
    Width = AWidth;
    Height = AHeight;
    Data.clear();
    // A 720x576 picture, for example, needs 414720 bytes of luma plus two chroma planes of 360x288
    // each, 622080 bytes in all.
    const int size = ff::av_image_get_buffer_size(AV_PIX_FMT_YUV420P, AWidth, AHeight, 1);
    if (size <= 0)
        return false;
    // Room past the last line: the scaler's vector code may write a little beyond it.
    Data.assign(static_cast<size_t>(size) + ScalerPadding, 0);
    uint8_t* data[4];
    int linesize[4];
    if (ff::av_image_fill_arrays(data, linesize, Data.data(), AV_PIX_FMT_YUV420P, AWidth, AHeight,
                                 1) < 0) {
        Data.clear();
        return false;
    }
    // YUV420P has three planes; the fourth entry is unused.
    for (int i = 0; i < 3; ++i) {
        Planes[i] = data[i];
        Pitches[i] = linesize[i];
    }
    return true;
}

// Registers lazily on the first call. If SDL returns -1, the base stays 0 and the next call tries
// again.
uint32_t TPlayerEngine::EventBase() {
    if (GEventBase == 0) {
        const Uint32 base = ff::SDL_RegisterEvents(PlayerEventCount);
        if (base != static_cast<Uint32>(-1))
            GEventBase = base;
    }
    return GEventBase;
}

// Uses GEventBase directly, so EventBase must have been called first, as the event loop does at
// its start. data1 carries the playback, which EventLoop compares with the current one.
// SDL_PushEvent returns 1 on success, so filtered or failed pushes give false.
bool TPlayerEngine::PushEvent(TPlayerEvent AEvent, const TPlayback* APlayback) {
    SDL_Event event{};
    event.type = GEventBase + AEvent;
    event.user.code = AEvent;
    event.user.data1 = const_cast<TPlayback*>(APlayback);
    return ff::SDL_PushEvent(&event) > 0;
}

// A delay of 0 or less becomes 1 ms.
void TPlayerEngine::ScheduleRefresh(TPlayback& APlayback, int ADelayMs) {
    ff::SDL_AddTimer(ADelayMs > 0 ? ADelayMs : 1, &RefreshTimer, &APlayback);
}

void TPlayerEngine::QuitSdl() {
    ff::SDL_QuitSubSystem(SDL_INIT_TIMER);
    ff::SDL_Quit();
}

// ---- Event loop (play thread) ----

void TCustomPlayer::EventLoop() {
    // Resolved before any event is compared with the player's event types.
    const uint32_t base = TPlayerEngine::EventBase();
    SDL_Event event;
    for (;;) {
        bool got;
        if (FWindow && !FOwnWindow) {
            // SDL wakes a waiting thread through an X event to its window, which X gives to
            // the window's maker: the host. So with a host window SDL is asked again and again.
            while (!(got = ff::SDL_WaitEventTimeout(&event, HostWaitMs) != 0))
                if (ff::SDL_WasInit(SDL_INIT_EVENTS) == 0)
                    break;
        } else {
            got = ff::SDL_WaitEvent(&event) != 0;
        }
        // The current playback is checked after every wake-up. Without one, the display is closed
        // and SDL is shut down.
        auto playback = CurrentPlayback();
        if (!playback) {
            CloseDisplay();
            TPlayerEngine::QuitSdl();
            return;
        }
        // A failed wait, SDL's quit, or the player's own quit event ends playback.
        if (!got || event.type == SDL_QUIT || event.type == base + peQuit) {
            EndPlayback();
            return;
        }
        TPlayback& pb = *playback;
        // A player event of a playback that is gone (or not yet this one) is dropped.
        const bool own = event.user.data1 == playback.get();
        switch (event.type) {
        case SDL_WINDOWEVENT:
            HandleWindowEvent(pb, event.window);
            break;
        case SDL_MOUSEBUTTONDOWN:
            // The focus callback applies only to host windows. It runs on the main thread and is
            // checked again there, because it may be cleared before it runs.
            if (!FOwnWindow && OnHostFocus)
                QueueToMain([](TCustomPlayer& APlayer) {
                    if (APlayer.OnHostFocus)
                        APlayer.OnHostFocus(APlayer);
                });
            break;
        case SDL_KEYDOWN:
            if (OnKeyDown) {
                // The key is captured by value because the event variable is overwritten by the
                // next wait.
                const int32_t key = event.key.keysym.sym;
                QueueToMain([key](TCustomPlayer& APlayer) {
                    if (APlayer.OnKeyDown)
                        APlayer.OnKeyDown(APlayer, key);
                });
            }
            break;
        default:
            if (!own)
                break;
            // The display is opened first so a renderer exists. AllocatePicture then releases the
            // video thread that waits in QueuePicture.
            if (event.type == base + peAllocatePicture) {
                OpenDisplay(pb);
                AllocatePicture(pb);
            } else if (event.type == base + peRefresh) {
                RefreshDisplay(pb);
            } else if (event.type == base + peReopenDisplay) {
                OpenDisplay(pb);
                DrawDisplay(pb);
            }
            break;
        }
    }
}

// The window's new size becomes the screen and display size. The renderer's output size, which can
// differ from the window size, then replaces the display size.
void TCustomPlayer::HandleWindowEvent(TPlayback& APlayback, const SDL_WindowEvent& AEvent) {
    switch (AEvent.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        SetScreenWidth(AEvent.data1);
        SetScreenHeight(AEvent.data2);
        APlayback.DisplayWidth = AEvent.data1;
        APlayback.DisplayHeight = AEvent.data2;
        if (FRenderer)
            ff::SDL_GetRendererOutputSize(FRenderer, &APlayback.DisplayWidth,
                                          &APlayback.DisplayHeight);
        DrawDisplay(APlayback);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        DrawDisplay(APlayback);
        break;
    default:
        break;
    }
}

// The size is the screen size if one is set, else the decoder's picture size, else 640x480. A
// window is created only once, and only the player's own window is ever resized. The renderer is
// also created once.
int TCustomPlayer::OpenDisplay(TPlayback& APlayback) {
    int width = 640, height = 480;
    if (ScreenWidth() > 0) {
        width = ScreenWidth();
        height = ScreenHeight();
    } else if (APlayback.VideoDecoder && APlayback.VideoDecoder->width > 0) {
        width = APlayback.VideoDecoder->width;
        height = APlayback.VideoDecoder->height;
    }
    if (!FWindow) {
        FWindow =
            ff::SDL_CreateWindow(FFileName.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                 SDL_WINDOWPOS_UNDEFINED, width, height, SDL_WINDOW_RESIZABLE);
        // A window SDL created here is the player's own. A host window is already in FWindow with
        // FOwnWindow false.
        FOwnWindow = FWindow != nullptr;
    } else if (FOwnWindow) {
        int current[2] = {};
        ff::SDL_GetWindowSize(FWindow, &current[0], &current[1]);
        if (current[0] != width || current[1] != height)
            ff::SDL_SetWindowSize(FWindow, width, height);
    }
    if (FWindow && !FRenderer) {
        // A host window takes the software renderer: the accelerated ones would want to
        // re-create a window that is not SDL's. Its pictures go to the window through X11
        // itself, not through a GL texture that SDL would put behind the window.
        if (!FOwnWindow)
            ff::SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // The player's own window tries SDL's default renderer first. The software renderer is the
        // fallback, and the only choice for a host window.
        if (FOwnWindow)
            FRenderer = ff::SDL_CreateRenderer(FWindow, -1, 0);
        if (!FRenderer)
            FRenderer = ff::SDL_CreateRenderer(FWindow, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!FRenderer) {
        ReportError("SDL: could not set video mode.", false);
        return -1;
    }
    // Every picture comes in BT.601 (ShownPicture), as a DVD player decodes it.
    ff::SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
    // The display size is read from the renderer, in its output pixels.
    ff::SDL_GetRendererOutputSize(FRenderer, &APlayback.DisplayWidth, &APlayback.DisplayHeight);
    return 0;
}

void TCustomPlayer::CloseDisplay() {
    if (FRenderer) {
        ff::SDL_DestroyRenderer(FRenderer);
        FRenderer = nullptr;
    }
    if (FWindow) {
        // A host's window stays: SDL only forgets it.
        ff::SDL_DestroyWindow(FWindow);
        FWindow = nullptr;
    }
    FOwnWindow = false;
}

// The display is opened lazily. The wave is drawn when audio plays with ShowWave set, else the
// picture when video plays; otherwise nothing is drawn.
void TCustomPlayer::DrawDisplay(TPlayback& APlayback) {
    if (!FRenderer && OpenDisplay(APlayback) < 0)
        return;
    if (APlayback.AudioStream && APlayback.ShowWave)
        DrawWave(APlayback);
    else if (APlayback.VideoStream)
        DrawPicture(APlayback);
}

// The requested size is read under the lock, and the texture is made without holding it. Allocated
// is set and signalled even when no renderer could make a texture, so the video thread never waits
// for ever.
void TCustomPlayer::AllocatePicture(TPlayback& APlayback) {
    TPictureEntry& entry = APlayback.Picture;
    int width, height;
    {
        TSdlLock lock(APlayback.PictureMutex.get());
        width = entry.Width;
        height = entry.Height;
    }
    if (entry.Texture)
        ff::SDL_DestroyTexture(entry.Texture);
    entry.Texture = FRenderer ? ff::SDL_CreateTexture(FRenderer, SDL_PIXELFORMAT_IYUV,
                                                      SDL_TEXTUREACCESS_STREAMING, width, height)
                              : nullptr;
    TSdlLock lock(APlayback.PictureMutex.get());
    entry.Allocated = true;
    ff::SDL_CondSignal(APlayback.PictureCond.get());
}

bool TCustomPlayer::TakeQueuedPicture(TPlayback& APlayback) {
    TPictureEntry& entry = APlayback.Picture;
    TSdlLock lock(APlayback.PictureMutex.get());
    // While paused the picture stays where it is: the next one waits in the queue unless a
    // step or a seek asks for it.
    if (APlayback.PictureQueueSize == 0 ||
        (APlayback.Paused && APlayback.PictureShown && !APlayback.StepPending &&
         entry.Queued.SeekGeneration == 0))
        return false;
    APlayback.StepPending = false;
    APlayback.PictureShown = true;
    // The queued picture goes on screen; the one that was there takes the next.
    std::swap(entry.Queued, entry.Shown);
    const TPictureBuffer& shown = entry.Shown;
    // Microseconds: a pts of 1.5, for example, gives 1500000.
    APlayback.ShownPictureTime = std::llround(shown.Pts * 1e6);
    APlayback.CurrentPicturePts = shown.Pts;
    APlayback.CurrentPictureTime = ff::av_gettime();
    // The texture is updated only when its size matches the picture's. Otherwise it keeps its old
    // content until AllocatePicture remakes it.
    if (entry.Texture && !shown.Data.empty() && shown.Width == entry.Width &&
        shown.Height == entry.Height)
        ff::SDL_UpdateYUVTexture(entry.Texture, nullptr, shown.Planes[0], shown.Pitches[0],
                                 shown.Planes[1], shown.Pitches[1], shown.Planes[2],
                                 shown.Pitches[2]);
    // Empties the single slot and wakes QueuePicture if it waits for room.
    APlayback.PictureQueueSize = 0;
    ff::SDL_CondSignal(APlayback.PictureCond.get());
    return true;
}

// Each refresh schedules the next, so exactly one refresh timer is pending at a time.
void TCustomPlayer::RefreshDisplay(TPlayback& APlayback) {
    if (APlayback.VideoStream) {
        // The first picture after a seek starts the schedule afresh.
        const bool afterSeek = APlayback.ShownPictureTime == AV_NOPTS_VALUE;
        if (!TakeQueuedPicture(APlayback)) {
            // With nothing to show, it polls every 10 ms while paused and every 1 ms otherwise.
            TPlayerEngine::ScheduleRefresh(APlayback, APlayback.Paused ? 10 : 1);
        } else {
            const TPictureBuffer& shown = APlayback.Picture.Shown;
            const double pts = shown.Pts;
            // The timer restarts from this picture, so delays that built up before the pause or
            // seek are not carried over.
            if (APlayback.Paused || afterSeek) {
                APlayback.FrameTimer = APlayback.CurrentPictureTime / 1e6;
                APlayback.LastFramePts = pts;
            }
            const double delay = APlayback.Paused ? 0.01 : ComputeFrameDelay(APlayback, pts);
            // A delay of 0.04 s, for example, gives 40 ms; the 0.5 rounds to the nearest
            // millisecond.
            TPlayerEngine::ScheduleRefresh(APlayback, static_cast<int>(delay * 1000 + 0.5));
            DrawDisplay(APlayback);
            // The seek is settled only after its picture has been drawn.
            if (shown.SeekGeneration != 0)
                TPlayerEngine::SettleSeek(APlayback, shown.SeekGeneration);
        }
        UpdatePosition(APlayback);
    } else if (APlayback.AudioStream) {
        // With audio alone, the wave is redrawn every 40 ms, 25 times a second.
        TPlayerEngine::ScheduleRefresh(APlayback, 40);
        DrawDisplay(APlayback);
        UpdatePosition(APlayback);
    } else {
        TPlayerEngine::ScheduleRefresh(APlayback, 100);
    }
}

// Pictures at pts 10.00 and then 10.04 give a delay of 0.04. A step back, a step of zero, or a
// jump of 2 s or more reuses the last good delay instead.
double TCustomPlayer::ComputeFrameDelay(TPlayback& APlayback, double APts) {
    double delay = APts - APlayback.LastFramePts;
    if (delay <= 0 || delay >= 2.0)
        delay = APlayback.LastFrameDelay;
    else
        APlayback.LastFrameDelay = delay;
    APlayback.LastFramePts = APts;

    if (APlayback.AudioStream) {
        // The audio clock is the master: a late picture goes at once, an early one waits.
        const double diff = APts - TPlayerEngine::GetMasterClock(APlayback);
        // For example, with a delay of 0.04, a picture 0.1 s behind the clock (diff -0.1) goes at
        // once, and one 0.05 s ahead waits 0.08. A difference of 10 s or more is left alone.
        const double threshold = std::max(0.01, delay);
        if (std::fabs(diff) < 10.0) {
            if (diff <= -threshold)
                delay = 0;
            else if (diff >= threshold)
                delay = 2 * delay;
        }
    }
    // FrameTimer holds the planned schedule, so a late refresh shortens the next wait instead of
    // letting the timing drift. The wait is never below 10 ms.
    const double timer = APlayback.FrameTimer.fetch_add(delay) + delay;
    const double actual = timer - ff::av_gettime() / 1e6;
    return actual < 0.01 ? 0.01 : actual;
}

void TCustomPlayer::DrawPicture(TPlayback& APlayback) {
    const TPictureEntry& entry = APlayback.Picture;
    const TPictureBuffer& shown = entry.Shown;
    if (!entry.Texture)
        return;
    const int displayWidth = APlayback.DisplayWidth, displayHeight = APlayback.DisplayHeight;
    const float forced = AspectRatio();
    double a;
    // A negative forced ratio fills the display's own shape, and a positive one is used as it is.
    // Otherwise the shape comes from the picture: 720x576 with a pixel aspect of 16/15, for
    // example, gives about 1.333.
    if (forced < 0 && displayWidth != 0 && displayHeight != 0) {
        a = double(displayWidth) / displayHeight;
    } else if (forced > 0) {
        a = forced;
    } else {
        // The pixel shape, turned into the picture's shape.
        a = shown.PixelAspect > 0 ? shown.PixelAspect : 1.0;
        if (shown.Height > 0)
            a = a * shown.Width / shown.Height;
    }
    // The picture first takes the full height, with its width rounded to even. If that is too
    // wide, it takes the full width instead. On a 1280x720 display with a ratio of 1.333, the
    // width is 960, centred at x 160.
    int height = displayHeight;
    int width = static_cast<int>(std::lround(height * a)) & ~1;
    if (width > displayWidth) {
        width = displayWidth;
        height = static_cast<int>(std::lround(width / a)) & ~1;
    }
    const SDL_Rect rect{(displayWidth - width) / 2, (displayHeight - height) / 2, width, height};
    ff::SDL_SetRenderDrawColor(FRenderer, 0, 0, 0, 255);
    ff::SDL_RenderClear(FRenderer);
    ff::SDL_RenderCopy(FRenderer, entry.Texture, nullptr, &rect);
    ff::SDL_RenderPresent(FRenderer);
}

void TCustomPlayer::DrawWave(TPlayback& APlayback) {
    const auto* ring = APlayback.SampleRing.get();
    const int channels = APlayback.OutputChannels;
    const int width = APlayback.DisplayWidth, height = APlayback.DisplayHeight;
    if (!ring || channels <= 0 || width <= 0 || height <= 0)
        return;
    // A true modulo for negative indices: -3 becomes SampleRingSize - 3.
    auto wrap = [](int64_t i) {
        const int64_t r = i % SampleRingSize;
        return static_cast<int32_t>(r < 0 ? r + SampleRingSize : r);
    };
    int32_t start = APlayback.WaveStart;
    // While paused, WaveStart is kept, so the same trace is drawn again.
    if (!APlayback.Paused) {
        const int bytesPerSample = 2 * channels;
        // The frames still unplayed in the buffer: in stereo, 4096 bytes are 1024 frames. The time
        // since the last callback adds more; 10000 µs at 48000 Hz, for example, adds 480.
        int64_t delay = (APlayback.AudioBufSize - APlayback.AudioBufIndex) / bytesPerSample;
        if (const int64_t callback = APlayback.AudioCallbackTime; callback != 0)
            delay += (ff::av_gettime() - callback) * APlayback.OutputRate / 1000000;
        // The trace ends near the sample being heard; at least one width of frames is looked back.
        delay -= width / 2;
        if (delay < width)
            delay = width;
        const int32_t x = wrap(APlayback.SampleRingIndex - delay * channels);
        start = x;
        int64_t best = INT64_MIN;
        // The step is the channel count, so each index stays on the same channel as x. It looks
        // back up to 1000 ring samples for a sign change between b and c, picking the one with the
        // largest a - d, so that the trace stands still from one redraw to the next.
        for (int i = 0; i < 1000; i += channels) {
            const int32_t idx = wrap(int64_t(x) - i);
            const int a = ring[idx], b = ring[wrap(idx + 4 * channels)],
                      c = ring[wrap(idx + 5 * channels)], d = ring[wrap(idx + 9 * channels)];
            const int score = a - d;
            if (score > best && b * c < 0) {
                best = score;
                start = idx;
            }
        }
        APlayback.WaveStart = start;
    }
    ff::SDL_SetRenderDrawColor(FRenderer, 0, 0, 0, 255);
    ff::SDL_RenderClear(FRenderer);
    std::vector<SDL_Rect> bars;
    bars.reserve(static_cast<size_t>(width * channels + channels));
    // Each channel gets its own band. The scale is 9/20 of the band, so a full-scale sample
    // reaches about 0.45 of the band from its centre. With a band of 240, the scale is 108, and a
    // sample of 16384 draws 54 pixels.
    const int band = height / channels;
    const int scale = band * 9 / 20;
    for (int ch = 0; ch < channels; ++ch) {
        int32_t i = wrap(int64_t(start) + ch);
        const int centre = ch * band + band / 2;
        for (int x = 0; x < width; ++x) {
            int y = (ring[i] * scale) >> 15;
            int top = centre;
            // A rectangle needs a positive height, so a negative value is flipped and its top
            // moved up.
            if (y < 0) {
                y = -y;
                top = centre - y;
            }
            bars.push_back({x, top, 1, y});
            i = wrap(int64_t(i) + channels);
        }
    }
    // One-pixel lines separate the channels' bands.
    for (int ch = 1; ch < channels; ++ch)
        bars.push_back({0, ch * band, width, 1});
    ff::SDL_SetRenderDrawColor(FRenderer, 255, 255, 255, 255);
    ff::SDL_RenderFillRects(FRenderer, bars.data(), static_cast<int>(bars.size()));
    ff::SDL_RenderPresent(FRenderer);
}

// ---- Video thread ----

namespace {

// The seek's flush marker: the decoder starts afresh, a picture from before the seek is not
// shown any more, and the clock stands at the seek's target until the first picture after it.
void TakeFlushMarker(TPlayback& APlayback, TPictureSeek& ASeek) {
    // The target is taken with exchange, so a later marker does not start the same exact seek
    // again.
    TPlayback& pb = APlayback;
    ff::avcodec_flush_buffers(pb.VideoDecoder.get());
    // Matching the counts makes stale() false again in QueuePicture.
    pb.FlushedSeekCount = pb.SeekCount;
    const int64_t target = pb.ExactTarget.exchange(AV_NOPTS_VALUE);
    ASeek.Start(target, static_cast<TPictureChoice>(pb.ExactChoice.load()), pb.ExactGeneration);
    const double seekedTo = pb.SeekedTo / 1e6;
    pb.VideoClock = seekedTo;
    // Drops a queued picture from before the seek and wakes QueuePicture if it waits.
    TSdlLock lock(pb.PictureMutex.get());
    pb.PictureQueueSize = 0;
    pb.CurrentPicturePts = seekedTo;
    pb.CurrentPictureTime = ff::av_gettime();
    ff::SDL_CondSignal(pb.PictureCond.get());
}

} // namespace

// Exits when the queue is aborted or when the picture seek asks to stop. Decoder and frame belong
// to the playback; the packet belongs to this thread.
int TPlayerEngine::VideoThread(void* AData) {
    TPlayback& pb = *static_cast<TPlayback*>(AData);
    AVCodecContext* decoder = pb.VideoDecoder.get();
    AVFrame* frame = pb.VideoFrame.get();
    TPacketPtr packet(ff::av_packet_alloc());
    if (!packet)
        return 0;
    const double timeBase = av_q2d(pb.VideoStream->time_base);
    TPictureSeek seek(pb);
    for (;;) {
        // Paused, it decodes only towards the first picture, a step or a seek's picture.
        while (pb.Paused && pb.PictureShown && !pb.StepPending && !pb.SeekUnsettled() &&
               !pb.VideoQueue.Aborted())
            ff::SDL_Delay(10);
        if (pb.VideoQueue.Get(packet.get(), true) < 0)
            break;
        if (IsFlushPacket(packet.get())) {
            ff::av_packet_unref(packet.get());
            TakeFlushMarker(pb, seek);
            continue;
        }
        // An empty packet (end of input) drains the decoder's delayed pictures.
        const bool drain = packet->size == 0;
        // A send error is not checked; the receive loop takes whatever pictures the decoder has.
        ff::avcodec_send_packet(decoder, drain ? nullptr : packet.get());
        ff::av_packet_unref(packet.get());
        bool stop = false;
        while (!stop && ff::avcodec_receive_frame(decoder, frame) == 0) {
            // The picture's own time: with reordered pictures the packet's dts is not it.
            const int64_t ts = frame->best_effort_timestamp;
            // Seconds: a timestamp of 3600 in a 1/90000 time base gives 0.04. An unknown timestamp
            // passes 0, with its flag false.
            stop = !seek.Offer(frame, ts != AV_NOPTS_VALUE ? ts * timeBase : 0,
                               ts != AV_NOPTS_VALUE, frame->pts != AV_NOPTS_VALUE);
            ff::av_frame_unref(frame);
        }
        // After a drain, Finish lets the seek handle the end of input.
        if (drain && !stop)
            stop = !seek.Finish();
        if (stop)
            break;
    }
    return 0;
}

// A pts of 0 counts as unknown, and the predicted clock is used instead. The clock then advances
// one frame, plus half a frame for each repeat_pict; 0.04 with repeat_pict 1 gives 0.06.
double TPlayerEngine::SynchronizeVideo(TPlayback& APlayback, const AVFrame* AFrame, double APts) {
    if (APts != 0)
        APlayback.VideoClock = APts;
    else
        APts = APlayback.VideoClock;
    const double duration = APlayback.FrameDuration;
    APlayback.VideoClock += duration + AFrame->repeat_pict * (duration * 0.5);
    return APts;
}

// The queue has a single slot. The function waits for room, drops pictures from before a seek, has
// the event loop size the texture, converts without the lock, and publishes under the lock.
int TPlayerEngine::QueuePicture(TPlayback& APlayback, const AVFrame* ADecoded, double APts,
                                int64_t ASeekGeneration) {
    TCustomPlayer& player = *APlayback.Owner;
    const AVFrame* AFrame = ShownPicture(APlayback, ADecoded);
    TPictureEntry& entry = APlayback.Picture;
    // Stale means a seek has been asked for but its flush marker has not yet been taken.
    const auto stale = [&] { return APlayback.SeekCount != APlayback.FlushedSeekCount; };
    {
        TSdlLock lock(APlayback.PictureMutex.get());
        while (APlayback.PictureQueueSize >= 1 && !APlayback.VideoQueue.Aborted() && !stale())
            ff::SDL_CondWait(APlayback.PictureCond.get(), APlayback.PictureMutex.get());
        if (APlayback.VideoQueue.Aborted())
            return -1;
        if (stale())
            return 0; // from before a seek: its flush marker comes next
        // CondWait releases the mutex while it waits, so AllocatePicture on the event loop can
        // take it.
        if (!entry.Allocated || entry.Width != AFrame->width || entry.Height != AFrame->height) {
            // The texture is made on the event loop's thread, which owns the renderer.
            entry.Allocated = false;
            entry.Width = AFrame->width;
            entry.Height = AFrame->height;
            PushEvent(peAllocatePicture, &APlayback);
            while (!entry.Allocated && !APlayback.VideoQueue.Aborted())
                ff::SDL_CondWait(APlayback.PictureCond.get(), APlayback.PictureMutex.get());
            if (APlayback.VideoQueue.Aborted())
                return -1;
        }
    }
    TPictureBuffer& queued = entry.Queued;
    // The conversion runs unlocked. TakeQueuedPicture touches Queued only while PictureQueueSize
    // is 1, which is set only at the end of this function.
    if (queued.LayOut(AFrame->width, AFrame->height)) {
        // A successful hook writes the picture itself and replaces the scaler.
        const bool hooked = player.Hook() && player.OnHook && !player.FDestroying &&
                            player.HookFrame(APlayback, AFrame, queued, APts);
        if (!hooked) {
            const std::string problem =
                PictureProblem(AFrame->format, AFrame->width, AFrame->height, puScalerInput);
            if (!problem.empty()) {
                player.ReportError("Cannot show the picture: " + problem + ".", false);
                return -1;
            }
            // The pointer is released before the call, because the cached-context call may free
            // the old context when the parameters change. It returns the same context when they do
            // not.
            SwsContext* previous = APlayback.ScaleContext.get();
            SwsContext* scaler = ff::sws_getCachedContext(
                APlayback.ScaleContext.release(), AFrame->width, AFrame->height,
                static_cast<AVPixelFormat>(AFrame->format), AFrame->width, AFrame->height,
                AV_PIX_FMT_YUV420P, ScaleFlags, nullptr, nullptr, nullptr);
            APlayback.ScaleContext.reset(scaler);
            if (!scaler) {
                player.ReportError("Cannot initialize the conversion context.", false);
                return -1;
            }
            // A picture the filters did not take still comes in the display's colours.
            if (scaler != previous && AFrame == ADecoded)
                SetScalerColours(scaler,
                                 SourceColour(*APlayback.VideoStream->codecpar,
                                              APlayback.VideoStream->avg_frame_rate),
                                 ShownColour());
            ff::sws_scale(scaler, AFrame->data, AFrame->linesize, 0, AFrame->height, queued.Planes,
                          queued.Pitches);
        }
    }
    // The stream's (else the decoder's) pixel shape.
    AVRational sar = APlayback.VideoStream->sample_aspect_ratio.num
                         ? APlayback.VideoStream->sample_aspect_ratio
                         : APlayback.VideoDecoder->sample_aspect_ratio;
    // A quarter turn by the filters turns the pixel shape too: 4:3 becomes 3:4.
    if (AFrame != ADecoded && StreamOrientation(*APlayback.VideoStream).SwapsSides() && sar.num > 0)
        sar = av_inv_q(sar); // the pixels lie on their side too
    TSdlLock lock(APlayback.PictureMutex.get());
    // Checked again because the lock was released during the conversion.
    if (stale())
        return 0; // a seek came while it was converted
    queued.Pts = APts;
    queued.PixelAspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 0;
    queued.SeekGeneration = ASeekGeneration;
    // Publishes the picture; the next refresh takes it.
    APlayback.PictureQueueSize = 1;
    return 0;
}

// Converts the frame to a bitmap, calls OnHook, then converts the bitmap back into the queued
// planes. Conversion failures set Stopped, after which no later picture is hooked. An exception
// from OnHook is only reported.
bool TCustomPlayer::HookFrame(TPlayback& APlayback, const AVFrame* AFrame, TPictureBuffer& AEntry,
                              double APts) {
    if (!FHookPicture) {
        FHookPicture = std::make_unique<THookPicture>();
        // The decoder's frame is not ours to write: the bitmap goes back into the entry.
        FHookPicture->Conversion.KeepSource = true;
    }
    THookPicture& hook = *FHookPicture;
    if (hook.Stopped)
        return false;
    TBitmapConversion& conversion = hook.Conversion;
    if (!conversion.FrameToBitmap(*AFrame)) {
        ReportError("Cannot initialize the toRGB conversion context", false);
        hook.Stopped = true;
        return false;
    }
    try {
        // The time is in microseconds from the playback's start: a pts of 2.5 with a StartOffset
        // of 500000 gives 2000000.
        OnHook(*this, *conversion.Bitmap(), std::llround(APts * 1e6) - APlayback.StartOffset);
    } catch (const std::exception& e) {
        ReportError(std::string("Error occurs OnHook: ") + e.what(), false);
        return false;
    }
    TPicture entry;
    // The picture points at the queued buffer's planes, so BitmapToPicture writes straight into
    // it.
    std::copy_n(AEntry.Planes, 3, entry.Data);
    std::copy_n(AEntry.Pitches, 3, entry.LineSize);
    if (!conversion.BitmapToPicture(entry, AV_PIX_FMT_YUV420P, AFrame->width, AFrame->height)) {
        ReportError("OnHook: the bitmap cannot go back into the picture (its size or format "
                    "changed, or no conversion context); later pictures go unhooked",
                    false);
        hook.Stopped = true;
        return false;
    }
    return true;
}

} // namespace qm
