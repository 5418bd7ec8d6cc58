/*
 * Paints the disc usage bar in one of three states: a measured usage, a neutral hint or a red
 * error. Each call sets the bar's colour, fill, caption and tooltip together, and SetOver sets the
 * colour.
 */
#include "Gui/DiscUsageBar.h"

#include <algorithm>
#include <cmath>

#include "Gui/LocaleNumbers.h"

namespace qm {

TDiscUsageBar::TDiscUsageBar(QWidget* AParent) : QProgressBar(AParent) {
    setObjectName("pbDiscUsage");
    setRange(0, 100);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    SetOver(false);
}

void TDiscUsageBar::SetOver(bool AOver) {
    FOver = AOver;
    setStyleSheet(
        AOver
            ? "QProgressBar { color: black; } QProgressBar::chunk { background-color: #d9534f; }"
            : "QProgressBar { color: black; } QProgressBar::chunk { background-color: #5cb85c; }");
}

void TDiscUsageBar::ShowUsage(const TDiscUsage& AUsage) {
    // A fitted batch is refused only when the fit failed; otherwise the plain over-capacity flag
    // decides.
    const bool refused = AUsage.Fitted ? !AUsage.Fit.Fits : AUsage.Over;
    SetOver(refused);
    // With no disc size the fill is 0, whatever Percent() would give.
    const double percent = AUsage.DiscBytes > 0 ? AUsage.Percent() : 0;
    // Rounded, then held to the bar's range: 104.6 % rounds to 105 and shows as a full bar at 100.
    setValue(std::clamp(static_cast<int>(std::lround(percent)), 0, 100));
    setFormat(LocaleDecimals("Disc: " + QString::fromStdString(AUsage.Text())));
    setToolTip(refused ? LocaleDecimals(QString::fromStdString(
                             AUsage.Fitted ? AUsage.Fit.Error
                                           : "The listed files do not fit on this disc at "
                                             "this preset: choose a lower preset, or Fit to disc."))
                       : QString());
}

void TDiscUsageBar::ShowHint(const QString& AText) {
    SetOver(false);
    setValue(0);
    setFormat(AText);
    setToolTip(AText);
}

void TDiscUsageBar::ShowError(const QString& AText) {
    SetOver(true);
    setValue(0);
    setFormat(AText);
    setToolTip(AText);
}

} // namespace qm
