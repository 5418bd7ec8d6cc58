// The burn options shared by `quillmoor-cli burn` and `convert --burn`.
#pragma once

#include <string>

#include "Cli/CliCommands.h"
#include "Core/Burn/BurnStep.h"

namespace qm::cli {

// A word that names a writer: "/dev/..." or "stdio:...".
bool IsWriterAddress(const std::string& AText);
// Takes the burn option at args[i] (--device, --speed, --eject, --no-verify, --blank) into
// ASettings, moving i past its value: 1 taken, 0 not a burn option, -1 a bad value (said).
int TakeBurnOption(const TArgs& args, size_t& i, TBurnSettings& ASettings);
// Burns ASource with progress on the terminal and Ctrl-C as Stop; prints what came of it
// and returns the exit status.
int BurnAndReport(const std::string& ASource, const TBurnSettings& ASettings);

} // namespace qm::cli
