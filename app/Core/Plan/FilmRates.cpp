/*
 * Turns a source's frame rate and the disc's norm into the encoder's rate, a speed and flags.
 * PlanFrameRate starts from the preset's rate and marks high rates. For film it either switches
 * NTSC to 24000/1001 with soft pulldown or, on PAL with SpeedUp, speeds the title up.
 * TitleLengthMs then divides a source length by that speed, and the Parse functions turn
 * command-line and stored words into choices.
 */
#include "Core/Plan/FilmRates.h"

#include <cmath>

namespace qm {

namespace {

constexpr double FilmNtsc = 24000.0 / 1001;
constexpr double PalRate = 25.0;
constexpr double NtscRate = 30000.0 / 1001;

bool Near(double A, double B) {
    // Within a hundredth: 23.976 and 24 differ by 0.024, so the two stay apart.
    return std::fabs(A - B) < 0.01;
}

} // namespace

bool IsFilmRate(double AFramesPerSecond) {
    return Near(AFramesPerSecond, FilmNtsc) || Near(AFramesPerSecond, 24.0);
}

TFrameRatePlan PlanFrameRate(double AFramesPerSecond, bool ANtsc, const std::string& APresetRate,
                             TPalFilm APalFilm) {
    TFrameRatePlan plan;
    plan.FrameRate = APresetRate;
    plan.HighRate = IsHighRate(AFramesPerSecond, ANtsc ? NtscRate : PalRate);
    // 60 pictures a second are 59.94 fields a little slower, with the sound.
    if (plan.HighRate && ANtsc && Near(AFramesPerSecond, 60.0))
        plan.Speed = 2 * NtscRate / 60.0;
    if (!IsFilmRate(AFramesPerSecond))
        return plan;
    if (ANtsc) {
        plan.FrameRate = "24000/1001";
        plan.SoftPulldown = true;
        // 24 is slowed to 24000/1001 with its sound, so that no picture is left out.
        if (Near(AFramesPerSecond, 24.0))
            plan.Speed = FilmNtsc / 24.0;
    } else if (APalFilm == TPalFilm::SpeedUp) {
        // Every picture once at 25: 25/24, or 25025/24000 for 23.976.
        plan.Speed = PalRate / (Near(AFramesPerSecond, 24.0) ? 24.0 : FilmNtsc);
    }
    return plan;
}

int64_t TitleLengthMs(int64_t ALengthMs, double ASpeed) {
    if (ALengthMs < 0 || ASpeed <= 0)
        return ALengthMs;
    return std::llround(static_cast<double>(ALengthMs) / ASpeed);
}

bool ParsePalFilm(const std::string& AValue, TPalFilm& AChoice, std::string& AError) {
    if (AValue == "speedup")
        AChoice = TPalFilm::SpeedUp;
    else if (AValue == "duplicate")
        AChoice = TPalFilm::Duplicate;
    else {
        AError = "--pal-film takes speedup or duplicate, not \"" + AValue + "\".";
        return false;
    }
    return true;
}

bool ParseHighRateChoice(const std::string& AValue, THighRate& AChoice, std::string& AError) {
    // An empty word is refused before ParseHighRate sees it.
    if (AValue.empty() || !ParseHighRate(AValue, AChoice)) {
        AError = "--high-rate takes fields or pictures, not \"" + AValue + "\".";
        return false;
    }
    return true;
}

const char* PalFilmWord(TPalFilm AChoice) {
    return AChoice == TPalFilm::SpeedUp ? "speedup" : "duplicate";
}

} // namespace qm
