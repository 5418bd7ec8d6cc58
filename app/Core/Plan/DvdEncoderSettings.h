// What the batch asks of the MPEG-2 video encoder beyond the disc's rates: the settings that
// buy picture quality per bit (bench/README.md has the figures behind each), by how much
// encoder time the user gives them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qm {

struct TDvdPreset;

// Fast: about the plain conversion's quality in less time; Balanced (the default): the
// quality the bench's varied footage gains most per second; Best: the most this encoder
// gives, whatever it costs.
enum class TEffort { Fast, Balanced, Best };

// "fast", "balanced", "best" (as the command line and the settings write them); false with
// a message naming the three otherwise.
bool ParseEffort(const std::string& AValue, TEffort& AEffort, std::string& AError);
const char* EffortWord(TEffort AEffort);

// Engine option names and values, in the order they are given.
std::vector<std::pair<std::string, std::string>>
DvdEncoderOptions(const TDvdPreset& APreset, TEffort AEffort = TEffort::Balanced);

} // namespace qm
