// Whether an image can go onto the medium in a writer, said before anything is written: no
// disc, a disc that cannot be written, one that is not blank, or one too small, each in words
// with the sizes.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Burn/DiscDrives.h"

namespace qm {

enum class TMediumAction {
    Write,      // write the image as the medium is
    BlankFirst, // erase (or write over) what the medium holds, then write
    Refuse,     // Problem says why
};

struct TMediumVerdict {
    TMediumAction Action = TMediumAction::Refuse;
    std::string Problem; // for Refuse; for BlankFirst what the erasing will lose
};

// The image of AImageBytes onto ADrive's medium. AAllowBlanking: the user agreed to erase a
// rewritable medium (or to write over a pseudo-drive's file) that is not blank; without it
// such a medium is refused with the way to allow it in AHowToAllow ("--blank").
TMediumVerdict CheckMedium(const TDriveInfo& ADrive, int64_t AImageBytes, bool AAllowBlanking,
                           const std::string& AHowToAllow);

} // namespace qm
