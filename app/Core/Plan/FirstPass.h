// The cheap first pass of a fitted disc: it codes spread-out parts of each title at one
// constant quantiser, and the encoder's own statistics of those pictures say how many bits
// the title needs for a quality (DiscPlan's TTitleComplexity).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Disc/DiscPlan.h"

namespace qm {

// The first pass's quantiser: about where DVD rates put camera footage, so that the bits at
// the quality the disc ends at are predicted from near by.
inline constexpr double FirstPassQuantiser = 4;
// The share of a title the first pass codes, and how long each part is at least.
inline constexpr double FirstPassShare = 0.25;
inline constexpr int64_t FirstPassPartMs = 5000;
inline constexpr int FirstPassMostParts = 60;

struct TPassPart {
    int64_t StartMs = 0; // from the start of the converted part
    int64_t LengthMs = 0;
};
// The parts of a converted length of ALengthMs that the first pass codes: about a quarter
// of it in parts of at least five seconds (at most 60 of them), centred in equal stretches
// of the title so that every stretch counts; a title shorter than a part whole.
std::vector<TPassPart> FirstPassParts(int64_t ALengthMs);

// Bits a second of the pictures an encoder's first-pass log describes (an entry "in:… q:…
// itex:… ptex:… mv:… misc:…;" a picture), shown at APicturesPerSecond; unknown (Quantiser 0)
// when the text holds no picture.
TTitleComplexity ReadPassStatistics(const std::string& ALogText, double APicturesPerSecond);

} // namespace qm
