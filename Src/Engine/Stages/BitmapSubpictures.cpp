/*
 * Draws a decoded bitmap subtitle onto a canvas the size of the disc's frame, then reduces it to
 * four colours. Each rectangle is scaled from the source picture's size into the picture area of
 * that frame. TPalettedRect turns a rectangle's palette into premultiplied colour and samples it
 * bilinearly, and BlendScaled averages several such samples for each canvas pixel. DominantInks
 * then picks text and outline colours from the blended canvas, and Paint hands both to
 * ReduceToFourColours.
 */
#include "Engine/Stages/BitmapSubpictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace qm {

namespace {

// One rectangle of a decoded bitmap subtitle, read as premultiplied colour.
class TPalettedRect {
public:
    explicit TPalettedRect(const AVSubtitleRect& ARect) : FRect(ARect) {
        // The palette in data[1] holds 32-bit words with alpha in the top byte. Example:
        // 0x80FF0000 gives alpha 128/255, so red becomes about 128 and alpha about 128.
        const auto* palette = reinterpret_cast<const uint32_t*>(ARect.data[1]);
        // Only the first nb_colors entries are filled, up to 256; the rest stay transparent, which
        // limits the indices read from data[0].
        for (int i = 0; i < std::min(ARect.nb_colors, 256); ++i) {
            const uint32_t c = palette[i];
            const float a = float(c >> 24) / 255.0f;
            FColours[size_t(i)] = {float((c >> 16) & 0xff) * a, float((c >> 8) & 0xff) * a,
                                   float(c & 0xff) * a, 255.0f * a};
        }
    }
    int Width() const { return FRect.w; }
    int Height() const { return FRect.h; }

    // Red, green, blue, alpha (premultiplied, 0..255) at AX, AY of the rectangle, between
    // its pixels' centres; transparent outside.
    std::array<float, 4> At(float AX, float AY) const {
        // The half-pixel shift puts pixel centres on whole numbers. Example: AX 2.5 and AY 0.5
        // give x0 2 with fx 0, which is pixel (2, 0) exactly.
        const float x = AX - 0.5f, y = AY - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        std::array<float, 4> sum{};
        // The weights run top-left, top-right, bottom-left, bottom-right, matching k & 1 and k >>
        // 1 below.
        const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        for (int k = 0; k < 4; ++k) {
            const std::array<float, 4> p = Pixel(x0 + (k & 1), y0 + (k >> 1));
            for (int c = 0; c < 4; ++c)
                sum[size_t(c)] += weights[k] * p[size_t(c)];
        }
        return sum;
    }

private:
    std::array<float, 4> Pixel(int AX, int AY) const {
        if (AX < 0 || AY < 0 || AX >= FRect.w || AY >= FRect.h)
            return {};
        // data[0] holds one palette index per pixel, and rows are linesize[0] bytes apart.
        return FColours[FRect.data[0][size_t(AY) * size_t(FRect.linesize[0]) + size_t(AX)]];
    }

    // This is a reference, so the object must not outlive the subtitle rectangle.
    const AVSubtitleRect& FRect;
    std::array<std::array<float, 4>, 256> FColours{};
};

// Blends ARect, placed at its x, y of the source frame, into the canvas: each pixel of the
// disc's frame takes the average of samples spread over what it covers of the source.
void BlendScaled(TSubpictureCanvas& ACanvas, const AVSubtitleRect& ARect, const TFrameArea& AArea,
                 double AScaleX, double AScaleY) {
    if (!ARect.data[0] || !ARect.data[1] || ARect.w <= 0 || ARect.h <= 0)
        return;
    const TPalettedRect source(ARect);
    // Floor and ceil take in canvas pixels that the rectangle covers only in part. Example: x 100,
    // w 50, scale 0.5 and area X 8 give columns 58 up to 83.
    const int left = AArea.X + int(std::floor(ARect.x * AScaleX));
    const int right = AArea.X + int(std::ceil((ARect.x + ARect.w) * AScaleX));
    const int top = AArea.Y + int(std::floor(ARect.y * AScaleY));
    const int bottom = AArea.Y + int(std::ceil((ARect.y + ARect.h) * AScaleY));
    // Shrinking takes more samples a pixel, up to four each way.
    const int samplesX = std::clamp(int(std::ceil(1 / AScaleX)), 1, 4);
    const int samplesY = std::clamp(int(std::ceil(1 / AScaleY)), 1, 4);
    const float count = float(samplesX * samplesY);
    for (int y = std::max(top, 0); y < std::min(bottom, ACanvas.Height()); ++y)
        for (int x = std::max(left, 0); x < std::min(right, ACanvas.Width()); ++x) {
            std::array<float, 4> sum{};
            for (int j = 0; j < samplesY; ++j)
                for (int i = 0; i < samplesX; ++i) {
                    // Sample points sit at (i + 0.5) / samplesX across the canvas pixel and are
                    // mapped back into the rectangle's coordinates.
                    const double sx = (x - AArea.X + (i + 0.5) / samplesX) / AScaleX - ARect.x;
                    const double sy = (y - AArea.Y + (j + 0.5) / samplesY) / AScaleY - ARect.y;
                    const std::array<float, 4> p = source.At(float(sx), float(sy));
                    for (size_t c = 0; c < 4; ++c)
                        sum[c] += p[c];
                }
            const float alpha = sum[3] / count;
            // Coverage below one unit out of 255 is skipped.
            if (alpha < 1)
                continue;
            uint32_t colour = 0;
            // Dividing by the summed alpha undoes the premultiplication, and the result is packed
            // as 0xRRGGBB.
            for (size_t c = 0; c < 3; ++c)
                colour = colour << 8 |
                         uint32_t(std::clamp(int(255.0f * sum[c] / sum[3] + 0.5f), 0, 255));
            ACanvas.BlendPixel(x, y, colour, int(alpha + 0.5f));
        }
}

// The distance is the sum of the absolute differences of the three 8-bit channels, from 0 to 765.
int Distance(uint32_t A, uint32_t B) {
    int d = 0;
    for (int shift : {0, 8, 16})
        d += std::abs(int((A >> shift) & 0xff) - int((B >> shift) & 0xff));
    return d;
}

} // namespace

