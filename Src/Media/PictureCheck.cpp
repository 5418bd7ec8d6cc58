/*
 * Decides whether a decoded picture's pixel format and size can be used, returning a readable
 * reason or an empty string when it can. PictureProblem checks in a fixed order: a known format, a
 * format whose planes are in memory, scaler support for the given use, then the size through
 * PictureSizeUsable.
 */
#include "Media/PictureCheck.h"

#include <climits>
#include <cstdint>

#include "Entries/MediaEntries.h"

namespace qm {

namespace {

std::string FormatName(int AFormat) {
    const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFormat));
    // Formats without a name show their number as "unknown (N)".
    return name ? name : "unknown (" + std::to_string(AFormat) + ")";
}

} // namespace

// The media library's own limit for one picture.
bool PictureSizeUsable(int AWidth, int AHeight) {
    // The product is taken in 64 bits. Example: 1920x1080 gives 2048 * 1208 = 2,473,984, below
    // INT_MAX / 8 = 268,435,455.
    return AWidth > 0 && AHeight > 0 &&
           uint64_t(AWidth + 128) * uint64_t(AHeight + 128) < uint64_t(INT_MAX / 8);
}

std::string PictureProblem(int AFormat, int AWidth, int AHeight, TPictureUse AUse) {
    const auto format = static_cast<AVPixelFormat>(AFormat);
    // Negative formats skip the lookup and count as unknown.
    const AVPixFmtDescriptor* desc = AFormat < 0 ? nullptr : ff::av_pix_fmt_desc_get(format);
    if (!desc)
        return "the picture's pixel format is unknown (the file may be damaged)";
    if (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))
        return "the pixel format " + FormatName(AFormat) + " holds no picture in memory";
    // Only the two scaler uses test scaler support; any other use passes this step.
    const bool supported = AUse == puScalerInput    ? ff::sws_isSupportedInput(format) > 0
                           : AUse == puScalerOutput ? ff::sws_isSupportedOutput(format) > 0
                                                    : true;
    if (!supported)
        return "the scaler cannot convert the pixel format " + FormatName(AFormat);
    if (!PictureSizeUsable(AWidth, AHeight))
        return "the picture's size " + std::to_string(AWidth) + "x" + std::to_string(AHeight) +
               " is not usable (the file may be damaged)";
    return {};
}

} // namespace qm
