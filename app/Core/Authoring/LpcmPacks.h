// The linear PCM packs of a converted DVD program stream told how many audio frames begin in
// them and where the first one begins. The libraries' DVD muxer writes seven frames and the
// pack's first byte into every one; dvdauthor takes each pack to last that many frames from
// its time, and a pack that holds fewer then reaches past the next one's time.
#pragma once

#include <string>

namespace qm {

// Rewrites the frame count and first-frame pointer of every linear PCM pack of AFile (2048-byte
// packs) from the stream's own bytes, frames of 1/600 s; false with the file's name and the
// reason when it cannot be read or written, or is no DVD program stream.
bool MarkLpcmFrames(const std::string& AFile, std::string& AError);

} // namespace qm
