// The batch's authoring: dvdauthor makes the disc of the converted streams (with the title
// menu, when asked) in the working folder; a stream it cannot author is left off with its
// file's message and the others are authored again without it.
#pragma once

#include <string>
#include <vector>

#include "Core/Batch/BatchContext.h"
#include "Core/Batch/MenuStep.h"

namespace qm {

class TAuthorStep {
public:
    TAuthorStep(TBatchContext& AContext, TMenuStep& AMenu);

    // The disc of AStreams (title by title, as AResult's files say) into Disc(); false with
    // the reason in AResult (none when stopped).
    bool Run(std::vector<std::string> AStreams, TBatchResult& AResult);
    std::string Disc() const { return FContext.WorkFolder + "disc/"; }

private:
    bool Author(const std::vector<std::string>& AStreams, TBatchResult& AResult);
    void ShowProgress(double APercent);

    TBatchContext& FContext;
    TMenuStep& FMenu;
    std::string FFailedStream; // the stream dvdauthor failed on, as it named it
};

} // namespace qm
