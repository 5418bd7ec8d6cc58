/*
 * Builds what the bar shows at a batch percentage, and places each conversion within the 0 to 80
 * conversion part from its output time or bytes read, plus any loudness measurement.
 */
#include "Core/Batch/BatchProgress.h"

#include <algorithm>

#include "Core/Authoring/DvdAuthoring.h"

namespace qm {

TBatchProgress ProgressAt(double APercent, int AFileCount) {
    TBatchProgress p;
    p.Percent = APercent;
    // Truncates, so 12.9 percent shows as 12.
    p.Position = static_cast<int>(APercent);
    p.Label = ProgressLabel(APercent);
    p.FileCount = AFileCount;
    return p;
}

TProgressShare SequentialShare(int AIndex, int ACount) {
    if (ACount <= 0)
        return {};
    const double share = 80.0 / ACount;
    // Three files get 26.67 each, and file 2 starts at 53.33.
    return {AIndex * share, share};
}

double ConversionFraction(double ADoneMs, double ALengthMs, double AReadFraction,
                          bool ATimesUntrusted) {
    const double read = std::clamp(AReadFraction, 0.0, 1.0);
    // Also taken for a NaN length. A negative read fraction means unknown, which gives 0.
    if (!(ALengthMs > 0))
        return AReadFraction >= 0 ? read : 0;
    const double timed = std::clamp(ADoneMs / ALengthMs, 0.0, 1.0);
    return ATimesUntrusted && AReadFraction >= 0 ? std::max(timed, read) : timed;
}

double SharePercent(const TProgressShare& AShare, double AFraction, double AMeasureWeight,
                    double AMeasured) {
    const double x = std::clamp(AFraction, 0.0, 1.0);
    const double measured = std::clamp(AMeasured, 0.0, 1.0);
    return AShare.Offset + AShare.Weight * (AMeasureWeight * measured + (1 - AMeasureWeight) * x);
}

} // namespace qm
