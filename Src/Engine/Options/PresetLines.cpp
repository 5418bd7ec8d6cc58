/*
 * Rewrites one key=value line of an old preset into the settings current encoders take. A rename
 * table handles keys whose value is unchanged. "flags" and "flags2" values are split into signed
 * names: each former flag becomes its own setting, or is dropped with PartDropped set, and the
 * other flags stay under the original key. A "partitions" value made only of part names becomes a
 * comma list, and any other line passes through as it came.
 */
#include "Engine/Options/PresetLines.h"

#include <cstring>

namespace qm {

namespace {

// Settings renamed without a change of their values.
const struct {
    const char* Old;
    const char* Current;
} RenamedSettings[] = {
    {"me_method", "motion-est"},
    {"directpred", "direct-pred"},
    {"cqp", "qp"},
};

// Flags of "flags" and "flags2" that became options of their own; Current null: nothing
// means the same any more.
const struct {
    const char* Old;
    const char* Current;
    const char* On;  // the value for "+flag"
    const char* Off; // the value for "-flag"
} FormerFlags[] = {
    {"wpred", "weightb", "1", "0"},
    {"mixed_refs", "mixed-refs", "1", "0"},
    {"dct8x8", "8x8dct", "1", "0"},
    {"fastpskip", "fast-pskip", "1", "0"},
    {"bpyramid", "b-pyramid", "normal", "none"},
    {"loop", nullptr, nullptr, nullptr},
};

// "+a-b+c" as its signed names; empty when the text is not in that form.
std::vector<std::pair<char, std::string>> SignedNames(const std::string& AValue) {
    std::vector<std::pair<char, std::string>> names;
    // Each sign starts a name that runs to the next sign, so "+a-b" gives ('+',"a") and ('-',"b").
    // An empty text gives an empty list.
    size_t at = 0;
    while (at < AValue.size()) {
        const char sign = AValue[at];
        if (sign != '+' && sign != '-')
            return {};
        const size_t next = AValue.find_first_of("+-", at + 1);
        names.emplace_back(sign, AValue.substr(at + 1, next == std::string::npos ? std::string::npos
                                                                                 : next - at - 1));
        at = next == std::string::npos ? AValue.size() : next;
    }
    return names;
}

TPresetLine TranslateFlags(const std::string& AKey, const std::string& AValue) {
    TPresetLine line;
    std::string kept;
    for (const auto& [sign, name] : SignedNames(AValue)) {
        bool former = false;
        // A name matching a former flag never goes back into the kept text. With a current setting
        // it becomes that setting with its On or Off value, so "-bpyramid" gives b-pyramid=none.
        for (const auto& flag : FormerFlags) {
            if (name != flag.Old)
                continue;
            former = true;
            if (flag.Current)
                line.Settings.emplace_back(flag.Current, sign == '+' ? flag.On : flag.Off);
            else
                line.PartDropped = true;
        }
        if (!former)
            kept += sign + name;
    }
    // The key stays only while some flag is left, so "flags2=-wpred-dct8x8" yields just weightb=0
    // and 8x8dct=0.
    if (!kept.empty())
        line.Settings.emplace_back(AKey, kept);
    return line;
}

// "+parti8x8+parti4x4-partp4x4" as the list the encoder now takes: "i8x8,i4x4".
std::string PartitionList(const std::vector<std::pair<char, std::string>>& ANames) {
    // Only "+" names are listed, with the four-letter prefix cut. A list without any gives "none",
    // as in libx264-fastfirstpass, where every partition is "-".
    std::string list;
    for (const auto& [sign, name] : ANames)
        if (sign == '+')
            list += (list.empty() ? "" : ",") + name.substr(std::strlen("part"));
    return list.empty() ? "none" : list;
}

bool AllPartitions(const std::vector<std::pair<char, std::string>>& ANames) {
    // Every name must start with "part" and have more after it, which PartitionList needs when it
    // cuts the prefix. An empty list is false, so a value not in signed form keeps its text.
    for (const auto& [sign, name] : ANames)
        if (name.rfind("part", 0) != 0 || name.size() <= std::strlen("part"))
            return false;
    return !ANames.empty();
}

} // namespace

TPresetLine TranslatePresetLine(const std::string& AKey, const std::string& AValue) {
    for (const auto& renamed : RenamedSettings)
        if (AKey == renamed.Old)
            return {{{renamed.Current, AValue}}, false};
    if (AKey == "flags" || AKey == "flags2")
        return TranslateFlags(AKey, AValue);
    if (AKey == "partitions") {
        const auto names = SignedNames(AValue);
        if (AllPartitions(names))
            return {{{AKey, PartitionList(names)}}, false};
    }
    return {{{AKey, AValue}}, false};
}

} // namespace qm
