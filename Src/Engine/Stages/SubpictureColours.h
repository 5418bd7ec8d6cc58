// DVD subpictures in four colours: the disc's palette, and a blended picture reduced to
// transparent, text, outline and the shade between them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qm {

// The sixteen colours (0xRRGGBB) every subpicture of the disc picks its four from. The
// encoder maps each colour to the nearest of these, and the authoring declares the same
// list for every title, or a player shows other colours.
inline constexpr std::array<uint32_t, 16> SubpicturePalette = {
    0x000000, 0xffffff, 0x808080, 0xc0c0c0, 0x404040, 0xffff00, 0xff0000, 0x00ff00,
    0x0000ff, 0x00ffff, 0xff00ff, 0x808000, 0x800000, 0x008000, 0x000080, 0x008080};

// "000000,ffffff,…": the dvdsub encoder's "palette" option.
std::string SubpicturePaletteOption();
// One RRGGBB line per colour: the palette file of the authoring description.
std::string SubpicturePaletteFile();

// A picture of the disc's frame size, premultiplied RGBA with 8 bits each, that subtitle
// images are blended into.
class TSubpictureCanvas {
public:
    TSubpictureCanvas(int AWidth, int AHeight);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Blends a coverage mask (0..255, AStride bytes a row) at AX, AY in one colour
    // (0xRRGGBB) with AOpacity (0..255) over what is there; what falls outside is cut off.
    void BlendMask(const uint8_t* AMask, int AStride, int AWidth, int AHeight, int AX, int AY,
                   uint32_t AColour, int AOpacity);
    // The same for one pixel of a colour with its own opacity.
    void BlendPixel(int AX, int AY, uint32_t AColour, int AOpacity);
    // Red, green, blue, alpha of a pixel, premultiplied.
    const uint8_t* Pixel(int AX, int AY) const {
        return &FPixels[(size_t(AY) * size_t(FWidth) + size_t(AX)) * 4];
    }

private:
    int FWidth, FHeight;
    std::vector<uint8_t> FPixels;
};

// The three visible colours of a subpicture (0xRRGGBB).
struct TSubpictureInks {
    uint32_t Text = 0xffffff;
    uint32_t Outline = 0x000000;
};

// One DVD subpicture: a rectangle of the frame in palette indices 0 (transparent), 1 (text),
// 2 (outline) and 3 (between text and outline).
struct TSubpicture {
    int X = 0, Y = 0, Width = 0, Height = 0; // even Y and Height, as players want them
    std::vector<uint8_t> Indices;            // Width bytes a row
    std::array<uint32_t, 4> Colours{};       // 0xAARRGGBB, as a PAL8 picture's palette
    bool Forced = false;                     // shown even while subtitles are off
    bool Empty() const { return Width <= 0 || Height <= 0; }
};

// Reduces the canvas to four colours: a pixel at least half covered becomes text, outline or
// the shade between, whichever of AInks it is nearest; the rest is transparent. The
// rectangle is the smallest that holds every visible pixel; Empty() when there is none.
TSubpicture ReduceToFourColours(const TSubpictureCanvas& ACanvas, const TSubpictureInks& AInks);

// The subpicture as the encoder takes it: one PAL8 rectangle that points into APicture
// (which must outlive it), shown from its time for ADurationMs.
class TEncodableSubpicture {
public:
    TEncodableSubpicture(const TSubpicture& APicture, uint32_t ADurationMs);
    TEncodableSubpicture(const TEncodableSubpicture&) = delete;
    TEncodableSubpicture& operator=(const TEncodableSubpicture&) = delete;
    AVSubtitle& Get() { return FSubtitle; }

private:
    AVSubtitleRect FRect{};
    AVSubtitleRect* FRects[1] = {&FRect};
    AVSubtitle FSubtitle{};
};

} // namespace qm
