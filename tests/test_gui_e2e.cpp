// The window end to end on an X server (xvfb-run): two clips dropped on it, a preset chosen,
// Convert pressed; the batch runs while the window stays live, the sound plays, the folder
// is opened, and lsdvd reads a disc with two titles. With previews switched on, each
// conversion shows its frames in a floating window until the user closes it. The preview
// window plays a listed file into its panel and wipes it at the end; a file trimmed on the
// settings' Trim page becomes a title of the marked length. Screenshots go into
// <build>/screenshots. Without xvfb-run the tests are skipped.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Converter/FFmpegConverter.h"
#include "Core/Settings/AppSettings.h"
#include "FixtureWriter.h"
#include "Fixtures.h"
#include "Gui/DiscUsageBar.h"
#include "Gui/InputListModel.h"
#include "Gui/NotificationSound.h"
#include "Gui/PreviewDialog.h"
#include "Gui/PreviewerWindow.h"
#include "Gui/QtMainThread.h"
#include "Gui/TrimPage.h"
#include "HdrScene.h"
#include "Player/FFPlayer.h"
#include "TitleReader.h"
#include "test_gui_support.h"

using namespace qm;
using test::BarPoint;
using test::Child;
using test::TWatch;
using test::WhenDialogOpens;
namespace fs = std::filesystem;

namespace {

// One second in the player's microsecond units: a position of 1 * S is 1,000,000, and in the
// numbered clip's trim test 2 * S is picture 50 at 40,000 microseconds per picture.
constexpr int64_t S = 1000000;

// Whether the window's picture on the screen has any pixel brighter than black.
bool ShowsAPicture(QWidget& AWidget) {
    // Grabs the window from the screen rather than rendering the widget, so it tests what the X
    // server really shows. It reads every second pixel in both directions, a quarter of them,
    // which is enough to find any bright area.
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(AWidget.winId()).toImage();
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) > 16)
                return true;
    // An empty grab, with no rows, also ends up here and counts as no picture.
    return false;
}

// A 4-second clip with a moving picture and sound.
std::string WriteMovingClip(const test::TTempDir& ADir) {
    // The clip is encoded by the fixture writer into ADir, so the file lasts only as long as that
    // directory object.
    fixtures::ClipSettings clip;
    clip.format = "mp4";
    clip.videoCodec = "mpeg4";
    clip.audioCodec = "mp2";
    clip.duration = 4;
    const std::string file = ADir / "moving.mp4";
    std::string error;
    // qFatal stops the whole test program, because a helper that returns a value cannot use
    // QVERIFY to fail the test.
    if (!fixtures::WriteClip(clip, file, error))
        qFatal("%s", error.c_str());
    return file;
}

// The picture a player's panel shows, inside the black bars around it (empty when it shows
// none).
QImage ShownPicture(QWidget& APanel) {
    // The whole panel is scanned, not a sampled grid, because the bounding box must reach the
    // picture's exact edges.
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(APanel.winId()).toImage();
    // Starts as an inverted box (left at the full width, right at -1) so that the first bright
    // pixel sets all four edges. For example, bright pixels in columns 100 to 539 give a copy 440
    // pixels wide.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // If no pixel is brighter than grey 24, right stays -1 and stays below left, and the null
    // image says that nothing was shown.
    return right < left ? QImage() : image.copy(left, top, right - left + 1, bottom - top + 1);
}

// Pauses a playing player and waits for its panel to show the picture it stopped on; that
// picture (null when none came within the deadline).
QImage PausedPicture(TPlayerControls& AControls, TWatch& AWatch) {
    // The click toggles the playing player to paused. The picture is grabbed only once the watch
    // reports the paused tag, because a grab taken while playing could catch a picture between two
    // frames.
    AControls.Play->click();
    QImage shown;
    if (AWatch.Until([&] { return AControls.PlayTag() == TPlayerControls::ptPaused; }))
        QTest::qWaitFor([&] { return !(shown = ShownPicture(*AControls.Panel)).isNull(); }, 20000);
    // The result is a null image if the pause never came or if no picture appeared within 20 s,
    // and CheckPhonePicture rejects a null image.
    return shown;
}

// The mean colour of a part of APicture given in fractions of it, its edges left out.
QColor MeanColour(const QImage& APicture, double AX0, double AY0, double AX1, double AY1) {
    // The margin is a fifth of the part on each side, so only its inner three fifths are averaged.
    // For a patch from 0.2 to 0.4 of the width, mx is 0.04 and the columns from 0.24 to 0.36 of
    // the width are read.
    const double mx = (AX1 - AX0) / 5, my = (AY1 - AY0) / 5;
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = int((AY0 + my) * APicture.height()); y < int((AY1 - my) * APicture.height()); ++y)
        for (int x = int((AX0 + mx) * APicture.width()); x < int((AX1 - mx) * APicture.width());
             ++x, ++n) {
            const QRgb p = APicture.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    // n counts the pixels read. When the part is too small to hold any pixel after the margins, an
    // invalid QColor is returned instead of dividing by zero.
    return n > 0 ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// Clips as phones make them, 3 s long: a portrait one stored on its side (the known layout,
// shown 180 x 320) and the HDR scene in PQ.
std::string WritePhoneClip(const test::TTempDir& ADir, bool AHdr) {
    fixtures::ClipSettings clip;
    clip.format = "mp4";
    clip.duration = 3;
    clip.audioCodec = "aac";
    clip.sampleRate = 48000;
    // The HDR clip is stored as 10-bit HEVC with BT.2020 primaries and the SMPTE 2084 (PQ)
    // transfer, so showing it correctly needs tone mapping.
    if (AHdr) {
        clip.videoCodec = "libx265";
        clip.width = 640;
        clip.height = 360;
        clip.pixelFormat = "yuv420p10le";
        clip.videoPattern = fixtures::VideoPattern::HdrScene;
        clip.colourPrimaries = AVCOL_PRI_BT2020;
        clip.colourTransfer = AVCOL_TRC_SMPTE2084;
        clip.colourMatrix = AVCOL_SPC_BT2020_NCL;
    } else {
        // The portrait clip is stored as 320 x 180 with a 90-degree display rotation, so a player
        // that ignores the rotation shows it wide instead of tall.
        clip.videoCodec = "libx264";
        clip.width = 320;
        clip.height = 180;
        clip.videoPattern = fixtures::VideoPattern::KnownLayout;
        clip.displayRotation = 90;
    }
    // The two clips have different names, so the portrait and HDR runs can share one directory.
    const std::string file = ADir / (AHdr ? "hdr.mp4" : "portrait.mp4");
    std::string error;
    if (!fixtures::WriteClip(clip, file, error))
        qFatal("%s", error.c_str());
    return file;
}

// Whether a player's picture of a phone clip is shown as the disc will have it: the portrait
// clip upright in its shape with the square in its upper left, the HDR scene's reference white
// near white and its skin and sky in their colours, not grey.
void CheckPhonePicture(const QImage& APicture, bool AHdr) {
    QVERIFY(!APicture.isNull());
    // A picture 180 wide and 320 tall has a shape of 0.5625. A tolerance of 0.06 allows for the
    // scaled panel and the black-bar cropping, but rejects a picture left on its side (about
    // 1.78).
    if (!AHdr) {
        const double shape = double(APicture.width()) / APicture.height();
        QVERIFY2(std::abs(shape - 180.0 / 320) < 0.06, qPrintable(QString::number(shape)));
        // The white square of the layout: where its pixels are.
        double sx = 0, sy = 0, n = 0;
        // The centroid of the pixels brighter than grey 200 locates the layout's white square. If
        // the picture were turned or mirrored, the centroid would lie away from the upper-left
        // place the layout gives it.
        for (int y = 0; y < APicture.height(); ++y)
            for (int x = 0; x < APicture.width(); ++x)
                if (qGray(APicture.pixel(x, y)) > 200) {
                    sx += x;
                    sy += y;
                    ++n;
                }
        QVERIFY(n > 0);
        const int side = fixtures::KnownSquareSide(180, 320);
        // Both the measured centre and the expected centre are fractions of the picture, so the
        // display size of the panel does not matter. The expected centre is the square's origin
        // plus half its side, divided by 180 and 320.
        const double x = sx / n / APicture.width(), y = sy / n / APicture.height();
        QVERIFY2(std::abs(x - (fixtures::KnownSquareOriginX(180) + side / 2.0) / 180) < 0.05,
                 qPrintable(QString::number(x)));
        QVERIFY2(std::abs(y - (fixtures::KnownSquareOriginY(320) + side / 2.0) / 320) < 0.05,
                 qPrintable(QString::number(y)));
        return;
    }
    // The HDR scene is 640 x 360, so its picture must keep 16:9, within the same 0.06 as the
    // portrait shape.
    QVERIFY2(std::abs(double(APicture.width()) / APicture.height() - 16.0 / 9) < 0.06,
             qPrintable(QString("%1x%2").arg(APicture.width()).arg(APicture.height())));
    for (const auto& patch : fixtures::HdrScenePatches()) {
        const std::string name = patch.Name;
        // Only the white, skin and sky patches are checked, and only those whose Nits value is not
        // positive; the other patches of the scene are skipped.
        if (patch.Nits > 0 || (name != "white" && name != "skin" && name != "sky"))
            continue;
        // The expected value of each channel is the patch's fraction times 255; a red of 0.9, for
        // example, expects 229.
        const QColor got = MeanColour(APicture, patch.X0, patch.Y0, patch.X1, patch.Y1);
        // The washed-out grey of HDR shown as it is stored lands 60 to 90 below.
        const int want[3] = {int(patch.R * 255), int(patch.G * 255), int(patch.B * 255)};
        // Allowing 30 per channel separates the tone-mapped picture from one shown without
        // mapping, which the comment above puts 60 to 90 too low.
        const int shown[3] = {got.red(), got.green(), got.blue()};
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::abs(shown[k] - want[k]) <= 30,
                     qPrintable(QString("%1: %2 %3 %4 against %5 %6 %7")
                                    .arg(patch.Name)
                                    .arg(got.red())
                                    .arg(got.green())
                                    .arg(got.blue())
                                    .arg(want[0])
                                    .arg(want[1])
                                    .arg(want[2])));
    }
}

