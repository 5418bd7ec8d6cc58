/*
 * Paints a synthetic HDR test picture. Each patch's SDR colour is turned into linear light scaled
 * to 203 cd/m² reference white and moved to BT.2020 primaries. It is then coded with the PQ curve,
 * or for HLG after undoing the system gamma of a 1000 cd/m² display. The coded R'G'B' becomes
 * 10-bit limited-range Y'CbCr with the BT.2020 matrix and is written straight into a 4:2:0 frame,
 * and every pixel outside the patches takes the grey card's value. Bt601Codes gives the 8-bit
 * values an SDR picture of the same colours holds.
 */
#include "HdrScene.h"

#include <algorithm>
#include <array>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace qm::fixtures {

namespace {

constexpr double ReferenceWhite = 203; // cd/m²
constexpr double HlgDisplayPeak = 1000;

// BT.709 to BT.2020 primaries, linear light (BT.2087).
void ToBt2020(double& AR, double& AG, double& AB) {
    // Each row sums to 1, so an equal R, G and B, such as white, stays equal after the change of
    // primaries.
    const double r = 0.6274 * AR + 0.3293 * AG + 0.0433 * AB;
    const double g = 0.0691 * AR + 0.9195 * AG + 0.0114 * AB;
    const double b = 0.0164 * AR + 0.0880 * AG + 0.8956 * AB;
    AR = r, AG = g, AB = b;
}

double PqEncode(double ANits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                 c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    // Light is normalised to the curve's 10000 cd/m² peak and clamped to 0..1. For 10000 cd/m², y
    // = 1 and the code is (c1 + c2) / (1 + c3) = 1.
    const double y = std::pow(std::clamp(ANits / 10000, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

double HlgEncode(double AScene) {
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    // The two branches meet at 1/12, where both give 0.5. A scene value of 1 codes to about 1.0.
    return AScene <= 1.0 / 12 ? std::sqrt(3 * AScene) : a * std::log(12 * AScene - b) + c;
}

// Display light (cd/m², BT.2020 RGB) to the coded R'G'B' of the transfer.
void Encode(double ARgb[3], bool AHlg) {
    if (!AHlg) {
        for (int i = 0; i < 3; ++i)
            ARgb[i] = PqEncode(ARgb[i]);
        return;
    }
    // The inverse of HLG's system gamma of 1.2 on a 1000 cd/m² display (BT.2100).
    const double yd = (0.2627 * ARgb[0] + 0.6780 * ARgb[1] + 0.0593 * ARgb[2]) / HlgDisplayPeak;
    // For a neutral 1000 cd/m² highlight, yd and scale are both 1 and the code is about 1.0. Black
    // takes scale 0 and code 0, so zero is never raised to a negative power.
    const double scale = yd > 0 ? std::pow(yd, (1 - 1.2) / 1.2) : 0;
    for (int i = 0; i < 3; ++i)
        ARgb[i] = HlgEncode(ARgb[i] / HlgDisplayPeak * scale);
}

} // namespace

const std::vector<THdrPatch>& HdrScenePatches() {
    static const std::vector<THdrPatch> patches = {
        // At reference white.
        {"white", 0.04, 0.05, 0.16, 0.30, 1.00, 1.00, 1.00, 0},
        {"red", 0.16, 0.05, 0.28, 0.30, 0.75, 0.08, 0.08, 0},
        {"green", 0.28, 0.05, 0.40, 0.30, 0.10, 0.70, 0.12, 0},
        {"blue", 0.40, 0.05, 0.52, 0.30, 0.10, 0.15, 0.75, 0},
        {"skin", 0.52, 0.05, 0.64, 0.30, 0.86, 0.66, 0.55, 0},
        {"sky", 0.64, 0.05, 0.76, 0.30, 0.45, 0.65, 0.90, 0},
        {"foliage", 0.76, 0.05, 0.88, 0.30, 0.25, 0.45, 0.15, 0},
        // A dark scene.
        {"shadow", 0.04, 0.40, 0.20, 0.65, 0.10, 0.09, 0.08, 0},
        {"dark skin", 0.20, 0.40, 0.36, 0.65, 0.30, 0.20, 0.16, 0},
        {"night sky", 0.36, 0.40, 0.52, 0.65, 0.05, 0.07, 0.14, 0},
        // Highlights above reference white: a lamp, a sunlit cloud, the sun's glint.
        {"highlight 400", 0.04, 0.75, 0.28, 0.95, 0, 0, 0, 400},
        {"highlight 700", 0.28, 0.75, 0.52, 0.95, 0, 0, 0, 700},
        {"highlight 1000", 0.52, 0.75, 0.76, 0.95, 0, 0, 0, 1000},
    };
    return patches;
}

TYCbCr Bt601Codes(double AR, double AG, double AB) {
    const double y = 0.299 * AR + 0.587 * AG + 0.114 * AB;
    // 8-bit limited range, with the divisors 2 x (1 - 0.114) and 2 x (1 - 0.299). White (1, 1, 1)
    // gives 235, 128, 128, and the results are left unrounded.
    return {16 + 219 * y, 128 + 224 * (AB - y) / 1.772, 128 + 224 * (AR - y) / 1.402};
}

void DrawHdrScene(AVFrame& AFrame, bool AHlg) {
    const auto& patches = HdrScenePatches();
    const int w = AFrame.width, h = AFrame.height;
    // The coded Y'CbCr of every patch, and of the grey card (18 % of reference white).
    auto codes = [AHlg](double AR, double AG, double AB, double ANits) {
        double rgb[3];
        if (ANits > 0) {
            rgb[0] = rgb[1] = rgb[2] = ANits;
        } else {
            // Raising to 2.4 undoes the BT.1886 curve, and the scale puts SDR 1.0 on reference
            // white.
            rgb[0] = std::pow(AR, 2.4) * ReferenceWhite;
            rgb[1] = std::pow(AG, 2.4) * ReferenceWhite;
            rgb[2] = std::pow(AB, 2.4) * ReferenceWhite;
            ToBt2020(rgb[0], rgb[1], rgb[2]);
        }
        Encode(rgb, AHlg);
        // BT.2020 luma weights. The chroma divisors are 2 x (1 - 0.0593) and 2 x (1 - 0.2627),
        // inside the 10-bit limited ranges. White in PQ at 203 cd/m² gives Y' ≈ 0.58, so about
        // 572, with both chroma codes at 512.
        const double y = 0.2627 * rgb[0] + 0.6780 * rgb[1] + 0.0593 * rgb[2];
        return std::array<int, 3>{int(std::lround(64 + 876 * y)),
                                  int(std::lround(512 + 896 * (rgb[2] - y) / 1.8814)),
                                  int(std::lround(512 + 896 * (rgb[0] - y) / 1.4746))};
    };
    // Chosen so that its 2.4 power is 0.18, which puts the grey card at 18 % of reference white,
    // about 36.5 cd/m².
    const double card = std::pow(0.18, 1 / 2.4);
    const auto grey = codes(card, card, card, 0);
    for (int y = 0; y < h; ++y) {
        // linesize is in bytes, so rows are stepped in bytes before the cast to 16-bit samples.
        // Each pair of picture rows shares one chroma row.
        auto* row = reinterpret_cast<uint16_t*>(AFrame.data[0] + ptrdiff_t(y) * AFrame.linesize[0]);
        auto* cb =
            reinterpret_cast<uint16_t*>(AFrame.data[1] + ptrdiff_t(y / 2) * AFrame.linesize[1]);
        auto* cr =
            reinterpret_cast<uint16_t*>(AFrame.data[2] + ptrdiff_t(y / 2) * AFrame.linesize[2]);
        for (int x = 0; x < w; ++x) {
            std::array<int, 3> c = grey;
            // Bounds are fractions times the size. For example, white at w = 640 covers x from 26
            // to 102. A later patch would override an earlier one where they overlap.
            for (const auto& p : patches)
                if (x >= p.X0 * w && x < p.X1 * w && y >= p.Y0 * h && y < p.Y1 * h)
                    c = codes(p.R, p.G, p.B, p.Nits);
            row[x] = uint16_t(c[0]);
            // Chroma comes from the top-left pixel of each 2x2 block, not an average.
            if (x % 2 == 0 && y % 2 == 0) {
                cb[x / 2] = uint16_t(c[1]);
                cr[x / 2] = uint16_t(c[2]);
            }
        }
    }
}

} // namespace qm::fixtures
