// The batch's disc: its plan checked before any conversion, and the image.
#include <algorithm>
#include <cstdio>

#include "Core/DiscImage.h"
#include "Core/DvdAuthoring.h"
#include "Core/DvdBatch.h"
#include "Core/MenuLayout.h"
#include "Platform/FileUtils.h"

namespace qm {

// Returns the fitted picture that PlanDisc set while a fit is active, and otherwise the preset at
// PresetIndex, where at() throws on an index outside the presets.
const TDvdPreset& TDvdBatch::Picture() const {
    return FFit.Active ? FFit.Picture : DvdPresets().at(static_cast<size_t>(PresetIndex));
}

// The menu's bytes are set before the estimate so that the usage counts them. A planning error or
// a refused writer returns false. A plan that needs no fitting returns true with FFit left alone.
bool TDvdBatch::PlanDisc(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult) {
    const TDvdPreset& preset = DvdPresets()[static_cast<size_t>(PresetIndex)];
    Disc.MenuBytes = TitleMenu ? TitleMenuBytes(AItems.size()) : 0;
    const TDiscUsage usage = EstimateUsage(AItems, preset, Disc, Tracks, PalFilm);
    AResult.Error = DiscPlanError(usage, preset);
    if (!AResult.Error.empty())
        return false;
    // For a fitted disc the whole disc size is what will be written, so the writer is checked
    // against that rather than the estimate.
    if (Disc.Burn && !CheckWriter(usage.Fitted ? Disc.DiscBytes : usage.Bytes, AResult))
        return false;
    if (!usage.Fitted)
        return true;
    const std::vector<TFitPicture> pictures = FitPictures(AItems, preset, Tracks, PalFilm);
    const TFitPicture& chosen = pictures.at(static_cast<size_t>(usage.Fit.Picture));
    FFit.Active = true;
    // Picture 0 keeps the preset's size, and any later choice halves it.
    FFit.Picture = usage.Fit.Picture > 0 ? HalfSizePicture(preset) : preset;
    FFit.Titles = chosen.Titles;
    FFit.Budget = TitleBudget(Disc.DiscBytes, chosen.Titles, Disc.MenuBytes);
    // Each per-title vector gets one slot per item, indexed by the item's position. The fitting
    // code reads and writes them by that index, and they start empty, zero and not made.
    FFit.Complexity.assign(AItems.size(), {});
    FFit.Rates.assign(AItems.size(), 0);
    FFit.Bytes.assign(AItems.size(), 0);
    FFit.Made.assign(AItems.size(), false);
    return true;
}

// Maps the image writer's 0 to 100 onto the batch bar's 90 to 100, so 50 % of the image shows as
// 95. When a stop ended the write, the error is left empty so that a stop reports no failure.
bool TDvdBatch::WriteImage(const std::string& ADisc, const std::string& AImage, const std::string& ALabel, bool AReplace,
                           TBatchResult& AResult) {
    TDiscImageWriter writer(FProgramFolder);
    writer.OnProgress = [this](double APercent) {
        TBatchProgress p;
        p.Percent = 90 + APercent / 10;
        p.Position = static_cast<int>(p.Percent);
        p.Label = ProgressLabel(p.Percent);
        p.FileCount = FItems ? static_cast<int>(FItems->size()) : 0;
        p.EtaSeconds = FEta.Report(p.Percent, true, TBatchEta::TClock::now());
        if (OnProgress)
            OnProgress(p);
    };
    writer.OnLine = OnAuthoringLine;
    // Stop while genisoimage runs ends it.
    FCancelAuthoring = [&writer] { writer.Cancel(); };
    std::string error;
    const bool ok = writer.Write(ADisc, AImage, ALabel, AReplace, error);
    // The lambda holds the local writer by reference, so it is cleared before the writer leaves
    // scope.
    FCancelAuthoring = nullptr;
    if (!ok && !FStopped)
        AResult.Error = error;
    return ok;
}

} // namespace qm