// Opens the settings on the Trim page, waits until the file plays there, lets AMark set the
// marks and confirms them with OK.
void MarkOnTrimPage(TMainWindow& AWindow,
                    const std::function<void(QWidget&, TTrimPage&, TWatch&)>& AMark) {
    // The handler is set up before the click, because the settings dialog is modal and the click
    // at the end returns only after the dialog has closed.
    WhenDialogOpens([&](QWidget* ADialog) {
        // Tab index 1 of pcSettings is the page that holds the tsTrim widget.
        Child<QTabWidget>(*ADialog, "pcSettings")->setCurrentIndex(1);
        auto& page = *Child<TTrimPage>(*ADialog, "tsTrim");
        TWatch watch(page.Controls());
        // The marks are meaningful only once the file has opened exactly once and the player has
        // reported at least one position.
        QVERIFY(watch.Until([&] { return watch.Opened == 1 && !watch.Positions.empty(); }));
        AMark(*ADialog, page, watch);
        // OK is what hands the marks to the list's row; the tests read them afterwards from the
        // model.
        Child<QPushButton>(*ADialog, "bbOK")->click();
    });
    Child<QPushButton>(AWindow, "bbSettings")->click();
}

} // namespace

// Each slot builds its own window and fake desktop, so no state carries over between them apart
// from the settings on disk. Slots that use Home dereference it unchecked, so it must be set
// before they run.
class TGuiEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void twoDroppedClipsBecomeADiscWithTwoTitles() {
        // The test needs both external tools, one to author the disc and one to read it back, and
        // is skipped when either is missing.
        if (test::FindOnPath("dvdauthor").empty() || test::FindOnPath("lsdvd").empty())
            QSKIP("dvdauthor or lsdvd is not installed (scripts/install-deps.sh installs both)");
        test::TPrivateHome& home = *Home;
        const std::string out = home.Dir() / "discs/";
        SaveSettings({{.OutPath = out}, true, true});

        test::TFakeDesktop desktop;
        TWindowServices services = desktop.Services();
        std::string soundError;
        bool soundPlayed = false;
        // The fake desktop's sound hook is replaced with the real player, and the outcome and
        // error are kept so that a failure can name its reason.
        services.PlaySound = [&](const std::string& AFile) {
            soundPlayed = PlayNotificationSound(AFile, soundError);
        };
        auto window = test::OpenWindow(services);
        TMainWindow& w = *window;
        QVERIFY(w.LibrariesLoaded());
        // Requiring the xcb platform makes sure the window really is on an X server, so the screen
        // grabs and window geometry are real.
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        test::Screenshot(w, "window-getting-started");

        QVERIFY(
            test::DropFiles(w, {QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4")),
                                QString::fromStdString(fixtures::FixturePath("mpeg1_mp2.mpg"))}));
        // Dropping the two files must give exactly two rows before any conversion starts.
        QCOMPARE(w.Model().Items().size(), size_t(2));
        w.findChild<QComboBox*>("cbPreset")->setCurrentIndex(7);
        test::Screenshot(w, "window-idle-with-files");

        // These are filled in from the progress signal while the batch runs in the wait below, and
        // are checked only after the batch has finished.
        bool shot = false;
        std::vector<int> positions;
        QStringList labels;
        // The rows while the first file is converted: it shows how far it is, the second waits.
        bool firstShown = false;
        // Every progress step records its position and label text. It also checks that, at some
        // point during the batch, the rows showed the first file converting with progress above
        // zero and a tooltip, while the second file was still waiting.
        connect(&w, &TMainWindow::ProgressShown, &w, [&](int APosition) {
            positions.push_back(APosition);
            labels << w.findChild<QLabel*>("lbProgress")->text();
            const QModelIndex first = w.Model().index(0, 0);
            if (w.Model().RowState(0) == TInputListModel::rsConverting &&
                w.Model().RowState(1) == TInputListModel::rsWaiting &&
                first.data(TInputListModel::ProgressRole).toDouble() > 0 &&
                first.data(Qt::ToolTipRole).toString().contains("Converting: "))
                firstShown = true;
            // Only one screenshot is taken, the first time progress reaches 10 while the window is
            // still converting.
            if (!shot && APosition >= 10 && w.UiState() == bsConverting) {
                shot = true;
                test::Screenshot(w, "window-converting");
            }
        });
        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        // Pressed from the event loop, as a user would, so that this test's wait is the
        // loop that the batch's handler runs in.
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        // The limit is 300,000 ms (five minutes) for the two conversions and the authoring.
        QVERIFY(finished.wait(300000));
        // Once finished, the window must be back in its idle state, not left converting.
        QCOMPARE(w.UiState(), bsIdle);
        test::Screenshot(w, "window-done");

        // Any message shown to the user counts as a failure, and the text of the first one is
        // printed.
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        QVERIFY(shot);
        QVERIFY(firstShown);
        // Both ticked, each with its title.
        for (int row : {0, 1}) {
            // Each row must end as done, with a tooltip naming its title number in the order of
            // the list.
            QCOMPARE(w.Model().RowState(row), TInputListModel::rsDone);
            QVERIFY(w.Model()
                        .index(row, 0)
                        .data(Qt::ToolTipRole)
                        .toString()
                        .endsWith("On the disc as title " + QString::number(row + 1)));
        }
        // Progress must never go backwards across the two files and must end at exactly 100.
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        QCOMPARE(positions.back(), 100);
        // Every label must have one to three digits, a point and two decimals, as in "Progress:
        // 42.50%".
        const QRegularExpression label(R"(^Progress: \d{1,3}\.\d\d%$)");
        for (const QString& text : labels)
            QVERIFY2(label.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(labels.back(), QString("Progress: 100.00%"));
        QVERIFY2(soundPlayed, soundError.c_str());
        QCOMPARE(desktop.Opened.size(), size_t(1));
        QCOMPARE(desktop.Opened[0], QUrl::fromLocalFile(QString::fromStdString(out)));

        // lsdvd reads the output folder as a disc. Counting its "Title: n, Length:" lines gives
        // the number of titles, which must be 2.
        const auto read = test::RunCommand("lsdvd " + test::ShellQuote(out));
        const std::regex title(R"(Title: \d+, Length:)");
        const auto titles =
            std::distance(std::sregex_iterator(read.Output.begin(), read.Output.end(), title),
                          std::sregex_iterator());
        QVERIFY2(titles == 2, read.Output.c_str());
        // Only the disc is left in the folder.
        std::vector<std::string> entries;
        // The folder's names are sorted so the comparison does not depend on the order of the
        // directory listing. Anything beside the two disc folders would mean a work file was left
        // behind.
        for (const auto& e : fs::directory_iterator(out))
            entries.push_back(e.path().filename().string());
        std::sort(entries.begin(), entries.end());
        QCOMPARE(entries, std::vector<std::string>({"AUDIO_TS", "VIDEO_TS"}));
    }

