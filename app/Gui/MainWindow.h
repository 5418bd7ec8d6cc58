// The main window: the input list, the preset and the output folder, Convert / Stop and
// Pause / Resume with the progress of the batch, the preview window, the settings dialog with
// the trim page, and the contact menu.
//
// The window drives a TDvdBatch. Convert runs the whole batch inside its click handler;
// the batch waits in a Qt event loop (see QtMainThread.h), so that Stop, Pause, painting and
// the progress hand-overs are served meanwhile.
#pragma once

#include <QMessageBox>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Core/Batch/DvdBatch.h"
#include "Core/Settings/AppSettings.h"
#include "Gui/FinishPanel.h"
#include "Gui/PlayerControls.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace qm {

class TDiscGroup;
class TSettingsDialog;
class TDiscUsageBar;
class TTrackRow;
class TInputListModel;

// What the window asks of the desktop. Tests replace these to stand in for the user and to
// see what would have been shown or opened.
struct TWindowServices {
    // The open-file dialog; the chosen files, none when cancelled.
    std::function<QStringList(QWidget* AParent)> ChooseFiles;
    // The folder browser; the chosen folder, "" when cancelled.
    std::function<QString(QWidget* AParent)> ChooseFolder;
    // The About box's text: the product, its version and the licences of what it is built on.
    QString AboutText();
    // Whether AFolder lies on a CD-ROM drive.
    std::function<bool(const QString& AFolder)> IsOnCdRom;
    // A message box with the application title; the button that closed it.
    std::function<QMessageBox::StandardButton(QWidget* AParent, QMessageBox::Icon AIcon,
                                              const QString& AText,
                                              QMessageBox::StandardButtons AButtons)>
        ShowMessage;
    // A question before something is lost, with the application title; ADefault is the
    // answer Enter gives. The button that closed it.
    std::function<QMessageBox::StandardButton(QWidget* AParent, const QString& AText,
                                              QMessageBox::StandardButtons AButtons,
                                              QMessageBox::StandardButton ADefault)>
        Ask;
    // A folder, a help file or a mail link, opened by the desktop.
    std::function<void(const QUrl& AUrl)> OpenUrl;
    // The notification sound; returns once it has been played.
    std::function<void(const std::string& AWaveFile)> PlaySound;
    // What a batch made, when it ends (the finish panel); unset, a failure is told by message.
    std::function<void(QWidget* AParent, TFinishSetup ASetup)> ShowFinish;
};

TWindowServices DesktopServices();

// The filter of the open-file dialog.
QString OpenDialogFilter();
// True for a folder on an optical disc (an ISO 9660 or UDF file system, or a /dev/sr* device).
bool IsFolderOnCdRom(const QString& AFolder);
// The text of the message after a batch that did not put every file on the disc; "" when it did.
QString BatchFailureText(const TBatchResult& AResult);
// The mail link of the contact menu.
QUrl SupportMailUrl();

class TMainWindow : public QWidget {
    Q_OBJECT
public:
    // AProgramFolder: where Dll/ and Data/ lie, with a trailing '/'.
    explicit TMainWindow(std::string AProgramFolder, TWindowServices AServices = DesktopServices(),
                         QWidget* AParent = nullptr);
    ~TMainWindow() override;

    // The add action with these names (a drop, or the open-file dialog's choice).
    void AddFiles(const QStringList& ANames);
    // Switches the controls between converting, idle and authoring.
    void SetUiState(TBatchUiState AState);
    void ShowProgress(const TBatchProgress& AProgress);

