// Picture and sound of a long clip at a variable frame rate stay together on the disc: the
// disc's constant rate is reached by repeating and leaving out pictures by their times, and
// the sound is never moved for it. The discs are read back as a player decodes them.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "DiscTestSupport.h"
#include "Fixtures.h"
#include "TitleReader.h"

using namespace qm;

namespace {

class VariableRateDisc : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::DiscToolsMissing())
            GTEST_SKIP() << "dvdauthor, spumux or lsdvd is not installed (scripts/install-deps.sh "
                            "installs them)";
        ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    }
    test::TTempDir Dir;
};

// The clip flashes and clicks at every whole second while its rate swings between 10 and 30
// pictures a second (B-frames reordered, so decoding and showing times differ). On a PAL and
// an NTSC disc every flash is seen within one picture of its click, and both at the second
// they belong to, from the first second to the last.
TEST_F(VariableRateDisc, FlashAndClickWithinOnePictureToTheEnd) {
    const std::string name = "vfr_flash_click.mp4";
    const fixtures::ClipSettings& clip = fixtures::FindFixture(name)->settings;
    const double seconds = clip.duration;
    // Its last picture carries no length: it lasts as long as one at the nominal rate.
    const int64_t pictures = std::llround(seconds * av_q2d(clip.frameRate));
    const double pictureEnd = fixtures::FrameTime(clip, pictures - 1) + 1 / av_q2d(clip.frameRate);
    const struct {
        const char* Preset;
        double Picture;
    } discs[] = {{"pal-lp", 1.0 / 25}, {"ntsc-lp", 1001.0 / 30000}};
    for (const auto& disc : discs) {
        SCOPED_TRACE(disc.Preset);
        const std::string out = Dir / disc.Preset;
        const auto run =
            test::ConvertDisc(std::string("-p ") + disc.Preset, {fixtures::FixturePath(name)}, out);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        fixtures::TTitleContents title;
        std::string error;
        ASSERT_TRUE(fixtures::ReadTitle(out + "/VIDEO_TS/VTS_01_1.VOB", title, error)) << error;
        ASSERT_EQ(title.ClickOnsets.size(), size_t(seconds));
        ASSERT_EQ(title.FlashOnsets.size(), size_t(seconds));
        // The worst of each, with the second it was at: one line, not one per second.
        double apart = 0, misplaced = 0;
        size_t apartAt = 0, misplacedAt = 0;
        for (size_t i = 0; i < title.FlashOnsets.size(); ++i) {
            const double gap = title.FlashOnsets[i] - title.ClickOnsets[i];
            if (std::fabs(gap) > std::fabs(apart))
                apart = gap, apartAt = i;
            const double off = title.FlashOnsets[i] - double(i);
            if (std::fabs(off) > std::fabs(misplaced))
                misplaced = off, misplacedAt = i;
        }
        EXPECT_LE(std::fabs(apart), disc.Picture)
            << "flash minus click " << apart << " s at second " << apartAt;
        EXPECT_LE(std::fabs(misplaced), disc.Picture)
            << "flash " << misplaced << " s off at second " << misplacedAt;
        EXPECT_NEAR(title.PictureSeconds, pictureEnd, disc.Picture / 2);
        EXPECT_NEAR(title.SoundSeconds, seconds, 0.05);
    }
}

} // namespace
