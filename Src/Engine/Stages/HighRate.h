// Sources of 50 or 60 pictures a second on an output of half that rate (a disc's 25 or
// 29.97): their motion kept as interlaced fields, two pictures woven into one frame, or every
// other picture coded whole. The pictures are picked by their times before anything else
// works on them, so a variable rate or a rate of the other norm gives an even cadence, and no
// picture is scaled that is not shown (but for pictures so large that holding one more of them
// counts: they are scaled first).
#pragma once

#include <string>

#include "Engine/Options/HighRateSetting.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

namespace qm {

// Whether ARate (pictures a second, 0 unknown) is a high rate on an output of AOutputRate:
// at least one and a half times it (48, 50, 59.94, 60 on 25; 50 and up on 29.97).
bool IsHighRate(double ARate, double AOutputRate);

struct THighRatePlan {
    bool Active = false; // the pictures are picked by time in the filters
    bool Woven = false;  // two pictures to a frame, as its fields
    // How many pictures a second are picked, on the source's own time line (the output's
    // field or frame rate, over the speed the output plays at).
    AVRational PickRate{0, 1};
};

// The plan for a source of ASourceRate and AFieldOrder converted to AOutputRate pictures of
// AOutputHeight lines, played ASpeed times as fast: inactive for Converted, for a source that
// is not of a high rate and for an interlaced one (its own fields are kept or deinterlaced as
// before). A picture of no more than 288 lines (a half-height disc picture) is not woven: its
// fields would have too few lines to show the motion, so it shows every other picture.
THighRatePlan PlanHighRate(THighRate AChoice, AVRational ASourceRate, AVFieldOrder AFieldOrder,
                           AVRational AOutputRate, int AOutputHeight, double ASpeed);

// The filters of an active plan: the picking ("fps=..."), and the weaving into frames
// ("interlace=...", "" when the pictures stay whole).
std::string HighRatePickFilter(const THighRatePlan& APlan);
std::string HighRateWeaveFilter(const THighRatePlan& APlan);

} // namespace qm
