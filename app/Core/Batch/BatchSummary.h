// What a batch made, said once for the window's finish panel and the command line alike:
// where the disc is, which file became which title, which files are not on it and why, the
// disc's size and fill, the time it took, and how the burn and its verification went.
#pragma once

#include <string>
#include <vector>

#include "Core/Batch/DvdBatch.h"

namespace qm {

struct TBatchSummary {
    bool Made = false; // the disc is there (authored, written, or burned and proved)
    std::string
        Headline; // "The disc is made.", "The batch was stopped.", "The disc could not be made."
    std::string Place;  // "DVD folder: /out/VIDEO_TS", "DVD image: /out/A.iso", "DVD burned in …"
    std::string Folder; // the folder to open: the output folder, or the image's
    // "title 1: /v/a.mp4" (and "  loudness: …" under it where even loudness measured it),
    // "not on the disc: /v/b.mp3 (It has no video stream.)"
    std::vector<std::string> Files;
    std::vector<std::string> Facts; // "Size: 1.23 GB, 26 % of the 4.70 GB disc", "Time: 0:05:12"
    std::vector<std::string> Burn;  // the burn's and the verification's own lines
    std::string Error;              // why the batch failed as a whole
};

// AOutPath: the output folder; ADisc: the disc settings the batch ran with.
TBatchSummary SummariseBatch(const TBatchResult& AResult, const TDiscSettings& ADisc,
                             const std::string& AOutPath);

} // namespace qm
