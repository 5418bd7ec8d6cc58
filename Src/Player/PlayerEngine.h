// The player's playback engine, shared by its modules: the read thread and stream opening
// (ReadThread.cpp), video decoding and display (VideoDisplay.cpp), audio output and clocks
// (AudioOutput.cpp). Not for use outside Src/Player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Media/BitmapConversion.h"
#include "Media/SourcePicture.h"
#include "Player/FFPlayer.h"
#include "Player/Playback.h"

namespace qm {

// The player's own SDL events, offsets from the base that SDL_RegisterEvents gave.
enum TPlayerEvent : int32_t {
    peAllocatePicture = 0,
    peRefresh = 1,
    peQuit = 2,
    peReopenDisplay = 3,
    PlayerEventCount = 4,
};

// The hook's picture as a 24-bit bitmap and back into the picture entry.
struct TCustomPlayer::THookPicture {
    TBitmapConversion Conversion;
    // A conversion failed or the handler changed the bitmap's size or format: the later
    // pictures of the file go unhooked.
    bool Stopped = false;
};

struct TPlayerEngine {
    // Registers the player's events with SDL once per process; 0 when SDL refused.
    static uint32_t EventBase();
    // Pushes the event with APlayback as its first data pointer; false when SDL refused.
    static bool PushEvent(TPlayerEvent AEvent, const TPlayback* APlayback);
    static void ScheduleRefresh(TPlayback& APlayback, int ADelayMs);
    // SDL_Quit, with the timers stopped first: a refresh timer that fires meanwhile would
    // push into an event queue that is being torn down.
    static void QuitSdl();

    // Read thread and streams.
    static int SDLCALL ReadThread(void* AData);
    // Opens the file and its streams; false with the player's LastError (StreamOpening.cpp).
    static bool OpenInput(TPlayback& APlayback);
    // The container and its streams' facts.
    static bool OpenFormat(TPlayback& APlayback);
    // The first picture and sound streams, each with its decoder and its thread or device.
    static bool OpenStreams(TPlayback& APlayback);
    // Feeds the queues until the playback ends; false after an I/O error.
    static bool ReadPackets(TPlayback& APlayback);
    struct TReadState;
    // Reads one packet into its queue; false after an I/O error.
    static bool ReadPacket(TPlayback& APlayback, TReadState& AState, AVPacket& APacket);
    // The seek asked for, from its target or, when its picture turned out to lie before where
    // that went, from AFrom.
    static void PerformSeek(TPlayback& APlayback, TReadState& AState);
    static void SeekFrom(TPlayback& APlayback, TReadState& AState, int64_t AFrom);
    // 0 when the stream plays, else -1 after its reason was logged.
    static int OpenStreamComponent(TPlayback& APlayback, int32_t AIndex);
    static int StartVideoStream(TPlayback& APlayback, int32_t AIndex, TCodecContextPtr ADecoder);
    static int StartAudioStream(TPlayback& APlayback, int32_t AIndex, TCodecContextPtr ADecoder);
    static void CloseStreamComponent(TPlayback& APlayback, int32_t AIndex);
    static void CloseVideoStream(TPlayback& APlayback);
    static void CloseAudioStream(TPlayback& APlayback);
    // False when an earlier seek is still pending. AChoice: which picture to show; the format
    // library's seek takes AFlags only without one.
    static bool RequestSeek(TPlayback& APlayback, int64_t ATarget, int32_t AFlags,
                            TPictureChoice AChoice = pcNone);
    // Seek AGeneration (and those before it) is done with: its picture is on screen or can
    // have none.
    static void SettleSeek(TPlayback& APlayback, int64_t AGeneration);

    // Video.
    static int SDLCALL VideoThread(void* AData);
    // ASeekGeneration: the seek whose picture it is, 0 for any other.
    static int QueuePicture(TPlayback& APlayback, const AVFrame* AFrame, double APts,
                            int64_t ASeekGeneration = 0);
    static double SynchronizeVideo(TPlayback& APlayback, const AVFrame* AFrame, double APts);
    // AFrame as the disc will show it (ShownPicture.cpp): upright, tone mapped; AFrame itself
    // when it needs nothing of that, or the filters failed (logged once).
    static const AVFrame* ShownPicture(TPlayback& APlayback, const AVFrame* AFrame);
    // The colours the display gets its pictures in, and decodes them as.
    static TPictureColour ShownColour();

    // Audio.
    static int OpenAudioDevice(TPlayback& APlayback);
    static void SDLCALL AudioCallback(void* AData, Uint8* AStream, int ALength);
    static int DecodeAudioFrame(TPlayback& APlayback);
    // The frame's audio as signed 16-bit samples at the device's rate and channel count, in
    // one of the playback's buffers (AudioBuf): the chunk's size in bytes, or -1 (logged).
    static int ConvertAudioFrame(TPlayback& APlayback, const AVFrame* AFrame);
    static void UpdateSampleRing(TPlayback& APlayback, const uint8_t* AChunk, int ASize);

    // Clocks, seconds.
    static double GetAudioClock(const TPlayback& APlayback);
    static double GetVideoClock(const TPlayback& APlayback);
    static double GetMasterClock(const TPlayback& APlayback);

    // Host window: asks X11 for the window's resize and expose events (and mouse presses
    // when the host does not take them), so that SDL reports them.
    static void SelectHostWindowEvents(SDL_Window* AWindow);
};

} // namespace qm
