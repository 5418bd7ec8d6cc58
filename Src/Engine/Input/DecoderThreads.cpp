// The frame threads of a video decoder, bounded by the memory their pictures take.
#include "Engine/Input/DecoderThreads.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "Entries/MediaEntries.h"

namespace qm {

namespace {

// The pictures the frame threads keep in flight, together. The decoder's own pictures (those
// the stream refers to) and the conversion's come on top: a 4K source of 10 bits gets one frame
// thread and stays under 300 MB in all (bench/README.md, "A 4K phone clip"); 8 bits gets three,
// a 1080p source as many as decoding wants.
constexpr int64_t FrameThreadPictureBytes = int64_t(40) << 20;

} // namespace

int FrameThreadsForPictures(int AThreads, int AWidth, int AHeight, int APixelFormat) {
    const AVPixelFormat format =
        APixelFormat >= 0 ? static_cast<AVPixelFormat>(APixelFormat) : AV_PIX_FMT_YUV420P;
    const int bytes =
        AWidth > 0 && AHeight > 0 ? ff::av_image_get_buffer_size(format, AWidth, AHeight, 1) : 0;
    if (bytes <= 0)
        return AThreads;
    const int64_t within = std::max<int64_t>(1, FrameThreadPictureBytes / bytes);
    return static_cast<int>(std::min<int64_t>(AThreads, within));
}

bool IsLargePicture(int AWidth, int AHeight, int APixelFormat) {
    return FrameThreadsForPictures(2, AWidth, AHeight, APixelFormat) == 1;
}

} // namespace qm
