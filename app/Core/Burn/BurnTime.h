// How long a burn and its verification take: expected from the image's size and the
// writer's speed before either can be measured, then from what the running step measured.
// The batch adds the expectation to its time left while it converts; the burn reports the
// time left of the burn and its verification together.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Burn/DiscDrives.h"

namespace qm {

// Bytes a second (bench/README.md, "Burning a 4 GB image to a pseudo-drive"): a pseudo-drive's
// file is written and read at about the disk's speed, and the read-back hashes the disc and
// the image with SHA-256 at about this rate each.
inline constexpr double FileBytesPerSecond = 40e6;
inline constexpr double HashBytesPerSecond = 140e6;
// A writer whose speed is neither asked for nor said by the writer.
inline constexpr double UnknownWriterBytesPerSecond = 8 * 1385000.0;

// What writing is expected to go at before it can be measured: the speed asked for (ASpeed
// times DVD speed; 0 the fastest), within the writer's own maximum for the medium when
// AMedium says it; a pseudo-drive's file at the disk's speed.
double ExpectedWriteRate(const std::string& AAddress, int ASpeed, const TMedium* AMedium = nullptr);

struct TBurnTimes {
    double Write = 0;
    double Verify = 0; // 0 when not verified
    double Total() const { return Write + Verify; }
};

// ABytes written at AWriteRate; verified (AVerify): the disc read twice at that rate (read
// back against the image, then walked title by title), the image read from the disk, and
// both hashed.
TBurnTimes ExpectBurnTimes(int64_t ABytes, double AWriteRate, bool AVerify);

} // namespace qm
