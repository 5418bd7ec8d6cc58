#include "Core/DvdEncoderSettings.h"

#include "Core/DvdPresets.h"

namespace qm {

// Measured on hard footage at 4.5 and 2.15 Mbit/s (bench/README.md): two B-pictures between
// reference pictures and trellis quantisation pay, and so does a wider motion search - a
// diamond of size 4 with SATD for the full- and sub-pixel comparisons finds the motion that the
// default small diamond misses, for about a fifth more encoder time. Rate-distortion macroblock
// decision, the non-linear quantiser with intra VLC tables, more predictors, a larger diamond,
// adaptive B-pictures, a DC precision of 10 bits and a lower minimum quantiser did not pay for
// their encoder time there. Groups of pictures stay open except at a chapter's key frame (the
// engine closes those). The GOP length, rates and buffer are the dvd target's.
std::vector<std::pair<std::string, std::string>> DvdEncoderOptions(const TDvdPreset&) {
    return {{"bf", "2"}, {"trellis", "1"}, {"dia_size", "4"}, {"cmp", "satd"}, {"subcmp", "satd"}};
}

} // namespace qm
