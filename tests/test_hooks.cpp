/*
 * Tests the video frame hooks (plug-ins named by the first field of a "|"-separated argument
 * string), the preview window and deinterlacing, both directly and through conversions run by the
 * engine fixture. HooksTest attaches a handler to the global logger for each test and keeps every
 * line, so a case can look for the message its failure should log. Conversion tests call Configure
 * and then Run, and call SetUp again before each further run inside the same test. TSmallPicture
 * and Boxed supply the pictures whose pixels the assertions check.
 */
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "Engine/Run/FrameHooks.h"
#include "EngineTest.h"
#include "Fixtures.h"
#include "Logger/FFmpegLogger.h"
#include "Preview/Previewer.h"
#include <unistd.h>

using namespace qm;
using namespace qm::test;
namespace fs = std::filesystem;
using qm::fixtures::FixturePath;

namespace {

class HooksTest : public TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        // Every line is kept whatever its sender, thread or level; Logged searches them all.
        GetLogger().SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& line) {
            Lines.push_back(line);
        });
    }
    // The handler captures this, so it must be detached before the fixture goes away or the global
    // logger would call into a destroyed test.
    void TearDown() override { GetLogger().SetOnLog(nullptr); }
    // True if any kept line contains text as a substring; with no lines it is false.
    bool Logged(const std::string& text) const {
        for (const auto& line : Lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> Lines;
};

// A 16x16 4:2:0 picture of one luma and one chroma value, handed to plug-ins as they get it.
struct TSmallPicture {
    // 4:2:0 halves both dimensions for chroma, so each chroma plane is 8x8 against 16x16 luma.
    uint8_t Y[16 * 16], U[8 * 8], V[8 * 8];
    // Plane pointers and their row widths of 16, 8 and 8 bytes; the fourth plane is null with
    // width 0.
    QmHookPicture Picture{{Y, U, V, nullptr}, {16, 8, 8, 0}};
    explicit TSmallPicture(uint8_t AY) {
        std::fill(std::begin(Y), std::end(Y), AY);
        // 128 is the middle chroma value, so an inversion leaves 255 - 128 = 127, as checked after
        // the hooks run.
        std::fill(std::begin(U), std::end(U), 128);
        std::fill(std::begin(V), std::end(V), 128);
    }
};

// The output's pictures carrying the white box of "libdrawbox.so|200|150|40|40|ffffff" on
// the grey field of known_layout.mp4.
std::vector<bool> Boxed(const std::string& path) {
    std::vector<bool> boxed;
    for (const auto& p : DecodePictures(path))
        boxed.push_back(p.LumaAt(220, 170) > 200);
    return boxed;
}

// After the library come x, y, width, height and colour, the same order the drawbox cases below
// rely on.
const char* const WhiteBox = "libdrawbox.so|200|150|40|40|ffffff";

} // namespace

TEST(PreviewerTest, TimeTextsAndAClosedWindow) {
    // Input is in microseconds: 3723004000 us is 3723.004 s, i.e. 1 h 2 min 3.004 s. Hours are not
    // capped at two digits, the sub-millisecond rest is dropped (999999 us gives .999), and
    // INT64_MIN gives "N/A".
    EXPECT_EQ(FormatPreviewTime(0), "00:00:00.000");
    EXPECT_EQ(FormatPreviewTime(3723004000), "01:02:03.004");
    EXPECT_EQ(FormatPreviewTime(int64_t(100) * 3600 * 1000000 + 999999), "100:00:00.999");
    EXPECT_EQ(FormatPreviewTime(INT64_MIN), "N/A");

    TMainThread::Install();
    TPreviewer previewer;
    TBitmap big, small;
    big.SetSize(64, 48);
    small.SetSize(32, 16);
    // 40000 us is the first frame's time; the second frame at 80000 us gives the caption checked
    // below.
    EXPECT_TRUE(previewer.PreviewFrame(big, 1, 40000));
    auto* window = dynamic_cast<TOffscreenPreviewWindow*>(previewer.Window());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(previewer.PreviewFrame(small, 2, 80000));
    // The first frame fixed the window's size; the caption follows every frame.
    EXPECT_EQ(window->ClientWidth(), 64);
    EXPECT_EQ(window->ClientHeight(), 48);
    EXPECT_EQ(window->Picture().Width(), 32);
    EXPECT_EQ(window->Caption(), "00:00:00.080");
    window->Close();
    // Once closed, PreviewFrame returns false and shows nothing, so the window's count stays at 2.
    EXPECT_FALSE(previewer.PreviewFrame(big, 3, 120000));
    EXPECT_EQ(window->FramesShown(), 2);
}