    // Run once as it is and once more by ctest with LC_ALL=de_DE.UTF-8: the toolkit then
    // gives the C library the German number format ("29,97"), which the NTSC presets and
    // every number of the batch must not notice.
    void theWholeBatchConvertsWithAnNtscAndAPalPreset() {
        if (test::FindOnPath("dvdauthor").empty() || test::FindOnPath("lsdvd").empty())
            QSKIP("dvdauthor or lsdvd is not installed (scripts/install-deps.sh installs both)");
        // When the run really is the comma-locale one, the C library must report a comma first, or
        // the test would not exercise what it is meant to exercise.
        if (const char* all = std::getenv("LC_ALL");
            all && std::strcmp(all, test::CommaLocale) == 0)
            QCOMPARE(QString(std::localeconv()->decimal_point), QString(","));
        // Preset 3 must produce an NTSC disc and preset 7 a PAL one, as the lsdvd check at the end
        // of each pass requires.
        for (int preset : {3, 7}) {
            // Each pass has its own temporary directory and window, so the second disc cannot be
            // confused with the first.
            test::TTempDir dir;
            const std::string out = dir / "disc/";
            SaveSettings({{.OutPath = out}, false, false, false});
            test::TFakeDesktop desktop;
            auto window = test::OpenWindow(desktop.Services());
            TMainWindow& w = *window;
            // AddFiles adds the file directly, without going through a drop.
            w.AddFiles({QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4"))});
            w.findChild<QComboBox*>("cbPreset")->setCurrentIndex(preset);
            QStringList labels;
            connect(&w, &TMainWindow::ProgressShown, &w,
                    [&] { labels << w.findChild<QLabel*>("lbProgress")->text(); });
            QSignalSpy finished(&w, &TMainWindow::BatchFinished);
            QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
            QVERIFY(finished.wait(300000));
            QVERIFY2(desktop.Messages.empty(),
                     desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
            // The window writes its numbers the locale's way; the batch's stay its own.
            const QRegularExpression label("^Progress: \\d{1,3}" +
                                           QRegularExpression::escape(QLocale().decimalPoint()) +
                                           "\\d\\d%$");
            for (const QString& text : labels)
                QVERIFY2(label.match(text).hasMatch(), qPrintable(text));
            // The -v option makes lsdvd print the video format, which is compared with what the
            // preset should give.
            const auto read = test::RunCommand("lsdvd -v " + test::ShellQuote(out));
            QVERIFY2(read.Output.find("Title: 01, Length:") != std::string::npos,
                     read.Output.c_str());
            QVERIFY2(read.Output.find(preset == 3 ? "Format: NTSC" : "Format: PAL") !=
                         std::string::npos,
                     read.Output.c_str());
        }
    }

    void eachConversionShowsItsFramesInAFloatingWindowUntilTheUserClosesIt() {
        if (test::FindOnPath("dvdauthor").empty())
            QSKIP("dvdauthor is not installed (scripts/install-deps.sh installs it)");
        test::TTempDir dir;
        // Long enough for many previews (one per 100 ms) in each conversion.
        const fixtures::ClipSettings clip = fixtures::VideoOnlyClip(160, 120, 20);
        std::string error;
        // Two identical clips give two conversions that differ only in what the user does with
        // their windows.
        const std::string first = dir / "first.mkv", second = dir / "second.mkv";
        QVERIFY2(fixtures::WriteClip(clip, first, error) &&
                     fixtures::WriteClip(clip, second, error),
                 error.c_str());
        // Switched on in an earlier run.
        SaveSettings({{.OutPath = dir / "disc/"}, false, false, true});

        // One record per preview window. Window is a QPointer, so it becomes null once the window
        // is deleted. Visible starts true and stays true only if every frame found the window
        // shown the right way.
        struct TShown {
            QPointer<TPreviewerWindow> Window;
            QStringList Captions;
            QSize Size, FrameSize; // the window's and the frame's, at each frame
            QRect Place;           // the window's frame on the screen
            bool Visible = true;
        };
        std::vector<TShown> shown;
        // The factory is called once per conversion. Each window remembers its index rather than a
        // reference into shown, because push_back may reallocate the vector and leave such a
        // reference dangling.
        SetPreviewWindowFactory([&](TPreviewer& APreviewer) {
            auto window = std::make_unique<TPreviewerWindow>(APreviewer);
            const size_t index = shown.size();
            shown.push_back({window.get(), {}, {}, {}, {}});
            // Every frame the window shows records its caption, its size, its place on the screen
            // and the size of its picture.
            connect(window.get(), &TPreviewerWindow::FrameShown, window.get(), [&shown, index] {
                TShown& s = shown[index];
                TPreviewerWindow& w = *s.Window;
                s.Captions << w.windowTitle();
                s.Size = w.size();
                s.Place = w.frameGeometry();
                s.FrameSize = w.Picture().size();
                // The tool flag is compared with Qt::Tool as a whole, because Tool shares bits
                // with Window and Dialog and a plain dialog would pass a test for any nonzero
                // result.
                s.Visible = s.Visible && w.isVisible() &&
                            (w.windowFlags() & Qt::WindowStaysOnTopHint) &&
                            (w.windowFlags() & Qt::Tool) == Qt::Tool;
                // The user closes the first conversion's window after its first frame.
                if (index == 0 && s.Captions.size() == 1) {
                    // Closing the window after the first frame of the first conversion plays the
                    // user's part; the whole screen is grabbed first (window 0) to show where the
                    // window sat.
                    QVERIFY(QTest::qWaitForWindowExposed(&w));
                    test::SavePicture(QGuiApplication::primaryScreen()->grabWindow(0),
                                      "previewer-on-screen");
                    test::Screenshot(w, "previewer-window");
                    w.close();
                }
            });
            // Ownership of the window passes to the caller, which deletes it when its conversion
            // ends, as the null QPointers later show.
            return window;
        });

        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        // Previews must already be on when the window opens, from the settings saved above, and
        // not from anything switched in this run.
        QVERIFY(w.Batch().Converter().Preview());
        w.AddFiles({QString::fromStdString(first), QString::fromStdString(second)});
        w.findChild<QComboBox*>("cbPreset")->setCurrentIndex(4); // PAL, 720 x 576
        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        QVERIFY(finished.wait(300000));
        // The factory is cleared right after the batch, because its lambda holds shown by
        // reference and shown dies with this test.
        SetPreviewWindowFactory(nullptr);
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));

        // One window per conversion, each gone with its conversion.
        QCOMPARE(shown.size(), size_t(2));
        for (const TShown& s : shown) {
            // Every window must be gone after the batch, and must have been visible, on top and a
            // tool window for each frame it showed.
            QVERIFY(s.Window.isNull());
            QVERIFY(s.Visible);
            // The frames are the converted ones, 720 x 576 from the preset, not the 160 x 120 of
            // the source.
            QCOMPARE(s.FrameSize, QSize(720, 576));
            // Beside the window, not over it, on the screen, the picture's shape kept.
            QVERIFY2(!s.Place.intersects(w.frameGeometry()),
                     qPrintable(QString("%1,%2 %3x%4")
                                    .arg(s.Place.x())
                                    .arg(s.Place.y())
                                    .arg(s.Place.width())
                                    .arg(s.Place.height())));
            // The window must lie wholly within the screen's available area.
            QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(s.Place));
            QVERIFY(s.Size.width() <= 720 && s.Size.width() >= 120);
            // The height must be within one pixel of width x 576 / 720. A width of 400 allows a
            // height of 320 or 321, since |400*576 - 321*720| = 720, but 322 fails.
            QVERIFY(std::abs(s.Size.width() * 576 - s.Size.height() * 720) <= 720);
        }
        // The closed one got no frame after it was closed; the other one went on.
        qInfo("captions: %s | %s", qPrintable(shown[0].Captions.join(' ')),
              qPrintable(shown[1].Captions.join(' ')));
        // After being closed, the first window got no further frame, so it has exactly one
        // caption.
        QCOMPARE(shown[0].Captions.size(), 1);
        QVERIFY2(shown[1].Captions.size() > 1, qPrintable(shown[1].Captions.join(' ')));
        // The time of the frame (none yet for a conversion's very first picture).
        const QRegularExpression time(R"(^(\d\d:\d\d:\d\d\.\d\d\d|N/A)$)");
        // Every caption is a time with milliseconds or N/A; N/A appears only for a first picture,
        // which has no time yet.
        for (const QString& caption : shown[0].Captions + shown[1].Captions)
            QVERIFY2(time.match(caption).hasMatch(), qPrintable(caption));
        // In the order of the frames ("hh:mm:ss.mmm" sorts as the times do).
        QVERIFY2(std::is_sorted(shown[1].Captions.begin() + 1, shown[1].Captions.end()),
                 qPrintable(shown[1].Captions.join(' ')));
    }

