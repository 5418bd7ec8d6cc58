// What a batch made: each file's title or why it is not on the disc, and the disc's facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Burn/BurnJob.h"
#include "Engine/Stages/Loudness.h"

namespace qm {

struct TBatchFile {
    std::string FileName;
    int Title = 0;      // its title on the disc, from 1; 0 when it is not on the disc
    std::string Error;  // why it is not on the disc
    TLoudness Loudness; // what even loudness measured of its sound and did with it
};

struct TBatchResult {
    bool Authored = false; // the disc is in OutPath + "VIDEO_TS/"
    bool Stopped = false;  // the user stopped the batch
    std::string Error;     // why the batch failed as a whole; "" when authored or stopped
    std::vector<TBatchFile> Files;
    std::vector<std::string> Notes; // what the batch cleared away or found on its way
    int64_t DiscBytes = 0;          // what the disc made takes (folder, image or burned image)
    double Seconds = 0;             // the batch's time, from the start of the first conversion
    TBurnJobResult Burn;            // when the output is a disc in a writer
    // Every file of the batch is on the disc.
    bool Complete() const;
};

} // namespace qm
