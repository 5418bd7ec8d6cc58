#include "Core/Plan/FirstPass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Text.h"

namespace qm {

namespace {

// The encoder writes its quantisers as rate-distortion lambdas of 118 per step.
constexpr double LambdaPerQuantiser = 118;

// The number after "NAME:" in one picture's entry; false when it is not there.
bool Field(const std::string& AEntry, const char* AName, double& AValue) {
    const std::string key = std::string(" ") + AName + ":";
    const size_t at = (" " + AEntry).find(key);
    if (at == std::string::npos)
        return false;
    const char* start = AEntry.c_str() + at + key.size() - 1;
    char* end = nullptr;
    AValue = std::strtod(start, &end);
    return end != start;
}

} // namespace

std::vector<TPassPart> FirstPassParts(int64_t ALengthMs) {
    if (ALengthMs <= 0)
        return {};
    if (ALengthMs <= FirstPassPartMs)
        return {{0, ALengthMs}};
    const double sampled = std::max(static_cast<double>(ALengthMs) * FirstPassShare,
                                    static_cast<double>(FirstPassPartMs));
    const int count =
        std::clamp(static_cast<int>(sampled / FirstPassPartMs), 1, FirstPassMostParts);
    const auto part = static_cast<int64_t>(sampled / count);
    const double stretch = static_cast<double>(ALengthMs) / count;
    std::vector<TPassPart> parts;
    for (int i = 0; i < count; ++i) {
        const auto start =
            static_cast<int64_t>(std::llround((i + 0.5) * stretch - static_cast<double>(part) / 2));
        parts.push_back({std::clamp<int64_t>(start, 0, ALengthMs - part), part});
    }
    return parts;
}

TTitleComplexity ReadPassStatistics(const std::string& ALogText, double APicturesPerSecond) {
    double texture = 0, other = 0, weighted = 0, pictures = 0;
    for (const std::string& entry : SplitText(ALogText, ';')) {
        double q = 0, itex = 0, ptex = 0, mv = 0, misc = 0;
        if (!Field(entry, "q", q) || !Field(entry, "itex", itex) || !Field(entry, "ptex", ptex) ||
            !Field(entry, "mv", mv) || !Field(entry, "misc", misc) || !(q > 0))
            continue;
        ++pictures;
        texture += itex + ptex;
        other += mv + misc;
        weighted += (itex + ptex) * q;
    }
    if (!(APicturesPerSecond > 0) || texture + other <= 0)
        return {};
    const double seconds = pictures / APicturesPerSecond;
    TTitleComplexity c;
    // A constant quantiser gives every picture the same one; the texture's own average
    // keeps the sum right where the encoder had to deviate.
    c.Quantiser = texture > 0 ? weighted / texture / LambdaPerQuantiser : FirstPassQuantiser;
    c.TextureRate = texture / seconds;
    c.OtherRate = other / seconds;
    return c;
}

} // namespace qm
