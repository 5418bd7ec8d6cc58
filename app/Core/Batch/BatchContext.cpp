/*
 * Looks up the chosen preset and passes progress on, with the time left added when asked.
 */
#include "Core/Batch/BatchContext.h"

namespace qm {

const TDvdPreset& TBatchContext::Preset() const {
    // at() throws out_of_range when PresetIndex is past the end of the list.
    return DvdPresets().at(static_cast<size_t>(Job.PresetIndex));
}

void TBatchContext::Show(TBatchProgress AProgress, bool AWithEta) {
    if (AWithEta)
        AProgress.EtaSeconds = Eta.Report(AProgress.Percent, true, TBatchEta::TClock::now());
    if (Events.OnProgress)
        Events.OnProgress(AProgress);
}

} // namespace qm
