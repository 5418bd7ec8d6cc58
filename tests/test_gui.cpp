// The main window on the offscreen platform: the input list's add and remove rules, the
// enabling rules and the batch's states, progress, the settings and their dialog, Browse's
// CD-ROM refusal, the contact menu, a batch that fails, Stop, Pause and closing during a
// batch, the start-up without media libraries, and the main-thread hand-over underneath.
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Converter/FFmpegConverter.h"
#include "Core/Common/Product.h"
#include "Core/Settings/AppSettings.h"
#include "Fixtures.h"
#include "Gui/InputListModel.h"
#include "Gui/PreviewerPlacement.h"
#include "Gui/PreviewerWindow.h"
#include "Gui/QtMainThread.h"
#include "Gui/SettingsDialog.h"
#include "Gui/StartupFiles.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/MainThread.h"
#include "test_gui_support.h"

using namespace qm;
using test::Child;
using test::WhenDialogOpens;
namespace fs = std::filesystem;

namespace {

// Drives the main window on Qt's offscreen platform through a fake desktop that records messages,
// opened URLs and sounds and answers dialogs, then checks the widgets, the stored settings file
// and the output folder. QTest::qExec runs the private slots of TGuiTest in the order they are
// declared, and init deletes the settings file before each slot, so every window starts from
// first-run defaults. Home points at the private home made in main, whose settings file and
// folders the slots read and write. Batch slots click Convert and, from ProgressShown handlers,
// click Pause or Stop or close the window while the batch runs. The spies show that the Convert
// click returns only after BatchFinished.
test::TPrivateHome* Home = nullptr;

// The folder of the test binary, with a trailing slash, serves as the program folder: windows
// opened on it load their libraries there, and Help opens README.md from it.
std::string ProgramDir() {
    return IncludeTrailingSlash(test::BinDir());
}

// Fixture paths come back as QString, because the window's AddFiles and the comparisons of
// captions work on QStringList.
QString Fixture(const char* AName) {
    return QString::fromStdString(fixtures::FixturePath(AName));
}

// Parent folders are created first, so a settings file or a fake VIDEO_TS can be written into a
// fresh temporary folder; an existing file is truncated and rewritten.
void WriteFile(const std::string& APath, const std::string& AText) {
    fs::create_directories(fs::path(APath).parent_path());
    std::ofstream(APath) << AText;
}

// A file that cannot be opened reads as an empty string, so a find on the result then fails rather
// than throwing.
std::string ReadFile(const std::string& APath) {
    std::ifstream in(APath);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// All of the desktop's services go to the window, so every message box, folder choice and opened
// URL lands in ADesktop's lists for the slot to inspect.
std::unique_ptr<TMainWindow> OpenWindow(test::TFakeDesktop& ADesktop,
                                        const std::string& AProgramDir = ProgramDir()) {
    return test::OpenWindow(ADesktop.Services(), AProgramDir);
}

// A loaded window with AFiles listed and AOutput chosen with Browse.
std::unique_ptr<TMainWindow> WindowWritingInto(test::TFakeDesktop& ADesktop,
                                               const test::TTempDir& AOutput,
                                               const QStringList& AFiles) {
    // Files are added before Browse is clicked, because with an empty list only Add is enabled
    // (see onlyAddIsUsableWithAnEmptyList...) and the click would do nothing.
    auto w = OpenWindow(ADesktop);
    w->AddFiles(AFiles);
    ADesktop.FolderToChoose = QString::fromStdString(AOutput.Path().string());
    w->findChild<QPushButton*>("bbBrowse")->click();
    return w;
}

// The selection model does not return selected rows in row order, so they are sorted to make
// comparisons against literal vectors stable.
std::vector<int> Selected(QWidget& AWindow) {
    std::vector<int> rows;
    for (const QModelIndex& i :
         Child<QTableView>(AWindow, "lvInput")->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The selection is cleared first, so an empty ARows leaves nothing selected; each index in column
// 0 selects its whole row.
void Select(QWidget& AWindow, const std::vector<int>& ARows) {
    auto* list = Child<QTableView>(AWindow, "lvInput");
    list->clearSelection();
    for (int r : ARows)
        list->selectionModel()->select(list->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The captions are the file names of the model's items in list order, which makes them comparable
// to the paths that were added.
QStringList Captions(const TMainWindow& AWindow) {
    QStringList names;
    for (const auto& item : AWindow.Model().Items())
        names << QString::fromStdString(item.FileName);
    return names;
}

// The three clips are of different containers; the rows of removeSelects..._data index into this
// list.
const QStringList ThreeClips = {Fixture("mp4_h264_aac.mp4"), Fixture("mpeg1_mp2.mpg"),
                                Fixture("avi_mpeg4_mp3.avi")};

} // namespace

// Each private slot is one test; a slot whose name ends in _data supplies the rows for the slot of
// the same name without it.
class TGuiTest : public QObject {
    Q_OBJECT
private slots:
    // Because the settings file is removed before every slot, a slot that checks fs::exists on it
    // sees only what its own window wrote.
    void init() { std::filesystem::remove(Home->SettingsFile()); }

    // First, while no media library is loaded in this process yet.
    void withoutTheMediaLibrariesTheWindowShowsTheLoaderMessageClosesAndKeepsTheSettings() {
        // The program folder holds a file with a media library's name and text content, so loading
        // fails on the first library tried; exactly one Critical message names that path, the
        // window is never shown, and the default settings, MusicPlay=1 among them, are still
        // saved.
        test::TTempDir program;
        fs::create_directories(program / "Dll");
        WriteFile(program / "Dll/libavutil.so.57", "not a library");
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop, IncludeTrailingSlash(program.Path().string()));
        QVERIFY(!w->LibrariesLoaded());
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Icon, QMessageBox::Critical);
        QVERIFY2(desktop.Messages[0].Text.startsWith(
                     "Load library " + QString::fromStdString(program / "Dll/libavutil.so.57") +
                     " error: "),
                 qPrintable(desktop.Messages[0].Text));
        QVERIFY(!w->isVisible());
        QVERIFY(fs::exists(Home->SettingsFile()));
        QVERIFY(ReadFile(Home->SettingsFile()).find("MusicPlay=1") != std::string::npos);
    }

    // A broken SDL beside the program: the preview and the trim page say so, and Convert
    // still converts with the libraries the window loaded at its start.
    void aPlayerThatCannotLoadLeavesTheConverterItsLibraries() {
        GlobalLoader.UnloadLibraries({lkSDL}); // a loaded SDL would not be looked for
        test::TTempDir program, out;
        fs::create_directories(program / "Dll");
        // A fake SDL library from QM_FAKE_DLL_DIR goes into the program's Dll folder, while the
        // media libraries are already loaded in the process and LibrariesLoaded stays true.
        fs::copy_file(std::string(QM_FAKE_DLL_DIR) + "/libSDL2-2.0.so.0",
                      program / "Dll/libSDL2-2.0.so.0");
        // Data is linked from the build folder so the window finds its data files in this program
        // folder too.
        fs::create_directory_symlink(fs::path(test::BinDir()) / "Data", program / "Data");
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop, IncludeTrailingSlash(program.Path().string()));
        QVERIFY(w->LibrariesLoaded());
        w->AddFiles({ThreeClips[0]});
        QVERIFY(desktop.Messages.empty());
        desktop.FolderToChoose = QString::fromStdString(out.Path().string());
        Child<QPushButton>(*w, "bbBrowse")->click();

        // Closed once its message is out.
        const auto closeOnceTold = [&desktop](QWidget* ADialog, size_t AMessages) {
            QTRY_COMPARE(desktop.Messages.size(), AMessages);
            qobject_cast<QDialog*>(ADialog)->reject();
        };
        WhenDialogOpens([&](QWidget* ADialog) { closeOnceTold(ADialog, 1); });
        Child<QAction>(*w, "actPreview")->trigger();
        WhenDialogOpens([&](QWidget* ADialog) {
            Child<QTabWidget>(*ADialog, "pcSettings")->setCurrentIndex(1);
            closeOnceTold(ADialog, 2);
        });
        Child<QPushButton>(*w, "bbSettings")->click();
        QCOMPARE(desktop.Messages.size(), size_t(2));
        for (const auto& m : desktop.Messages)
            QVERIFY2(m.Text.startsWith("Load function SDL_"), qPrintable(m.Text));

        // The messages are cleared so that the checks after Convert count only messages from the
        // batch.
        desktop.Messages.clear();
        QSignalSpy finished(w.get(), &TMainWindow::BatchFinished);
        Child<QPushButton>(*w, "bbConvert")->click();
        QCOMPARE(finished.size(), 1);
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        QVERIFY(fs::exists(out / "VIDEO_TS/VIDEO_TS.IFO"));
        // No entry of the output folder may have a name that begins with .quillmoor- once the
        // batch has finished.
        for (const auto& e : fs::directory_iterator(out.Path()))
            QVERIFY2(e.path().filename().string().rfind(".quillmoor-", 0) != 0, e.path().c_str());
        // SDL is unloaded again so that later slots do not find the fake library still loaded.
        GlobalLoader.UnloadLibraries({lkSDL});
    }

    // quillmoor FILE...: the files go into the list once the libraries are loaded.
    void filesNamedAtTheStartGoIntoTheList() {
        // StartupFiles drops the program name, turns a file URL into its local path and makes a
        // relative name absolute against the current folder; with no file arguments it returns an
        // empty list.
        const QString clip = ThreeClips[0], other = ThreeClips[1];
        QCOMPARE(StartupFiles({"quillmoor", clip, QUrl::fromLocalFile(other).toString(),
                               "relative name.mp4"}),
                 QStringList({clip, other, QDir::current().absoluteFilePath("relative name.mp4")}));
        QVERIFY(StartupFiles({"quillmoor"}).isEmpty());
        test::TFakeDesktop desktop;
        auto w = std::make_unique<TMainWindow>(ProgramDir(), desktop.Services());
        // The files are handed over before show, and they appear in the list only after
        // LibrariesChecked, which is awaited for up to 20 seconds.
        AddStartupFiles(*w, {clip, other});
        QSignalSpy checked(w.get(), &TMainWindow::LibrariesChecked);
        w->show();
        QVERIFY(checked.wait(20000));
        QCOMPARE(Captions(*w), QStringList({clip, other}));
        QVERIFY(desktop.Messages.empty());
    }

    void theWindowHasItsCaptionSizeAndControls() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        QVERIFY(w->LibrariesLoaded());
        QCOMPARE(w->windowTitle(), QString("Tarnwick Quillmoor 1.0"));
        // Taller than the list, presets and convert groups alone by the disc's usage bar and group.
        QCOMPARE(w->size(), QSize(704, 513 + 140));
        // Add holds the keyboard focus on opening.
        QVERIFY(Child<QPushButton>(*w, "bbAdd")->hasFocus());

        // The names column is the widest at 395; these widths are also the baseline that
        // theWindowResizes... grows from.
        auto* header = Child<QTableView>(*w, "lvInput")->horizontalHeader();
        QCOMPARE(header->sectionSize(0), 395);
        QCOMPARE(header->sectionSize(3), 140);
        QCOMPARE(header->sectionSize(1), 70);
        QCOMPARE(header->sectionSize(2), 70);
        const QAbstractItemModel* model = Child<QTableView>(*w, "lvInput")->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Input File"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Total Time"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QString("File Size"));

        // Eight presets with index 4 chosen on first run; index 7 is the one the batch slots pick.
        auto* presets = Child<QComboBox>(*w, "cbPreset");
        QCOMPARE(presets->count(), 8);
        QCOMPARE(presets->currentIndex(), 4);
        QCOMPARE(
            presets->itemText(4),
            QString("DVD PAL High Quality  (MPEG2,  9Mbit,  25fps,  720x576,  Audio-256Kbit)"));
        // With the list empty the output path box is disabled and the getting-started panel shows
        // in the list's place.
        QVERIFY(!Child<QLineEdit>(*w, "edOutPath")->isEnabled());
        QVERIFY(Child<QWidget>(*w, "pnGettingStarted")->isVisible());
        QCOMPARE(Child<QGroupBox>(*w, "gbOutput")->title(),
                 QString("Select presets and output path"));
        QCOMPARE(Child<QGroupBox>(*w, "gbConvert")->title(), QString("Convert File"));

        // The context menu in its order.
        QStringList entries;
        // Separators are recorded as "-" so the comparison checks the menu's grouping as well as
        // its order.
        for (QAction* a : Child<QMenu>(*w, "pmInput")->actions())
            entries << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(entries, QStringList({"Add...", "-", "Remove", "RemoveAll", "Preview", "-",
                                       "Settings...", "-", "Browse..."}));
    }

