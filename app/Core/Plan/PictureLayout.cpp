/*
 * Picks the disc's frame shape for the batch and fits each picture into that frame with even-sized
 * black bars.
 */
#include "Core/Plan/PictureLayout.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

int Even(double AValue) {
    return 2 * static_cast<int>(std::lround(AValue / 2));
}

} // namespace

TPictureLayout FitPicture(double ASourceAspect, int AWidth, int AHeight, double ADiscAspect) {
    TPictureLayout l;
    l.Width = AWidth;
    l.Height = AHeight;
    // Unknown shapes (0 or less) and shapes within 2 % of the disc's fill the whole frame.
    if (ASourceAspect <= 0 || std::fabs(ASourceAspect / ADiscAspect - 1) < 0.02)
        return l;
    // Wider than the disc gives bars above and below; e.g. 2.35 in 720x576 at 16:9 gives 436 rows,
    // with 70 on top and 70 below.
    if (ASourceAspect > ADiscAspect) {
        l.Height = std::max(2, Even(AHeight * ADiscAspect / ASourceAspect));
        const int bars = AHeight - l.Height;
        // Half the bars, rounded down to even, go on top; the rest go below.
        l.PadTop = bars / 2 & ~1;
        l.PadBottom = bars - l.PadTop;
    } else {
        l.Width = std::max(2, Even(AWidth * ASourceAspect / ADiscAspect));
        const int bars = AWidth - l.Width;
        l.PadLeft = bars / 2 & ~1;
        l.PadRight = bars - l.PadLeft;
    }
    return l;
}

double ChooseDiscAspect(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset) {
    constexpr double Wide = 16.0 / 9.0, Standard = 4.0 / 3.0;
    // A DVD allows the wide shape for full-width frames only.
    if (APreset.Width < 704)
        return Standard;
    for (const auto& item : AItems)
        if (item.HasVideo() && item.DisplayAspect >= 1.55)
            return Wide;
    return Standard;
}

} // namespace qm
