/*
 * A horizontal position slider that paints its groove, optional ticks, a selection band and the
 * thumb, leaving the thumb out when hidden. A left-button press jumps the thumb to the pointer,
 * and the drag is bracketed by MouseDown and MouseUp. Other buttons, and any press while the thumb
 * is hidden, are ignored. A proxy style reads the bar's thumb length through a reference, so
 * SetThumbLength takes effect without a new style. PixelOf and SelectionRect map the
 * SelStart..SelEnd values to pixels from the groove rectangle and the thumb length.
 */
#include "Gui/PositionBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace qm {

namespace {

// The application's style with the bar's thumb length.
class TBarStyle : public QProxyStyle {
public:
    explicit TBarStyle(const int& AThumbLength) : FThumbLength(AThumbLength) {}
    int pixelMetric(PixelMetric AMetric, const QStyleOption* AOption,
                    const QWidget* AWidget) const override {
        if (AMetric == PM_SliderControlThickness)
            return FThumbLength;
        // The bar is at least 4 pixels thicker than the thumb, or as thick as the style's own
        // value if that is larger.
        if (AMetric == PM_SliderThickness)
            return std::max(FThumbLength + 4, QProxyStyle::pixelMetric(AMetric, AOption, AWidget));
        return QProxyStyle::pixelMetric(AMetric, AOption, AWidget);
    }

private:
    // Bound to the bar's FThumbLength and read on every metric query.
    const int& FThumbLength;
};

} // namespace

TPositionBar::TPositionBar(QWidget* AParent) : QSlider(Qt::Horizontal, AParent) {
    FStyle = new TBarStyle(FThumbLength);
    FStyle->setParent(this);
    setStyle(FStyle);
    // The range stays empty until a file sets the maximum, so the bar has no scale until then.
    setRange(0, 0);
    // The keys would move the thumb without seeking.
    setFocusPolicy(Qt::NoFocus);
    setTracking(true);
}

void TPositionBar::SetSelStart(int AValue) {
    FSelStart = AValue;
    update();
}

void TPositionBar::SetSelEnd(int AValue) {
    FSelEnd = AValue;
    update();
}

void TPositionBar::SetThumbVisible(bool AVisible) {
    FThumbVisible = AVisible;
    update();
}

void TPositionBar::SetThumbLength(int APixels) {
    FThumbLength = APixels;
    // The thumb length also sets PM_SliderThickness, so the size hint must be recomputed.
    updateGeometry();
    update();
}

int TPositionBar::PixelOf(int AValue) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int thumb = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
    // Example: a groove at x 0 that is 200 wide, a 20-pixel thumb and a range of 0..100 give a
    // span of 180, so value 50 maps to 0 + 10 + 90 = 100, the thumb's centre. Values outside the
    // range are clamped first.
    const int span = groove.width() - thumb;
    return groove.x() + thumb / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(),
                                           std::clamp(AValue, minimum(), maximum()), span);
}

QRect TPositionBar::SelectionRect() const {
    // No band is drawn when the selection is empty or reversed, or when the bar has no range.
    if (FSelEnd <= FSelStart || maximum() <= minimum())
        return {};
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int left = PixelOf(FSelStart), right = PixelOf(FSelEnd);
    // A band under the groove, where the style's own fill of the groove does not hide it.
    const int top = std::min(groove.bottom() + 2, height() - 5);
    return QRect(left, top, std::max(1, right - left + 1), 4);
}

void TPositionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The groove and ticks are drawn first, then the band, then the thumb, so the thumb covers the
    // band.
    option.subControls = QStyle::SC_SliderGroove;
    if (tickPosition() != NoTicks)
        option.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    if (const QRect selection = SelectionRect(); !selection.isEmpty()) {
        const QColor band = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                            QPalette::Highlight);
        painter.fillRect(selection, band);
        // Its ends stand out as ticks.
        painter.fillRect(QRect(selection.left(), selection.top() - 3, 1, selection.height() + 3),
                         band.darker(150));
        painter.fillRect(QRect(selection.right(), selection.top() - 3, 1, selection.height() + 3),
                         band.darker(150));
    }
    if (FThumbVisible) {
        option.subControls = QStyle::SC_SliderHandle;
        // Gives the thumb its pressed look while it is dragged.
        if (isSliderDown())
            option.activeSubControls = QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    }
}

void TPositionBar::mousePressEvent(QMouseEvent* AEvent) {
    if (!FThumbVisible || AEvent->button() != Qt::LeftButton) {
        AEvent->ignore();
        return;
    }
    FPressed = true;
    // MouseDown goes out before setValue, so a listener can pause playback before valueChanged
    // arrives.
    emit MouseDown();
    // The thumb jumps to the pointer and is dragged from there.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int thumb = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
    // Half a thumb is taken off the pointer's x, so the thumb's centre lands under the pointer.
    const int x = AEvent->position().toPoint().x() - groove.x() - thumb / 2;
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, groove.width() - thumb));
    QSlider::mousePressEvent(AEvent);
}

void TPositionBar::mouseMoveEvent(QMouseEvent* AEvent) {
    // Moves are dropped unless this bar accepted the press, so a refused press never turns into a
    // drag.
    if (FPressed)
        QSlider::mouseMoveEvent(AEvent);
}

void TPositionBar::mouseReleaseEvent(QMouseEvent* AEvent) {
    if (!FPressed || AEvent->button() != Qt::LeftButton) {
        AEvent->ignore();
        return;
    }
    QSlider::mouseReleaseEvent(AEvent);
    // MouseUp comes after the base release, so listeners see the final value and the slider is no
    // longer down.
    FPressed = false;
    emit MouseUp();
}

} // namespace qm
