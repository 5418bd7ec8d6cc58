// The number a numbered fixture's picture carries (FrameNumber.h), read from a picture the
// player shows or wrote.
#pragma once

#include <QImage>

#include "FrameNumber.h"
#include "Platform/Bitmap.h"
#include "Player/FFPlayer.h"

namespace qm::test {

// -1 when the picture carries no clean number.
inline int NumberIn(const QImage& APicture) {
    const QImage luma = APicture.convertToFormat(QImage::Format_Grayscale8);
    return fixtures::ReadFrameNumber(luma.constBits(), int(luma.bytesPerLine()), luma.width(),
                                     luma.height());
}

// The number of the picture on screen, from its content; -1 when there is none.
inline int NumberOnScreen(const TCustomPlayer& APlayer) {
    TBitmap bitmap;
    if (!APlayer.CopyPicture(bitmap))
        return -1;
    return NumberIn(QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                           QImage::Format_BGR888));
}

} // namespace qm::test
