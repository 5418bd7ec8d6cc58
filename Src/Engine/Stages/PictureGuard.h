// The engine's side of the picture check: a picture the scaler or the filters cannot take
// ends the conversion with an error that says which step it stopped.
#pragma once

#include <string>

#include "Engine/FFmpegException.h"
#include "Media/PictureCheck.h"

namespace qm {

// PictureProblem as an FFmpegException, its message beginning with AWhat.
inline void CheckPicture(int AFormat, int AWidth, int AHeight, TPictureUse AUse,
                         const std::string& AWhat) {
    const std::string problem = PictureProblem(AFormat, AWidth, AHeight, AUse);
    if (!problem.empty())
        throw FFmpegException(AWhat + ": " + problem);
}

} // namespace qm
