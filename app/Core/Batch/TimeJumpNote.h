// What the batch tells the user of a file whose times jumped and were closed: which file,
// where and by how much, so that a title shorter than its player's clock said is explained.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Engine/Input/ReadProgress.h"

namespace qm {

// "NAME: its times jump by 24:00:00 after 0:00:02; the gap was closed." AJumps are those
// kept of the file, ACount how many there were; "" when there were none.
std::string ClosedJumpsNote(const std::string& AFileName, const std::vector<TClosedJump>& AJumps,
                            size_t ACount);

} // namespace qm
