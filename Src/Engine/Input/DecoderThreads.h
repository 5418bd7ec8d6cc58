// How many frame threads a video decoder gets for the size of its pictures, and which pictures
// are large enough for memory to decide.
#pragma once

namespace qm {

// The most of AThreads frame threads whose pictures fit the memory the engine gives them, at
// least one: every frame thread keeps a picture of its own in flight, on top of those the
// stream refers to, and a 4K picture of 10 bits takes 25 MB. APixelFormat is the decoder's
// (AV_PIX_FMT_NONE: taken as 8-bit 4:2:0).
int FrameThreadsForPictures(int AThreads, int AWidth, int AHeight, int APixelFormat);
// Whether such pictures are so large that the memory leaves their decoder a single frame
// thread: whoever holds one of them more holds that much memory.
bool IsLargePicture(int AWidth, int AHeight, int APixelFormat);

} // namespace qm
