// The loudness of stretches of a file's first sound track as libavfilter's ebur128 measures
// it (EBU R128): for reading back what a disc's titles sound like.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qm::fixtures {

struct TMeasuredLoudness {
    double Integrated = -70; // LUFS; -70 (the gate) when silent
    double TruePeak = -200;  // dBTP
    double SamplePeak = 0;   // the largest sample, as a fraction of full scale
};

// One measurement per stretch (seconds from the track's first sample, start and end), all
// channels. False with the reason when the file or its sound cannot be read.
bool MeasureLoudness(const std::string& APath,
                     const std::vector<std::pair<double, double>>& AStretches,
                     std::vector<TMeasuredLoudness>& AResults, std::string& AError);

} // namespace qm::fixtures
