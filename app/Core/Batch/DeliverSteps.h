// The batch's last steps: the authored disc where the user wants it — moved into the output
// folder, written as an image, or burned onto the disc in a writer and proved to play (the
// image made in the working folder, and gone with it).
#pragma once

#include <cstdint>
#include <string>

#include "Core/Batch/BatchContext.h"

namespace qm {

// Moves the authored VIDEO_TS and AUDIO_TS from ADisc into the output folder; false with the
// reason, the output folder as it was. A replaced disc that cannot go back stays in the
// working folder, which is then kept.
bool PlaceDisc(TBatchContext& AContext, const std::string& ADisc, std::string& AError);

// The authored folder ADisc as the image AImage, with genisoimage.
bool WriteImage(TBatchContext& AContext, const std::string& ADisc, const std::string& AImage,
                const std::string& ALabel, bool AReplace, TBatchResult& AResult);

class TDiscBurnStep {
public:
    explicit TDiscBurnStep(TBatchContext& AContext) : FContext(AContext) {}
    // Before any conversion: a writer with a disc that can take about AEstimate bytes.
    bool CheckWriter(int64_t AEstimate, TBatchResult& AResult);
    // The burn and its verification as expected, once the writer was checked.
    double ExpectedSeconds() const { return FExpectedSeconds; }
    // The image of ADisc burned and, when asked, read back.
    bool Burn(const std::string& ADisc, TBatchResult& AResult);

private:
    TBatchContext& FContext;
    double FExpectedSeconds = 0;
};

} // namespace qm