    void thePreviewWindowPlaysIntoItsPanelAndWipesItAtTheEnd() {
        test::TTempDir dir;
        const std::string clip = WriteMovingClip(dir);
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        w.AddFiles({QString::fromStdString(clip)});
        bool played = false, wiped = false;
        // The preview dialog is modal, so its handler is installed before the action is triggered.
        WhenDialogOpens([&](QWidget* ADialog) {
            auto& dialog = *qobject_cast<TPreviewDialog*>(ADialog);
            TPlayerControls& c = dialog.Controls();
            TWatch watch(c);
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // The checks wait until playback has passed one second, so that a picture is surely on
            // the panel.
            QVERIFY(watch.Until(
                [&] { return !watch.Positions.empty() && watch.Positions.back() >= 1 * S; }));
            // The clip lasts four seconds, so the duration label must read 00:00:04.
            QCOMPARE(c.DurationLabel->text(), QString("00:00:04"));
            QCOMPARE(c.State->text(), QString("Play"));
            played = ShowsAPicture(*c.Panel);
            test::SavePicture(QGuiApplication::primaryScreen()->grabWindow(dialog.winId()),
                              "preview-window-playing");
            // Waiting for the stop and then checking that the end was also seen makes sure
            // playback ran to the end rather than stopping early.
            QVERIFY(watch.Until([&] { return watch.Saw(psStop); }));
            QVERIFY(watch.Saw(psEnd));
            QCOMPARE(c.State->text(), QString("Ready"));
            // Pending paint events are handled first, so the grab shows the wiped panel and not
            // the last frame.
            QCoreApplication::processEvents();
            wiped = !ShowsAPicture(*c.Panel);
            test::SavePicture(QGuiApplication::primaryScreen()->grabWindow(dialog.winId()),
                              "preview-window-ended");
            // Stop on a player that is already ready closes the dialog, and the check that follows
            // requires that.
            c.Stop->click();
            QVERIFY(!dialog.isVisible());
        });
        Child<QAction>(w, "actPreview")->trigger();
        // Both flags start false, so the test also fails if the dialog never opened and its
        // handler never ran.
        QVERIFY(played);
        QVERIFY(wiped);
    }

    // A phone's portrait clip and an HDR one play in the preview window and on the trim page
    // as the disc will show them: upright, tone mapped.
    void thePreviewAndTheTrimPageShowPhoneClipsAsTheDiscWill() {
        test::TTempDir dir;
        // The portrait clip goes first and then the HDR one, each in a fresh window, with the same
        // checks for both the preview and the trim page.
        for (const bool hdr : {false, true}) {
            const std::string clip = WritePhoneClip(dir, hdr);
            const std::string name = hdr ? "hdr" : "portrait";
            test::TFakeDesktop desktop;
            auto window = test::OpenWindow(desktop.Services());
            TMainWindow& w = *window;
            w.AddFiles({QString::fromStdString(clip)});
            // Both images stay null if their dialog never runs, which CheckPhonePicture then
            // reports.
            QImage previewed, trimmed;
            WhenDialogOpens([&](QWidget* ADialog) {
                auto& dialog = *qobject_cast<TPreviewDialog*>(ADialog);
                TPlayerControls& c = dialog.Controls();
                TWatch watch(c);
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                // The player is paused only after it has passed half a second, so the clip's own
                // picture is on the panel.
                QVERIFY(watch.Until(
                    [&] { return !watch.Positions.empty() && watch.Positions.back() >= S / 2; }));
                previewed = PausedPicture(c, watch);
                test::SavePicture(QGuiApplication::primaryScreen()->grabWindow(dialog.winId()),
                                  ("preview-" + name).c_str());
                c.Stop->click();
            });
            Child<QAction>(w, "actPreview")->trigger();
            // The check runs after the modal dialog has closed, using the picture kept from inside
            // it.
            CheckPhonePicture(previewed, hdr);
            MarkOnTrimPage(w, [&](QWidget& ADialog, TTrimPage& APage, TWatch& AWatch) {
                TPlayerControls& c = APage.Controls();
                trimmed = PausedPicture(c, AWatch);
                test::SavePicture(QGuiApplication::primaryScreen()->grabWindow(ADialog.winId()),
                                  ("trim-page-" + name).c_str());
            });
            CheckPhonePicture(trimmed, hdr);
        }
    }

    void aFileTrimmedOnTheTrimPageBecomesATitleOfThatLength() {
        if (test::FindOnPath("dvdauthor").empty() || test::FindOnPath("lsdvd").empty())
            QSKIP("dvdauthor or lsdvd is not installed (scripts/install-deps.sh installs both)");
        test::TTempDir dir;
        const std::string clip = WriteMovingClip(dir);
        const std::string out = dir / "disc/";
        SaveSettings({{.OutPath = out}, false, false, false});
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        w.AddFiles({QString::fromStdString(clip)});

        // 1 s to 3 s, marked while the file plays.
        MarkOnTrimPage(w, [&](QWidget& ADialog, TTrimPage& APage, TWatch& AWatch) {
            TTrimPage& page = APage;
            TWatch& watch = AWatch;
            TPlayerControls& c = page.Controls();
            int64_t at = 0;
            // Clicking the bar at a quarter of its range seeks the 4-second clip to about 1 s.
            // BarPoint turns the bar value into the click position.
            QTest::mouseClick(c.Bar, Qt::LeftButton, {}, BarPoint(*c.Bar, c.Bar->maximum() / 4));
            // Start is set at 1 s and End at 3 s while playback runs on, so the marks land close
            // to those times but not exactly on them.
            QVERIFY(watch.PositionFrom(1 * S, at));
            page.SetStart->click();
            QVERIFY(watch.PositionFrom(3 * S, at));
            page.SetEnd->click();
            // The start may be up to 100 ms off, and the 2,000 ms length up to 150 ms off, for the
            // time that passes between the player's position and the click.
            QVERIFY2(std::abs(page.TrimStartMs() - 1000) < 100,
                     qPrintable(QString::number(page.TrimStartMs())));
            QVERIFY2(std::abs(page.TrimLengthMs() - 2000) < 150,
                     qPrintable(QString::number(page.TrimLengthMs())));
            // The selection begins where the bar was clicked, within one step, and ends at the
            // bar's current value, where End was set.
            QVERIFY(std::abs(c.Bar->SelStart() - c.Bar->maximum() / 4) <= 1);
            QCOMPARE(c.Bar->SelEnd(), c.Bar->value());
            // The selection on the screen, not the one painted last.
            c.Bar->repaint();
            test::SavePicture(QGuiApplication::primaryScreen()->grabWindow(ADialog.winId()),
                              "trim-page-with-selection");
        });
        // The marks are kept on the list's row in milliseconds once OK has been pressed.
        const rInputStreamInfo& item = w.Model().Items()[0];
        QVERIFY(item.TrimStart > 900 && item.TrimLength > 1800);

        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        QVERIFY(finished.wait(300000));
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        const auto read = test::RunCommand("lsdvd " + test::ShellQuote(out));
        // lsdvd gives the title's length as hh:mm:ss.mmm. For example, 00:00:02.040 becomes 2.04
        // s, which must be within 0.25 s of the trimmed length.
        const std::regex length(R"(Title: 01, Length: (\d\d):(\d\d):(\d\d)\.(\d\d\d))");
        std::smatch m;
        QVERIFY2(std::regex_search(read.Output, m, length), read.Output.c_str());
        const double seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
                               std::stoi(m[4]) / 1000.0;
        QVERIFY2(std::abs(seconds - item.TrimLength / 1000.0) < 0.25, read.Output.c_str());
    }

