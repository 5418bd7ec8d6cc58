/*
 * Applies the trim page's Set Start and Set End to TTrimMarks, turning microsecond positions into
 * whole milliseconds, and formats a record's trim range. A position outside 0..ADuration leaves
 * the marks' times unchanged but still moves the bar's selection.
 */
#include "Core/Input/Trim.h"

#include "Core/Input/InputList.h"
#include "Preview/Previewer.h"

namespace qm {

namespace {

bool InsideFile(int64_t APosition, int64_t ADuration) {
    return APosition >= 0 && APosition <= ADuration;
}

} // namespace

int64_t StartMarkPosition(int64_t APictureTime) {
    if (APictureTime <= 0)
        return APictureTime;
    // Rounds up to a whole millisecond: 1234001 µs gives 1235000. Zero and negative times pass
    // unchanged.
    return (APictureTime + 999) / 1000 * 1000;
}

void TrimSetStart(TTrimMarks& AMarks, int64_t APosition, int64_t ADuration, int32_t ABarPosition) {
    if (InsideFile(APosition, ADuration)) {
        // The division truncates; a position from StartMarkPosition is already whole milliseconds,
        // so nothing is lost.
        AMarks.StartMs = static_cast<int32_t>(APosition / 1000);
        // The new start runs to the end of the file.
        AMarks.LengthMs = static_cast<int32_t>(ADuration / 1000 - AMarks.StartMs);
    }
    AMarks.SelStart = ABarPosition;
}

void TrimSetEnd(TTrimMarks& AMarks, int64_t APosition, int64_t ADuration, int32_t ABarPosition,
                int32_t ABarMax) {
    AMarks.SelEnd = ABarPosition;
    if (!InsideFile(APosition, ADuration))
        return;
    int64_t start = AMarks.StartMs;
    int64_t end = APosition / 1000;
    const int64_t length = ADuration / 1000;
    // A negative stored start is reset to the beginning of the file.
    if (start < 0) {
        start = 0;
        AMarks.SelStart = 0;
    }
    if (end > length) {
        end = length;
        AMarks.SelEnd = ABarMax;
    }
    // When the end is at or before the start, the start moves to 0; if the end is 0 as well, the
    // times below are left as they were.
    if (start >= end) {
        start = 0;
        AMarks.SelStart = 0;
    }
    if (start < end) {
        AMarks.StartMs = static_cast<int32_t>(start);
        AMarks.LengthMs = static_cast<int32_t>(end - start);
    }
}

std::string TrimRangeText(const rInputStreamInfo& AItem) {
    if (AItem.TrimStart <= 0 && AItem.TrimLength <= 0)
        return {};
    // When the length is -1 (duration unknown), the end of the range is left out.
    const int64_t start = AItem.TrimStart > 0 ? AItem.TrimStart : 0;
    const int64_t length = AItem.ConvertedLengthMs();
    // To the millisecond, as the part is cut.
    return FormatPreviewTime(start * 1000) + "\u2013" +
           (length < 0 ? std::string() : FormatPreviewTime((start + length) * 1000));
}

} // namespace qm
