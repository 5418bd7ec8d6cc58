/*
 * Turns a batch result and its disc settings into the lines a finish panel or console shows: a
 * headline, where the disc went, each file's title or why it is missing, size and time facts, and
 * the burn's lines. The helpers pick the headline, the place and the reasons, and SummariseBatch
 * joins them.
 */
#include "Core/Batch/BatchSummary.h"

#include "Core/Common/BatchEta.h"
#include "Platform/FileUtils.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

// Why a file that was converted is still not on a disc.
std::string MissingReason(const TBatchFile& AFile, const TBatchResult& AResult) {
    // A file's own error takes precedence over the batch's outcome.
    if (!AFile.Error.empty())
        return AFile.Error;
    if (AResult.Stopped)
        return "the batch was stopped before the disc was made";
    return "the disc could not be made";
}

std::string HeadlineOf(const TBatchResult& AResult, const TDiscSettings& ADisc) {
    // A disc burned whose verification was stopped is there all the same.
    if (!AResult.Authored)
        return AResult.Stopped ? "The batch was stopped." : "The disc could not be made.";
    // Verified only matters when burning was asked for. The ending then says whether every file
    // made it onto the disc.
    const std::string made = !ADisc.Burn             ? "The disc is made"
                             : AResult.Burn.Verified ? "The disc is burned and plays"
                                                     : "The disc is burned";
    return made + (AResult.Complete() ? "." : ", without some of the files.");
}

std::string PlaceOf(const TBatchResult& AResult, const TDiscSettings& ADisc,
                    const std::string& AOut) {
    // A burn that did not finish names no place.
    if (ADisc.Burn)
        return AResult.Burn.Burned ? "DVD burned in " + AResult.Burn.Drive.Name() : "";
    if (!ADisc.ImageFile.empty())
        return "DVD image: " + ADisc.ImageFile;
    return "DVD folder: " + AOut + "VIDEO_TS";
}

} // namespace

TBatchSummary SummariseBatch(const TBatchResult& AResult, const TDiscSettings& ADisc,
                             const std::string& AOutPath) {
    TBatchSummary s;
    const std::string out = IncludeTrailingSlash(AOutPath);
    s.Made = AResult.Authored;
    s.Error = AResult.Error;
    s.Folder =
        !ADisc.ImageFile.empty() ? ADisc.ImageFile.substr(0, ADisc.ImageFile.rfind('/') + 1) : out;
    s.Headline = HeadlineOf(AResult, ADisc);
    if (s.Made)
        s.Place = PlaceOf(AResult, ADisc, out);
    for (const auto& f : AResult.Files) {
        if (f.Title > 0) {
            s.Files.push_back("title " + std::to_string(f.Title) + ": " + f.FileName);
            if (const std::string loudness = LoudnessFiguresText(f.Loudness); !loudness.empty())
                s.Files.push_back("  loudness: " + loudness);
        } else
            s.Files.push_back("not on the disc: " + f.FileName + " (" + MissingReason(f, AResult) +
                              ")");
    }
    if (s.Made && AResult.DiscBytes > 0) {
        std::string size = "Size: " + DiscSizeText(AResult.DiscBytes);
        // The fill is added only when the disc's capacity is known. For example, 1.23 GB of a 4.70
        // GB disc prints as 26 %.
        if (ADisc.DiscBytes > 0)
            size += FormatC(", %.0f %% of the %s disc",
                            100.0 * double(AResult.DiscBytes) / double(ADisc.DiscBytes),
                            DiscSizeText(ADisc.DiscBytes).c_str());
        s.Facts.push_back(size);
    }
    if (AResult.Seconds > 0)
        s.Facts.push_back("Time: " + EtaText(AResult.Seconds));
    for (const auto& line : AResult.Burn.Verify.TitleLines())
        s.Burn.push_back(line);
    for (const auto& line : AResult.Burn.Summary())
        if (line != AResult.Error)
            s.Burn.push_back(line);
    return s;
}

} // namespace qm
