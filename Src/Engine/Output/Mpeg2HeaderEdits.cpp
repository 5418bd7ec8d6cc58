#include "Engine/Output/Mpeg2HeaderEdits.h"

namespace qm {

namespace {

constexpr uint8_t PictureStart = 0x00;
constexpr uint8_t SequenceStart = 0xB3;
constexpr uint8_t ExtensionStart = 0xB5;
constexpr uint8_t GroupStart = 0xB8;
constexpr uint8_t SequenceExtension = 1;
constexpr uint8_t PictureCodingExtension = 8;
constexpr uint8_t FrameRate30000_1001 = 4;

// The offset of the next start code's last byte (00 00 01 XX) at or after AFrom, or ASize.
size_t NextStartCode(const uint8_t* AData, size_t ASize, size_t AFrom) {
    for (size_t i = AFrom; i + 3 < ASize; ++i)
        if (AData[i] == 0 && AData[i + 1] == 0 && AData[i + 2] == 1)
            return i + 3;
    return ASize;
}

int64_t FloorMod(int64_t A, int64_t B) {
    const int64_t m = A % B;
    return m < 0 ? m + B : m;
}

} // namespace

bool CloseGroupOfPictures(uint8_t* AData, size_t ASize) {
    if (!AData)
        return false;
    size_t group = ASize;
    for (size_t code = NextStartCode(AData, ASize, 0); code < ASize;
         code = NextStartCode(AData, ASize, code)) {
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

int64_t PulldownFieldsBefore(int64_t AIndex) {
    static constexpr int64_t Within[4] = {0, 3, 5, 8};
    const int64_t place = FloorMod(AIndex, 4);
    return (AIndex - place) / 4 * 10 + Within[place];
}

bool FlagSoftPulldown(uint8_t* AData, size_t ASize, int64_t ADisplayIndex) {
    if (!AData)
        return false;
    static constexpr bool TopFirst[4] = {true, false, false, true};
    static constexpr bool Repeat[4] = {true, false, true, false};
    const int64_t place = FloorMod(ADisplayIndex, 4);
    // Offsets below count from the start code's last byte: its payload begins one further.
    for (size_t code = NextStartCode(AData, ASize, 0); code < ASize;
         code = NextStartCode(AData, ASize, code)) {
        if (AData[code] == SequenceStart && code + 4 < ASize) {
            // sizes (12 + 12 bits), aspect (4), frame_rate_code (4)
            AData[code + 4] = static_cast<uint8_t>((AData[code + 4] & 0xF0) | FrameRate30000_1001);
        } else if (AData[code] == ExtensionStart && code + 5 < ASize) {
            const uint8_t id = AData[code + 1] >> 4;
            if (id == SequenceExtension) {
                // id (4), profile and level (8), progressive_sequence
                AData[code + 2] &= static_cast<uint8_t>(~0x08);
            } else if (id == PictureCodingExtension) {
                // id (4), f_codes (16), DC precision (2), structure (2), then in the fourth
                // byte: top_field_first, frame_pred_frame_dct, concealment_motion_vectors,
                // q_scale_type, intra_vlc_format, alternate_scan, repeat_first_field,
                // chroma_420_type; progressive_frame leads the fifth.
                uint8_t flags = AData[code + 4];
                flags = static_cast<uint8_t>(TopFirst[place] ? flags | 0x80 : flags & ~0x80);
                flags = static_cast<uint8_t>(Repeat[place] ? flags | 0x02 : flags & ~0x02);
                AData[code + 4] =
                    static_cast<uint8_t>(flags | 0x01); // 4:2:0 of a progressive frame
                AData[code + 5] |= 0x80;                // progressive_frame
                return true;                            // the slices follow
            }
        }
    }
    return false;
}

} // namespace qm
