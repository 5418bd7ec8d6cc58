// Checks of a stored setting of the window and quillmoor-cli.
#pragma once

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Core/Settings/AppSettings.h"
#include "TestUtils.h"

namespace qm::test {

// The disc job's setting AMember starts at ADefault, keeps AOther once saved, and reads as
// ADefault again where the stored AKey holds AWord, which names no choice.
template <typename T>
void ExpectSettingKept(T TDiscJob::*AMember, T ADefault, T AOther, const char* AKey,
                       const char* AWord) {
    TTempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    TAppSettings s = LoadSettings();
    EXPECT_EQ(s.Job.*AMember, ADefault);
    s.Job.*AMember = AOther;
    SaveSettings(s);
    EXPECT_EQ(LoadSettings().Job.*AMember, AOther);
    std::ofstream(dir / "config/Tarnwick/Tarnwick Quillmoor.conf") << "[Configuration]\n"
                                                                   << AKey << "=" << AWord << "\n";
    EXPECT_EQ(LoadSettings().Job.*AMember, ADefault);
}

} // namespace qm::test
