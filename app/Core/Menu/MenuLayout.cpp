/*
 * Works out the title menu's geometry, in display pixels, for the painter and the authoring to
 * share. LayoutMenu cuts the titles into pages of MenuTitlesPerPage and places each title's frame,
 * picture and name in a grid of three by two inside the middle 80 % of the picture, with the bar
 * buttons a page needs under it. Only after a page's buttons are all placed does it map each
 * highlight into stored pixels with ToStored and find each arrow's target with Nearest.
 * MenuPageOfTitle and TitleMenuBytes count pages the same way.
 */
#include "Core/Menu/MenuLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qm {

namespace {

// Rounds to the nearest even number: 576 * 4/3 = 768 stays 768, and 480 * 16/9 ≈ 853.3 gives
// lround(426.67) = 427, so 854.
int Even(double AValue) {
    return 2 * static_cast<int>(std::lround(AValue / 2));
}

// Each edge is rounded on its own, so a width can come out one pixel off the rounded width.
TMenuRect Rect(double AX0, double AY0, double AX1, double AY1) {
    return {static_cast<int>(std::lround(AX0)), static_cast<int>(std::lround(AY0)),
            static_cast<int>(std::lround(AX1)), static_cast<int>(std::lround(AY1))};
}

// The nearest button of the page in direction (ADx, ADy) from AFrom; 0 when there is none.
int Nearest(const std::vector<TMenuButton>& AButtons, size_t AFrom, int ADx, int ADy) {
    // Centres are whole pixels, halves cut off.
    auto centre = [](const TMenuRect& r, int& x, int& y) {
        x = (r.X0 + r.X1) / 2;
        y = (r.Y0 + r.Y1) / 2;
    };
    int fx, fy;
    centre(AButtons[AFrom].Frame, fx, fy);
    int best = 0;
    double bestScore = 0;
    for (size_t i = 0; i < AButtons.size(); ++i) {
        if (i == AFrom)
            continue;
        int x, y;
        centre(AButtons[i].Frame, x, y);
        // along is the distance ahead in the arrow's direction, across the offset beside it. From
        // a centre at (100, 100) going right, one at (300, 100) scores 200 and one at (200, 180)
        // scores 100 + 160 = 260, so the one straight ahead wins.
        const int along = (x - fx) * ADx + (y - fy) * ADy;
        const int across = std::abs(ADx != 0 ? y - fy : x - fx);
        // Buttons behind or level with this one are never a target.
        if (along <= 0)
            continue;
        // Straight ahead first: a button beside the way counts twice its offset.
        const double score = along + 2.0 * across;
        // The strict < keeps the earlier of two buttons that score the same; the result counts
        // from 1.
        if (best == 0 || score < bestScore) {
            best = static_cast<int>(i) + 1;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

// Only columns scale, since both pictures are FrameHeight high. Left edges round down and right
// edges up, so the stored highlight covers the whole display frame. With 768 to 720 (0.9375), X0
// 101 gives floor(94.69) = 94 and X1 203 gives ceil(190.31) = 191. Y0 103 becomes 102 and Y1 201
// becomes 202, and all four are kept inside the frame.
TMenuRect TMenuLayout::ToStored(const TMenuRect& ADisplay) const {
    const double sx = static_cast<double>(FrameWidth) / DisplayWidth;
    TMenuRect r;
    r.X0 = std::max(0, static_cast<int>(std::floor(ADisplay.X0 * sx)));
    r.X1 = std::min(FrameWidth, static_cast<int>(std::ceil(ADisplay.X1 * sx)));
    r.Y0 = std::max(0, ADisplay.Y0 & ~1);
    r.Y1 = std::min(FrameHeight, (ADisplay.Y1 + 1) & ~1);
    return r;
}

int MenuPageOfTitle(int ATitle) {
    // Title 7 gives (7 - 1) / 6 = page 1; titles below 1 give page 0.
    return ATitle < 1 ? 0 : (ATitle - 1) / MenuTitlesPerPage;
}

int64_t TitleMenuBytes(size_t ATitleCount) {
    if (ATitleCount == 0)
        return 0;
    // Rounded up: 7 titles make 2 pages.
    const auto pages =
        static_cast<int64_t>((ATitleCount + MenuTitlesPerPage - 1) / MenuTitlesPerPage);
    // 9.8 Mbit/s of picture and 192 kbit/s of sound, and the buttons' subpictures.
    constexpr int64_t stillBytes = (9800000 + 192000) / 8 * MenuStillMs / 1000;
    constexpr int64_t buttonBytes = 64 * 1024;
    return pages * (stillBytes + buttonBytes);
}

TMenuLayout LayoutMenu(int ATitleCount, int AFrameHeight, bool AWide) {
    TMenuLayout l;
    l.FrameHeight = AFrameHeight;
    l.Wide = AWide;
    l.DisplayWidth = Even(AFrameHeight * (AWide ? 16.0 / 9.0 : 4.0 / 3.0));
    const double w = l.DisplayWidth, h = AFrameHeight;
    // What a television may cut off lies outside the middle 80 %.
    const double left = 0.1 * w, right = 0.9 * w, top = 0.1 * h, bottom = 0.9 * h;
    l.Safe = Rect(left, top, right, bottom);
    l.Heading = Rect(left, top, right, top + 0.08 * h);

    // The grid starts just under the heading, which ends at top + 0.08 h; the bar takes the lowest
    // 0.11 h of the safe area, and 0.02 h stays free above it.
    const double gridTop = top + 0.09 * h, barTop = bottom - 0.11 * h;
    const double rowHeight = (barTop - 0.02 * h - gridTop) / 2, cellWidth = (right - left) / 3;
    // Room for a name in two lines.
    const double pad = 0.012 * h, labelHeight = 0.085 * h;
    const double aspect = AWide ? 16.0 / 9.0 : 4.0 / 3.0;
    double pictureWidth = cellWidth - 4 * pad;
    double pictureHeight = pictureWidth / aspect;
    const double roomHeight = rowHeight - labelHeight - 4 * pad;
    // The picture shrinks to the row's room, keeping its shape. PAL 4:3: w 768, cells 204.8 wide,
    // rows 167.04 high, pad 6.912, so the width 177.152 would need 132.864 rows but only 167.04 -
    // 48.96 - 27.648 = 90.432 remain; the picture becomes 120.576 x 90.432.
    if (pictureHeight > roomHeight) {
        pictureHeight = roomHeight;
        pictureWidth = pictureHeight * aspect;
    }

    // A count below 1 is taken as one title, so the layout still has a page with a button for
    // title 1.
    const int count = ATitleCount < 1 ? 1 : ATitleCount;
    const int pages = (count + MenuTitlesPerPage - 1) / MenuTitlesPerPage;
    for (int p = 0; p < pages; ++p) {
        TMenuPage page;
        page.Index = p;
        // k fills the grid row by row: k % 3 is the column, k / 3 the row; the last page holds
        // what is left over.
        for (int k = 0; k < MenuTitlesPerPage && p * MenuTitlesPerPage + k < count; ++k) {
            TMenuButton b;
            b.Kind = mbTitle;
            b.Title = p * MenuTitlesPerPage + k + 1;
            const double cx = left + (k % 3 + 0.5) * cellWidth;
            // y is the cell's top plus one pad; the picture starts a pad lower, the name half a
            // pad under the picture, and the frame reaches from y to the name's bottom.
            const double y = gridTop + (k / 3) * rowHeight + pad;
            b.Picture = Rect(cx - pictureWidth / 2, y + pad, cx + pictureWidth / 2,
                             y + pad + pictureHeight);
            b.Label = Rect(cx - cellWidth / 2 + pad, b.Picture.Y1 + pad / 2,
                           cx + cellWidth / 2 - pad, b.Picture.Y1 + pad / 2 + labelHeight);
            b.Frame = Rect(cx - cellWidth / 2 + pad, y, cx + cellWidth / 2 - pad, b.Label.Y1);
            page.Buttons.push_back(b);
        }
        // The bar: "Previous" left, "Play all" in the middle, "Next" right.
        const double barWidth = (right - left) / 3 - 2 * pad;
        auto bar = [&](TMenuButtonKind AKind, int AColumn) {
            TMenuButton b;
            b.Kind = AKind;
            // The bar splits the safe width into three equal columns, each inset by a pad; the
            // label sits a further pad inside its frame.
            const double x0 = left + AColumn * (right - left) / 3 + pad;
            b.Frame = Rect(x0, barTop, x0 + barWidth, bottom - pad);
            b.Label = Rect(x0 + pad, barTop + pad, x0 + barWidth - pad, bottom - 2 * pad);
            page.Buttons.push_back(b);
        };
        // "Previous" only after the first page and "Next" only before the last, so a single page's
        // bar holds "Play all" alone, and the bar buttons' numbers vary from page to page.
        if (p > 0)
            bar(mbPrevious, 0);
        bar(mbPlayAll, 1);
        if (p + 1 < pages)
            bar(mbNext, 2);
        for (TMenuButton& b : page.Buttons)
            b.Stored = l.ToStored(b.Frame);
        // Arrows are found only once every button of the page is placed; an arrow with no button
        // that way stays on its own button.
        for (size_t i = 0; i < page.Buttons.size(); ++i) {
            TMenuButton& b = page.Buttons[i];
            const int self = static_cast<int>(i) + 1;
            b.Up = Nearest(page.Buttons, i, 0, -1);
            b.Down = Nearest(page.Buttons, i, 0, 1);
            b.Left = Nearest(page.Buttons, i, -1, 0);
            b.Right = Nearest(page.Buttons, i, 1, 0);
            for (int* way : {&b.Up, &b.Down, &b.Left, &b.Right})
                if (*way == 0)
                    *way = self;
        }
        l.Pages.push_back(std::move(page));
    }
    return l;
}

} // namespace qm