    // One file comes through the open dialog together with a text file named .avi and a path that
    // does not exist; the same clip is then dropped again in upper case.
    void addingSkipsDuplicatesInOtherLetterCaseAndReportsUnreadableFilesTogether() {
        test::TTempDir dir;
        const std::string notVideo = dir / "notes.avi";
        WriteFile(notVideo, "this is not a video");
        const std::string missing = dir / "gone.mp4";
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        const QString clip = Fixture("mp4_h264_aac.mp4");
        // Through the open-file dialog, then the same file again by a drop, in other letter case.
        desktop.FilesToChoose = {clip, QString::fromStdString(notVideo),
                                 QString::fromStdString(missing)};
        Child<QPushButton>(*w, "bbAdd")->click();
        QVERIFY(test::DropFiles(*w, {clip.toUpper()}));
        // The dropped upper-case path is taken as a duplicate of the listed one, so duplicates are
        // matched without regard to letter case.
        QCOMPARE(Captions(*w), QStringList({clip}));
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Icon, QMessageBox::Information);
        // Both unreadable files are reported in a single Information message: a leading newline,
        // one line per file with its reason, and a closing sentence.
        QCOMPARE(
            desktop.Messages[0].Text,
            QString::fromStdString(
                "\n" + notVideo +
                ": it is not a valid video file or its format is not supported (Unknown format)\n" +
                missing +
                ": it does not exist"
                "\n\nWe cannot read these files."));
        // The row's columns; the panel is gone and the new row selected.
        const QAbstractItemModel* model = Child<QTableView>(*w, "lvInput")->model();
        // The 2-second clip shows as 00:00:02; the size column ends in " MB" and is right-aligned;
        // column 0 carries an icon.
        QCOMPARE(model->index(0, 1).data().toString(), QString("00:00:02"));
        QVERIFY(model->index(0, 2).data().toString().endsWith(" MB"));
        QCOMPARE(model->index(0, 2).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
                 int(Qt::AlignRight));
        QVERIFY(!model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!Child<QWidget>(*w, "pnGettingStarted")->isVisible());
        QCOMPARE(Selected(*w), std::vector<int>{0});
    }

    // The columns are the rows selected before Remove, the indexes into ThreeClips left
    // afterwards, and the row selected after, with -1 for none. In "first and last", removing rows
    // 0 and 2 leaves clip 1, which moves into row 0, so row 0 is selected. In "last", nothing
    // takes row 2's place, so the new last row, 1, is selected.
    void removeSelectsTheRowThatTookThePlaceOfTheLowestRemoved_data() {
        QTest::addColumn<std::vector<int>>("selected");
        QTest::addColumn<std::vector<int>>("left"); // indexes into ThreeClips
        QTest::addColumn<int>("selectedAfter");
        QTest::newRow("middle") << std::vector<int>{1} << std::vector<int>{0, 2} << 1;
        QTest::newRow("last") << std::vector<int>{2} << std::vector<int>{0, 1} << 1;
        QTest::newRow("nothing selected removes the last")
            << std::vector<int>{} << std::vector<int>{0, 1} << 1;
        QTest::newRow("first and last") << std::vector<int>{0, 2} << std::vector<int>{1} << 0;
        QTest::newRow("all") << std::vector<int>{0, 1, 2} << std::vector<int>{} << -1;
    }
    // Three files are added, rows are selected by index and Remove is clicked; both the remaining
    // captions and the selection are compared.
    void removeSelectsTheRowThatTookThePlaceOfTheLowestRemoved() {
        QFETCH(std::vector<int>, selected);
        QFETCH(std::vector<int>, left);
        QFETCH(int, selectedAfter);
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        w->AddFiles(ThreeClips);
        QCOMPARE(w->Model().Items().size(), size_t(3));
        Select(*w, selected);
        Child<QPushButton>(*w, "bbRemove")->click();
        QStringList expected;
        for (int i : left)
            expected << ThreeClips[i];
        QCOMPARE(Captions(*w), expected);
        QCOMPARE(Selected(*w),
                 selectedAfter < 0 ? std::vector<int>{} : std::vector<int>{selectedAfter});
    }

    // The helper collects the names of the enabled actions and widgets among six of each, so one
    // comparison covers them all.
    void onlyAddIsUsableWithAnEmptyListAndThePanelStaysHiddenAfterRemoveAll() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        auto usable = [&] {
            QStringList names;
            for (const char* n :
                 {"actAdd", "actRemove", "actRemoveAll", "actPreview", "actSettings", "actBrowse"})
                if (Child<QAction>(*w, n)->isEnabled())
                    names << n;
            for (const char* n :
                 {"bbAdd", "bbRemove", "bbSettings", "bbBrowse", "bbConvert", "cbPreset"})
                if (Child<QWidget>(*w, n)->isEnabled())
                    names << n;
            return names;
        };
        const QStringList onlyAdd = {"actAdd", "bbAdd"};
        QCOMPARE(usable(), onlyAdd);
        w->AddFiles({ThreeClips[0], ThreeClips[1]});
        // With two files listed, all twelve controls are enabled.
        QCOMPARE(usable().size(), 12);
        // Remove All asks first, so the fake desktop must answer Yes for the list to be emptied.
        desktop.Answer = QMessageBox::Yes;
        Child<QAction>(*w, "actRemoveAll")->trigger();
        QVERIFY(w->Model().Items().empty());
        QCOMPARE(usable(), onlyAdd);
        // After Remove All the getting-started panel stays hidden, unlike on a window that never
        // held a file.
        QVERIFY(!Child<QWidget>(*w, "pnGettingStarted")->isVisible());
    }

    // The UI states are set directly, without a batch, so each state's switches are checked on
    // their own.
    void theBatchStatesSwitchTheControlsAndRefuseDrops() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        w->AddFiles({ThreeClips[0]});
        auto* convert = Child<QPushButton>(*w, "bbConvert");
        auto* pause = Child<QPushButton>(*w, "bbPause");
        auto* list = Child<QTableView>(*w, "lvInput");
        // True if any of the controls that follow the list is enabled; a batch state must disable
        // all of them.
        auto followers = [&] {
            return Child<QWidget>(*w, "bbRemove")->isEnabled() ||
                   Child<QWidget>(*w, "bbSettings")->isEnabled() ||
                   Child<QWidget>(*w, "cbPreset")->isEnabled() ||
                   Child<QWidget>(*w, "bbBrowse")->isEnabled();
        };
        QVERIFY(!pause->isVisible());

        // While converting, Convert turns into an enabled Stop, Pause appears, the context menu is
        // off and drops are refused.
        w->SetUiState(bsConverting);
        QVERIFY(!Child<QWidget>(*w, "bbAdd")->isEnabled());
        QVERIFY(!followers());
        QCOMPARE(list->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(convert->text(), QString("Stop"));
        QVERIFY(convert->isEnabled());
        QVERIFY(pause->isVisible());
        QCOMPARE(pause->text(), QString("Pause"));
        QVERIFY(!test::DropFiles(*w, {ThreeClips[1]}));

        // While authoring the disc, Stop is disabled as well and Pause is hidden again.
        w->SetUiState(bsAuthoring);
        QVERIFY(!convert->isEnabled());
        QVERIFY(!pause->isVisible());
        QVERIFY(!followers());
        QVERIFY(!test::DropFiles(*w, {ThreeClips[1]}));

        // Progress is shown as given: bar position 87 and the label text unchanged.
        TBatchProgress p;
        p.Position = 87;
        p.Label = "Progress: 87.50%";
        w->ShowProgress(p);
        QCOMPARE(Child<QProgressBar>(*w, "pbProgress")->value(), 87);
        QCOMPARE(Child<QLabel>(*w, "lbProgress")->text(), QString("Progress: 87.50%"));

        // Returning to idle resets the bar to 0, clears the label, restores the context menu and
        // accepts drops again, so the dropped clip becomes the second item.
        w->SetUiState(bsIdle);
        QCOMPARE(convert->text(), QString("Convert"));
        QVERIFY(convert->isEnabled());
        QVERIFY(!pause->isVisible());
        QVERIFY(followers());
        QCOMPARE(list->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(Child<QProgressBar>(*w, "pbProgress")->value(), 0);
        QCOMPARE(Child<QLabel>(*w, "lbProgress")->text(), QString());
        QVERIFY(test::DropFiles(*w, {ThreeClips[1]}));
        QCOMPARE(w->Model().Items().size(), size_t(2));
    }

    // The menu bar's entries with their access keys and shortcuts; each entry is usable
    // when what it does is.
    void theMenuBarHasEveryActionWithItsKeys() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        // Each entry reads as its text, with its shortcut appended after a space when it has one,
        // and a separator reads as "-".
        auto entries = [&](const char* AMenu) {
            QStringList names;
            for (QAction* a : Child<QMenu>(*w, AMenu)->actions())
                names << (a->isSeparator() ? "-"
                                           : a->text() + (a->shortcut().isEmpty()
                                                              ? ""
                                                              : " " + a->shortcut().toString()));
            return names;
        };
        QCOMPARE(entries("mnFile"),
                 QStringList({"&Add... Ctrl+O", "&Remove Del", "Remove A&ll", "-",
                              "&Convert Ctrl+Return", "-", "&Quit Ctrl+Q"}));
        QCOMPARE(entries("mnSettings"),
                 QStringList({"&Settings...", "&Output Folder...", "&Preview"}));
        QCOMPARE(entries("mnHelp"), QStringList({"&Help F1", "&About Tarnwick Quillmoor"}));
        // Remove and Convert in the menu follow the list: they are disabled while it is empty and
        // enabled once a file is added.
        QVERIFY(!Child<QAction>(*w, "actRemoveMenu")->isEnabled());
        QVERIFY(!Child<QAction>(*w, "actConvert")->isEnabled());
        w->AddFiles({ThreeClips[0]});
        QVERIFY(Child<QAction>(*w, "actRemoveMenu")->isEnabled());
        QVERIFY(Child<QAction>(*w, "actConvert")->isEnabled());
        w->SetUiState(bsConverting);
        // While converting, the menu's Convert entry becomes Stop and Add is disabled, mirroring
        // the buttons.
        QCOMPARE(Child<QAction>(*w, "actConvert")->text(), QString("&Stop"));
        QVERIFY(!Child<QAction>(*w, "actAddMenu")->isEnabled());
        w->SetUiState(bsIdle);
        Child<QAction>(*w, "actHelp")->trigger();
        QCOMPARE(desktop.Opened.size(), size_t(1));
        QCOMPARE(desktop.Opened[0],
                 QUrl::fromLocalFile(QString::fromStdString(ProgramDir()) + "README.md"));
    }

    // stored is the settings file's content (empty means no file); outPath empty means the default
    // folder under the home's Desktop. The rows show the reading rules: OpenFolder and MusicPlay
    // are off only for 0, so OpenFolder=no reads as on; ShowPreview is on only for 1, so yes reads
    // as off, and it is off on a first run.
    void settingsAreReadByTheirRules_data() {
        QTest::addColumn<QString>("stored");  // the settings file; empty: none
        QTest::addColumn<QString>("outPath"); // "" is the default folder
        QTest::addColumn<bool>("openFolder");
        QTest::addColumn<bool>("musicPlay");
        QTest::addColumn<bool>("showPreview");
        QTest::newRow("first run: the preview is off")
            << QString() << QString() << true << true << false;
        QTest::newRow("only 0 is off")
            << "[Configuration]\nOutPath=/srv/discs/\nOpenFolder=no\nMusicPlay=0\nShowPreview=0\n"
            << "/srv/discs/" << true << false << false;
        QTest::newRow("empty OutPath")
            << "[Configuration]\nOutPath=\nOpenFolder=0\nMusicPlay=1\nShowPreview=yes\n"
            << QString() << false << true << false;
        QTest::newRow("the preview switched on") << "[Configuration]\nShowPreview=1\n"
                                                 << QString() << true << true << true;
    }
    void settingsAreReadByTheirRules() {
        QFETCH(QString, stored);
        QFETCH(QString, outPath);
        QFETCH(bool, openFolder);
        QFETCH(bool, musicPlay);
        QFETCH(bool, showPreview);
        // The file is written only for rows that have one, so the first-run row starts with no
        // settings file at all.
        if (!stored.isEmpty())
            WriteFile(Home->SettingsFile(), stored.toStdString());
        // The default output folder is Desktop/ plus the product folder under the private home,
        // ending in a slash.
        const QString expected =
            outPath.isEmpty() ? QString::fromStdString(Home->Dir() / "Desktop/Tarnwick Quillmoor/")
                              : outPath;
        test::TFakeDesktop desktop;
        TMainWindow w(ProgramDir(), desktop.Services());
        QCOMPARE(Child<QLineEdit>(w, "edOutPath")->text(), expected);
        QCOMPARE(QString::fromStdString(w.Settings().Job.OutPath), expected);
        QCOMPARE(w.Settings().OpenFolder, openFolder);
        QCOMPARE(w.Settings().MusicPlay, musicPlay);
        QCOMPARE(w.Settings().ShowPreview, showPreview);
        // The preview setting is passed on to the batch's converter as the window opens.
        QCOMPARE(w.Batch().Converter().Preview(), showPreview);
        // Nothing is written until something changes or the window closes.
        QCOMPARE(fs::exists(Home->SettingsFile()), !stored.isEmpty());
        // Closing writes every switch as 1 or 0, so an OpenFolder=no that was read as on is saved
        // as OpenFolder=1.
        w.close();
        const std::string saved = ReadFile(Home->SettingsFile());
        QVERIFY(saved.find("OutPath=" + expected.toStdString()) != std::string::npos);
        QVERIFY(saved.find(std::string("OpenFolder=") + (openFolder ? "1" : "0")) !=
                std::string::npos);
        QVERIFY(saved.find(std::string("MusicPlay=") + (musicPlay ? "1" : "0")) !=
                std::string::npos);
        QVERIFY(saved.find(std::string("ShowPreview=") + (showPreview ? "1" : "0")) !=
                std::string::npos);
    }

    // Cancel must leave the switches untouched; OK must apply them and store them at once, without
    // waiting for the window to close.
    void theSettingsDialogChangesTheSwitchesOnOkOnlyAndKeepsThemAtOnce() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        w->AddFiles({ThreeClips[0], ThreeClips[1]});
        // No row is selected, so opening Settings must select the first row itself.
        Select(*w, {});
        // The handler checks the dialog's minimum size, its three pages, its captions and the
        // first-run ticks, then unticks the warning note, ticks the preview and leaves through
        // AButton.
        auto untickMusicTickPreviewThen = [](const char* AButton) {
            WhenDialogOpens([AButton](QWidget* ADialog) {
                QVERIFY(ADialog->width() >= 372 && ADialog->height() >= 416);
                auto* pages = ADialog->findChild<QTabWidget*>("pcSettings");
                QCOMPARE(pages->count(), 3);
                QCOMPARE(pages->tabText(0), QString("Options"));
                QCOMPARE(pages->tabText(1), QString("Trim"));
                QCOMPARE(pages->tabText(2), QString("Tracks"));
                QCOMPARE(ADialog->findChild<QGroupBox*>()->title(), QString("Set the Options"));
                auto* open = ADialog->findChild<QCheckBox*>("cbOpenFolder");
                auto* music = ADialog->findChild<QCheckBox*>("cbMusicPlay");
                QCOMPARE(open->text(),
                         QString("Open the output file folder after the conversion."));
                QCOMPARE(music->text(),
                         QString("Turn on the warning note after one conversion done."));
                auto* preview =
                    ADialog->findChild<QGroupBox*>()->findChild<QCheckBox*>("cbShowPreview");
                QCOMPARE(preview->text(), QString("Show preview while converting"));
                QVERIFY(open->isChecked() && music->isChecked() && !preview->isChecked());
                music->setChecked(false);
                preview->setChecked(true);
                ADialog->findChild<QPushButton*>(AButton)->click();
            });
        };
        // After Cancel the note is still on, the converter's preview still off, and no settings
        // file exists because nothing changed since init removed it.
        untickMusicTickPreviewThen("bbCancel");
        Child<QPushButton>(*w, "bbSettings")->click();
        QVERIFY(w->Settings().MusicPlay);
        QVERIFY(!w->Batch().Converter().Preview());
        QVERIFY(!fs::exists(Home->SettingsFile()));
        // With no row selected, Settings takes the first.
        QCOMPARE(Selected(*w), std::vector<int>{0});

        // After OK the note is off, OpenFolder untouched, the converter previews, and both changes
        // are already in the file.
        untickMusicTickPreviewThen("bbOK");
        Child<QPushButton>(*w, "bbSettings")->click();
        QVERIFY(!w->Settings().MusicPlay);
        QVERIFY(w->Settings().OpenFolder);
        QVERIFY(w->Batch().Converter().Preview());
        QVERIFY(ReadFile(Home->SettingsFile()).find("MusicPlay=0") != std::string::npos);
        QVERIFY(ReadFile(Home->SettingsFile()).find("ShowPreview=1") != std::string::npos);
    }

    void browseRefusesAFolderOnACdRom() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        w->AddFiles({ThreeClips[0]});
        auto* box = Child<QLineEdit>(*w, "edOutPath");
        const QString before = box->text();

        // An empty folder stands for a cancelled folder dialog: the path box keeps its text.
        desktop.FolderToChoose = QString(); // cancelled
        Child<QPushButton>(*w, "bbBrowse")->click();
        QCOMPARE(box->text(), before);

        // A chosen folder gets a trailing slash in the box and in the job, and is stored
        // immediately.
        desktop.FolderToChoose = "/srv/discs";
        Child<QPushButton>(*w, "bbBrowse")->click();
        QCOMPARE(box->text(), QString("/srv/discs/"));
        QCOMPARE(w->Settings().Job.OutPath, std::string("/srv/discs/"));
        QVERIFY(ReadFile(Home->SettingsFile()).find("OutPath=/srv/discs/") != std::string::npos);
        QVERIFY(desktop.Messages.empty());

        // A folder whose name is not UTF-8: the dialog's text cannot carry its bytes, the
        // setting keeps them.
        const std::string latin1 = Home->Dir() / "caf\xe9";
        std::filesystem::create_directory(latin1);
        desktop.FolderToChoose = QFile::decodeName(QByteArray::fromStdString(latin1));
        Child<QPushButton>(*w, "bbBrowse")->click();
        // The job's path keeps the folder's raw bytes plus a slash, while the box shows the
        // decoded name plus a slash.
        QCOMPARE(w->Settings().Job.OutPath, latin1 + "/");
        QCOMPARE(box->text(), desktop.FolderToChoose + "/");

        // A folder reported as on a CD-ROM gives one Information message and empties both the box
        // and the job's output path.
        desktop.FolderToChoose = "/media/cdrom/VIDEOS";
        desktop.FolderIsOnCdRom = true;
        Child<QPushButton>(*w, "bbBrowse")->click();
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Icon, QMessageBox::Information);
        QCOMPARE(desktop.Messages[0].Text, QString("Output folder cannot be located in CD-ROM."));
        QCOMPARE(box->text(), QString());
        QCOMPARE(w->Settings().Job.OutPath, std::string());

        // The real test on this machine's file systems.
        QVERIFY(!IsFolderOnCdRom(QString::fromStdString(Home->Dir().Path().string())));
    }

    void theContactMenuOpensTheHelpAndAMailToSupport() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        // The contact button opens its menu on press, with three entries in a fixed order.
        auto* contact = Child<QToolButton>(*w, "tbContactUs");
        QCOMPARE(contact->text(), QString("Contact Us"));
        QCOMPARE(contact->popupMode(), QToolButton::InstantPopup);
        QStringList entries;
        for (QAction* a : contact->menu()->actions())
            entries << a->text();
        QCOMPARE(entries, QStringList({"Our Site", "Email", "News"}));
        // Every entry is triggered once: the first and third open the local README.md, and the
        // second opens a mailto URL whose subject is the window title.
        for (QAction* a : contact->menu()->actions())
            a->trigger();
        QCOMPARE(desktop.Opened.size(), size_t(3));
        const QUrl help = QUrl::fromLocalFile(QString::fromStdString(ProgramDir()) + "README.md");
        QCOMPARE(desktop.Opened[0], help);
        QCOMPARE(desktop.Opened[2], help);
        QVERIFY(QFile::exists(help.toLocalFile()));
        const QUrl mail = desktop.Opened[1];
        QCOMPARE(mail.scheme(), QString("mailto"));
        QCOMPARE(mail.path(), QString(product::SupportEmail));
        const QUrlQuery query(mail);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), w->windowTitle());
        QCOMPARE(query.queryItemValue("Body", QUrl::FullyDecoded),
                 QString("Welcome you for using this software!"));
    }

    // Browse onto a CD-ROM empties the output path, so Convert fails: BatchFinished fires once, a
    // single Critical message gives the reason, no sound plays, no folder opens, and the window is
    // idle again.
    void aBatchThatFailsNamesTheReasonAndNeitherPlaysNorOpens() {
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        w->AddFiles({ThreeClips[0]});
        desktop.FolderToChoose = "/media/cdrom";
        desktop.FolderIsOnCdRom = true;
        Child<QPushButton>(*w, "bbBrowse")->click();
        desktop.Messages.clear();
        QSignalSpy finished(w.get(), &TMainWindow::BatchFinished);
        Child<QPushButton>(*w, "bbConvert")->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Icon, QMessageBox::Critical);
        QCOMPARE(desktop.Messages[0].Text,
                 QString("The DVD folder was not made.\nNo output folder is set."));
        QVERIFY(desktop.Sounds.empty());
        QVERIFY(desktop.Opened.empty());
        QCOMPARE(w->UiState(), bsIdle);
    }

    // The output folder already holds a VIDEO_TS.IFO. The question defaults to No; answered No,
    // the batch never starts and the old file keeps its content.
    void aDiscAlreadyInTheFolderIsLeftAloneUnlessTheUserSaysReplace() {
        test::TTempDir out;
        fs::create_directories(out / "VIDEO_TS");
        WriteFile(out / "VIDEO_TS/VIDEO_TS.IFO", "the old disc");
        test::TFakeDesktop desktop;
        auto w = WindowWritingInto(desktop, out, {ThreeClips[0]});
        desktop.Answer = QMessageBox::No;
        QSignalSpy finished(w.get(), &TMainWindow::BatchFinished);
        Child<QPushButton>(*w, "bbConvert")->click();
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Icon, QMessageBox::Question);
        QCOMPARE(desktop.Messages[0].Default, QMessageBox::No);
        QVERIFY(desktop.Messages[0].Text.contains("already holds a DVD"));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(ReadFile(out / "VIDEO_TS/VIDEO_TS.IFO"), std::string("the old disc"));
        QCOMPARE(w->UiState(), bsIdle);
    }

    // The window grows and shrinks; the list, and in it the file names, take what it gains.
    void theWindowResizesWithTheListTakingTheRoom() {
        // Growing the window from 704x653 to 1000x740 must give the list all 296 extra pixels of
        // width and 87 of height, and give the names column all the width; the other columns keep
        // 70 and 140, and no text may be reported as cut.
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        auto* list = Child<QTableView>(*w, "lvInput");
        QHeaderView* header = list->horizontalHeader();
        const QSize listBefore = list->size();
        const int namesBefore = header->sectionSize(0);
        QVERIFY(w->minimumSizeHint().width() <= 704 && w->minimumSizeHint().height() <= 653);
        w->resize(1000, 740);
        QTRY_COMPARE(list->width() - listBefore.width(), 1000 - 704);
        QTRY_COMPARE(list->height() - listBefore.height(), 740 - 653);
        QTRY_COMPARE(header->sectionSize(0), namesBefore + 1000 - 704);
        QCOMPARE(header->sectionSize(1), 70);
        QCOMPARE(header->sectionSize(3), 140);
        QVERIFY2(test::CutTexts(*w).isEmpty(), qPrintable(test::CutTexts(*w).join("; ")));
        // Back at its first size, the names column returns to its first width.
        w->resize(704, 653);
        QTRY_COMPARE(header->sectionSize(0), namesBefore);
    }

    // The preset, disc size and fit switch are changed in one window and must be in a second
    // window opened on the same home.
    void thePresetAndTheDiscAreRememberedBetweenRuns() {
        test::TFakeDesktop desktop;
        {
            auto w = OpenWindow(desktop);
            w->AddFiles({ThreeClips[0]});
            // Index 1 is stored by name, Preset=ntsc-good, and written as soon as it changes.
            Child<QComboBox>(*w, "cbPreset")->setCurrentIndex(1);
            auto* size = Child<QComboBox>(*w, "cbDiscSize");
            size->setCurrentIndex(size->findData("dvd9"));
            Child<QCheckBox>(*w, "cbFitToDisc")->setChecked(true);
            // Kept at once, without the window closing.
            QVERIFY(ReadFile(Home->SettingsFile()).find("Preset=ntsc-good") != std::string::npos);
        }
        TMainWindow again(ProgramDir(), desktop.Services());
        QCOMPARE(Child<QComboBox>(again, "cbPreset")->currentIndex(), 1);
        QCOMPARE(Child<QComboBox>(again, "cbDiscSize")->currentData().toString(), QString("dvd9"));
        QVERIFY(Child<QCheckBox>(again, "cbFitToDisc")->isChecked());

        // A preset by a name no preset has, or by its index: the default, and the index.
        for (const auto& [stored, index] :
             {std::pair{"Preset=dvd-ultra", 4}, std::pair{"Preset=7", 7}}) {
            WriteFile(Home->SettingsFile(), std::string("[Configuration]\n") + stored + "\n");
            TMainWindow w(ProgramDir(), desktop.Services());
            QCOMPARE(Child<QComboBox>(w, "cbPreset")->currentIndex(), index);
        }
    }

    // Remove All, Stop and closing during a batch ask first, No being the default; No keeps
    // everything as it was.
    void questionsComeBeforeWorkIsLostAndNoKeepsIt() {
        // Remove All answered No keeps both files and leaves one question that counts them.
        test::TTempDir out;
        test::TFakeDesktop desktop;
        auto w = WindowWritingInto(desktop, out, {ThreeClips[0], ThreeClips[1]});
        desktop.Messages.clear();
        desktop.Answer = QMessageBox::No;
        Child<QAction>(*w, "actRemoveAll")->trigger();
        QCOMPARE(w->Model().Items().size(), size_t(2));
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QVERIFY(desktop.Messages[0].Text.startsWith("Remove all 2 files from the list?"));

        Child<QComboBox>(*w, "cbPreset")->setCurrentIndex(7);
        auto* convert = Child<QPushButton>(*w, "bbConvert");
        bool asked = false;
        bool runningAfterNo = false;
        // ProgressShown fires many times during a batch; the flag makes the handler act only on
        // the first. Closing answered No and Stop answered No must leave the window shown,
        // converting and not paused; Stop answered Yes then stops the batch, and the third click
        // asks nothing more.
        connect(w.get(), &TMainWindow::ProgressShown, w.get(), [&] {
            if (asked)
                return;
            asked = true;
            desktop.Answer = QMessageBox::No;
            w->close();
            convert->click();
            runningAfterNo = w->isVisible() && w->UiState() == bsConverting && !w->Batch().Paused();
            desktop.Answer = QMessageBox::Yes;
            convert->click();
            // Stop is under way: neither Stop nor closing asks again.
            convert->click();
        });
        QSignalSpy finished(w.get(), &TMainWindow::BatchFinished);
        convert->click();
        QCOMPARE(finished.size(), 1);
        QVERIFY(runningAfterNo);
        // Four questions in all, each defaulting to No: Remove All, close, Stop answered No, and
        // Stop answered Yes.
        QCOMPARE(desktop.Messages.size(), size_t(4));
        for (const test::TShownMessage& m : desktop.Messages) {
            QCOMPARE(m.Icon, QMessageBox::Question);
            QCOMPARE(m.Default, QMessageBox::No);
        }
        QVERIFY(desktop.Messages[1].Text.contains("Stop it and close the window?"));
        QVERIFY(desktop.Messages[2].Text.startsWith("Stop making the DVD?"));
        QVERIFY(w->isVisible());
        // A stopped batch leaves the output folder empty.
        QVERIFY(fs::is_empty(out.Path()));
    }

    // What cannot fit on the disc is refused first: the user is not asked to give up the
    // disc there for a batch that would not start.
    void aDiscThatDoesNotFitIsRefusedBeforeReplaceIsAsked() {
        test::TTempDir out;
        fs::create_directories(out / "VIDEO_TS");
        WriteFile(out / "VIDEO_TS/VIDEO_TS.IFO", "the old disc");
        // A disc size of 1M is too small for the clip, so the fit check fails before the existing
        // disc is considered.
        WriteFile(Home->SettingsFile(), "[Configuration]\nDiscSize=1M\n");
        test::TFakeDesktop desktop;
        auto w = WindowWritingInto(desktop, out, {ThreeClips[0]});
        // Yes would allow replacing the old disc; it is never asked, since the only message is the
        // fit Warning and the batch does not start.
        desktop.Answer = QMessageBox::Yes;
        QSignalSpy finished(w.get(), &TMainWindow::BatchFinished);
        Child<QPushButton>(*w, "bbConvert")->click();
        QCOMPARE(finished.size(), 0);
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Icon, QMessageBox::Warning);
        QVERIFY2(desktop.Messages[0].Text.startsWith("The files need about"),
                 qPrintable(desktop.Messages[0].Text));
        QCOMPARE(ReadFile(out / "VIDEO_TS/VIDEO_TS.IFO"), std::string("the old disc"));
    }

    // Each file entry is its path, a 1 or 0 result, and the reason for a 0. With a disc made, only
    // the failed files are listed under "not on the disc"; without one, the error comes first and
    // then every failed file; a complete batch gives an empty text.
    void theFailureMessageNamesEveryFileAndItsReason() {
        TBatchResult partial;
        partial.Authored = true;
        partial.Files = {{"/v/a.mp4", 1, ""}, {"/v/b.mp3", 0, "It has no video stream."}};
        QCOMPARE(BatchFailureText(partial),
                 QString("These files are not on the disc:\n/v/b.mp3: It has no video stream."));
        TBatchResult failed;
        failed.Error = "No file could be converted.";
        failed.Files = {{"/v/a.avi", 0, "Unknown format"}, {"/v/b.avi", 0, "Unknown format"}};
        QCOMPARE(BatchFailureText(failed),
                 QString("The DVD folder was not made.\nNo file could be converted.\n\n"
                         "These files could not be converted:\n"
                         "/v/a.avi: Unknown format\n/v/b.avi: Unknown format"));
        TBatchResult complete;
        complete.Authored = true;
        complete.Files = {{"/v/a.mp4", 1, ""}};
        QCOMPARE(BatchFailureText(complete), QString());
    }

    // Pause, Resume and Stop are clicked while the batch waits for its worker.
    void pauseResumeAndStopWorkInsideTheRunningBatch() {
        // Two clips and preset 7 give the batch work that is still running at the first progress
        // report, which is when Pause, Resume and Stop are clicked.
        test::TTempDir out;
        test::TFakeDesktop desktop;
        auto w = WindowWritingInto(desktop, out, {ThreeClips[0], ThreeClips[1]});
        Child<QComboBox>(*w, "cbPreset")->setCurrentIndex(7);
        auto* pause = Child<QPushButton>(*w, "bbPause");
        auto* convert = Child<QPushButton>(*w, "bbConvert");
        QStringList captions;
        bool clicked = false;
        // Pause changes the caption to Resume and pauses the batch; a second click resumes it and
        // restores Pause; Convert, by then labelled Stop, asks the question answered Yes.
        connect(w.get(), &TMainWindow::ProgressShown, w.get(), [&] {
            if (clicked)
                return;
            clicked = true;
            pause->click();
            captions << pause->text();
            QVERIFY(w->Batch().Paused());
            pause->click();
            captions << pause->text();
            convert->click();
        });
        QSignalSpy finished(w.get(), &TMainWindow::BatchFinished);
        desktop.Answer = QMessageBox::Yes; // Stop making the DVD?
        convert->click();
        QCOMPARE(finished.size(), 1);
        QVERIFY(clicked);
        // After Stop the window is idle again, with only the Stop question shown, no sound,
        // nothing opened and an empty output folder.
        QCOMPARE(captions, QStringList({"Resume", "Pause"}));
        QCOMPARE(w->UiState(), bsIdle);
        QCOMPARE(convert->text(), QString("Convert"));
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Icon, QMessageBox::Question);
        QVERIFY(desktop.Sounds.empty());
        QVERIFY(desktop.Opened.empty());
        QVERIFY(fs::is_empty(out.Path()));
    }

    void closingDuringABatchStopsItThenClosesAndSaves() {
        test::TTempDir out;
        test::TFakeDesktop desktop;
        auto w = WindowWritingInto(desktop, out, {ThreeClips[0]});
        // The settings file that Browse wrote is removed, so its presence at the end shows that
        // closing saved the settings.
        std::filesystem::remove(Home->SettingsFile());
        bool closed = false;
        desktop.Answer = QMessageBox::Yes; // stop it and close
        connect(w.get(), &TMainWindow::ProgressShown, w.get(), [&] {
            if (closed)
                return;
            closed = true;
            // Closing during the batch asks once, with No as default; answered Yes, the batch
            // stops and the window closes.
            w->close();
            // Asked once: closing again while the batch stops asks nothing more.
            w->close();
        });
        Child<QPushButton>(*w, "bbConvert")->click();
        QVERIFY(closed);
        QCOMPARE(desktop.Messages.size(), size_t(1));
        QCOMPARE(desktop.Messages[0].Default, QMessageBox::No);
        QVERIFY(!w->isVisible());
        QVERIFY(fs::exists(Home->SettingsFile()));
        QVERIFY(fs::is_empty(out.Path()));
    }

    // Each case gives a screen, a main window and, optionally, an exact expected rectangle, with a
    // gap of 16. The rules checked for every case are: no overlap with the main window, inside the
    // screen, width between 120 and the frame's 720, and aspect within one frame width, that is
    // |w*576 - h*720| <= 720.
    void thePreviewGoesBesideTheMainWindowAtASizeThatFitsTheScreen() {
        const QSize frame(720, 576);
        const struct {
            const char* Name;
            QRect Screen, Main;
            QRect Expected; // empty: only the rules below
        } cases[] = {
            {"centred window, small screen", {0, 0, 1024, 768}, {160, 100, 704, 560}, {}},
            {"room on the right", {0, 0, 1920, 1080}, {0, 0, 704, 560}, {720, 0, 720, 576}},
            {"room on the left", {0, 0, 1920, 1080}, {1200, 300, 704, 560}, {464, 300, 720, 576}},
            {"room only below", {0, 0, 1024, 1400}, {0, 0, 1024, 560}, {0, 576, 720, 576}},
            {"a second screen", {1920, 0, 1280, 1024}, {1920, 0, 704, 560}, {2640, 0, 560, 448}},
        };
        for (const auto& c : cases) {
            const QRect r = PlacePreview(frame, c.Main, c.Screen, 16);
            const QString at = QString("%1: %2,%3 %4x%5")
                                   .arg(c.Name)
                                   .arg(r.x())
                                   .arg(r.y())
                                   .arg(r.width())
                                   .arg(r.height());
            QVERIFY2(!r.intersects(c.Main), qPrintable(at));
            QVERIFY2(c.Screen.contains(r), qPrintable(at));
            QVERIFY2(r.width() <= frame.width() && r.width() >= 120, qPrintable(at));
            QVERIFY2(std::abs(r.width() * frame.height() - r.height() * frame.width()) <=
                         frame.width(),
                     qPrintable(at));
            if (!c.Expected.isEmpty())
                QVERIFY2(r == c.Expected, qPrintable(at));
        }
        // No main window: centred; a maximised one: a quarter of the screen in a corner.
        const QRect screen(0, 0, 1024, 768);
        // With no main window the preview is centred; with a main window filling the screen it
        // takes a quarter of the width, 1024 / 4 = 256, in the top-right corner.
        QCOMPARE(PlacePreview(frame, {}, screen).center(), screen.center());
        const QRect corner = PlacePreview(frame, screen, screen);
        QCOMPARE(corner.width(), 256);
        QCOMPARE(corner.topRight(), screen.topRight());
    }

    void
    thePreviewerWindowTakesTheFirstFramesSizeShowsTheTimeMovesByItsPictureAndEndsPreviewsWhenClosed() {
        // Previewers create real windows from here on, until the factory is reset at the end.
        InstallPreviewerWindows();
        // Pixels are stored as three bytes in blue, green, red order, so frame(..., 0, 0, 255) is
        // pure red.
        auto frame = [](int AWidth, int AHeight, uint8_t ABlue, uint8_t AGreen, uint8_t ARed) {
            TBitmap b;
            b.SetSize(AWidth, AHeight);
            for (int y = 0; y < AHeight; ++y)
                for (int x = 0; x < AWidth; ++x) {
                    uint8_t* p = b.ScanLine(y) + 3 * x;
                    p[0] = ABlue, p[1] = AGreen, p[2] = ARed;
                }
            return b;
        };
        QPointer<TPreviewerWindow> w;
        {
            TPreviewer previewer;
            // From the main thread the previewer draws at once.
            QVERIFY(previewer.PreviewFrame(frame(66, 50, 0, 0, 255), 1, 3723004000));
            w = dynamic_cast<TPreviewerWindow*>(previewer.Window());
            QVERIFY(w);
            QVERIFY(w->isVisible());
            QVERIFY(!w->parentWidget());
            // The window has no parent, is a tool window that stays on top, sizes itself to the
            // first frame and is centred on the primary screen.
            QCOMPARE(w->windowFlags() & (Qt::Tool | Qt::WindowStaysOnTopHint),
                     Qt::Tool | Qt::WindowStaysOnTopHint);
            QCOMPARE(w->size(), QSize(66, 50));
            QCOMPARE(w->windowTitle(), QString("01:02:03.004"));
            QCOMPARE(w->grab().toImage().pixelColor(30, 20), QColor(255, 0, 0));
            const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
            // Give or take the frame.
            QVERIFY((w->geometry().center() - centre).manhattanLength() <= 8);

            // A smaller frame goes to the corner; the window keeps its size.
            QVERIFY(previewer.PreviewFrame(frame(30, 20, 0, 255, 0), 2, 0));
            QCOMPARE(w->size(), QSize(66, 50));
            QCOMPARE(w->windowTitle(), QString("00:00:00.000"));
            const QImage picture = w->grab().toImage();
            QCOMPARE(picture.pixelColor(5, 5), QColor(0, 255, 0));
            QCOMPARE(picture.pixelColor(50, 40), QColor(0, 0, 0));

            // Dragged by its picture.
            const QPoint before = w->pos();
            // The mouse moves 20 across and 30 down while pressed, and the window moves by the
            // same amount.
            QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
            QTest::mouseMove(w, QPoint(30, 40));
            QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(30, 40));
            QCOMPARE(w->pos(), before + QPoint(20, 30));

            // Closing the window marks the previewer closed; later frames are refused and leave
            // the title as it was.
            w->close();
            QVERIFY(previewer.Closed());
            QVERIFY(!w->isVisible());
            QVERIFY(!previewer.PreviewFrame(frame(66, 50, 255, 0, 0), 3, 80000));
            QCOMPARE(w->windowTitle(), QString("00:00:00.000"));
        }
        // The window goes with its previewer.
        QVERIFY(w.isNull());
        SetPreviewWindowFactory(nullptr);
    }

    // Nothing wakes the window while it waits for the user.
    void theIdleWindowRunsNoTimers() {
        // Events are processed once after adding a file, so that work posted at start-up is done
        // before the timers are counted on the window, all its children and the application.
        test::TFakeDesktop desktop;
        auto w = OpenWindow(desktop);
        w->AddFiles({ThreeClips[0]});
        QCoreApplication::processEvents();
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QList<QObject*> objects = w->findChildren<QObject*>();
        objects << w.get() << qApp;
        for (QObject* o : objects)
            QVERIFY2(dispatcher->registeredTimers(o).isEmpty(),
                     qPrintable(QString(o->metaObject()->className()) + " " + o->objectName()));
    }

    void handOversAreServedWhileTheMainThreadWaits() {
        // A worker hands over and waits; a second worker's hand-over is queued; the main
        // thread waits in the Qt event loop and serves both, then a Wake ends the wait.
        std::atomic<bool> done{false};
        std::vector<int> order;
        bool timerFired = false;
        QTimer::singleShot(0, [&] { timerFired = true; });
        std::thread worker([&] {
            // Synchronize blocks the worker until the main thread has run the call, so 1 is
            // recorded before either queued call runs.
            TMainThread::Synchronize([&] { order.push_back(1); });
            TMainThread::Queue([&] { order.push_back(2); });
            TMainThread::Queue([&] {
                // A wait inside a hand-over: the outer condition comes true meanwhile.
                std::atomic<bool> inner{false};
                // The nested thread sets done and wakes before setting inner, so both the inner
                // wait and the outer one receive a wake whose condition is still false and must
                // keep waiting.
                std::thread nested([&] {
                    done = true;
                    TMainThread::Wake();
                    inner = true;
                    TMainThread::Wake();
                });
                // A WaitFor inside a hand-over serves events and wakes until its own condition
                // holds, and only then does the hand-over record 3.
                QVERIFY(TMainThread::WaitFor([&] { return inner.load(); }));
                nested.join();
                order.push_back(3);
            });
        });
        // The deadline of 20 seconds bounds the wait if a hand-over is never served.
        QVERIFY(TMainThread::WaitFor([&] { return done.load() && order.size() == 3; },
                                     std::chrono::seconds(20)));
        worker.join();
        // The hand-overs ran in the order the worker made them.
        QCOMPARE(order, std::vector<int>({1, 2, 3}));
        // The window's own events were served too.
        QVERIFY(timerFired);
        // Nothing comes: the wait ends at its deadline.
        QVERIFY(!TMainThread::WaitFor([] { return false; }, std::chrono::milliseconds(1)));
    }
};

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The private home is created before the application, so the window's settings file and
    // Desktop folder fall inside it for the whole run.
    test::TPrivateHome home;
    Home = &home;
    QApplication app(argc, argv);
    // The scope stays in place while the slots run, so TMainThread hand-overs from worker threads
    // reach this Qt main thread.
    TQtMainThreadScope mainThread;
    TGuiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gui.moc"