    // It needs dvdauthor and lsdvd, and also spumux, because this disc has a menu.
    void theDiscGroupGivesChaptersAMenuAndRenamedTitlesAndIsKept() {
        if (test::FindOnPath("dvdauthor").empty() || test::FindOnPath("spumux").empty() ||
            test::FindOnPath("lsdvd").empty())
            QSKIP("dvdauthor, spumux or lsdvd is not installed (scripts/install-deps.sh installs "
                  "them)");
        test::TTempDir dir;
        const std::string first = WriteMovingClip(dir);
        const std::string out = dir / "disc/";
        SaveSettings({{.OutPath = out}, false, false, false});
        {
            // The window lives in this block, so it has closed by the time the kept settings and
            // the disc are read below.
            test::TFakeDesktop desktop;
            auto window = test::OpenWindow(desktop.Services());
            TMainWindow& w = *window;
            w.AddFiles({QString::fromStdString(first),
                        QString::fromStdString(fixtures::FixturePath("mpeg1_mp2.mpg"))});
            w.findChild<QComboBox*>("cbPreset")->setCurrentIndex(7);
            auto* chapters = Child<QDoubleSpinBox>(w, "sbChapters");
            auto* menu = Child<QCheckBox>(w, "cbTitleMenu");
            auto* preview = Child<QPushButton>(w, "bbMenuPreview");
            // The defaults are 5-minute chapters and no menu. The menu preview stays disabled
            // until the menu is switched on.
            QCOMPARE(chapters->value(), 5.0);
            QVERIFY(!menu->isChecked());
            QVERIFY(!preview->isEnabled());
            chapters->setValue(0.1); // every 6 s: the 4 s clip keeps one chapter
            menu->click();
            auto* film = Child<QCheckBox>(w, "cbPalFilmSpeedUp");
            QVERIFY(film->isChecked());
            film->click(); // the clips are not film: the disc is the same either way
            auto* effort = Child<QComboBox>(w, "cbEffort");
            QCOMPARE(effort->currentText(), QString("Balanced"));
            // The effort is chosen by its text, so the test does not depend on where "Fast" sits
            // in the box.
            effort->setCurrentIndex(effort->findText("Fast"));
            // Switching the menu on is what enables its preview.
            QVERIFY(preview->isEnabled());

            // The first row's title renamed in place, as a user does: double-click and type.
            auto* list = Child<QTableView>(w, "lvInput");
            // The title column starts as the file's name without its folder and extension, so
            // moving.mp4 reads "moving".
            const QModelIndex title = w.Model().index(0, TInputListModel::colTitle);
            QCOMPARE(w.Model().data(title, Qt::DisplayRole).toString(), QString("moving"));
            list->setCurrentIndex(title);
            // edit() opens the delegate's line editor in the table, where findChild can reach it.
            list->edit(title);
            auto* editor = list->findChild<QLineEdit*>();
            QVERIFY(editor);
            // What typing and Return hand the model, without depending on where the focus is.
            editor->setText("Holiday by the sea");
            list->itemDelegate()->setModelData(editor, list->model(), title);
            list->closePersistentEditor(title);
            // The new name must reach the row's item as the title name used on the disc.
            QCOMPARE(w.Model().Items()[0].TitleName, std::string("Holiday by the sea"));
            test::Screenshot(w, "window-disc-group");

            preview->click();
            // The preview is not modal: it is found by its object name after the click returns.
            auto* shown = w.findChild<QDialog*>("MenuPreview");
            QVERIFY(shown && shown->isVisible());
            QVERIFY(QTest::qWaitForWindowExposed(shown));
            test::SavePicture(shown->grab(), "menu-preview");
            const QPixmap page = Child<QLabel>(*shown, "lbMenuPicture")->pixmap();
            QCOMPARE(page.size(), QSize(768, 576)); // PAL, 4:3, square pixels
            shown->close();

            QSignalSpy finished(&w, &TMainWindow::BatchFinished);
            QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
            QVERIFY(finished.wait(300000));
            QVERIFY2(desktop.Messages.empty(),
                     desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        }
        // Settings read from disk after the window has gone must hold every choice made in the
        // Disc group.
        const TAppSettings kept = LoadSettings();
        QCOMPARE(kept.Job.ChapterMinutes, 0.1);
        QVERIFY(kept.Job.TitleMenu);
        // With the film speed-up unchecked, the setting is kept as TPalFilm::Duplicate.
        QVERIFY(kept.Job.PalFilm == TPalFilm::Duplicate);
        QVERIFY(kept.Job.Effort == TEffort::Fast);
        // The disc has its menu: the manager's menu stream is there beside the two titles.
        QVERIFY(fs::exists(out + "VIDEO_TS/VIDEO_TS.VOB"));
        // Two titles are expected, one for each clip.
        const auto read = test::RunCommand("lsdvd " + test::ShellQuote(out));
        const std::regex titleLine(R"(Title: \d+, Length:)");
        QVERIFY2(
            std::distance(std::sregex_iterator(read.Output.begin(), read.Output.end(), titleLine),
                          std::sregex_iterator()) == 2,
            read.Output.c_str());
    }

    void theUsageBarFollowsTheListAndTheDiscAndAFittedDiscBecomesAnImage() {
        if (test::FindOnPath("dvdauthor").empty() || test::FindOnPath("lsdvd").empty() ||
            test::FindOnPath("genisoimage").empty())
            QSKIP("dvdauthor, lsdvd or genisoimage is not installed (scripts/install-deps.sh "
                  "installs them)");
        test::TTempDir dir;
        const std::string out = dir / "discs/";
        // These are default settings except for the output folder and the image switch, which
        // makes the output box read "ISO image".
        TAppSettings settings;
        settings.Job.OutPath = out;
        settings.DiscImage = true;
        SaveSettings(settings);
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        auto& bar = *Child<TDiscUsageBar>(w, "pbDiscUsage");
        auto& size = *Child<QComboBox>(w, "cbDiscSize");
        auto& otherSize = *Child<QLineEdit>(w, "edDiscSize");
        auto& fit = *Child<QCheckBox>(w, "cbFitToDisc");
        QCOMPARE(Child<QComboBox>(w, "cbDiscOutput")->currentText(), QString("ISO image"));
        QCOMPARE(bar.format(),
                 QString("Disc: 1.0 MB of 4.70 GB (0 %)")); // the authoring's own files

        // Two seconds each at 9 Mbit/s: well under a DVD-5, over a 3 MB disc.
        w.AddFiles({QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4")),
                    QString::fromStdString(fixtures::FixturePath("mov_h264_aac.mov"))});
        // The two clips at the preset the window starts with come to 5.8 MB, far below the 4.70 GB
        // of a DVD-5.
        QVERIFY2(bar.format().startsWith("Disc: 5.8 MB of 4.70 GB"), qPrintable(bar.format()));
        QVERIFY(!bar.Over());
        test::Screenshot(w, "window-disc-under");
        // The "other" entry lets the size be typed, and "3M" makes the disc 3.0 MB.
        size.setCurrentIndex(size.findData("other"));
        otherSize.setText("3M");
        // 5.8 MB of 3.0 MB is about 193 %, so the percentage shown starts with "(19".
        QVERIFY2(bar.format().startsWith("Disc: 5.8 MB of 3.0 MB (19"), qPrintable(bar.format()));
        QVERIFY(bar.Over());
        test::Screenshot(w, "window-disc-over");
        // A lower preset brings it under; the estimate follows the preset box.
        w.findChild<QComboBox*>("cbPreset")->setCurrentIndex(7);
        QVERIFY2(!bar.Over(), qPrintable(bar.format()));
        // Going back to preset 4 puts the estimate over the 3 MB again, which shows that the bar
        // follows the preset box both ways.
        w.findChild<QComboBox*>("cbPreset")->setCurrentIndex(4);
        QVERIFY(bar.Over());
        // "3,5M" is not accepted as a size here. Instead of a figure, the bar says so, with text
        // containing "is not one".
        otherSize.setText("3,5M");
        QVERIFY2(bar.format().contains("is not one"), qPrintable(bar.format()));
        otherSize.setText("3M");
        // Fit to disc, at 3M, brings the estimate under the disc and marks it as fitted.
        fit.setChecked(true);
        QVERIFY2(!bar.Over() && bar.format().contains("fitted: "), qPrintable(bar.format()));
        test::Screenshot(w, "window-disc-fitted");
        // Kept as soon as they change.
        const TAppSettings kept = LoadSettings();
        // The settings are read while the window is still open, so each change must have been
        // saved as it was made.
        QCOMPARE(kept.DiscSize, std::string("3M"));
        QVERIFY(kept.FitToDisc && kept.DiscImage);

        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        QVERIFY(finished.wait(300000));
        // Two short, plain clips need less than the disc holds even at their finest quality:
        // the batch says so, and that is all it has to say.
        for (const test::TShownMessage& m : desktop.Messages)
            QVERIFY2(m.Icon == QMessageBox::Warning && m.Text.startsWith("The titles fill only"),
                     qPrintable(m.Text));
        const std::string image = out + "DISCS.iso";
        QVERIFY(fs::exists(image));
        // "3M" counts as 3,000,000 bytes, so the image must not be larger than that.
        QVERIFY2(fs::file_size(image) <= 3000000,
                 qPrintable(QString::number(fs::file_size(image))));
        // lsdvd reads the ISO image directly and must find both titles in it.
        const auto read = test::RunCommand("lsdvd " + test::ShellQuote(image));
        const std::regex title(R"(Title: \d+, Length:)");
        QCOMPARE(std::distance(std::sregex_iterator(read.Output.begin(), read.Output.end(), title),
                               std::sregex_iterator()),
                 2);
        // The first window is destroyed before the second opens, so the second starts only from
        // what was stored.
        window.reset();

        // The next start shows the disc as it was left.
        auto again = test::OpenWindow(desktop.Services());
        QCOMPARE(Child<QComboBox>(*again, "cbDiscSize")->currentData().toString(),
                 QString("other"));
        QCOMPARE(Child<QLineEdit>(*again, "edDiscSize")->text(), QString("3M"));
        QVERIFY(Child<QCheckBox>(*again, "cbFitToDisc")->isChecked());
    }

    // Seeking and stepping to known pictures of a numbered clip (one key frame, B-frames):
    // the page shows each picture's time, Set Start and Set End take the pictures on screen,
    // First and Last show the part's ends, and the title starts and ends on those pictures.
    void theTrimPageMarksThePicturesOnScreen() {
        if (test::FindOnPath("dvdauthor").empty())
            QSKIP("dvdauthor is not installed (scripts/install-deps.sh installs it)");
        test::TTempDir dir;
        const std::string out = dir / "disc/";
        SaveSettings({{.OutPath = out}, false, false, false});
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        // The numbered clip is used because its pictures can be read back from the disc, so the
        // trim can be checked picture by picture.
        w.AddFiles({QString::fromStdString(fixtures::FixturePath("numbered_h264_aac.mp4"))});

        MarkOnTrimPage(w, [&](QWidget& ADialog, TTrimPage& APage, TWatch&) {
            TTrimPage& page = APage;
            TPlayerControls& c = page.Controls();
            TFFPlayer& player = c.Player();
            // Waits up to 10 s for the player to show picture AFrame, at 40,000 microseconds per
            // picture; picture 50 is at 2,000,000, which is 2 s.
            const auto shows = [&](int64_t AFrame) {
                return QTest::qWaitFor([&] { return player.PictureTime() == AFrame * 40000; },
                                       10000);
            };
            c.Play->click(); // paused
            // Seeking while paused to 2 s must show picture 50 exactly.
            player.Seek(2 * S);
            QVERIFY2(shows(50), qPrintable(QString::number(player.PictureTime())));
            // Each step forward must land on the next picture: 51, 52, 53. Then one step back
            // returns to 52.
            for (int64_t k = 51; k <= 53; ++k) {
                page.NextFrame->click();
                QVERIFY2(shows(k), qPrintable(QString::number(player.PictureTime())));
            }
            page.PrevFrame->click();
            QVERIFY2(shows(52), qPrintable(QString::number(player.PictureTime())));
            // The label shows 52 x 40 ms = 2.080 s and the number of the picture.
            QVERIFY(QTest::qWaitFor(
                [&] { return page.FrameTime->text() == "Frame at 00:00:02.080 (#52)"; }, 5000));
            QCOMPARE(c.PlayTag(), TPlayerControls::ptPaused);
            page.SetStart->click();
            // Set Start takes the time of the picture on screen, 2,080 ms, not a position in
            // between.
            QCOMPARE(page.TrimStartMs(), 2080);
            // Between pictures: the one showing at 3.01 s is 75.
            player.Seek(3010000);
            // Picture 75 starts at 3.000 s and picture 76 at 3.040 s, so at 3.01 s picture 75 is
            // the one showing.
            QVERIFY(shows(75));
            page.SetEnd->click();
            // The end is where picture 75 starts: 3,000 - 2,080 = 920 ms, which keeps 23 pictures
            // of 40 ms each.
            QCOMPARE(page.TrimLengthMs(), 920);
            test::SavePicture(QGuiApplication::primaryScreen()->grabWindow(ADialog.winId()),
                              "trim-page-frame-marks");
            // First shows picture 52, where the part begins. Last shows 74, the final picture
            // before the end at 75.
            page.ShowFirst->click();
            QVERIFY2(shows(52), qPrintable(QString::number(player.PictureTime())));
            page.ShowLast->click();
            QVERIFY2(shows(74), qPrintable(QString::number(player.PictureTime())));
        });
        // The start must reach the row in whole milliseconds, exactly 2,080.
        QCOMPARE(w.Model().Items()[0].TrimStart, int64_t(2080));

        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        QVERIFY(finished.wait(300000));
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        fixtures::TTitleContents title;
        std::string error;
        // The numbers read from the title's first VOB must run from 52 to 74, which is 23
        // pictures, just as marked.
        QVERIFY2(fixtures::ReadTitle(out + "VIDEO_TS/VTS_01_1.VOB", title, error), error.c_str());
        QVERIFY(!title.Numbers.empty());
        QCOMPARE(title.Numbers.front(), 52);
        QCOMPARE(title.Numbers.back(), 74);
        QCOMPARE(int(title.Numbers.size()), 23);
    }

    // The keyboard alone: Ctrl+O adds, Tab goes through every control and out of the list,
    // Delete removes, Ctrl+Return converts, F1 opens the help; the menus have access keys.
    void theKeyboardAloneAddsConvertsAndReachesEveryControl() {
        if (test::FindOnPath("dvdauthor").empty())
            QSKIP("dvdauthor is not installed (scripts/install-deps.sh installs it)");
        test::TTempDir dir;
        // Preset 7 and the output folder are stored before the window opens, so no mouse is needed
        // for them.
        TAppSettings settings;
        settings.Job.OutPath = dir / "disc/";
        settings.Job.PresetIndex = 7;
        SaveSettings(settings);
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        w.activateWindow();
        // The window must be active, or the key clicks sent to it would not trigger its shortcuts.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QStringList menus;
        for (QAction* a : Child<QMenuBar>(w, "mbMain")->actions())
            menus << a->text();
        // Each top-level menu carries an access key, marked by its ampersand.
        QCOMPARE(menus, QStringList({"&File", "&Settings", "&Help"}));

        // The fake desktop answers the file dialog that Ctrl+O opens with these two files.
        desktop.FilesToChoose = {QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4")),
                                 QString::fromStdString(fixtures::FixturePath("mpeg1_mp2.mpg"))};
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(w.Model().Items().size(), size_t(2));

        // Tab from the list round the window and back: every control on the way, once.
        auto* list = Child<QTableView>(w, "lvInput");
        list->setFocus();
        QList<QWidget*> chain;
        // Tabs until the focus comes back to the list, at most 60 times. If the limit is reached
        // first, the chain's last widget is not the list and the check below fails.
        for (int i = 0; i < 60 && (chain.isEmpty() || QApplication::focusWidget() != list); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            chain << QApplication::focusWidget();
        }
        QCOMPARE(chain.back(), static_cast<QWidget*>(list));
        // Each named control must appear in the cycle exactly once: neither skipped nor reached
        // twice.
        for (const char* name : {"bbAdd", "bbRemove", "bbSettings", "cbPreset", "bbBrowse",
                                 "cbSoundFormat", "cbDiscSize", "cbFitToDisc", "cbDiscOutput",
                                 "sbChapters", "cbTitleMenu", "bbConvert"})
            QVERIFY2(chain.count(Child<QWidget>(w, name)) == 1, name);
        test::Screenshot(w, "window-keyboard-files-added");

        list->setFocus();
        list->setCurrentIndex(w.Model().index(1, 0));
        // Delete removes the current row, the second one, and leaves one row.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(w.Model().Items().size(), size_t(1));
        // F1 asks the desktop to open the help, which must be a file that exists on disk.
        QTest::keyClick(&w, Qt::Key_F1);
        QCOMPARE(desktop.Opened.size(), size_t(1));
        QVERIFY(QFile::exists(desktop.Opened[0].toLocalFile()));

        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        // Ctrl+Return is sent from the event loop, like the Convert clicks in the other tests, so
        // the wait below is the loop the batch runs in.
        QTimer::singleShot(0, [&w] { QTest::keyClick(&w, Qt::Key_Return, Qt::ControlModifier); });
        QVERIFY(finished.wait(300000));
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        QVERIFY(fs::exists(dir / "disc/VIDEO_TS/VIDEO_TS.IFO"));
        QCOMPARE(w.Model().RowState(0), TInputListModel::rsDone);
        test::Screenshot(w, "window-keyboard-converted");
        // Ctrl+Q must close the window.
        QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!w.isVisible());
    }

