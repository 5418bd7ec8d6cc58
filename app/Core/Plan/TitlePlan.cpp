/*
 * Builds a title's plan from its file and the job, each part by its own planner: frame rate,
 * sound, subtitles, length, chapters and picture layout.
 */
#include "Core/Plan/TitlePlan.h"

#include "Loader/FFmpegLoader.h"

namespace qm {

namespace {

TSubtitlePlan PlanTitleSubtitles(const rInputStreamInfo& AItem, const TDiscJob& AJob) {
    TSubtitlePlan plan =
        PlanSubtitles(AItem, SubtitleFilesBeside(AItem.FileName), AJob.Tracks.Subtitles);
    // Subtitle tracks need the lkAss library; without it they are dropped, and Note carries the
    // loader's last error.
    if (!plan.Tracks.empty() && !GlobalLoader.LibraryLoaded(lkAss)) {
        plan.Note =
            "The subtitles of " + AItem.FileName + " are left off: " + GlobalLoader.LastErrMsg();
        plan.Tracks.clear();
    }
    return plan;
}

} // namespace

TTitlePlan PlanTitle(const rInputStreamInfo& AItem, const TDvdPreset& APicture, double ADiscAspect,
                     const TDiscJob& AJob) {
    TTitlePlan t;
    // The rate plan comes first: its Speed sets the title's length, which sets where the chapters
    // fall.
    t.Rate =
        PlanFrameRate(AItem.FrameRate, APicture.NormType == 2, APicture.FrameRate, AJob.PalFilm);
    t.Sound = PlanSound(AItem, APicture, ChosenSoundFormat(AJob.Tracks, APicture),
                        AJob.Tracks.AllSoundTracks);
    t.Subtitles = PlanTitleSubtitles(AItem, AJob);
    t.LengthMs = TitleLengthMs(AItem.ConvertedLengthMs(), t.Rate.Speed);
    t.ChapterStartsMs = ChapterStartsMs(t.LengthMs, AJob.ChapterMinutes);
    t.Layout = FitPicture(AItem.DisplayAspect, APicture.Width, APicture.Height, ADiscAspect);
    // Anything wider than 1.5 counts as the 16:9 frame.
    t.Wide = ADiscAspect > 1.5;
    return t;
}

} // namespace qm
