// Where each title's picture sits in the disc's frame: the disc's shape for the batch, and
// each picture scaled into it with its own shape kept.
#pragma once

#include <vector>

#include "Core/Disc/DvdPresets.h"
#include "Core/Input/InputList.h"

namespace qm {

// How a picture of shape ASourceAspect (width / height as shown) fills a frame of
// AWidth x AHeight shown at ADiscAspect: scaled to Width x Height and padded with black
// bars so that its shape is kept. Sizes and bars are even.
struct TPictureLayout {
    int Width = 0;
    int Height = 0;
    int PadTop = 0;
    int PadBottom = 0;
    int PadLeft = 0;
    int PadRight = 0;
};
TPictureLayout FitPicture(double ASourceAspect, int AWidth, int AHeight, double ADiscAspect);
// 16:9 unless every picture is narrower than about 1.55:1; the long-play frames are 4:3 only.
double ChooseDiscAspect(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset);

} // namespace qm