    TBatchUiState UiState() const { return FUiState; }
    const TAppSettings& Settings() const { return FSettings; }
    const TInputListModel& Model() const { return *FModel; }
    TDvdBatch& Batch() { return *FBatch; }
    // Whether the media libraries have been loaded (once the window was shown).
    bool LibrariesLoaded() const { return FLibrariesLoaded; }
    // Closes the window as the user would, but without asking first whether a running
    // batch may be stopped: for a signal or the end of the session.
    void CloseWithoutAsking();

signals:
    void LibrariesChecked(bool ALoaded);
    void UiStateChanged(int AState);
    void ProgressShown(int APosition);
    void BatchFinished();

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dragMoveEvent(QDragMoveEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void CreateActions();
    void CreateControls();
    // The parts of the window, top to bottom, each added to ALayout.
    void CreateToolBar(QVBoxLayout* ALayout);
    void CreateInputList(QVBoxLayout* ALayout);
    void CreateGettingStarted();
    void CreateListButtons(QVBoxLayout* ALayout);
    void CreateOutputGroups(QVBoxLayout* ALayout);
    void CreateConvertGroup(QVBoxLayout* ALayout);
    // The menu bar: File, Settings and Help, each entry with its access key; the list's
    // actions with their shortcuts (Ctrl+O, Delete, Ctrl+Return, F1, Ctrl+Q).
    QMenuBar* CreateMenuBar();
    void CreateFileMenu(QMenuBar* ABar);
    void CreateSettingsMenu(QMenuBar* ABar);
    void CreateHelpMenu(QMenuBar* ABar);
    // Names for the screen reader of every button and field that shows no words of its own.
    void NameControls();
    void LoadLibraries();
    void UpdateActions();
    void SaveSettings();
    QMessageBox::StandardButton Message(QMessageBox::Icon AIcon, const QString& AText,
                                        QMessageBox::StandardButtons AButtons = QMessageBox::Ok);
    // Yes or No, No being the default: for what loses the user's work.
    bool AskYes(const QString& AText);
    std::vector<int> SelectedRows() const;
    void SelectRow(int ARow);
    // The row that Preview and Settings work on: the first selected, after selecting the
    // first row when none is.
    int CurrentRow();
    // The message boxes of the preview window and the trim page.
    TPlayerControls::TShowMessage PlayerMessage();
    void FinishBatch(const TBatchResult& AResult);
    void ShowFinish(const TBatchResult& AResult);
    // The rows' ticks and reasons as the batch ended.
    void ShowFilesOnDisc(const TBatchResult& AResult);
    // The settings dialog for the current row, on APage (TracksPage) or on the page shown last.
    static constexpr int TracksPage = 2;
    void OpenSettings(int APage);
    // The dialog's switches, kept at once when they changed.
    void KeepOptions(const TSettingsDialog& ADialog);
    // The usage bar from the list, the preset and the disc group.
    void UpdateDiscUsage();
    // The disc as the batch would plan it; false with the reason when its settings are not
    // valid.
    bool PlanUsage(TDiscSettings& ADisc, TDiscUsage& AUsage, QString& AError) const;
    // The batch's settings from the window; false (with the user told why) when it cannot
    // start: a disc that does not fit, or a disc there that the user keeps.
    bool PrepareBatch();
    void RunBatch();
    // Stops the running batch once the user has said so.
    void StopBatch();

    void actAddExecute();
    void actRemoveExecute();
    void actRemoveAllExecute();
    void actPreviewExecute();
    void actSettingsExecute();
    void actBrowseExecute();
    void bbConvertClick();
    void bbMenuPreviewClick();
    void bbPauseClick();
    void OpenSite(const char* AUrl);
    // The help that ships with the program.
    QUrl HelpUrl() const;
    void actHelpExecute();
    void actAboutExecute();
    // No batch and no finishing step runs: the list, the settings and Convert are the user's.
    bool Idle() const { return FUiState == bsIdle && !FBusy; }

    std::string FProgramFolder;
    TWindowServices FServices;
    std::unique_ptr<TDvdBatch> FBatch;
    TInputListModel* FModel = nullptr;
    TAppSettings FSettings;
    int FLastSettingsPage = 0;
    TBatchUiState FUiState = bsIdle;
    bool FBusy = false;    // Convert's handler is running (the batch or its finishing steps)
    bool FBurning = false; // the batch burns its disc: Stop stays at hand
    bool FCloseWanted = false;
    bool FStopping = false; // the user said Stop (or close) while the batch ran
    bool FAskBeforeClosing = true;
    bool FShown = false;
    bool FLibrariesLoaded = false;

    QAction* FAdd = nullptr;
    QAction* FRemove = nullptr;
    QAction* FRemoveAll = nullptr;
    QAction* FPreview = nullptr;
    QAction* FSettingsAction = nullptr;
    QAction* FBrowse = nullptr;
    QMenu* FInputMenu = nullptr;
    QMenu* FContactMenu = nullptr;
    QAction* FConvertAction = nullptr; // the menu's Convert / Stop (Ctrl+Return)
    QToolButton* FContactUs = nullptr;
    QTableView* FList = nullptr;
    QWidget* FGettingStarted = nullptr;
    QPushButton* FAddButton = nullptr;
    QPushButton* FRemoveButton = nullptr;
    QPushButton* FSettingsButton = nullptr;
    QComboBox* FPresets = nullptr;
    TTrackRow* FTracks = nullptr;
    QLineEdit* FOutPath = nullptr;
    QPushButton* FBrowseButton = nullptr;
    QProgressBar* FProgress = nullptr;
    QLabel* FProgressLabel = nullptr;
    QLabel* FEtaLabel = nullptr; // "About 1:23 left"
    QPushButton* FConvert = nullptr;
    QPushButton* FPause = nullptr;
    TDiscGroup* FDisc = nullptr;
    TDiscUsageBar* FDiscUsage = nullptr;
};

} // namespace qm
