/*
 * Builds the disc palette as dvdsub option text and as a palette file, and blends subtitle images
 * into a premultiplied RGBA canvas. It then reduces that canvas to a four-index subpicture and
 * wraps the result as an AVSubtitle for the encoder. The order of use is: blend into a
 * TSubpictureCanvas, then ReduceToFourColours, then TEncodableSubpicture, whose rectangle points
 * into the TSubpicture's vectors, so that picture must stay alive and unchanged while the wrapper
 * is used.
 */
#include "Engine/Stages/SubpictureColours.h"

#include <algorithm>
#include <cstdio>

namespace qm {

namespace {

// AShift 16 picks red, 8 green and 0 blue of a 0xRRGGBB colour.
int Channel(uint32_t AColour, int AShift) {
    return static_cast<int>((AColour >> AShift) & 0xff);
}

// Averages each channel, rounding halves up, and leaves the top byte 0: 0xffffff and 0x000000 give
// (255+0+1)/2 = 128 per channel, that is 0x808080.
uint32_t Between(uint32_t A, uint32_t B) {
    uint32_t mid = 0;
    for (int shift : {0, 8, 16})
        mid |= static_cast<uint32_t>((Channel(A, shift) + Channel(B, shift) + 1) / 2) << shift;
    return mid;
}

// Where a colour lies on the way from outline (0) to text (1).
double TowardsText(const uint8_t* APremultiplied, const TSubpictureInks& AInks) {
    // Undoes the premultiplication and projects the colour onto the line from outline to text; the
    // result can fall outside 0..1. ReduceToFourColours calls this only for alpha of at least 128,
    // so the division never sees 0. With white text, black outline and an opaque grey of 128, t =
    // 128/255 ≈ 0.50.
    const int alpha = APremultiplied[3];
    double along = 0, length = 0;
    for (int i = 0; i < 3; ++i) {
        const int shift = 16 - 8 * i;
        const double colour = 255.0 * APremultiplied[i] / alpha;
        const double d = Channel(AInks.Text, shift) - Channel(AInks.Outline, shift);
        along += (colour - Channel(AInks.Outline, shift)) * d;
        length += d * d;
    }
    return length > 0 ? along / length : 1;
}

} // namespace

std::string SubpicturePaletteOption() {
    std::string text;
    for (uint32_t c : SubpicturePalette) {
        char item[8];
        // Eight bytes hold six hex digits and the terminator, and every palette entry fits in 24
        // bits.
        std::snprintf(item, sizeof item, "%06x", c);
        text += (text.empty() ? "" : ",") + std::string(item);
    }
    return text;
}

std::string SubpicturePaletteFile() {
    std::string text;
    for (uint32_t c : SubpicturePalette) {
        char line[8];
        std::snprintf(line, sizeof line, "%06x", c);
        text += std::string(line) + "\n";
    }
    return text;
}

// Negative sizes become 0, giving an empty canvas that reduces to an Empty() subpicture.
TSubpictureCanvas::TSubpictureCanvas(int AWidth, int AHeight)
    : FWidth(std::max(AWidth, 0)), FHeight(std::max(AHeight, 0)),
      FPixels(size_t(FWidth) * size_t(FHeight) * 4, 0) {}

void TSubpictureCanvas::BlendPixel(int AX, int AY, uint32_t AColour, int AOpacity) {
    if (AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight || AOpacity <= 0)
        return;
    uint8_t* p = &FPixels[(size_t(AY) * size_t(FWidth) + size_t(AX)) * 4];
    const int a = std::min(AOpacity, 255);
    // Premultiplied "over": new = colour·a + old·(255−a), rounded. White at a = 128 over an empty
    // pixel gives (255·128+127)/255 = 128 in each channel and in alpha.
    for (int i = 0; i < 3; ++i)
        p[i] =
            static_cast<uint8_t>((Channel(AColour, 16 - 8 * i) * a + p[i] * (255 - a) + 127) / 255);
    p[3] = static_cast<uint8_t>((255 * a + p[3] * (255 - a) + 127) / 255);
}

void TSubpictureCanvas::BlendMask(const uint8_t* AMask, int AStride, int AWidth, int AHeight,
                                  int AX, int AY, uint32_t AColour, int AOpacity) {
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            if (const int m = AMask[size_t(y) * size_t(AStride) + size_t(x)])
                BlendPixel(AX + x, AY + y, AColour, (m * AOpacity + 127) / 255);
}

TSubpicture ReduceToFourColours(const TSubpictureCanvas& ACanvas, const TSubpictureInks& AInks) {
    TSubpicture pic;
    const int w = ACanvas.Width(), h = ACanvas.Height();
    // Coverage below a half is left out: the outline's soft outer edge becomes a hard one.
    auto visible = [&](int x, int y) { return ACanvas.Pixel(x, y)[3] >= 128; };
    // Starting at w and −1 lets the first visible pixel set all four bounds; right staying −1
    // means nothing is visible.
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (visible(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return pic;
    // Both fields of an interlaced player get whole rows.
    top &= ~1;
    // An even top and an odd bottom keep the height even: rows 5..10 become 4..11, eight rows.
    // Only the clamp to h−1 on an odd-height canvas can leave it odd.
    bottom = std::min(h - 1, bottom | 1);
    pic.X = left;
    pic.Y = top;
    pic.Width = right - left + 1;
    pic.Height = bottom - top + 1;
    pic.Indices.assign(size_t(pic.Width) * size_t(pic.Height), 0);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            if (!visible(x, y))
                continue;
            const double t = TowardsText(ACanvas.Pixel(x, y), AInks);
            // 1 (text) from 2/3 up, 2 (outline) up to 1/3, otherwise 3 (between); a grey at 0.50
            // gets 3.
            pic.Indices[size_t(y - top) * size_t(pic.Width) + size_t(x - left)] = t >= 2.0 / 3 ? 1
                                                                                  : t <= 1.0 / 3
                                                                                      ? 2
                                                                                      : 3;
        }
    pic.Colours = {0x00000000, 0xff000000 | AInks.Text, 0xff000000 | AInks.Outline,
                   0xff000000 | Between(AInks.Text, AInks.Outline)};
    return pic;
}

TEncodableSubpicture::TEncodableSubpicture(const TSubpicture& APicture, uint32_t ADurationMs) {
    FRect.x = APicture.X;
    FRect.y = APicture.Y;
    FRect.w = APicture.Width;
    FRect.h = APicture.Height;
    FRect.nb_colors = 4;
    FRect.type = SUBTITLE_BITMAP;
    // The encoder only reads the picture and its palette.
    FRect.data[0] = const_cast<uint8_t*>(APicture.Indices.data());
    FRect.linesize[0] = APicture.Width;
    FRect.data[1] = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(APicture.Colours.data()));
    // Four palette entries of four bytes each.
    FRect.linesize[1] = 4 * 4;
    if (APicture.Forced)
        FRect.flags |= AV_SUBTITLE_FLAG_FORCED;
    // An empty picture goes to the encoder with no rectangle; start_display_time stays 0 from the
    // value-initialised AVSubtitle.
    FSubtitle.num_rects = APicture.Empty() ? 0 : 1;
    FSubtitle.rects = FRects;
    FSubtitle.end_display_time = ADurationMs;
}

} // namespace qm
