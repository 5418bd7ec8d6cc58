// Pictures as phones and the web make them: turned by a display matrix (all eight ways a
// picture can lie), their colours brought to the disc's. The discs are read back as a
// player decodes them.
#include <cmath>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include "DiscTestSupport.h"
#include "Fixtures.h"
#include "HdrScene.h"
#include "Media/SourcePicture.h"
#include "TitleReader.h"

using namespace qm;

namespace {

// Every way a picture can lie, as writers make the matrix (a rotation, then a mirror), and
// the filters that stand it upright.
TEST(SourcePictures, OrientationOfEveryDisplayMatrix) {
    struct {
        int Rotation;
        bool Mirrored;
        const char* Filters;
    } cases[] = {
        {0, false, ""},
        {90, false, "transpose=clock"},
        {180, false, "hflip,vflip"},
        {270, false, "transpose=cclock"},
        {0, true, "hflip"},
        {90, true, "transpose=cclock_flip"},
        {180, true, "vflip"},
        {270, true, "transpose=clock_flip"},
        {-90, false, "transpose=cclock"}, // -90 is 270
        {88, false, "transpose=clock"},   // the nearest quarter turn
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rotation) + (c.Mirrored ? " mirrored" : ""));
        int32_t m[9];
        av_display_rotation_set(m, c.Rotation);
        av_display_matrix_flip(m, c.Mirrored, 0);
        const TPictureOrientation o = OrientationFromMatrix(m);
        EXPECT_EQ(o.Clockwise, ((c.Rotation % 360 + 360) % 360 + 45) / 90 * 90 % 360);
        EXPECT_EQ(o.Mirrored, c.Mirrored);
        EXPECT_EQ(OrientationFilters(o), c.Filters);
    }
    // A phone's portrait clip: the QuickTime matrix {0, 1, -1, 0} is turned clockwise.
    const int32_t phone[9] = {0, 1 << 16, 0, -(1 << 16), 0, 0, 0, 0, 1 << 30};
    EXPECT_EQ(OrientationFromMatrix(phone), (TPictureOrientation{90, false}));
    // A vertical mirror is a half turn mirrored.
    const int32_t vflip[9] = {1 << 16, 0, 0, 0, -(1 << 16), 0, 0, 0, 1 << 30};
    EXPECT_EQ(OrientationFilters(OrientationFromMatrix(vflip)), "vflip");
}

// Where the bright square of the known layout lies within the picture (inside the bars), as
// fractions of the picture's width and height; and the picture's shape as shown.
struct TSquarePlace {
    double X = -1, Y = -1;
    double Shape = 0; // width / height as shown
};

