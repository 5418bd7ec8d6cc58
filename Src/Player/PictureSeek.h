// The video thread's side of a seek to a picture: the pictures decoded from the key frame
// before the target go past until the one asked for (TPictureChoice), which the queue gets
// first, marked as the seek's; after it every picture goes to the queue as it comes. A paused
// playback shows that picture and stays paused.
#pragma once

#include <cstdint>

#include "Entries/MediaPtr.h"
#include "Media/StreamCut.h"
#include "Player/Playback.h"

namespace qm {

class TPictureSeek {
public:
    explicit TPictureSeek(TPlayback& APlayback) : FPlayback(APlayback) {}
    // After a seek's flush marker: ATarget in microseconds (the file's start time included),
    // AChoice what to show of it; AGeneration the seek's number (TPlayback::SeekRequests).
    void Start(int64_t ATarget, TPictureChoice AChoice, int64_t AGeneration);
    // A decoded picture at APts seconds (AHasTime false: the stream gave none; AOwnTime false:
    // the format library guessed it, its packet carried none); false when the picture queue is
    // closing.
    bool Offer(AVFrame* AFrame, double APts, bool AHasTime, bool AOwnTime = true);
    // The input has ended: a held picture is the last one, and shown.
    bool Finish();

private:
    // Queues the picture, as the seek's own when ATarget.
    bool Show(AVFrame* AFrame, double APts, bool ATarget);
    bool ShowHeld();
    void Hold(AVFrame* AFrame, double APts);
    // The seek is done with: later pictures go on as they come.
    void Stop();
    // The first picture after the seek, at ATime, lies after the target: whether the read
    // thread was asked to seek again from further back (the pictures go past until then).
    bool SeekEarlier(int64_t ATime);
    // The time of a picture that the seek weighs against its target (microseconds), else
    // AV_NOPTS_VALUE when it cannot be trusted and the seek starts again from further back.
    int64_t CountedTime(const AVFrame& AFrame, int64_t AGuess, bool AOwnTime);

    TPlayback& FPlayback;
    TPictureChoice FChoice = pcNone;
    int64_t FTarget = 0;
    int64_t FGeneration = 0;
    TStreamCut FCut;         // pcAt
    bool FFirst = false;     // no picture has come since the seek's flush marker
    bool FWaiting = false;   // for the flush marker of a seek from further back
    int FEarlierSeeks = 0;   // of this seek
    bool FFromStart = false; // the last of them went to the start of the stream
    // Since the seek's flush marker a picture carried its own time: the later ones are counted
    // on from it (FNextTime) by the stream's frame duration.
    bool FAnchored = false;
    int64_t FNextTime = AV_NOPTS_VALUE;
    int FAnchorSeeks = 0; // seeks from further back of this seek for want of such a picture
    TFramePtr FHeld;
    double FHeldPts = 0;
};

} // namespace qm
