// A title's settings as typed values, for callers that hold them as such: what the named
// options threads, still_length, soft_pulldown, speed_factor, high_rate, loudness,
// audio_gain, force_key_frames, qscale, pass and passlogfile set, written to the same fields
// with the same checks. A field left empty leaves the engine's setting as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Options/HighRateSetting.h"

namespace qm {

struct TTitleSettings {
    // Named options of the libraries (the encoder's, the muxer's) by name and value, given
    // in this order before the typed fields.
    std::vector<std::pair<std::string, std::string>> LibraryOptions;
    std::optional<int32_t> Threads;    // codec threads; 0 one per processor
    std::optional<double> StillLength; // seconds a one-picture video is held, 0 to 3600
    std::optional<bool> SoftPulldown;  // MPEG-2 film flagged to show at 30000/1001
    std::optional<double> SpeedFactor; // 0.5 to 2
    std::optional<THighRate> HighRate;
    std::optional<double> LoudnessTarget;            // LUFS; NaN for none
    std::optional<double> AudioGainDb;               // -60 to 60
    std::optional<std::vector<int64_t>> KeyFramesUs; // forced key frames, microseconds
    std::optional<double> Quantiser;                 // one constant quantiser, above 0 to 255
    std::optional<int32_t> Pass;                     // 1 or 2 of a two-pass coding
    std::optional<std::string> PassLogFile;          // the statistics file, without "-0.log"
};

} // namespace qm