// A load failure returns -1, a missing entry point or no arguments -2, and a failing Configure
// -22. Only the last three cases add a hook.
TEST_F(HooksTest, PluginsLoadOnceAndReportWhyTheyCannotBeAdded) {
    TFrameHookList hooks;
    struct {
        std::vector<std::string> Args;
        int Result;
        const char* Logged;
    } cases[] = {
        {{}, -2, nullptr},
        {{"no-such-hook.so"}, -1, "no-such-hook.so"},
        {{"libm.so.6"}, -2, "Failed to find Process entrypoint in libm.so.6"},
        {{"libinvert.so", "1"}, -2, "Failed to find Configure entrypoint in libinvert.so"},
        {{"libdrawbox.so", "1", "2", "3", "4", "red"}, -22, "Failed to Configure libdrawbox.so"},
        {{"libdrawbox.so", "4", "4", "4", "4", "ffffff"}, 0, nullptr},
        {{"libdrawbox.so", "0", "0", "2", "2", "#000000"}, 0, nullptr},
        {{"libinvert.so"}, 0, nullptr}, // no Configure, no Release: its context stays empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.empty() ? "(none)" : c.Args.back());
        // Cleared per case so Logged sees only the lines of this case's AddFrameHook.
        Lines.clear();
        EXPECT_EQ(hooks.AddFrameHook(c.Args), c.Result);
        if (c.Logged) {
            EXPECT_TRUE(Logged(c.Logged));
        }
    }
    // Two drawbox hooks and one invert hook. Drawbox was added twice, yet PluginLoaded reports it
    // once loaded, and the missing library is not.
    EXPECT_EQ(hooks.Count(), 3u);
    EXPECT_TRUE(PluginLoaded("libdrawbox.so"));
    EXPECT_FALSE(PluginLoaded("no-such-hook.so"));

    // Two boxes, each with its own configuration, then the inversion of it all.
    TSmallPicture picture(16);
    // Hooks run in the order added, so both boxes are drawn before the inversion turns the whole
    // picture over.
    hooks.ProcessFrameHooks(picture.Picture, AV_PIX_FMT_YUV420P, 16, 16, 0);
    // Y[0] is in the 2x2 black box at (0,0), luma 16, so 239. Pixel (5,5) is in the white box at
    // (4,4) sized 4x4, luma 235, so 20. Pixel (12,12) is outside both boxes and keeps the field's
    // 16, so 239.
    EXPECT_EQ(picture.Y[0], 255 - 16);           // black box, inverted
    EXPECT_EQ(picture.Y[5 * 16 + 5], 255 - 235); // white box, inverted
    EXPECT_EQ(picture.Y[12 * 16 + 12], 255 - 16);
    EXPECT_EQ(picture.U[0], 255 - 128);
    // Releasing empties the list, including the invert hook whose context was never set.
    hooks.ReleaseFrameHooks();
    EXPECT_TRUE(hooks.Empty());
}

TEST_F(HooksTest, APluginMayKeepItsArgumentsForAsLongAsItIsHooked) {
    TFrameHookList hooks;
    {
        // Arguments in texts of the caller's that are gone before the first picture.
        std::vector<std::string> first{"libkeep_arguments_hook.so", "0", "77"};
        std::vector<std::string> second{"libkeep_arguments_hook.so", "1", "99"};
        // The strings end with this block, so the list must keep its own copies of the arguments
        // for the whole time the hooks stay in place.
        ASSERT_EQ(hooks.AddFrameHook(first), 0);
        ASSERT_EQ(hooks.AddFrameHook(second), 0);
    }
    // Memory freed by now is handed out again and overwritten.
    std::vector<std::vector<std::string>> clobber;
    // Sixteen vectors of three strings in two lengths reuse the freed blocks and fill them with
    // '5's, so stale arguments would not read as 77 or 99.
    for (int i = 0; i < 16; ++i)
        clobber.emplace_back(3, std::string(i % 2 ? 30 : 3, '5'));
    TSmallPicture picture(16);
    hooks.ProcessFrameHooks(picture.Picture, AV_PIX_FMT_YUV420P, 16, 16, 0);
    // The first hook writes its value 77 to pixel 0 and the second 99 to pixel 1; pixel 2 keeps
    // the field's 16.
    EXPECT_EQ(picture.Y[0], 77);
    EXPECT_EQ(picture.Y[1], 99);
    EXPECT_EQ(picture.Y[2], 16);
}