TSquarePlace FindSquare(const fixtures::TTitlePicture& APicture, double ADiscAspect) {
    int left = APicture.Width, right = -1, top = APicture.Height, bottom = -1;
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < APicture.Height; ++y)
        for (int x = 0; x < APicture.Width; ++x) {
            const int v = APicture.Y8(x, y);
            if (v > 40) { // anything but the black bars: the red border is about 80
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            if (v > 200) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    TSquarePlace place;
    if (n == 0 || right <= left || bottom <= top)
        return place;
    place.X = (sx / n - left) / (right - left + 1);
    place.Y = (sy / n - top) / (bottom - top + 1);
    place.Shape =
        ADiscAspect * (right - left + 1) / APicture.Width * APicture.Height / (bottom - top + 1);
    return place;
}

class TurnedDisc : public ::testing::TestWithParam<const char*> {};

// A portrait clip lands upright on the disc, pillarboxed, the square where it belongs; a
// mirrored one reads the right way round.
TEST_P(TurnedDisc, PictureIsUprightWithItsMarkerInPlace) {
    REQUIRE_DISC_TOOLS();
    const fixtures::FixtureEntry* fixture = fixtures::FindFixture(GetParam());
    ASSERT_NE(fixture, nullptr);
    test::TTempDir dir;
    const test::TRunResult run =
        test::ConvertDisc("-p pal-hq", {fixtures::FixturePath(fixture->name)}, dir / "out");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    fixtures::TTitlePicture picture;
    std::string error;
    ASSERT_TRUE(fixtures::ReadTitlePicture(dir / "out/VIDEO_TS/VTS_01_1.VOB", 5, picture, error))
        << error;
    ASSERT_EQ(picture.Width, 720);
    ASSERT_EQ(picture.Height, 576);
    // Shown 180 x 320: a 4:3 disc, the picture in the middle.
    const TSquarePlace place = FindSquare(picture, 4.0 / 3);
    const int w = 180, h = 320, side = fixtures::KnownSquareSide(w, h);
    EXPECT_NEAR(place.X, (fixtures::KnownSquareOriginX(w) + side / 2.0) / w, 0.04);
    EXPECT_NEAR(place.Y, (fixtures::KnownSquareOriginY(h) + side / 2.0) / h, 0.04);
    EXPECT_NEAR(place.Shape, double(w) / h, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnedDisc,
                         ::testing::Values("turned_0.mp4", "turned_90.mp4", "turned_180.mp4",
                                           "turned_270.mp4", "turned_90_mirrored.mp4"),
                         [](const auto& AInfo) {
                             std::string n = AInfo.param;
                             return n.substr(0, n.find('.'));
                         });

// The title of a disc made of AFixture with APreset, picture AIndex as a player decodes it.
fixtures::TTitlePicture DiscPicture(const std::string& AFixture, const std::string& APreset,
                                    int AIndex = 5) {
    test::TTempDir dir;
    fixtures::TTitlePicture picture;
    const test::TRunResult run =
        test::ConvertDisc("-p " + APreset, {fixtures::FixturePath(AFixture)}, dir / "out");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    std::string error;
    EXPECT_TRUE(
        fixtures::ReadTitlePicture(dir / "out/VIDEO_TS/VTS_01_1.VOB", AIndex, picture, error))
        << error;
    return picture;
}

// The mean codes of a patch (fractions of the picture), its edges left out.
fixtures::TYCbCr PatchCodes(const fixtures::TTitlePicture& APicture, double AX0, double AY0,
                            double AX1, double AY1) {
    const double mx = (AX1 - AX0) / 5, my = (AY1 - AY0) / 5;
    const int x0 = int((AX0 + mx) * APicture.Width), x1 = int((AX1 - mx) * APicture.Width);
    const int y0 = int((AY0 + my) * APicture.Height), y1 = int((AY1 - my) * APicture.Height);
    double y = 0, cb = 0, cr = 0, n = 0;
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i, ++n) {
            y += APicture.Y8(i, j);
            cb += APicture.Cb8(i, j);
            cr += APicture.Cr8(i, j);
        }
    return n > 0 ? fixtures::TYCbCr{y / n, cb / n, cr / n} : fixtures::TYCbCr{};
}

// HD sources are re-matrixed into BT.601 as a DVD player decodes it, and the stream says so:
// every bar within a few codes of its BT.601 value (BT.709's red would be Y 51, not 65).
TEST(SourcePictures, HdColoursReachTheDiscAsBt601) {
    REQUIRE_DISC_TOOLS();
    struct {
        const char* Preset;
        int Colours; // primaries, transfer and matrix stated: BT.470BG 5, SMPTE 170M 6
    } norms[] = {{"pal-hq", 5}, {"ntsc-hq", 6}};
    for (const auto& norm : norms) {
        SCOPED_TRACE(norm.Preset);
        const fixtures::TTitlePicture picture = DiscPicture("bars_bt709.mp4", norm.Preset);
        ASSERT_GT(picture.Width, 0);
        EXPECT_EQ(picture.Primaries, norm.Colours);
        EXPECT_EQ(picture.Transfer, norm.Colours);
        EXPECT_EQ(picture.Matrix, norm.Colours);
        const double bars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                   {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
        for (int k = 0; k < 7; ++k) {
            SCOPED_TRACE("bar " + std::to_string(k));
            const fixtures::TYCbCr want =
                fixtures::Bt601Codes(bars[k][0] / 255, bars[k][1] / 255, bars[k][2] / 255);
            const fixtures::TYCbCr got = PatchCodes(picture, k / 7.0, 0.1, (k + 1) / 7.0, 0.5);
            EXPECT_NEAR(got.Y, want.Y, 3);
            EXPECT_NEAR(got.Cb, want.Cb, 3);
            EXPECT_NEAR(got.Cr, want.Cr, 3);
        }
    }
}

class HdrDisc : public ::testing::TestWithParam<const char*> {};

// PQ and HLG come down to SDR: reference white near the disc's white, the colours of the
// scene at their SDR grade's hue and saturation, the dark scene as dark, highlights rolled off
// in order below peak white.
TEST_P(HdrDisc, PatchesReachTheirSdrValues) {
    REQUIRE_DISC_TOOLS();
    // HLG is read as SDR displays read it, lifted towards PQ's white: its colours a little
    // less exact than the tone mapped PQ's (bench/README.md).
    const bool hlg = std::string(GetParam()).find("hlg") != std::string::npos;
    // The disc's PAL primaries are not BT.709's: saturated green moves most.
    const double lumaTolerance = hlg ? 16 : 14, chromaTolerance = hlg ? 22 : 16;
    const fixtures::TTitlePicture picture = DiscPicture(GetParam(), "pal-hq");
    ASSERT_GT(picture.Width, 0);
    EXPECT_EQ(picture.Matrix, 5);
    double lastHighlight = 0;
    for (const auto& patch : fixtures::HdrScenePatches()) {
        SCOPED_TRACE(patch.Name);
        const fixtures::TYCbCr got = PatchCodes(picture, patch.X0, patch.Y0, patch.X1, patch.Y1);
        if (patch.Nits > 0) {
            EXPECT_GT(got.Y, lastHighlight + 1); // rolled off, not clipped
            EXPECT_LE(got.Y, 236);
            lastHighlight = got.Y;
            continue;
        }
        if (std::string(patch.Name) == "white") {
            // Reference white near the disc's white, room left for the highlights.
            EXPECT_GE(got.Y, hlg ? 200 : 205);
            EXPECT_LE(got.Y, 230);
            continue;
        }
        const fixtures::TYCbCr want = fixtures::Bt601Codes(patch.R, patch.G, patch.B);
        EXPECT_NEAR(got.Y, want.Y, lumaTolerance) << "Cb " << got.Cb << " Cr " << got.Cr;
        EXPECT_NEAR(got.Cb, want.Cb, chromaTolerance);
        EXPECT_NEAR(got.Cr, want.Cr, chromaTolerance);
    }
    EXPECT_GT(lastHighlight, 225);
}

INSTANTIATE_TEST_SUITE_P(Transfers, HdrDisc, ::testing::Values("hdr_pq.mp4", "hdr_hlg.mp4"),
                         [](const auto& AInfo) {
                             std::string n = AInfo.param;
                             return n.substr(0, n.find('.'));
                         });

} // namespace
