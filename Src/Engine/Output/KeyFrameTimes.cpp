/*
 * Turns force_key_frames times into a sorted, duplicate-free microsecond list and, during
 * encoding, checks each picture's timestamp against that list to choose I, P or the encoder's own
 * picture type. ParseKeyFrameTimes and OrderedKeyFrameTimes build the list once. KeyFrameDue and
 * KeyFramePictureType share the cursor ANext, which only moves forward, so pictures must come in
 * increasing pts. KeepKeyFramesWhereAsked stops the encoder adding key frames at scene changes.
 */
#include "Engine/Output/KeyFrameTimes.h"

#include <algorithm>

#include "Engine/FFmpegException.h"
#include "Engine/Options/OptionValues.h"
#include "Entries/MediaEntries.h"

namespace qm {

std::vector<int64_t> ParseKeyFrameTimes(const std::string& AText) {
    std::vector<int64_t> times;
    size_t start = 0;
    // Allowing start to equal the size makes a trailing comma give an empty last part. So "" gives
    // no times, while "5," and ",5" throw.
    while (start <= AText.size()) {
        const size_t comma = AText.find(',', start);
        const std::string part =
            Trim(AText.substr(start, comma == std::string::npos ? comma : comma - start));
        if (!part.empty()) {
            const int64_t us = ParseDuration("force_key_frames", part);
            if (us < 0)
                throw FFmpegException("Not a time in force_key_frames: " + part);
            times.push_back(us);
        } else if (comma != std::string::npos || !times.empty()) {
            throw FFmpegException("An empty time in force_key_frames: " + AText);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return OrderedKeyFrameTimes(std::move(times));
}

std::vector<int64_t> OrderedKeyFrameTimes(std::vector<int64_t> ATimes) {
    if (std::any_of(ATimes.begin(), ATimes.end(), [](int64_t AUs) { return AUs < 0; }))
        throw FFmpegException("A time before the start in force_key_frames");
    // std::unique removes only adjacent repeats, so the list must be sorted first.
    std::sort(ATimes.begin(), ATimes.end());
    ATimes.erase(std::unique(ATimes.begin(), ATimes.end()), ATimes.end());
    return ATimes;
}

bool KeyFrameDue(const std::vector<int64_t>& ATimes, size_t& ANext, int64_t APts,
                 AVRational ATimeBase) {
    // A non-positive denominator would divide by zero, so nothing is due.
    if (ANext >= ATimes.size() || ATimeBase.den <= 0)
        return false;
    // The picture on the screen at a time is the one that ends after it: a disc's chapter
    // begins with the group of pictures that starts at or before the chapter's time.
    const long double us =
        static_cast<long double>(APts + 1) * 1000000.0L * ATimeBase.num / ATimeBase.den;
    const int64_t end = static_cast<int64_t>(us + 0.5L);
    if (end <= ATimes[ANext])
        return false;
    // All times the picture covers are passed, so several times inside one picture give one key
    // frame.
    while (ANext < ATimes.size() && ATimes[ANext] < end)
        ++ANext;
    return true;
}

AVPictureType KeyFramePictureType(const std::vector<int64_t>& ATimes, size_t& ANext, int64_t APts,
                                  AVRational ATimeBase) {
    if (KeyFrameDue(ATimes, ANext, APts, ATimeBase))
        return AV_PICTURE_TYPE_I;
    // The look-ahead uses a copy of the cursor, so only the picture that really becomes the key
    // frame moves ANext.
    size_t ahead = ANext;
    return KeyFrameDue(ATimes, ahead, APts + 1, ATimeBase) ? AV_PICTURE_TYPE_P
                                                           : AV_PICTURE_TYPE_NONE;
}

void KeepKeyFramesWhereAsked(AVCodecContext* AEncoder) {
    // Not every encoder has the option; those without it need nothing.
    if (AEncoder && AEncoder->priv_data)
        ff::av_opt_set_int(AEncoder->priv_data, "sc_threshold", 1000000000, 0);
}

} // namespace qm