TBitmapSubpictures::TBitmapSubpictures(int AFrameWidth, int AFrameHeight,
                                       const TFrameArea& APicture)
    : FWidth(AFrameWidth), FHeight(AFrameHeight), FPicture(APicture) {
    // An empty picture area means the whole frame.
    if (FPicture.Width <= 0 || FPicture.Height <= 0)
        FPicture = {0, 0, AFrameWidth, AFrameHeight};
}

TSubpicture TBitmapSubpictures::Paint(const AVSubtitle& ASubtitle, int ASourceWidth,
                                      int ASourceHeight) const {
    // Without a size from the source, the picture area's own size is used, which gives a scale of
    // 1.
    const int sourceWidth = ASourceWidth > 0 && ASourceHeight > 0 ? ASourceWidth : FPicture.Width;
    const int sourceHeight =
        ASourceWidth > 0 && ASourceHeight > 0 ? ASourceHeight : FPicture.Height;
    const double scaleX = double(FPicture.Width) / sourceWidth,
                 scaleY = double(FPicture.Height) / sourceHeight;
    TSubpictureCanvas canvas(FWidth, FHeight);
    bool forced = false;
    for (unsigned r = 0; r < ASubtitle.num_rects; ++r) {
        const AVSubtitleRect* rect = ASubtitle.rects[r];
        if (!rect || rect->type != SUBTITLE_BITMAP)
            continue;
        BlendScaled(canvas, *rect, FPicture, scaleX, scaleY);
        // The subpicture is forced if any of its bitmap rectangles carries the flag.
        forced = forced || (rect->flags & AV_SUBTITLE_FLAG_FORCED);
    }
    TSubpicture picture = ReduceToFourColours(canvas, DominantInks(canvas));
    picture.Forced = forced;
    return picture;
}

TSubpictureInks DominantInks(const TSubpictureCanvas& ACanvas) {
    // Colours counted in steps of eight, so that a shade of anti-aliasing counts with its colour.
    std::map<uint32_t, long> area;
    for (int y = 0; y < ACanvas.Height(); ++y)
        for (int x = 0; x < ACanvas.Width(); ++x) {
            const uint8_t* p = ACanvas.Pixel(x, y);
            // Pixels less than half opaque are not counted.
            if (p[3] < 128)
                continue;
            uint32_t colour = 0;
            for (int c = 0; c < 3; ++c)
                colour = colour << 8 | uint32_t(std::min(255, 255 * p[c] / p[3]) & 0xf8);
            // Adding 4 to each channel puts the key in the middle of its step. Example: 0x7F
            // becomes 0x78, and then 0x7C.
            ++area[colour | 0x040404];
        }
    TSubpictureInks inks;
    if (area.empty())
        return inks;
    // On a tie, max_element keeps the first, lowest colour key.
    const auto most = std::max_element(
        area.begin(), area.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    inks.Text = most->first;
    int farthest = 0;
    for (const auto& [colour, count] : area)
        if (count * 10 >= most->second && Distance(colour, inks.Text) > farthest) {
            farthest = Distance(colour, inks.Text);
            inks.Outline = colour;
        }
    // When no candidate differs by 96 or more, the outline is black or white, whichever is farther
    // from the text. Example: text 0xF0F0F0 is 720 from black and 45 from white, so the outline is
    // black.
    if (farthest < 96)
        inks.Outline =
            Distance(inks.Text, 0x000000) > Distance(inks.Text, 0xffffff) ? 0x000000 : 0xffffff;
    return inks;
}

} // namespace qm
