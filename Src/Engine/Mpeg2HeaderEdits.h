// Edits of an MPEG-1/2 video packet's headers in place, for what the encoder cannot be told:
// a group of pictures marked closed where its pictures need nothing from before it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// Marks the group of pictures that starts in the packet closed when its first picture in
// coding order is also the first shown (no B-picture before it looks back into the group
// before). True when the packet holds such a group (marked now or already).
bool CloseGroupOfPictures(uint8_t* AData, size_t ASize);

} // namespace qm
