// The time base of the engine's clocks: microseconds.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

namespace qm {

constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};

// Below this average rate, in bits per second over a whole file, no real film is stored: a
// length (or times) a file's size cannot hold at it are not believed.
inline constexpr int64_t MinPlausibleBitsPerSecond = 4000;
// The times a file of ABytes can hold at that rate, and at least a minute; 0 when its size is
// unknown.
inline constexpr int64_t MinContentSpanUs = 60 * int64_t(AV_TIME_BASE);
int64_t ContentSpanUs(int64_t AFileBytes);

} // namespace qm
