// Pictures coded as key frames at given times ("force_key_frames"): a chapter of a disc
// starts on one, and its group of pictures is closed (the picture before it is a reference
// picture, so no B-picture looks across) so that a player jumping there needs nothing from
// before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;

namespace qm {

// "T,T,…", each T in seconds ("300", "12.5") or [hh:]mm:ss[.xxx], as microseconds in
// increasing order; an empty text gives none. A time that is no time throws FFmpegException.
std::vector<int64_t> ParseKeyFrameTimes(const std::string& AText);
// Microsecond times in increasing order, each once; a negative one throws FFmpegException.
std::vector<int64_t> OrderedKeyFrameTimes(std::vector<int64_t> ATimes);

// For pictures coming in increasing APts (in ATimeBase): true for the picture shown at each
// of ATimes (the last one that starts at or before it), which ANext walks through (start it
// at 0).
bool KeyFrameDue(const std::vector<int64_t>& ATimes, size_t& ANext, int64_t APts,
                 AVRational ATimeBase);

// The picture type to force on the picture at APts, KeyFrameDue's way: I for the picture
// shown at a time, P for the one just before it, AV_PICTURE_TYPE_NONE (the encoder decides)
// for the others.
AVPictureType KeyFramePictureType(const std::vector<int64_t>& ATimes, size_t& ANext, int64_t APts,
                                  AVRational ATimeBase);

// Key frames only where asked and at the encoder's interval: its own at scene changes would
// start short groups of pictures, which an authoring program may join to the group of a
// chapter's key frame and so move the chapter.
void KeepKeyFramesWhereAsked(AVCodecContext* AEncoder);

} // namespace qm
