#include "Core/DvdEncoderSettings.h"

#include "Core/DvdPresets.h"

namespace qm {

// Measured on hard footage at 4.5 and 9 Mbit/s (bench/README.md): two B-pictures between
// reference pictures and trellis quantisation pay; rate-distortion macroblock decision, the
// non-linear quantiser with intra VLC tables, a DC precision of 10 bits and a lower minimum
// quantiser did not pay for their encoder time there. Groups of pictures stay open except at
// a chapter's key frame (the engine closes those). The GOP length, rates and buffer are the
// dvd target's.
std::vector<std::pair<std::string, std::string>> DvdEncoderOptions(const TDvdPreset&) {
    return {{"bf", "2"}, {"trellis", "1"}};
}

} // namespace qm
