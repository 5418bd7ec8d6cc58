// Preset lines written for older versions of the media library: the settings they name that
// moved into an encoder's own options or changed their form, said the way the library now
// takes them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qm {

using TOptionSetting = std::pair<std::string, std::string>; // name, value

// What the preset line AKey=AValue stands for.
struct TPresetLine {
    // The line itself when its name is current; else the settings that took its place
    // ("me_method=hex" becomes "motion-est=hex", "flags2=-wpred-dct8x8" becomes "weightb=0"
    // and "8x8dct=0", "partitions=+parti8x8+partp8x8" becomes "partitions=i8x8,p8x8").
    std::vector<TOptionSetting> Settings;
    // A part of the line that no current setting means ("+loop" of "flags") was left out.
    bool PartDropped = false;
};

TPresetLine TranslatePresetLine(const std::string& AKey, const std::string& AValue);

} // namespace qm
