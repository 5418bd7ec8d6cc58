/*
 * Draws the title menu's pictures with QPainter from a layout whose rectangles are in display
 * pixels. DrawPage paints the gradient, the page heading, the bar buttons and each title's still
 * and name. PaintMenuPage runs it under a transform that squeezes DisplayWidth into FrameWidth,
 * while PreviewMenuPage draws it unsqueezed and adds the highlight frame of the first button.
 * PaintButtonMask draws only the button frames, through the same transform (placed lower and
 * flatter for a letterboxed set), then reduces them to an indexed image of two colours.
 */
#include "Core/Menu/MenuPainter.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "Core/Menu/MenuLayout.h"

namespace qm {

QFont MenuFont(int APixelSize, bool ABold) {
    QFont font;
    // Latin, Greek and Cyrillic from the first; Chinese, Japanese and Korean from the second,
    // which the package depends on for them.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    // A pixel size, not a point size, so the text keeps its height against the frame's rows
    // whatever the screen.
    font.setPixelSize(APixelSize);
    font.setBold(ABold);
    return font;
}

QStringList MenuNameLines(const QString& AName, const QFont& AFont, int AWidth) {
    const QFontMetrics metrics(AFont);
    // A name that fits comes back whole in one line.
    if (metrics.horizontalAdvance(AName) <= AWidth)
        return {AName};
    // The first line as the text breaks between words (or anywhere, for scripts without
    // spaces); the rest on the second, cut only where it does not fit either.
    QTextLayout layout(AName, AFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(AWidth);
    layout.endLayout();
    // At least one character goes to the first line, so the rest is shorter than the name even
    // when AWidth is too narrow for any.
    const int taken = std::max(1, first.textLength());
    const QString rest = AName.mid(taken).trimmed();
    const QString head = AName.left(taken).trimmed();
    // When the first line took the whole name, it comes back as one line, cut with "…" to AWidth.
    if (rest.isEmpty())
        return {metrics.elidedText(head, Qt::ElideRight, AWidth)};
    // Only the second line is cut; the first is what the layout fitted.
    return {head, metrics.elidedText(rest, Qt::ElideRight, AWidth)};
}

namespace {

QRect ToQRect(const TMenuRect& r) {
    // X1 and Y1 lie just outside the rectangle, so they give the width and height directly; the
    // QRect's right() is X1 - 1.
    return QRect(r.X0, r.Y0, r.Width(), r.Height());
}

const char* BarText(TMenuButtonKind AKind) {
    switch (AKind) {
    case mbPrevious:
        return "Previous";
    case mbPlayAll:
        return "Play all";
    case mbNext:
        return "Next";
    case mbTitle:
        break;
    }
    // Title buttons get no bar text; their names are drawn under their pictures.
    return "";
}

// The stored frame shows DisplayWidth pixels squeezed into FrameWidth.
QTransform DisplayToStored(const TMenuLayout& ALayout) {
    // Only columns scale: 720 / 768 = 0.9375 for PAL 4:3. Rows stay one to one, since both
    // pictures are FrameHeight high.
    return QTransform::fromScale(static_cast<double>(ALayout.FrameWidth) / ALayout.DisplayWidth,
                                 1.0);
}

// A title's name under its picture: one line at the menu's size where it fits, else two
// lines of a font small enough for both.
void DrawName(QPainter& APainter, const QRect& ALabel, const QString& AName, int AFrameHeight) {
    // Starts at FrameHeight / 24 (24 pixels on PAL, 20 on NTSC). While two lines are needed and
    // two line spacings are taller than the label, the font shrinks by a pixel and the name is
    // broken again, down to 10 pixels; a smaller font may also bring it back to one line, which
    // ends the loop.
    int pixels = AFrameHeight / 24;
    QFont font = MenuFont(pixels, false);
    QStringList lines = MenuNameLines(AName, font, ALabel.width());
    while (lines.size() > 1 && 2 * QFontMetrics(font).lineSpacing() > ALabel.height() &&
           pixels > 10) {
        font = MenuFont(--pixels, false);
        lines = MenuNameLines(AName, font, ALabel.width());
    }
    APainter.setFont(font);
    if (lines.size() == 1) {
        APainter.drawText(ALabel, Qt::AlignHCenter | Qt::AlignVCenter, lines[0]);
        return;
    }
    // The two lines share the label's halves, the first against the middle from above and the
    // second from below, so they meet at its centre.
    const int half = ALabel.height() / 2;
    APainter.drawText(QRect(ALabel.left(), ALabel.top(), ALabel.width(), half),
                      Qt::AlignHCenter | Qt::AlignBottom, lines[0]);
    APainter.drawText(
        QRect(ALabel.left(), ALabel.top() + half, ALabel.width(), ALabel.height() - half),
        Qt::AlignHCenter | Qt::AlignTop, lines[1]);
}

// Everything of a page in display pixels.
void DrawPage(QPainter& APainter, const TMenuLayout& ALayout, int APage,
              const std::vector<TMenuTitle>& ATitles) {
    // Coordinates here are display pixels; the transform on APainter, if any, does the squeezing.
    const int w = ALayout.DisplayWidth, h = ALayout.FrameHeight;
    QLinearGradient gradient(0, 0, w * 0.3, h);
    gradient.setColorAt(0, QColor(22, 38, 84));
    gradient.setColorAt(1, QColor(58, 18, 66));
    APainter.fillRect(QRect(0, 0, w, h), gradient);
    APainter.setRenderHint(QPainter::Antialiasing, true);
    APainter.setRenderHint(QPainter::TextAntialiasing, true);
    APainter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    // at() throws std::out_of_range for a page the layout does not have.
    const TMenuPage& page = ALayout.Pages.at(static_cast<size_t>(APage));
    const QColor text(240, 240, 240);
    // The "Page n of m" heading appears only when there is more than one page.
    if (ALayout.Pages.size() > 1) {
        APainter.setFont(MenuFont(h / 26, false));
        APainter.setPen(QColor(200, 200, 215));
        APainter.drawText(ToQRect(ALayout.Heading), Qt::AlignRight | Qt::AlignVCenter,
                          QString("Page %1 of %2").arg(APage + 1).arg(ALayout.Pages.size()));
    }
    for (const TMenuButton& b : page.Buttons) {
        // Bar buttons: a translucent rounded box with bold text at FrameHeight / 20.
        if (b.Kind != mbTitle) {
            APainter.setPen(Qt::NoPen);
            APainter.setBrush(QColor(255, 255, 255, 40));
            APainter.drawRoundedRect(ToQRect(b.Label), 6, 6);
            APainter.setFont(MenuFont(h / 20, true));
            APainter.setPen(text);
            APainter.drawText(ToQRect(b.Label), Qt::AlignCenter, BarText(b.Kind));
            continue;
        }
        const QRect picture = ToQRect(b.Picture);
        // Titles are looked up by number - 1; a button with no entry in ATitles gets a dark box
        // and no name.
        const TMenuTitle* title = b.Title - 1 < static_cast<int>(ATitles.size())
                                      ? &ATitles[static_cast<size_t>(b.Title - 1)]
                                      : nullptr;
        // drawImage scales the still to the picture's rectangle, whatever its size.
        if (title && !title->Picture.isNull())
            APainter.drawImage(picture, title->Picture);
        else
            APainter.fillRect(picture, QColor(10, 10, 20));
        APainter.setPen(QPen(QColor(255, 255, 255, 120), 1));
        APainter.setBrush(Qt::NoBrush);
        // Shrunk by one because QRect's right and bottom are inclusive; this keeps the one-pixel
        // outline inside the picture.
        APainter.drawRect(picture.adjusted(0, 0, -1, -1));
        APainter.setPen(text);
        DrawName(APainter, ToQRect(b.Label), title ? title->Name : QString(), h);
    }
}

// Frames around the buttons, thick enough to see, in display pixels.
void DrawFrames(QPainter& APainter, const TMenuLayout& ALayout, int APage, QColor AColour,
                int AOnly = 0) {
    // FrameHeight / 120 is 4 for 480 and 4 (4.8 cut off) for 576, so the floor of 4 sets the
    // thickness on both norms.
    const int thickness = std::max(4, ALayout.FrameHeight / 120);
    const auto& buttons = ALayout.Pages.at(static_cast<size_t>(APage)).Buttons;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // AOnly picks one button, counted from 1; 0 draws them all.
        if (AOnly > 0 && static_cast<int>(i) + 1 != AOnly)
            continue;
        const QRect r = ToQRect(buttons[i].Frame);
        APainter.fillRect(QRect(r.left(), r.top(), r.width(), thickness), AColour);
        // r.bottom() is inclusive, so starting at bottom - thickness + 1 puts the bar's last row
        // on the frame's last row; the right bar works the same way.
        APainter.fillRect(QRect(r.left(), r.bottom() - thickness + 1, r.width(), thickness),
                          AColour);
        APainter.fillRect(QRect(r.left(), r.top(), thickness, r.height()), AColour);
        APainter.fillRect(QRect(r.right() - thickness + 1, r.top(), thickness, r.height()),
                          AColour);
    }
}

} // namespace

QImage PaintMenuPage(const TMenuLayout& ALayout, int APage,
                     const std::vector<TMenuTitle>& ATitles) {
    // Not filled first: the gradient in DrawPage covers the whole frame.
    QImage image(ALayout.FrameWidth, ALayout.FrameHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    // Set before drawing, so every display coordinate lands squeezed into FrameWidth.
    painter.setTransform(DisplayToStored(ALayout));
    DrawPage(painter, ALayout, APage, ATitles);
    return image;
}

QImage PaintButtonMask(const TMenuLayout& ALayout, int APage, unsigned AColour, bool ALetterbox) {
    QImage drawn(ALayout.FrameWidth, ALayout.FrameHeight, QImage::Format_ARGB32);
    // Starts transparent, so only the frames carry alpha.
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing, false);
        QTransform t = DisplayToStored(ALayout);
        // Letterboxed, the picture keeps its width and takes three quarters of the height.
        if (ALetterbox)
            t = DisplayToStored(ALayout) * QTransform::fromScale(1.0, 0.75) *
                QTransform::fromTranslate(0, ALayout.FrameHeight / 8.0);
        painter.setTransform(t);
        DrawFrames(painter, ALayout, APage, QColor::fromRgba(AColour));
    }
    // Two colours exactly: transparent and the frame's.
    QImage mask(drawn.size(), QImage::Format_Indexed8);
    // Index 0 is transparent and index 1 the frame's colour.
    mask.setColorTable({qRgba(0, 0, 0, 0), AColour});
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        uchar* out = mask.scanLine(y);
        for (int x = 0; x < drawn.width(); ++x)
            out[x] = qAlpha(in[x]) >= 128 ? 1 : 0;
    }
    return mask;
}

QImage PreviewMenuPage(const TMenuLayout& ALayout, int APage,
                       const std::vector<TMenuTitle>& ATitles) {
    // Display width and no transform: square pixels, as a screen shows them.
    QImage image(ALayout.DisplayWidth, ALayout.FrameHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    DrawPage(painter, ALayout, APage, ATitles);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Only button 1 gets its frame, drawn in the highlight colour.
    DrawFrames(painter, ALayout, APage, QColor::fromRgba(MenuHighlightColour), 1);
    return image;
}

} // namespace qm
