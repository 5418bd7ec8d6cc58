/*
 * Builds the single sentence a batch reports for a file whose time jumps were closed: one clause
 * per kept jump, a closing clause for jumps beyond those kept, joined by commas and a final "and".
 */
#include "Core/Batch/TimeJumpNote.h"

#include <cmath>

#include "Platform/Numbers.h"

namespace qm {

namespace {

// "h:mm:ss", whatever the hours.
std::string Clock(double ASeconds) {
    // The sign is dropped here because Clause words a negative jump as going back; 86402.4 rounds
    // to 86402 and prints "24:00:02".
    const long long s = std::llround(std::fabs(ASeconds));
    return FormatC("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

std::string Clause(const TClosedJump& AJump) {
    return (AJump.BySeconds < 0 ? "go back by " : "jump by ") + Clock(AJump.BySeconds) + " after " +
           Clock(AJump.AtSeconds);
}

} // namespace

std::string ClosedJumpsNote(const std::string& AFileName, const std::vector<TClosedJump>& AJumps,
                            size_t ACount) {
    if (AJumps.empty())
        return {};
    std::vector<std::string> clauses;
    for (const TClosedJump& j : AJumps)
        clauses.push_back(Clause(j));
    if (ACount > AJumps.size())
        clauses.push_back(FormatC("jump %zu more times", ACount - AJumps.size()));
    std::string text = AFileName + ": its times ";
    for (size_t i = 0; i < clauses.size(); ++i)
        text += (i == 0 ? "" : i + 1 == clauses.size() ? " and " : ", ") + clauses[i];
    // With one clause there is exactly one kept jump and none beyond it: a backward one is named
    // "the jump", a forward one "the gap".
    if (clauses.size() > 1)
        return text + "; each jump was closed.";
    return text +
           (AJumps.front().BySeconds < 0 ? "; the jump was closed." : "; the gap was closed.");
}

} // namespace qm
