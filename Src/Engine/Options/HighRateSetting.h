// The "high_rate" setting: what becomes of a source of 50 or 60 pictures a second on an output
// of half that rate. The stages' high-rate picking (Stages/HighRate.h) carries it out.
#pragma once

#include <string>

namespace qm {

// "high_rate": what becomes of a high-rate source.
enum class THighRate {
    Converted, // "": repeated and left out like any other rate
    Fields,    // "fields": interlaced, a picture per field, top field first
    Pictures,  // "pictures": a picture per frame, the others left out
};

// "fields", "pictures" or "" (converted); false for any other word.
bool ParseHighRate(const std::string& AValue, THighRate& AChoice);
const char* HighRateWord(THighRate AChoice);

} // namespace qm
