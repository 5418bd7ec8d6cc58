/*
 * Keeps what a run has read of its inputs for other threads: Reset clears it before a run, AddJump
 * drops a jump already kept for the same file within the tolerance, and otherwise counts it,
 * keeping only the first MaxJumps per file, and Jumps copies one file's kept jumps out under the
 * lock.
 */
#include "Engine/Input/ReadProgress.h"

#include <cmath>

namespace qm {

void TReadProgress::Reset() {
    FFraction = -1;
    FTimesClosed = false;
    std::lock_guard<std::mutex> guard(FLock);
    FJumps.clear();
    FCounts.clear();
}

void TReadProgress::AddJump(const TClosedJump& AJump, double ATolerance) {
    FTimesClosed = true;
    std::lock_guard<std::mutex> guard(FLock);
    for (const TClosedJump& j : FJumps)
        if (j.File == AJump.File && std::fabs(j.AtSeconds - AJump.AtSeconds) <= ATolerance &&
            std::fabs(j.BySeconds - AJump.BySeconds) <= ATolerance)
            return;
    if (AJump.File < 0)
        return;
    if (FCounts.size() <= static_cast<size_t>(AJump.File))
        FCounts.resize(static_cast<size_t>(AJump.File) + 1);
    // Every jump not merged is counted, kept or not: the 17th of a file finds the count at 16, is
    // not kept, and Jumps then reports 17 beside 16 jumps.
    if (FCounts[static_cast<size_t>(AJump.File)]++ < MaxJumps)
        FJumps.push_back(AJump);
}

std::vector<TClosedJump> TReadProgress::Jumps(int AFile, size_t* ACount) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TClosedJump> jumps;
    for (const TClosedJump& j : FJumps)
        if (j.File == AFile)
            jumps.push_back(j);
    if (ACount)
        *ACount = AFile >= 0 && static_cast<size_t>(AFile) < FCounts.size()
                      ? FCounts[static_cast<size_t>(AFile)]
                      : 0;
    return jumps;
}

} // namespace qm
