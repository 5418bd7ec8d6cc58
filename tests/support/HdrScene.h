// A made-up scene coded in HDR (BT.2100, PQ or HLG, BT.2020, 10 bits) as a camera would, and
// what an SDR grade of it is: colour patches at the HDR reference white (203 cd/m², BT.2408),
// skin, sky and foliage, a grey card, a dark corner and highlights up to 1000 cd/m². The
// tests read the patches back from a disc; the benchmark measures tone mappings on it.
#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;

namespace qm::fixtures {

struct THdrPatch {
    const char* Name;
    double X0, Y0, X1, Y1; // where it lies, fractions of the picture
    double R, G, B;        // its SDR colour: BT.709 primaries, non-linear (BT.1886), 0..1
    double Nits;           // > 0: a highlight of this light, neutral, with no SDR colour of its own
};

// The scene's patches; the rest of the picture is the grey card.
const std::vector<THdrPatch>& HdrScenePatches();

// Draws the scene into AFrame (AV_PIX_FMT_YUV420P10, limited range, BT.2020 matrix) in PQ, or
// in HLG for a display of 1000 cd/m².
void DrawHdrScene(AVFrame& AFrame, bool AHlg);

// The BT.601 limited-range codes of an SDR colour (R, G, B non-linear 0..1): what a disc's
// picture of it holds.
struct TYCbCr {
    double Y, Cb, Cr;
};
TYCbCr Bt601Codes(double AR, double AG, double AB);

} // namespace qm::fixtures
