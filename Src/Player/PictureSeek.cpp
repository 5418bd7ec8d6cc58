#include "Player/PictureSeek.h"

#include <cmath>
#include <utility>

#include "Player/PlayerEngine.h"

namespace qm {

namespace {

// Seeks again from further back: a second before the target, then two, four, ...
constexpr int MaxEarlierSeeks = 6;
// Of them, for want of a picture with a time of its own before the target.
constexpr int MaxAnchorSeeks = 2;

} // namespace

void TPictureSeek::Start(int64_t ATarget, TPictureChoice AChoice, int64_t AGeneration) {
    if (AGeneration != FGeneration || !FWaiting) {
        FEarlierSeeks = 0;
        FAnchorSeeks = 0;
        FFromStart = false;
    }
    FWaiting = false;
    FAnchored = false;
    FNextTime = AV_NOPTS_VALUE;
    FFirst = true;
    FChoice = ATarget == AV_NOPTS_VALUE ? pcNone : AChoice;
    FTarget = ATarget;
    FGeneration = AGeneration;
    FCut = FChoice == pcAt ? TStreamCut(TCutWindow{ATarget}) : TStreamCut();
    if (FHeld)
        ff::av_frame_unref(FHeld.get());
    // Any picture will do: the seek is settled as soon as it is taken up.
    if (FChoice == pcNone)
        TPlayerEngine::SettleSeek(FPlayback, AGeneration);
}

bool TPictureSeek::Offer(AVFrame* AFrame, double APts, bool AHasTime, bool AOwnTime) {
    if (FWaiting)
        return true;
    if (FChoice == pcNone)
        return Show(AFrame, APts, false);
    if (!AHasTime) {
        // Nothing to measure the target against: shown as it comes.
        Stop();
        return Show(AFrame, APts, true);
    }
    const int64_t guess = std::llround(APts * 1e6);
    const bool first = std::exchange(FFirst, false);
    if (first && guess > FTarget && SeekEarlier(guess))
        return true;
    const int64_t time = CountedTime(*AFrame, guess, AOwnTime);
    if (time == AV_NOPTS_VALUE)
        return true;
    const double pts = time / 1e6;
    if (FChoice == pcAfter) {
        if (time <= FTarget) {
            Hold(AFrame, pts);
            return true;
        }
        Stop();
        return Show(AFrame, pts, true);
    }
    const TPictureVerdict verdict = FCut.OfferPicture(time);
    bool open = true;
    if (verdict.EmitHeld && FHeld && FHeld->buf[0])
        open = ShowHeld();
    if (verdict.Emit && open) {
        // Unless a held picture went first, this one is the first after the key frame and
        // already starts after the target: the nearest there is.
        const bool target = FChoice == pcAt;
        Stop();
        open = Show(AFrame, pts, target);
    }
    if (verdict.Hold)
        Hold(AFrame, pts);
    return open;
}

int64_t TPictureSeek::CountedTime(const AVFrame& AFrame, int64_t AGuess, bool AOwnTime) {
    // A program stream carries a time on a few pictures only, and the format library counts
    // the others on from the last one it read. After a seek it starts from a packet that only
    // ends a picture, so until the next picture with a time of its own its guesses are off by
    // part of a picture: enough to take a picture's neighbour for the one at the target.
    const int64_t duration =
        std::llround(FPlayback.FrameDuration * (1 + AFrame.repeat_pict * 0.5) * 1e6);
    int64_t time = AGuess;
    if (AOwnTime) {
        FAnchored = true;
    } else if (FAnchored && FNextTime != AV_NOPTS_VALUE) {
        time = FNextTime;
    } else if (!FAnchored && AGuess + 2 * duration > FTarget) {
        // This picture or the next may be the one at the target: from further back, a picture
        // with a time of its own comes first.
        if (FAnchorSeeks < MaxAnchorSeeks && SeekEarlier(AGuess)) {
            ++FAnchorSeeks;
            return AV_NOPTS_VALUE;
        }
        // The stream carries no times to count from (or it starts here): its guesses it is.
        FAnchored = true;
    }
    FNextTime = time + duration;
    return time;
}

bool TPictureSeek::Finish() {
    if (FChoice == pcNone || FWaiting)
        return true;
    if (FHeld && FHeld->buf[0])
        return ShowHeld();
    // Nothing at all came after the seek: there is no picture to wait for.
    Stop();
    TPlayerEngine::SettleSeek(FPlayback, FGeneration);
    return true;
}

bool TPictureSeek::ShowHeld() {
    Stop();
    const bool open = Show(FHeld.get(), FHeldPts, true);
    ff::av_frame_unref(FHeld.get());
    return open;
}

void TPictureSeek::Hold(AVFrame* AFrame, double APts) {
    if (!FHeld)
        FHeld.reset(ff::av_frame_alloc());
    if (!FHeld)
        return;
    ff::av_frame_unref(FHeld.get());
    if (ff::av_frame_ref(FHeld.get(), AFrame) >= 0)
        FHeldPts = APts;
}

bool TPictureSeek::Show(AVFrame* AFrame, double APts, bool ATarget) {
    const double pts = TPlayerEngine::SynchronizeVideo(FPlayback, AFrame, APts);
    return TPlayerEngine::QueuePicture(FPlayback, AFrame, pts, ATarget ? FGeneration : 0) >= 0;
}

bool TPictureSeek::SeekEarlier(int64_t ATime) {
    // The stream's first picture has nothing before it.
    if (ATime <= FPlayback.VideoStartTime || FFromStart || FEarlierSeeks >= MaxEarlierSeeks)
        return false;
    int64_t from = FTarget - (int64_t(1000000) << FEarlierSeeks);
    ++FEarlierSeeks;
    if (from <= FPlayback.VideoStartTime) {
        from = FPlayback.VideoStartTime;
        FFromStart = true;
    }
    FWaiting = true;
    if (FHeld)
        ff::av_frame_unref(FHeld.get());
    FPlayback.SeekEarlierFrom = from;
    FPlayback.SeekEarlier = FGeneration;
    return true;
}

void TPictureSeek::Stop() {
    FChoice = pcNone;
    FCut = TStreamCut();
}

} // namespace qm
