// One title of the disc as the batch makes it, worked out once from its file and the job:
// its rates and speed, sound tracks, subtitles, length, chapters and place in the frame.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Input/InputList.h"
#include "Core/Plan/DiscJob.h"
#include "Core/Plan/FilmRates.h"
#include "Core/Plan/PictureLayout.h"
#include "Core/Tracks/SoundTracks.h"
#include "Core/Tracks/SubtitleTracks.h"

namespace qm {

struct TTitlePlan {
    TFrameRatePlan Rate;
    TSoundPlan Sound;
    TSubtitlePlan Subtitles;
    int64_t LengthMs = -1; // its converted part at the title's speed; -1 unknown
    std::vector<int64_t> ChapterStartsMs;
    TPictureLayout Layout; // in the disc's frame
    bool Wide = false;     // the disc's frame is shown at 16:9
};

// AItem as a title of APicture's size on a disc of ADiscAspect, as AJob wants it.
TTitlePlan PlanTitle(const rInputStreamInfo& AItem, const TDvdPreset& APicture, double ADiscAspect,
                     const TDiscJob& AJob);

} // namespace qm
