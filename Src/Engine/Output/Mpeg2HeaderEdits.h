// Edits of an MPEG-1/2 video packet's headers in place, for what the encoder cannot be told:
// a group of pictures marked closed where its pictures need nothing from before it, and the
// flags of 3:2 soft pulldown on film coded at 24000/1001.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// Marks the group of pictures that starts in the packet closed when its first picture in
// coding order is also the first shown (no B-picture before it looks back into the group
// before). True when the packet holds such a group (marked now or already).
bool CloseGroupOfPictures(uint8_t* AData, size_t ASize);

// 3:2 soft pulldown: film pictures shown as 3, 2, 3, 2 … fields of a 30000/1001 display.
// The fields shown before film picture AIndex (in display order, counted from a picture at
// the start of the pattern): 0, 3, 5, 8, 10 … for 0, 1, 2, 3, 4 …; negative indexes go on
// backwards in the same pattern.
int64_t PulldownFieldsBefore(int64_t AIndex);
// Flags the progressive film pictures of a packet for soft pulldown: every sequence header
// says 30000/1001, every sequence extension an interlaced display (progressive_sequence 0, so
// that a repeated first field means one field, not a repeated frame), and the picture shown
// as film picture ADisplayIndex gets the top_field_first / repeat_first_field pair of its
// place in the pattern: (1,1) (0,0) (0,1) (1,0). True when the packet held a picture.
bool FlagSoftPulldown(uint8_t* AData, size_t ASize, int64_t ADisplayIndex);

} // namespace qm