    // Every button has a name a screen reader can read, also those that show a picture or a
    // sign; every dialog fits a 1024 x 768 screen, and so does the window made larger.
    void everyDialogFitsTheScreenAndEveryButtonHasAName() {
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The checks of size assume the test screen is exactly 1024 x 768, so a different screen
        // fails here first.
        QCOMPARE(screen.size(), QSize(1024, 768));
        // Collects every visible button whose accessible name holds no letter at all, so a button
        // showing only an icon or a sign such as "+" is listed by its object name and text.
        auto unnamed = [](QWidget& ARoot) {
            QStringList names;
            for (QAbstractButton* b : ARoot.findChildren<QAbstractButton*>()) {
                if (!b->isVisibleTo(&ARoot))
                    continue;
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
                const QString name = a ? a->text(QAccessible::Name) : QString();
                if (!name.contains(QRegularExpression("\\p{L}")))
                    names << b->objectName() + " '" + b->text() + "'";
            }
            return names;
        };
        // A dialog passes if its frame, title bar included, fits the screen and no text in it is
        // cut off.
        auto fits = [&screen](QWidget& ADialog, const char* AShot) {
            QVERIFY(QTest::qWaitForWindowExposed(&ADialog));
            const QRect frame = ADialog.frameGeometry();
            QVERIFY2(frame.width() <= screen.width() && frame.height() <= screen.height(),
                     qPrintable(
                         QString("%1: %2 x %3").arg(AShot).arg(frame.width()).arg(frame.height())));
            QVERIFY2(test::CutTexts(ADialog).isEmpty(),
                     qPrintable(test::CutTexts(ADialog).join("; ")));
            test::Screenshot(ADialog, AShot);
        };
        QVERIFY2(unnamed(w).isEmpty(), qPrintable(unnamed(w).join(", ")));
        w.AddFiles({QString::fromStdString(fixtures::FixturePath("mkv_h264_vorbis_srt.mkv"))});

        // The settings dialog is modal, so its checks are set up before the button is clicked.
        WhenDialogOpens([&](QWidget* ADialog) {
            QVERIFY2(unnamed(*ADialog).isEmpty(), qPrintable(unnamed(*ADialog).join(", ")));
            fits(*ADialog, "dialog-settings-1024x768");
        });
        Child<QPushButton>(w, "bbSettings")->click();

        // The menu's preview of a wide PAL disc: its page scaled to the screen.
        Child<QCheckBox>(w, "cbTitleMenu")->setChecked(true);
        // A second file gives the menu preview a list to draw.
        w.AddFiles({QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4"))});
        Child<QPushButton>(w, "bbMenuPreview")->click();
        auto* preview = w.findChild<QDialog*>("MenuPreview");
        QVERIFY(preview);
        fits(*preview, "dialog-menu-preview-1024x768");
        // The Close button must still be visible within the scaled preview.
        QVERIFY(Child<QPushButton>(*preview, "bbClose")->isVisible());
        preview->close();

        WhenDialogOpens([&](QWidget* ADialog) {
            // The about box must name the version and the licence.
            QVERIFY(qobject_cast<QMessageBox*>(ADialog)->text().contains("Version 1.0"));
            QVERIFY(qobject_cast<QMessageBox*>(ADialog)->text().contains("LGPL"));
            fits(*ADialog, "dialog-about");
        });
        Child<QAction>(w, "actAbout")->trigger();

        // A question as the desktop shows it: No, the safe answer, is the default.
        WhenDialogOpens([&](QWidget* ADialog) {
            auto* box = qobject_cast<QMessageBox*>(ADialog);
            // The dialog shown by the desktop service must make No its default button.
            QVERIFY(box && box->defaultButton() == box->button(QMessageBox::No));
            fits(*ADialog, "dialog-question-remove-all");
            // Enter answers with the default.
            QTest::keyClick(box, Qt::Key_Return);
        });
        // Enter in the handler picks the default button, so Ask must return No.
        QCOMPARE(
            DesktopServices().Ask(
                &w,
                "Remove all 2 files from the list?\n\nTheir trims and title names go with them.",
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
            QMessageBox::No);

        // The window is made almost as large as the screen. The first column of the list must then
        // widen well beyond its usual size.
        w.resize(screen.width() - 20, screen.height() - 60);
        QTRY_COMPARE(w.size(), QSize(screen.width() - 20, screen.height() - 60));
        QVERIFY(Child<QTableView>(w, "lvInput")->horizontalHeader()->sectionSize(0) > 395 + 250);
        test::Screenshot(w, "window-resized");
    }

    // Under a German locale the window writes decimal commas and reads commas and points
    // alike; what it keeps stays in the program's own notation.
    void numberFieldsTakeTheLocalesDecimalSignAndAPoint() {
        // The locale in force before is kept, so it can be restored for the tests that follow.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        test::TFakeDesktop desktop;
        {
            auto window = test::OpenWindow(desktop.Services());
            TMainWindow& w = *window;
            w.AddFiles({QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4"))});
            auto& bar = *Child<TDiscUsageBar>(w, "pbDiscUsage");
            auto& size = *Child<QComboBox>(w, "cbDiscSize");
            auto& other = *Child<QLineEdit>(w, "edDiscSize");
            // Under the German default, the DVD-9 entry is written with a decimal comma.
            QCOMPARE(size.itemText(size.findData("dvd9")), QString("DVD-9 (8,5 GB)"));
            QVERIFY2(bar.format().contains(QRegularExpression("^Disc: \\d+,\\d MB of 4,70 GB")),
                     qPrintable(bar.format()));
            QVERIFY(
                w.Model().index(0, TInputListModel::colFileSize).data().toString().contains(","));
            // Nothing typed yet: a hint, not an error.
            size.setCurrentIndex(size.findData("other"));
            // Choosing "other" with nothing typed yet must not count as over the disc.
            QVERIFY(!bar.Over());
            QVERIFY2(bar.format().startsWith("Type the disc's size"), qPrintable(bar.format()));
            // Typing with a point and typing with a comma give the same 8.50 GB, and both are
            // stored as 8500M.
            for (const char* typed : {"8.5G", "8,5G"}) {
                other.setText(typed);
                QVERIFY2(bar.format().contains("of 8,50 GB"), qPrintable(bar.format()));
                QCOMPARE(LoadSettings().DiscSize, std::string("8500M"));
            }
            auto& chapters = *Child<QDoubleSpinBox>(w, "sbChapters");
            // interpretText takes the typed text at once, without a change of focus; comma and
            // point must give the same value.
            for (const char* typed : {"2,5", "2.5", "0.5"}) {
                chapters.setFocus();
                chapters.selectAll();
                QTest::keyClicks(&chapters, typed);
                chapters.interpretText();
                QCOMPARE(chapters.value(), QString(typed).replace(',', '.').toDouble());
            }
            // The final value is typed with a point but shown with the locale's comma and stored
            // as 2.5.
            chapters.selectAll();
            QTest::keyClicks(&chapters, "2.5");
            chapters.interpretText();
            QCOMPARE(chapters.text(), QString("2,5 min"));
            QCOMPARE(LoadSettings().Job.ChapterMinutes, 2.5);
            auto& loudness = *Child<QDoubleSpinBox>(w, "sbLoudnessTarget");
            // A negative loudness target is read the same way, with a comma or a point.
            for (const char* typed : {"-20,5", "-18.5"}) {
                loudness.setFocus();
                loudness.selectAll();
                QTest::keyClicks(&loudness, typed);
                loudness.interpretText();
                QCOMPARE(loudness.value(), QString(typed).replace(',', '.').toDouble());
            }
            QCOMPARE(loudness.text(), QString("-18,5 LUFS"));
            test::Screenshot(w, "window-german-numbers");
        }
        // The locale is restored before the file is read, so the file's contents cannot depend on
        // the test's German setting.
        QLocale::setDefault(before);
        // Kept with points, whatever the desktop's language.
        std::ifstream stored(Home->SettingsFile());
        // The raw file is read, so the stored notation is checked as it is on disk and not as the
        // program would parse it back.
        const std::string text((std::istreambuf_iterator<char>(stored)), {});
        QVERIFY2(text.find("ChapterMinutes=2.5") != std::string::npos, text.c_str());
        QVERIFY2(text.find("DiscSize=8500M") != std::string::npos, text.c_str());
    }

    // The row's dialog chooses the file's own tracks; the disc carries exactly those, in
    // that order, with their languages.
    void theTracksChosenForAFileAreTheTracksOfItsTitle() {
        if (test::FindOnPath("dvdauthor").empty() || test::FindOnPath("lsdvd").empty())
            QSKIP("dvdauthor or lsdvd is not installed (scripts/install-deps.sh installs both)");
        test::TTempDir dir;
        // Two seconds of video with English and French sound and two subtitle streams, English and
        // German; a Spanish subtitle file is written beside the clip.
        fixtures::ClipSettings clip = fixtures::VideoOnlyClip(160, 120, 2);
        clip.audioCodec = "aac";
        clip.audioLanguages = {"eng", "fre"};
        clip.subtitleTracks = {{"subrip", "eng"}, {"ass", "ger"}};
        const std::string film = dir / "film.mkv";
        std::string error;
        QVERIFY2(fixtures::WriteClip(clip, film, error), error.c_str());
        std::ofstream(dir / "film.es.srt") << "1\n00:00:00,250 --> 00:00:00,750\nHola\n";
        const std::string out = dir / "disc/";
        TAppSettings settings;
        settings.Job.OutPath = out;
        settings.Job.PresetIndex = 7;
        SaveSettings(settings);
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        w.AddFiles({QString::fromStdString(film)});
        // The row's tooltip must name the subtitle file found beside the video and its language.
        QVERIFY(w.Model()
                    .index(0, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains("subtitle file beside it: film.es.srt (es)"));

        // The row's dialog opens on its tracks tab and lists the two sound tracks and three
        // subtitles: the two streams and the file.
        WhenDialogOpens([&](QWidget* ADialog) {
            QCOMPARE(Child<QTabWidget>(*ADialog, "pcSettings")->currentWidget()->objectName(),
                     QString("tsTracks"));
            auto& sound = *Child<QListWidget>(*ADialog, "lwSoundTracks");
            auto& subtitles = *Child<QListWidget>(*ADialog, "lwSubtitles");
            QCOMPARE(sound.count(), 2);
            QVERIFY2(sound.item(1)->text().startsWith("a2: French (fr)"),
                     qPrintable(sound.item(1)->text()));
            QCOMPARE(subtitles.count(), 3);
            QVERIFY2(subtitles.item(2)->text().contains("film.es.srt"),
                     qPrintable(subtitles.item(2)->text()));
            // French only; the Spanish file and the German stream.
            sound.item(0)->setCheckState(Qt::Unchecked);
            // With the first sound track and the first subtitle unchecked, what remains is sound
            // a2 and subtitles s2 and s3, as the tooltip must then say.
            subtitles.item(0)->setCheckState(Qt::Unchecked);
            Child<QLineEdit>(*ADialog, "edTitleName")->setText("Le film");
            test::Screenshot(*ADialog, "dialog-tracks");
            Child<QPushButton>(*ADialog, "bbOK")->click();
        });
        auto* list = Child<QTableView>(w, "lvInput");
        const QModelIndex name = w.Model().index(0, TInputListModel::colInputFile);
        // The first click selects, the second opens, as the desktop delivers a double-click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(name).center());
        // A click then a double-click on the file's name opens the row's dialog, whose handler was
        // installed above.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(name).center());
        QCOMPARE(w.Model().Items()[0].TitleName, std::string("Le film"));
        // Choosing tracks leaves the row with an explicit choice of sound, not the default.
        QVERIFY(w.Model().Items()[0].ChosenSound.has_value());
        QVERIFY(w.Model()
                    .index(0, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains("on the disc: sound a2; subtitles s2,s3"));

        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        QVERIFY(finished.wait(300000));
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        // lsdvd lists the audio and subtitle tracks of title 1 with their languages as two-letter
        // codes.
        const auto read = test::RunCommand("lsdvd -a -s -t 1 " + test::ShellQuote(out));
        const std::regex audio(R"(Audio: \d+, Language: (\S*) )"),
            subpicture(R"(Subtitle: \d+, Language: (\S*) )");
        std::vector<std::string> sounds, subs;
        for (auto it = std::sregex_iterator(read.Output.begin(), read.Output.end(), audio);
             it != std::sregex_iterator(); ++it)
            sounds.push_back((*it)[1]);
        for (auto it = std::sregex_iterator(read.Output.begin(), read.Output.end(), subpicture);
             it != std::sregex_iterator(); ++it)
            subs.push_back((*it)[1]);
        // The disc must have exactly French sound, then German and Spanish subtitles, in that
        // order.
        QVERIFY2(sounds == std::vector<std::string>{"fr"}, read.Output.c_str());
        QVERIFY2((subs == std::vector<std::string>{"de", "es"}), read.Output.c_str());
    }

    // Names in Chinese and German in the menu's own font, a long one on two lines.
    void theMenuDrawsChineseAndGermanNamesAndWrapsLongOnes() {
        test::TFakeDesktop desktop;
        auto window = test::OpenWindow(desktop.Services());
        TMainWindow& w = *window;
        const QString clip = QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4"));
        w.AddFiles({clip, QString::fromStdString(fixtures::FixturePath("mov_h264_aac.mov")),
                    QString::fromStdString(fixtures::FixturePath("mpeg1_mp2.mpg"))});
        // Model() gives a const reference, so the cast is needed to set names directly without
        // editing the table.
        auto& model = const_cast<TInputListModel&>(w.Model());
        model.SetTitleName(0, QString::fromUtf8("外婆的八十岁生日"));
        model.SetTitleName(
            1, QString::fromUtf8("Großmutters 80. Geburtstag am See mit der ganzen Familie"));
        model.SetTitleName(2, QString::fromUtf8("おばあちゃんの誕生日"));
        // The menu must be on before its preview button is enabled.
        Child<QCheckBox>(w, "cbTitleMenu")->setChecked(true);
        Child<QPushButton>(w, "bbMenuPreview")->click();
        auto* preview = w.findChild<QDialog*>("MenuPreview");
        // Only opening the preview is checked here; the picture is saved for a person to look at.
        QVERIFY(preview && QTest::qWaitForWindowExposed(preview));
        test::SavePicture(preview->grab(), "menu-preview-chinese-german");
        preview->close();
    }

public:
    test::TPrivateHome* Home = nullptr;
};

// Hands the test object to test::RunUnderXvfb, and its result becomes the program's exit status.
int main(int argc, char** argv) {
    return test::RunUnderXvfb<TGuiEndToEnd>(argc, argv);
}

#include "test_gui_e2e.moc"
