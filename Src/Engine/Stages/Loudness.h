// Even loudness: what measuring a title's sound found (EBU R128: integrated loudness in LUFS,
// true peak in dBTP) and the one gain that brings it to a target, lowered where the true peak
// would pass the ceiling. A gain, never a compressor: the sound's own dynamics are kept.
#pragma once

#include <cmath>
#include <vector>

namespace qm {

// Below this the measurement's absolute gate leaves nothing: the sound is silent.
inline constexpr double LoudnessGate = -70.0;
inline constexpr double TruePeakCeiling = -1.0;
// Lossy encoders (MP2, AC-3) let short peaks come out higher than they went in, by about
// half a dB on music and speech: the gain keeps this much more room there.
inline constexpr double LossyPeakMargin = 1.0;
// The targets a title can be brought to, in LUFS.
inline constexpr double LoudnessTargetMin = -31.0, LoudnessTargetMax = -10.0;
inline constexpr double DefaultLoudnessTarget = -23.0; // EBU R128's programme loudness

struct TTrackLoudness {
    double Integrated = -HUGE_VAL; // LUFS; at or below the gate: silent
    double TruePeak = -HUGE_VAL;   // dBTP
};

struct TLoudness {
    bool Measured = false;                 // the title's sound was measured
    double Target = DefaultLoudnessTarget; // LUFS, what it was to be brought to
    double Integrated = -HUGE_VAL;         // LUFS, of all its tracks together; -inf: silent
    double TruePeak = -HUGE_VAL;           // dBTP, the highest of its tracks
    double Gain = 0;                       // dB, the same for every track
    bool PeakLimited = false;              // the gain is lower than the target asks, for the peak
    bool Silent() const { return !(Integrated > LoudnessGate); }
};

// The title's figures from its tracks' and the gain to ATarget, held where the true peak
// would pass ACeiling (dBTP): tracks that are silent do not count, and a title without a
// measurable track keeps its level.
TLoudness PlanLoudness(const std::vector<TTrackLoudness>& ATracks, double ATarget,
                       double ACeiling = TruePeakCeiling);

} // namespace qm
