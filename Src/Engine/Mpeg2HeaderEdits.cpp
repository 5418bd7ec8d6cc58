#include "Engine/Mpeg2HeaderEdits.h"

namespace qm {

namespace {

constexpr uint8_t PictureStart = 0x00;
constexpr uint8_t GroupStart = 0xB8;

// The offset of the next start code's last byte (00 00 01 XX) at or after AFrom, or ASize.
size_t NextStartCode(const uint8_t* AData, size_t ASize, size_t AFrom) {
    for (size_t i = AFrom; i + 3 < ASize; ++i)
        if (AData[i] == 0 && AData[i + 1] == 0 && AData[i + 2] == 1)
            return i + 3;
    return ASize;
}

} // namespace

bool CloseGroupOfPictures(uint8_t* AData, size_t ASize) {
    if (!AData)
        return false;
    size_t group = ASize;
    for (size_t code = NextStartCode(AData, ASize, 0); code < ASize; code = NextStartCode(AData, ASize, code)) {
        if (AData[code] == GroupStart) {
            group = code;
        } else if (AData[code] == PictureStart && group < ASize) {
            // time code (25 bits), closed_gop, broken_link; the picture's temporal reference
            // is its place in display order within the group.
            if (group + 4 >= ASize || code + 2 >= ASize)
                return false;
            const int temporalReference = AData[code + 1] << 2 | AData[code + 2] >> 6;
            if (temporalReference != 0)
                return false;
            AData[group + 4] |= 0x40;
            return true;
        }
    }
    return false;
}

} // namespace qm
