#include "Engine/Stages/Loudness.h"

#include <algorithm>

namespace qm {

TLoudness PlanLoudness(const std::vector<TTrackLoudness>& ATracks, double ATarget,
                       double ACeiling) {
    TLoudness title;
    title.Measured = true;
    title.Target = ATarget;
    // The tracks of a title last as long as each other: their mean power is the title's.
    double power = 0;
    int counted = 0;
    for (const TTrackLoudness& track : ATracks) {
        title.TruePeak = std::max(title.TruePeak, track.TruePeak);
        if (track.Integrated > LoudnessGate) {
            power += std::pow(10.0, track.Integrated / 10);
            ++counted;
        }
    }
    if (counted == 0)
        return title;
    title.Integrated = 10 * std::log10(power / counted);
    title.Gain = ATarget - title.Integrated;
    if (title.TruePeak + title.Gain > ACeiling) {
        title.Gain = ACeiling - title.TruePeak;
        title.PeakLimited = true;
    }
    return title;
}

} // namespace qm