TEST_F(HooksTest, APluginFolderIsCurrentOnlyWhileItLoadsAndJoinsPathOnce) {
    // Appending an empty element leaves the path ending in a separator, and the folder name holds
    // a blank.
    const fs::path folder = fs::path(Dir / "plug ins") / "";
    fs::create_directories(folder);
    fs::copy_file(fs::path(BinDir()) / "libdrawbox.so", folder / "libdrawbox.so");
    // Kept to check that loading changes the working folder only while it runs.
    const std::string before = fs::current_path();
    // The blank in the folder is no separator where "|" separates.
    Engine->SetOption("vhook", (folder / "libdrawbox.so").string() + "|1|1|2|2|ffffff");
    Engine->SetOption("vhook", (folder / "libdrawbox.so").string() + "|3|3|2|2|000000");
    // Both hooks come from the same folder, yet the checks below expect it to appear in PATH just
    // once.
    EXPECT_EQ(Engine->FrameHooks.Count(), 2u);
    EXPECT_EQ(fs::current_path().string(), before);
    const std::string path = std::getenv("PATH");
    const size_t first = path.find(folder.string());
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(path.find(folder.string(), first + 1), std::string::npos);
}

TEST_F(HooksTest, PluginsHookEveryPictureOrOnlyInsideTheTimeRanges) {
    Configure({"-i", FixturePath("known_layout.mp4"), "-vhook", WhiteBox, "-f", "vob", "-vcodec",
               "mpeg2video", "-qscale", "2", "-an", "1", Dir / "all.mpg"});
    ASSERT_EQ(Run(), "");
    auto boxed = Boxed(Dir / "all.mpg");
    // The fixture gives 50 pictures, all boxed when no time ranges are set.
    ASSERT_EQ(boxed.size(), 50u);
    EXPECT_EQ(std::count(boxed.begin(), boxed.end(), true), 50);

    // 10-20 s and 40-50 s of a long film, scaled down to the 2-second fixture: frames 10-20
    // and 30-40 (25 per second) are hooked, and after the last range the plug-ins are off.
    SetUp();
    Configure({"-i", FixturePath("known_layout.mp4"), "-vhook", WhiteBox, "-f", "vob", "-vcodec",
               "mpeg2video", "-qscale", "2", "-an", "1", Dir / "ranges.mpg"});
    // Ranges in microseconds, given out of order: 0.4-0.8 s and 1.2-1.6 s are pictures 10-20 and
    // 30-40 at 25 per second.
    Engine->SetHookTimeRanges({{1200000, 1600000}, {400000, 800000}});
    ASSERT_EQ(Run(), "");
    boxed = Boxed(Dir / "ranges.mpg");
    ASSERT_EQ(boxed.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        // Pictures at a range edge are skipped, since its exact time may fall on either side of
        // the bound.
        if (i == 10 || i == 20 || i == 30 || i == 40)
            continue; // on the edges; the ranges are inclusive
        const bool inside = (i > 10 && i < 20) || (i > 30 && i < 40);
        EXPECT_EQ(boxed[size_t(i)], inside) << "picture " << i;
    }
    // After the last range ends the engine has turned frame hooks off.
    EXPECT_FALSE(Engine->Options.UsingFrameHooks);
}

TEST_F(HooksTest, DeinterlacingBlendsTheLinesOfAPicture) {
    Configure({"-i", FixturePath("known_layout.mp4"), "-deinterlace", "1", "-f", "vob", "-vcodec",
               "mpeg2video", "-qscale", "2", "-an", "1", Dir / "d.mpg"});
    ASSERT_EQ(Run(), "");
    const auto p = FirstPicture(Dir / "d.mpg");
    // The edge of the red border (rows 0-15) is softened, the field itself kept.
    EXPECT_GT(p.LumaAt(160, 16), p.LumaAt(160, 13) + 5) << p.LumaAt(160, 16);
    EXPECT_LT(p.LumaAt(160, 16), p.LumaAt(160, 19) - 5) << p.LumaAt(160, 16);
    EXPECT_NEAR(p.LumaAt(160, 40), 126, 12);

    // A semi-planar picture is not deinterlaced but passes unchanged, and so does one with
    // an alpha plane.
    for (const char* format : {"nv12", "yuva420p"}) {
        SCOPED_TRACE(format);
        SetUp();
        fixtures::ClipSettings clip = fixtures::VideoOnlyClip(64, 48, 1);
        clip.format = "nut";
        clip.videoCodec = "rawvideo";
        clip.pixelFormat = format;
        std::string error;
        const std::string input = Dir / (std::string(format) + ".nut");
        ASSERT_TRUE(fixtures::WriteClip(clip, input, error)) << error;
        Configure({"-i", input, "-deinterlace", "1", "-f", "vob", "-vcodec", "mpeg2video",
                   Dir / "raw.mpg"});
        ASSERT_EQ(Run(), "");
        EXPECT_EQ(VideoPacketCount(Dir / "raw.mpg"), 25);
    }
}

