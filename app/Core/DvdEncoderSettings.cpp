#include "Core/DvdEncoderSettings.h"

#include "Core/DvdPresets.h"

namespace qm {

// Measured on hard footage at 4.5 and 2.15 Mbit/s (bench/README.md): two B-pictures between
// reference pictures and trellis quantisation pay, and so does a wider motion search - a
// diamond of size 4 finds the motion that the default small diamond misses, for about a tenth
// more encoder time. SATD comparisons added little on top of it and doubled the encoder time on
// easy footage; rate-distortion macroblock decision, the non-linear quantiser with intra VLC
// tables, more predictors, a larger diamond, adaptive B-pictures, a DC precision of 10 bits and
// a lower minimum quantiser did not pay for their encoder time either. Groups of pictures stay
// open except at a chapter's key frame (the engine closes those). The GOP length, rates and
// buffer are the dvd target's.
std::vector<std::pair<std::string, std::string>> DvdEncoderOptions(const TDvdPreset&) {
    return {{"bf", "2"}, {"trellis", "1"}, {"dia_size", "4"}};
}

} // namespace qm
