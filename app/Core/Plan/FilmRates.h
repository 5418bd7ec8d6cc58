// How a source's frame rate becomes a title's: film (23.976 or 24 pictures a second) keeps
// every picture once, flagged for 3:2 pulldown on NTSC discs and sped up to 25 on PAL discs
// (or repeated, when the user wants the original speed); high rates (50, 59.94, 60) keep
// their motion as interlaced fields, or every other picture; other rates are converted by
// repeating and dropping pictures, as before.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/Stages/HighRate.h"

namespace qm {

// Film on a PAL disc: sped up to 25 pictures a second (sound too, pitch kept; the title is
// 4 % shorter), or kept at its speed with a picture repeated each second.
enum class TPalFilm { SpeedUp, Duplicate };

struct TFrameRatePlan {
    std::string FrameRate;     // the encoder's, as the engine's "r" takes it
    bool SoftPulldown = false; // 24000/1001 pictures flagged to show at 30000/1001
    // How much faster the title plays than its source (1: as fast).
    double Speed = 1.0;
    // At least one and a half times the disc's rate: the engine's "high_rate" applies.
    bool HighRate = false;
};

// Whether a rate (pictures a second, 0 when unknown) is film: 24000/1001 or 24.
bool IsFilmRate(double AFramesPerSecond);
// The plan for a source of AFramesPerSecond on a disc of the norm (ANtsc, else PAL) whose
// preset gives APresetRate ("29.97", "25"). A 24 fps source on NTSC plays 1000/1001 as fast
// (0.1 % longer, its sound with it, pitch kept), so that every picture is shown once; so
// is 60 on NTSC, whose fields then show each picture once at 59.94.
TFrameRatePlan PlanFrameRate(double AFramesPerSecond, bool ANtsc, const std::string& APresetRate,
                             TPalFilm APalFilm);
// A title's length from its source's: ALengthMs (-1 unknown) played ASpeed times as fast.
int64_t TitleLengthMs(int64_t ALengthMs, double ASpeed);

// The command line's "--pal-film speedup|duplicate", the stored setting's words too. False
// with the message for any other word.
bool ParsePalFilm(const std::string& AValue, TPalFilm& AChoice, std::string& AError);
const char* PalFilmWord(TPalFilm AChoice);

// The command line's "--high-rate fields|pictures", the stored setting's words too (written
// with HighRateWord). False with the message for any other word.
bool ParseHighRateChoice(const std::string& AValue, THighRate& AChoice, std::string& AError);

} // namespace qm