TEST_F(HooksTest, StreamCopyRefusesEverythingThatNeedsDecodedPictures) {
    // Each case adds one thing that needs decoded pictures, and expects the message Run returns.
    struct {
        std::function<void(TCustomFFmpeg&)> Set;
        const char* Message;
    } cases[] = {
        {[](TCustomFFmpeg& e) {
             e.CustomHookNotify = [](TCustomFFmpeg*, TBitmap&, int32_t, int64_t, bool&, bool&) {};
         },
         "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        {[](TCustomFFmpeg& e) { e.SetOption("vhook", "libinvert.so"); },
         "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {[](TCustomFFmpeg& e) { e.SetPreviewFlags(pfPreviewBitmap); },
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        SetUp();
        // Configure is called twice so the case's setting is made after the input options and
        // before the output file is named.
        Configure({"-i", FixturePath("mp4_h264_aac.mp4"), "-vcodec", "copy", "-an", "1"});
        c.Set(*Engine);
        Configure({Dir / "copy.mkv"});
        // Run must refuse with exactly this text, since with -vcodec copy no picture is ever
        // decoded.
        EXPECT_EQ(Run(), c.Message);
    }
}

namespace {

// A window that records what it is shown and closes itself after a few frames.
struct TWindowLog {
    // Frames counts ShowFrame calls, Destroyed counts destructions, Width is the first bitmap's
    // width, and Captions keeps each caption.
    int Frames = 0, Destroyed = 0, Width = 0;
    std::vector<std::string> Captions;
};
class TClosingWindow : public IPreviewWindow {
public:
    TClosingWindow(TPreviewer& APreviewer, TWindowLog& ALog) : FPreviewer(APreviewer), FLog(ALog) {}
    ~TClosingWindow() override { ++FLog.Destroyed; }
    void ShowFrame(const TBitmap& ABitmap, const std::string& ACaption) override {
        // Frames must be shown on the main thread even though the conversion runs on a worker.
        EXPECT_TRUE(TMainThread::IsMainThread());
        if (FLog.Frames++ == 0)
            FLog.Width = ABitmap.Width();
        FLog.Captions.push_back(ACaption);
        // On the fifth frame the window reports itself closed, which the test expects to stop all
        // further previews.
        if (FLog.Frames == 5)
            FPreviewer.WindowClosed();
    }

private:
    TPreviewer& FPreviewer;
    TWindowLog& FLog;
};

} // namespace

TEST_F(HooksTest, PreviewWindowShowsEncodedFramesUntilTheUserClosesIt) {
    TWindowLog log;
    SetPreviewWindowFactory(
        [&](TPreviewer& APreviewer) { return std::make_unique<TClosingWindow>(APreviewer, log); });
    Configure({"-i", FixturePath("known_layout.mp4"), "-f", "vob", "-vcodec", "mpeg2video", "-s",
               "352x288", "-an", "1", Dir / "p.mpg"});
    Engine->SetPreviewFlags(pfPreview);
    Engine->PreviewIntervalUs = 0; // every frame that comes at another microsecond
    // The conversion runs on a worker thread; the main thread waits up to 60 s for its one
    // termination.
    TConvertThread* worker = Engine->StartConvert(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    ASSERT_TRUE(TMainThread::WaitFor([&] { return Terminations == 1; }, std::chrono::seconds(60)));
    // Reset before the checks so no later test gets a window that points at this test's log.
    SetPreviewWindowFactory(nullptr);
    ASSERT_EQ(Engine->ExceptionMessage(), "");
    EXPECT_EQ(log.Frames, 5); // closing stopped the previews
    EXPECT_EQ(log.Destroyed, 1);
    // 352 is the width from -s 352x288, so previews show the encoded frames.
    EXPECT_EQ(log.Width, 352);
    // Closing the window also cleared the engine's preview flags.
    EXPECT_EQ(Engine->PreviewFlags(), 0);
    const std::regex time(R"(\d\d:\d\d:\d\d\.\d\d\d|N/A)");
    for (const auto& caption : log.Captions)
        EXPECT_TRUE(std::regex_match(caption, time)) << caption;
}
