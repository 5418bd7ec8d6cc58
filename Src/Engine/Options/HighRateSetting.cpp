/*
 * Converts the high_rate setting between its words and THighRate, both ways; the empty word stands
 * for Converted, so HighRateWord of a parsed value gives back the word it was parsed from.
 */
#include "Engine/Options/HighRateSetting.h"

namespace qm {

bool ParseHighRate(const std::string& AValue, THighRate& AChoice) {
    if (AValue == "fields")
        AChoice = THighRate::Fields;
    else if (AValue == "pictures")
        AChoice = THighRate::Pictures;
    else if (AValue.empty())
        AChoice = THighRate::Converted;
    else
        return false;
    return true;
}

const char* HighRateWord(THighRate AChoice) {
    switch (AChoice) {
    case THighRate::Fields:
        return "fields";
    case THighRate::Pictures:
        return "pictures";
    default:
        return "";
    }
}

} // namespace qm
