// The batch's checks before any conversion: the list, the output folder, the disc's plan and
// the space the batch needs.
#include <filesystem>

#include "Core/Authoring/DvdAuthoring.h"
#include "Core/Batch/DeliverSteps.h"
#include "Core/Batch/DvdBatch.h"
#include "Core/Batch/FitStep.h"
#include "Core/Common/WorkFolders.h"
#include "Core/Input/FileProblems.h"
#include "Core/Menu/MenuLayout.h"
#include "Core/Plan/DurationCheck.h"
#include "Platform/FileUtils.h"
#include "Platform/Numbers.h"
#include <sys/statvfs.h>

namespace qm {

namespace {

// Success is judged by whether the folder exists afterwards, so an existing folder counts even
// when creation reported an error.
bool MakeFolder(const std::string& APath) {
    std::error_code ec;
    std::filesystem::create_directories(APath, ec);
    return IsFolder(APath);
}

// " The most is for FILE (about N MB)." — the file to look at when the space is short.
std::string LargestFileSentence(const std::vector<rInputStreamInfo>& AItems,
                                const TDvdPreset& APreset, const TTrackChoices& ATracks) {
    // Each file is estimated alone and the first largest one is kept; if every estimate is 0 the
    // sentence is empty, and a single file gets "It is all for …". For example, an estimate of
    // 3221225472 bytes reads "about 3072 MB".
    const rInputStreamInfo* largest = nullptr;
    int64_t most = 0;
    for (const auto& item : AItems) {
        const int64_t bytes = EstimateBatchBytes({item}, APreset, ATracks);
        if (bytes > most) {
            most = bytes;
            largest = &item;
        }
    }
    if (!largest || AItems.size() < 2)
        return largest ? " It is all for " + largest->FileName + "." : "";
    return " The most is for " + largest->FileName + " (about " + std::to_string(most / 1048576) +
           " MB).";
}

} // namespace

bool TDvdBatch::CheckBeforeStart(const std::vector<rInputStreamInfo>& AItems,
                                 TBatchResult& AResult) {
    // The preset index is validated before Preset() is read on the next line.
    if (FJob.PresetIndex < 0 || FJob.PresetIndex >= static_cast<int>(DvdPresets().size())) {
        AResult.Error = FormatC("There is no preset %d.", FJob.PresetIndex);
        return false;
    }
    const TDvdPreset& preset = FContext.Preset();
    if (AItems.empty()) {
        AResult.Error = "There are no files to convert.";
        return false;
    }
    if (AItems.size() > static_cast<size_t>(MaxDvdTitles)) {
        AResult.Error = FormatC("A DVD holds at most %d titles, and the list has %zu files. Remove "
                                "some and put them on another disc.",
                                MaxDvdTitles, AItems.size());
        return false;
    }
    if (FJob.OutPath.empty()) {
        AResult.Error = "No output folder is set.";
        return false;
    }
    // Planning runs before the output folder is made, so a disc that cannot fit, or a missing
    // writer, leaves nothing behind.
    if (!PlanDisc(AItems, AResult))
        return false;
    const std::string out = IncludeTrailingSlash(FJob.OutPath);
    if (!MakeFolder(out)) {
        AResult.Error = "Cannot create the output folder " + out + ": " + CreateFolderProblem(out) +
                        ". Choose another output folder.";
        return false;
    }
    // An image or a burn never puts VIDEO_TS into the output folder, so an existing disc there
    // only blocks a folder delivery without Overwrite.
    if (IsFolder(out + "VIDEO_TS") && !FJob.Overwrite && FJob.Disc.ImageFile.empty() &&
        !FJob.Disc.Burn) {
        AResult.Error = "The output folder " + out +
                        " already holds a DVD (VIDEO_TS). Choose another folder, or allow the "
                        "existing disc to be replaced.";
        return false;
    }
    // What killed batches left here goes before the space is counted.
    AResult.Notes = RemoveStaleWorkFolders(out);
    struct statvfs fs {};
    // If statvfs fails, the space check is skipped; the free space is the blocks available to the
    // process times the fragment size, for example 1000000 × 4096 bytes ≈ 3906 MB.
    if (::statvfs(out.c_str(), &fs) == 0) {
        const double freeBytes =
            static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
        const double needed = static_cast<double>(EstimateBatchBytes(AItems, preset, FJob.Tracks));
        if (needed > freeBytes) {
            AResult.Error =
                FormatC("Not enough free space in %s: the disc needs about %.0f MB while "
                        "it is being made, and %.0f MB are free.",
                        out.c_str(), needed / 1048576, freeBytes / 1048576) +
                LargestFileSentence(AItems, preset, FJob.Tracks);
            return false;
        }
    }
    // The working folder is made last, so a failed check never leaves one behind.
    return MakeWorkFolder(out, FContext.WorkFolder, AResult.Error);
}

bool TDvdBatch::PlanDisc(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult) {
    const TDvdPreset& preset = FContext.Preset();
    // The menu's bytes go into the job before the estimate, so the usage already counts the menu.
    FJob.Disc.MenuBytes = FJob.TitleMenu ? TitleMenuBytes(AItems.size()) : 0;
    const TDiscUsage usage = EstimateUsage(AItems, preset, FJob.Disc, FJob.Tracks, FJob.PalFilm);
    AResult.Error = DiscPlanError(usage, preset);
    if (!AResult.Error.empty())
        return false;
    // A fitted disc will fill the disc's full capacity, so the writer is checked against that
    // rather than against the estimated bytes.
    if (FJob.Disc.Burn &&
        !FBurn->CheckWriter(usage.Fitted ? FJob.Disc.DiscBytes : usage.Bytes, AResult))
        return false;
    if (!usage.Fitted)
        return true;
    const std::vector<TFitPicture> pictures =
        FitPictures(AItems, preset, FJob.Tracks, FJob.PalFilm);
    // Picture 0 keeps the preset's full picture and any later one uses the half-size picture; each
    // title's budget comes from the disc's bytes, the chosen title count and the menu bytes.
    const TFitPicture& chosen = pictures.at(static_cast<size_t>(usage.Fit.Picture));
    FContext.FittedPicture = usage.Fit.Picture > 0 ? HalfSizePicture(preset) : preset;
    FFit->Begin(chosen, TitleBudget(FJob.Disc.DiscBytes, chosen.Titles, FJob.Disc.MenuBytes));
    return true;
}

} // namespace qm
