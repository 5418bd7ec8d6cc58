/*
 * Keeps a batch's working clock, which stands still while paused, and turns each bar position
 * given to Report into seconds left. Before the authoring this comes from the conversions' rate
 * plus an estimated authoring cost; after, it comes from the authoring's own rate. The expected
 * delivery seconds are added in both cases.
 */
#include "Core/Common/BatchEta.h"

#include <algorithm>
#include <cmath>

#include "Platform/Numbers.h"

namespace qm {

namespace {

// Before this much of the bar and of working time, a rate says nothing yet.
constexpr double MinimumPercent = 1;
constexpr double MinimumSeconds = 1;

double Seconds(TBatchEta::TClock::duration ADuration) {
    return std::chrono::duration<double>(ADuration).count();
}

} // namespace

void TBatchEta::Start(TClock::time_point ANow, double ADeliverySeconds) {
    *this = TBatchEta();
    FStart = ANow;
    FDeliverySeconds = std::max(0.0, ADeliverySeconds);
}

void TBatchEta::Pause(TClock::time_point ANow) {
    if (FPaused)
        return;
    FPaused = true;
    FPausedAt = ANow;
}

void TBatchEta::Resume(TClock::time_point ANow) {
    if (!FPaused)
        return;
    FPaused = false;
    FPausedSeconds += Seconds(ANow - FPausedAt);
}

double TBatchEta::Working(TClock::time_point ANow) const {
    // While paused, the clock is read at the pause, so a pause not yet added to FPausedSeconds
    // does not count.
    return Seconds((FPaused ? FPausedAt : ANow) - FStart) - FPausedSeconds;
}

double TBatchEta::Report(double APercent, bool AAuthoring, TClock::time_point ANow) {
    if (AAuthoring && !FAuthoring) {
        FAuthoring = true;
        // Only the first authoring report marks the switch; the conversions' time kept here scales
        // the authoring estimate.
        FConversionSeconds = Working(ANow);
    }
    FPercent = APercent;
    return SecondsLeft(ANow);
}

double TBatchEta::ConversionSecondsLeft(double AWorking) const {
    if (FPercent < MinimumPercent || AWorking < MinimumSeconds)
        return -1;
    // E.g. 10 s of work at 40 %: 20 s of converting in all, so 10 s left plus 1 s of authoring and
    // the delivery. The min keeps a bar past 80 at a total equal to the time worked.
    const double total = AWorking * ConversionShare / std::min(FPercent, ConversionShare);
    return total - AWorking + total * AuthoringCost + FDeliverySeconds;
}

double TBatchEta::SecondsLeft(TClock::time_point ANow) const {
    const double working = Working(ANow);
    if (!FAuthoring)
        return ConversionSecondsLeft(working);
    const double authoring = working - FConversionSeconds;
    const double done = FPercent - ConversionShare;
    const double share = 100 - ConversionShare;
    if (done >= MinimumPercent && authoring >= MinimumSeconds / 2)
        return std::max(0.0, authoring * (share - done) / done) + FDeliverySeconds;
    return std::max(0.0, FConversionSeconds * AuthoringCost - authoring) + FDeliverySeconds;
}

std::string EtaText(double ASeconds) {
    if (ASeconds < 0)
        return {};
    // 3725 s gives "1:02:05" and 125 s gives "2:05".
    const long s = std::lround(ASeconds);
    return s >= 3600 ? FormatC("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                     : FormatC("%ld:%02ld", s / 60, s % 60);
}

} // namespace qm
