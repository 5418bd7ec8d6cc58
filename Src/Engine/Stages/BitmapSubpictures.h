// Bitmap subtitles (DVD subpictures of a VOB or MKV, PGS of a Blu-ray rip, as their decoders
// give them: paletted rectangles placed on the source's frame) scaled into the disc's frame
// where the source's picture lies, and reduced to the DVD's four colours.
#pragma once

#include "Engine/Stages/SubpictureColours.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qm {

// A rectangle of the disc's frame.
struct TFrameArea {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

class TBitmapSubpictures {
public:
    // The disc's frame is AFrameWidth x AFrameHeight; the source's picture is shown in
    // APicture of it (inside the bars of a letterboxed or pillarboxed title).
    TBitmapSubpictures(int AFrameWidth, int AFrameHeight, const TFrameArea& APicture);

    // The rectangles of ASubtitle, placed on a source frame of ASourceWidth x ASourceHeight
    // (the whole picture when either is unknown, 0), as one subpicture of the disc's frame;
    // Empty() when nothing of them is visible. Forced when any rectangle is.
    TSubpicture Paint(const AVSubtitle& ASubtitle, int ASourceWidth, int ASourceHeight) const;

private:
    int FWidth, FHeight;
    TFrameArea FPicture;
};

// The text and outline colours of a blended picture: the colour that covers most of its
// visible pixels, and the one most unlike it of those that cover at least a tenth as much
// (black or white, whichever stands out, for a picture of one colour).
TSubpictureInks DominantInks(const TSubpictureCanvas& ACanvas);

} // namespace qm
