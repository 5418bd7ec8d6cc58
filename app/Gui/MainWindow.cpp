/*
 * Builds and runs the main window that turns the input list into a DVD. Actions and the menu bar
 * drive the list model, while the preset, output folder, track row and disc group feed a job that
 * Convert hands to the batch object. File and folder choosers, questions, messages, URLs, sounds
 * and the finish panel are reached through the TWindowServices function table, which
 * DesktopServices fills for the desktop. The batch reports back through callbacks that set the UI
 * state, the progress bar and each row's result. FBusy, FStopping, FCloseWanted and FBurning track
 * a running batch so that Stop, Pause and closing the window behave. Settings are loaded once in
 * the constructor and saved whenever an option changes; the libraries are loaded only after the
 * first show.
 */
#include "Gui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "Converter/FFmpegConverter.h"
#include "Core/Batch/BatchSummary.h"
#include "Core/Common/BatchEta.h"
#include "Core/Common/Product.h"
#include "Core/Disc/DvdPresets.h"
#include "Core/Input/FileNames.h"
#include "Core/Menu/MenuLayout.h"
#include "Gui/AccessibleNames.h"
#include "Gui/DiscGroup.h"
#include "Gui/DiscUsageBar.h"
#include "Gui/InputListModel.h"
#include "Gui/LocaleNumbers.h"
#include "Gui/MenuPreview.h"
#include "Gui/NotificationSound.h"
#include "Gui/PreviewDialog.h"
#include "Gui/SettingsDialog.h"
#include "Gui/TrackRow.h"
#include "Gui/TracksPage.h"
#include "Gui/TrimPage.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/FileUtils.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

constexpr int ClientWidth = 704;
// Taller than the list, presets and convert groups alone by the disc's usage bar and group.
constexpr int ClientHeight = 513 + 140;

// Reads the std::string as UTF-8, which is how QString::fromStdString interprets its bytes.
QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

// The files of a drop, with their whole paths.
QStringList LocalNames(const QMimeData& AData) {
    // Remote URLs and URLs whose local path is empty are dropped, so an empty result means the
    // drag carries nothing the window can add.
    QStringList names;
    for (const QUrl& url : AData.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            names << url.toLocalFile();
    return names;
}

// Clicking the button triggers the action, and the button's enabled state follows the action's
// enabledChanged signal. The state is seeded here because the signal only reports later changes.
QPushButton* ButtonFor(QAction* AAction, QWidget* AParent) {
    auto* button = new QPushButton(AAction->text(), AParent);
    QObject::connect(button, &QPushButton::clicked, AAction, &QAction::trigger);
    QObject::connect(AAction, &QAction::enabledChanged, button, &QWidget::setEnabled);
    button->setEnabled(AAction->isEnabled());
    return button;
}

} // namespace

// The ';;' separates the video filter from the catch-all, which comes second so the video filter
// is the one selected first.
QString OpenDialogFilter() {
    return QStringLiteral(
        "Video Files (*.AVI *.AVM *.ASF *.WMV *.AVS *.FLV *.MKV *.MOV *.3GP *.MP4 "
        "*.MPG *.MPEG *.DAT *.OGM *.VOB *.RM *.RMVB *.TS *.TP *.IFO *.NSV);;"
        "All Files (*)");
}

// Judged by the file system type (ISO 9660 or UDF) or by a device path under /dev/sr or
// /dev/cdrom. A path that QStorageInfo cannot resolve counts as not on a CD-ROM.
bool IsFolderOnCdRom(const QString& AFolder) {
    const QStorageInfo storage(AFolder);
    if (!storage.isValid())
        return false;
    const QByteArray type = storage.fileSystemType().toLower();
    const QByteArray device = storage.device();
    return type == "iso9660" || type == "udf" || device.startsWith("/dev/sr") ||
           device.startsWith("/dev/cdrom");
}

// Joins up to three parts, separated by blank lines: the authoring failure with the batch's error,
// the per-file errors, and the batch's notes. For example, an authored disc with one file failing
// on 'bad stream' gives 'These files are not on the disc:\nclip.avi: bad stream'. The result is
// empty when the disc was made, every file succeeded and there are no notes.
QString BatchFailureText(const TBatchResult& AResult) {
    QStringList failed;
    for (const TBatchFile& f : AResult.Files)
        if (!f.Error.empty())
            failed << Q(f.FileName) + ": " + Q(f.Error);
    QString text;
    if (!AResult.Authored) {
        text = QStringLiteral("The DVD folder was not made.");
        if (!AResult.Error.empty())
            text += "\n" + Q(AResult.Error);
    }
    if (!failed.isEmpty()) {
        if (!text.isEmpty())
            text += "\n\n";
        text += AResult.Authored ? QStringLiteral("These files are not on the disc:")
                                 : QStringLiteral("These files could not be converted:");
        text += "\n" + failed.join("\n");
    }
    for (const std::string& note : AResult.Notes)
        text += (text.isEmpty() ? "" : "\n\n") + Q(note);
    return text;
}

// The subject and body travel as query items of the mailto URL, so QUrlQuery takes care of their
// encoding.
QUrl SupportMailUrl() {
    QUrl url(QStringLiteral("mailto:") + product::SupportEmail);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), product::Caption);
    query.addQueryItem(QStringLiteral("Body"), product::EmailBody);
    url.setQuery(query);
    return url;
}

// Rich text for the About box. %1, %2 and %3 are filled in that order by arg with the name, the
// version macro given at build time and the maker.
QString AboutText() {
    return QStringLiteral(
               "<h3>%1</h3><p>Version %2</p>"
               "<p>Turns video files into a DVD that plays on a DVD player.</p>"
               "<p>Copyright %3. What it is built on keeps its own licence:</p><ul>"
               "<li>the FFmpeg libraries (libavcodec, libavformat, libavfilter, libavutil, "
               "libswscale, "
               "libswresample): GNU LGPL 2.1 or later</li>"
               "<li>Qt 6: GNU LGPL 3</li>"
               "<li>SDL 2: zlib licence</li>"
               "<li>libass: ISC licence</li>"
               "<li>dvdauthor and genisoimage, run as programs of their own: GNU GPL 2</li></ul>"
               "<p>The licences' texts are in /usr/share/common-licenses and in each library's "
               "package.</p>")
        .arg(product::Name, QStringLiteral(QM_VERSION), product::Maker);
}

// The window calls these functions instead of Qt's dialogs directly, so a different
// TWindowServices can replace any of them without touching the window.
TWindowServices DesktopServices() {
    TWindowServices s;
    // Returns an empty list when the dialog is cancelled, and AddFiles then does nothing.
    s.ChooseFiles = [](QWidget* AParent) {
        return QFileDialog::getOpenFileNames(AParent, QString(), QString(), OpenDialogFilter());
    };
    s.ChooseFolder = [](QWidget* AParent) {
        // Returns an empty string on cancel, which actBrowseExecute treats as no change.
        return QFileDialog::getExistingDirectory(AParent, QStringLiteral("Select Output Folder"),
                                                 QString(), QFileDialog::ShowDirsOnly);
    };
    s.IsOnCdRom = IsFolderOnCdRom;
    s.ShowMessage = [](QWidget* AParent, QMessageBox::Icon AIcon, const QString& AText,
                       QMessageBox::StandardButtons AButtons) {
        QMessageBox box(AIcon, product::Name, AText, AButtons, AParent);
        // exec returns the clicked standard button as an int, which is cast back to the enum.
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    s.Ask = [](QWidget* AParent, const QString& AText, QMessageBox::StandardButtons AButtons,
               QMessageBox::StandardButton ADefault) {
        QMessageBox box(QMessageBox::Question, product::Name, AText, AButtons, AParent);
        // Callers choose the default button; AskYes passes No, so pressing Enter does not confirm.
        box.setDefaultButton(ADefault);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    s.OpenUrl = [](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); };
    s.PlaySound = [](const std::string& AWaveFile) {
        std::string error;
        // A sound that cannot be played is only logged as a warning; the batch's outcome is
        // unaffected.
        if (!PlayNotificationSound(AWaveFile, error))
            Log(nullptr, llWarning, error);
    };
    s.ShowFinish = [](QWidget* AParent, TFinishSetup ASetup) {
        // The panel is modal, so ShowFinish and the rest of RunBatch continue only after it
        // closes.
        TFinishPanel panel(std::move(ASetup), AParent);
        panel.exec();
    };
    return s;
}

TMainWindow::TMainWindow(std::string AProgramFolder, TWindowServices AServices, QWidget* AParent)
    : QWidget(AParent, Qt::Window), FProgramFolder(std::move(AProgramFolder)),
      FServices(std::move(AServices)), FBatch(std::make_unique<TDvdBatch>(FProgramFolder)) {
    setObjectName("MainWindow");
    setWindowTitle(product::Caption);
    // The specified size at first; the list takes what the window gains.
    resize(ClientWidth, ClientHeight);
    const QString icon = Q(FProgramFolder) + "Data/quillmoor.png";
    if (QFile::exists(icon))
        setWindowIcon(QIcon(icon));

    // The model is created before the controls because CreateInputList hands it to the view. The
    // actions are created before the controls because the buttons and menu entries wrap them.
    FModel = new TInputListModel(this);
    CreateActions();
    CreateControls();

    FSettings = LoadSettings();
    FOutPath->setText(Q(FSettings.Job.OutPath));
    // This happens before currentIndexChanged is connected below, so loading the saved index does
    // not save it straight back.
    FPresets->setCurrentIndex(FSettings.Job.PresetIndex);
    FBatch->Converter().SetPreview(FSettings.ShowPreview);
    FDisc->Load(FSettings);
    // Every disc group change is written into FSettings and saved at once, then the usage estimate
    // is redrawn.
    connect(FDisc, &TDiscGroup::Changed, this, [this] {
        FDisc->Store(FSettings);
        SaveSettings();
        UpdateDiscUsage();
    });
    // Inserted, removed, reset or changed rows all re-estimate the disc's usage. Changed rows
    // include trims, title names and track choices.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(FModel, signal, this, &TMainWindow::UpdateDiscUsage);
    connect(FModel, &QAbstractItemModel::modelReset, this, &TMainWindow::UpdateDiscUsage);
    connect(FModel, &QAbstractItemModel::dataChanged, this, &TMainWindow::UpdateDiscUsage);
    connect(FPresets, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        if (AIndex < 0)
            return;
        FSettings.Job.PresetIndex = AIndex;
        SaveSettings();
        UpdateDiscUsage();
    });
    // Gives a first estimate; nothing has changed yet to fire the slots connected above.
    UpdateDiscUsage();
    FTracks->SetChoices(FSettings.Job.Tracks);

    // The batch calls these while RunBatch waits in Convert. They set the UI state, the progress
    // display and each finished file's row.
    FBatch->OnUiState = [this](TBatchUiState AState) { SetUiState(AState); };
    FBatch->OnProgress = [this](const TBatchProgress& AProgress) { ShowProgress(AProgress); };
    FBatch->OnFileEnd = [this](int AIndex, const TBatchFile& AFile) {
        FModel->ShowDone(AIndex, AFile.Title, AFile.Error);
    };

    NameControls();
    // Setting the idle state explicitly puts the buttons, drops and context menu into their idle
    // form before anything has run.
    SetUiState(bsIdle);
    FAddButton->setFocus();
    // Centres the window on the primary screen's available area. Without a primary screen it stays
    // where the system placed it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::CreateActions() {
    // Builds a named action wired to a member handler. AddFollower derives its menu entries'
    // object names from these names.
    auto action = [this](const char* AName, const QString& ACaption,
                         void (TMainWindow::*AHandler)()) {
        auto* a = new QAction(ACaption, this);
        a->setObjectName(AName);
        connect(a, &QAction::triggered, this, AHandler);
        return a;
    };
    FAdd = action("actAdd", "Add...", &TMainWindow::actAddExecute);
    FRemove = action("actRemove", "Remove", &TMainWindow::actRemoveExecute);
    FRemoveAll = action("actRemoveAll", "RemoveAll", &TMainWindow::actRemoveAllExecute);
    FPreview = action("actPreview", "Preview", &TMainWindow::actPreviewExecute);
    FSettingsAction = action("actSettings", "Settings...", &TMainWindow::actSettingsExecute);
    FBrowse = action("actBrowse", "Browse...", &TMainWindow::actBrowseExecute);

    FInputMenu = new QMenu(this);
    FInputMenu->setObjectName("pmInput");
    FInputMenu->addAction(FAdd);
    FInputMenu->addSeparator();
    FInputMenu->addAction(FRemove);
    FInputMenu->addAction(FRemoveAll);
    FInputMenu->addAction(FPreview);
    FInputMenu->addSeparator();
    FInputMenu->addAction(FSettingsAction);
    FInputMenu->addSeparator();
    FInputMenu->addAction(FBrowse);

    FContactMenu = new QMenu(this);
    FContactMenu->setObjectName("pmContact");
    // Each contact entry opens an address; OpenSite falls back to the help file when the address
    // is empty.
    FContactMenu->addAction("Our Site", this, [this] { OpenSite(product::SiteUrl); })
        ->setObjectName("miOurSite");
    FContactMenu->addAction("Email", this, [this] { FServices.OpenUrl(SupportMailUrl()); })
        ->setObjectName("miEmail");
    FContactMenu->addAction("News", this, [this] { OpenSite(product::NewsUrl); })
        ->setObjectName("miNews");
}

// A menu entry that does what AAction does and is usable when it is.
static QAction* AddFollower(QMenu* AMenu, const QString& ACaption, QAction* AAction,
                            const QKeySequence& AKey = {}) {
    // The entry only forwards to AAction, so the handler and its Idle check live in one place. The
    // shortcut belongs to the entry, and its enabled state is seeded and then kept in step with
    // the action.
    QAction* entry = AMenu->addAction(ACaption, AAction, &QAction::trigger);
    entry->setObjectName(AAction->objectName() + "Menu");
    entry->setShortcut(AKey);
    entry->setEnabled(AAction->isEnabled());
    QObject::connect(AAction, &QAction::enabledChanged, entry, &QAction::setEnabled);
    return entry;
}

QMenuBar* TMainWindow::CreateMenuBar() {
    auto* bar = new QMenuBar(this);
    bar->setObjectName("mbMain");
    CreateFileMenu(bar);
    CreateSettingsMenu(bar);
    CreateHelpMenu(bar);
    // The shortcuts work wherever the focus is in the window, also with the menus closed.
    for (QMenu* menu : bar->findChildren<QMenu*>())
        addActions(menu->actions());
    return bar;
}

void TMainWindow::CreateFileMenu(QMenuBar* ABar) {
    QMenu* file = ABar->addMenu("&File");
    file->setObjectName("mnFile");
    AddFollower(file, "&Add...", FAdd, QKeySequence(Qt::CTRL | Qt::Key_O));
    AddFollower(file, "&Remove", FRemove, QKeySequence(Qt::Key_Delete));
    AddFollower(file, "Remove A&ll", FRemoveAll);
    file->addSeparator();
    // The menu's Convert clicks the button, so it follows the button's convert-or-stop rules and
    // does nothing while the button is disabled.
    FConvertAction = file->addAction("&Convert", this, [this] {
        if (FConvert->isEnabled())
            FConvert->click();
    });
    FConvertAction->setObjectName("actConvert");
    // Covers both the main Return key and the keypad Enter key.
    FConvertAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    file->addSeparator();
    // Quit goes through close, so closeEvent's batch check and settings save still apply.
    QAction* quit = file->addAction("&Quit", this, &QWidget::close);
    quit->setObjectName("actQuit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void TMainWindow::CreateSettingsMenu(QMenuBar* ABar) {
    QMenu* settings = ABar->addMenu("&Settings");
    settings->setObjectName("mnSettings");
    AddFollower(settings, "&Settings...", FSettingsAction);
    AddFollower(settings, "&Output Folder...", FBrowse);
    AddFollower(settings, "&Preview", FPreview);
}

void TMainWindow::CreateHelpMenu(QMenuBar* ABar) {
    QMenu* help = ABar->addMenu("&Help");
    help->setObjectName("mnHelp");
    QAction* contents = help->addAction("&Help", this, &TMainWindow::actHelpExecute);
    contents->setObjectName("actHelp");
    contents->setShortcut(QKeySequence(Qt::Key_F1));
    help->addAction("&About " + QString(product::Name), this, &TMainWindow::actAboutExecute)
        ->setObjectName("actAbout");
}

void TMainWindow::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(6);
    layout->setMenuBar(CreateMenuBar());

    // The calls run in the window's top-to-bottom order. CreateGettingStarted needs FList, and
    // CreateToolBar needs FContactMenu from CreateActions.
    CreateToolBar(layout);
    CreateInputList(layout);
    CreateGettingStarted();
    CreateListButtons(layout);
    CreateOutputGroups(layout);
    CreateConvertGroup(layout);
}

// The tool bar: one flat button at the top right.
void TMainWindow::CreateToolBar(QVBoxLayout* ALayout) {
    auto* toolBar = new QHBoxLayout;
    toolBar->addStretch();
    FContactUs = new QToolButton(this);
    FContactUs->setObjectName("tbContactUs");
    FContactUs->setText("Contact Us");
    FContactUs->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    FContactUs->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FContactUs->setAutoRaise(true);
    FContactUs->setCursor(Qt::PointingHandCursor);
    FContactUs->setMenu(FContactMenu);
    // Pops up under the button as soon as it is pressed.
    FContactUs->setPopupMode(QToolButton::InstantPopup);
    // Hides the menu arrow, so the button shows only its icon and text.
    FContactUs->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    toolBar->addWidget(FContactUs);
    ALayout->addLayout(toolBar);
}

// The input panel: the list of files.
void TMainWindow::CreateInputList(QVBoxLayout* ALayout) {
    FList = new QTableView(this);
    FList->setObjectName("lvInput");
    FList->setModel(FModel);
    FList->setShowGrid(true);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only a row's title name can be edited (double-click or F2).
    FList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Tab leaves the list for the next control; the arrows move within it.
    FList->setTabKeyNavigation(false);
    // The delegate draws the ProgressRole value behind the file name and is created with the view
    // as its parent.
    FList->setItemDelegateForColumn(TInputListModel::colInputFile,
                                    TInputListModel::CreateProgressDelegate(FList));
    // A double-click on the title renames it in place; elsewhere on the row it opens the
    // file's settings at its tracks.
    connect(FList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& AIndex) {
        // A double-click on the title column opens the in-place editor through the DoubleClicked
        // edit trigger, so it is left out here.
        if (AIndex.column() != TInputListModel::colTitle)
            OpenSettings(TracksPage);
    });
    FList->setWordWrap(false);
    FList->setTextElideMode(Qt::ElideMiddle);
    FList->setIconSize(QSize(16, 16));
    // Drops are handled by the window rather than the view, so dropEvent's Idle check decides
    // them.
    FList->setAcceptDrops(false);
    FList->viewport()->setAcceptDrops(false);
    FList->verticalHeader()->hide();
    // The row height follows the font, so the rows fit whatever the font size.
    FList->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = FList->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    // These are starting widths; eventFilter later gives the name column whatever the list gains
    // or loses.
    header->resizeSection(TInputListModel::colInputFile, 395);
    header->resizeSection(TInputListModel::colTotalTime, 70);
    header->resizeSection(TInputListModel::colFileSize, 70);
    header->resizeSection(TInputListModel::colTitle, 140);
    // The selection stays visible when the list loses the focus.
    QPalette palette = FList->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    FList->setPalette(palette);
    // Also asked for by the Getting Started panel over the list, in other coordinates.
    connect(FList, &QWidget::customContextMenuRequested, this,
            [this] { FInputMenu->popup(QCursor::pos()); });
    // Stretch factor 1 makes the list take all the height the window gains.
    ALayout->addWidget(FList, 1);
}

// Covers the empty list until the first file is added.
void TMainWindow::CreateGettingStarted() {
    // A child of FList laid over it. Only eventFilter sizes it, to the list's rectangle inset by
    // one pixel so the list's frame stays visible.
    FGettingStarted = new QWidget(FList);
    FGettingStarted->setObjectName("pnGettingStarted");
    FGettingStarted->setAutoFillBackground(true);
    QPalette panel = FGettingStarted->palette();
    // Painted in the list's Base colour so it looks like part of the empty list.
    panel.setColor(QPalette::Window, FList->palette().color(QPalette::Base));
    FGettingStarted->setPalette(panel);
    auto* started = new QVBoxLayout(FGettingStarted);
    started->setContentsMargins(40, 30, 40, 30);
    auto* title = new QLabel("Getting Started");
    QFont big = title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    title->setFont(big);
    started->addWidget(title);
    started->addSpacing(12);
    started->addWidget(new QLabel("1.Click 'Add...' button to Add Files;"));
    started->addWidget(new QLabel("2.Click 'Convert' button to start converting."));
    started->addStretch();
    // Routes FList's resize events to eventFilter, which keeps the panel and the name column
    // sized.
    FList->installEventFilter(this);
}

// The list's buttons and the disc's usage under them.
void TMainWindow::CreateListButtons(QVBoxLayout* ALayout) {
    auto* listButtons = new QHBoxLayout;
    FAddButton = ButtonFor(FAdd, this);
    FAddButton->setObjectName("bbAdd");
    FRemoveButton = ButtonFor(FRemove, this);
    FRemoveButton->setObjectName("bbRemove");
    FSettingsButton = ButtonFor(FSettingsAction, this);
    FSettingsButton->setObjectName("bbSettings");
    listButtons->addWidget(FAddButton);
    listButtons->addWidget(FRemoveButton);
    listButtons->addWidget(FSettingsButton);
    listButtons->addStretch();
    ALayout->addLayout(listButtons);
    // The usage bar sits under the buttons; UpdateDiscUsage is the only thing that fills it.
    FDiscUsage = new TDiscUsageBar(this);
    ALayout->addWidget(FDiscUsage);
}

// The presets, the output folder, the sound and subtitle choices and the disc group.
void TMainWindow::CreateOutputGroups(QVBoxLayout* ALayout) {
    auto* output = new QGroupBox("Select presets and output path", this);
    output->setObjectName("gbOutput");
    auto* outputLayout = new QGridLayout(output);
    FPresets = new QComboBox(output);
    FPresets->setObjectName("cbPreset");
    for (const TDvdPreset& preset : DvdPresets())
        FPresets->addItem(preset.ItemText);
    // The default applies until the constructor loads the saved index.
    FPresets->setCurrentIndex(DefaultPresetIndex);
    FOutPath = new QLineEdit(output);
    FOutPath->setObjectName("edOutPath");
    // Changed through Browse only.
    FOutPath->setEnabled(false);
    FBrowseButton = ButtonFor(FBrowse, output);
    FBrowseButton->setObjectName("bbBrowse");
    outputLayout->addWidget(FPresets, 0, 0, 1, 2);
    outputLayout->addWidget(FOutPath, 1, 0);
    outputLayout->addWidget(FBrowseButton, 1, 1);
    FTracks = new TTrackRow(output);
    // A changed sound or subtitle choice is stored as the job's default, saved, and re-estimated.
    connect(FTracks, &TTrackRow::Changed, this, [this] {
        FSettings.Job.Tracks = FTracks->Choices();
        SaveSettings();
        UpdateDiscUsage();
    });
    outputLayout->addWidget(FTracks, 2, 0, 1, 2);
    ALayout->addWidget(output);
    FDisc = new TDiscGroup(this);
    // The disc group's preview request opens the menu preview for the current rows and preset.
    connect(FDisc, &TDiscGroup::PreviewRequested, this, &TMainWindow::bbMenuPreviewClick);
    ALayout->addWidget(FDisc);
}

// The progress and the Convert and Pause buttons.
void TMainWindow::CreateConvertGroup(QVBoxLayout* ALayout) {
    auto* convert = new QGroupBox("Convert File", this);
    convert->setObjectName("gbConvert");
    auto* convertLayout = new QGridLayout(convert);
    FProgress = new QProgressBar(convert);
    FProgress->setObjectName("pbProgress");
    // The range 0..100 matches the clamp in ShowProgress.
    FProgress->setRange(0, 100);
    FProgress->setTextVisible(false);
    FProgressLabel = new QLabel(convert);
    FProgressLabel->setObjectName("lbProgress");
    FEtaLabel = new QLabel(convert);
    FEtaLabel->setObjectName("lbEta");
    FConvert = new QPushButton("Convert", convert);
    FConvert->setObjectName("bbConvert");
    FConvert->setMinimumWidth(100);
    // One button both starts and stops a batch; bbConvertClick decides which by the state.
    connect(FConvert, &QPushButton::clicked, this, &TMainWindow::bbConvertClick);
    FPause = new QPushButton("Pause", convert);
    FPause->setObjectName("bbPause");
    FPause->setMaximumWidth(70);
    connect(FPause, &QPushButton::clicked, this, &TMainWindow::bbPauseClick);
    convertLayout->addWidget(FProgress, 0, 0, 1, 3);
    auto* labels = new QHBoxLayout;
    labels->addWidget(FProgressLabel);
    labels->addStretch(1);
    labels->addWidget(FEtaLabel);
    convertLayout->addLayout(labels, 1, 0);
    convertLayout->addWidget(FPause, 1, 1);
    convertLayout->addWidget(FConvert, 1, 2);
    convertLayout->setColumnStretch(0, 1);
    ALayout->addWidget(convert);
}

void TMainWindow::NameControls() {
    FList->setAccessibleName("Input files");
    FPresets->setAccessibleName("Preset");
    FOutPath->setAccessibleName("Output folder");
    FProgress->setAccessibleName("Conversion progress");
    FDiscUsage->setAccessibleName("Disc usage");
    NameButtons(*this);
}

bool TMainWindow::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Only FList's resizes are handled; every event still goes on to QWidget's handling.
    if (AWatched == FList && AEvent->type() == QEvent::Resize) {
        FGettingStarted->setGeometry(FList->rect().adjusted(1, 1, -1, -1));
        // The file names take what the list gains or gives up; the other columns keep theirs.
        const auto* resize = static_cast<QResizeEvent*>(AEvent);
        // The first resize has an invalid old size, and skipping it keeps the starting widths. For
        // example, a list growing from 600 to 700 pixels wide takes a 395-wide name column to 495;
        // shrinking never takes it below 120.
        if (resize->oldSize().isValid()) {
            QHeaderView* header = FList->horizontalHeader();
            const int names = header->sectionSize(TInputListModel::colInputFile);
            header->resizeSection(
                TInputListModel::colInputFile,
                std::max(120, names + resize->size().width() - resize->oldSize().width()));
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TMainWindow::showEvent(QShowEvent* AEvent) {
    QWidget::showEvent(AEvent);
    // showEvent runs on every show, such as after minimising, and FShown limits the library load
    // to the first one.
    if (FShown)
        return;
    FShown = true;
    // Once the window is on the screen.
    QMetaObject::invokeMethod(this, &TMainWindow::LoadLibraries, Qt::QueuedConnection);
}

void TMainWindow::LoadLibraries() {
    // On failure FLibrariesLoaded stays false. AddFiles checks it, so no file can be added while
    // the window closes.
    FLibrariesLoaded = FBatch->LoadLibraries();
    if (!FLibrariesLoaded) {
        // Also for whoever started the program from a terminal.
        std::fprintf(stderr, "%s\n", FBatch->LastError().c_str());
        Message(QMessageBox::Critical, Q(FBatch->LastError()));
        close();
    }
    // Emitted on success and on failure alike.
    emit LibrariesChecked(FLibrariesLoaded);
}

void TMainWindow::closeEvent(QCloseEvent* AEvent) {
    // RunBatch is still inside Convert, so the close is refused and the batch is told to stop.
    // RunBatch calls close again when it returns with FCloseWanted set, and FBusy is false by
    // then.
    if (FBusy) {
        // The batch ends first; Convert's handler closes the window when it returns.
        AEvent->ignore();
        // A second close while the stop is pending is ignored without asking again.
        if (FCloseWanted)
            return;
        // No question is asked when a Stop is already under way or when CloseWithoutAsking has
        // cleared FAskBeforeClosing.
        if (!FStopping && FAskBeforeClosing &&
            !AskYes("A DVD is being made. Stop it and close the window?\n\nWhat has been converted "
                    "so far is removed."))
            return;
        FCloseWanted = true;
        StopBatch();
        return;
    }
    // Saved on every accepted close, including the one that follows a stopped batch.
    SaveSettings();
    AEvent->accept();
}

void TMainWindow::CloseWithoutAsking() {
    // Only the question is skipped; a running batch is still stopped first.
    FAskBeforeClosing = false;
    close();
}

bool TMainWindow::AskYes(const QString& AText) {
    // The default is No, so pressing Enter leaves things as they are.
    return FServices.Ask(this, AText, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void TMainWindow::StopBatch() {
    // FStopping stops further Stop or close requests from asking again; RunBatch clears it when
    // the batch returns.
    FStopping = true;
    FBatch->Stop();
}

void TMainWindow::SaveSettings() {
    qm::SaveSettings(FSettings);
}

QMessageBox::StandardButton TMainWindow::Message(QMessageBox::Icon AIcon, const QString& AText,
                                                 QMessageBox::StandardButtons AButtons) {
    return FServices.ShowMessage(this, AIcon, AText, AButtons);
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* AEvent) {
    // A drag is accepted only while idle and only if it carries at least one local file.
    if (Idle() && !LocalNames(*AEvent->mimeData()).isEmpty())
        AEvent->acceptProposedAction();
    else
        AEvent->ignore();
}

void TMainWindow::dragMoveEvent(QDragMoveEvent* AEvent) {
    // Only the Idle check is repeated here; the file check was done when the drag entered.
    if (Idle())
        AEvent->acceptProposedAction();
    else
        AEvent->ignore();
}

void TMainWindow::dropEvent(QDropEvent* AEvent) {
    const QStringList names = LocalNames(*AEvent->mimeData());
    // Both conditions are checked again because the state can change during the drag.
    if (!Idle() || names.isEmpty()) {
        AEvent->ignore();
        return;
    }
    AEvent->acceptProposedAction();
    AddFiles(names);
}

void TMainWindow::AddFiles(const QStringList& ANames) {
    // Nothing is added during a batch or without loaded libraries, because the model probes each
    // file with the batch's converter.
    if (!Idle() || ANames.isEmpty() || !FLibrariesLoaded)
        return;
    std::vector<std::string> names;
    for (const QString& name : ANames)
        names.push_back(FileNameOnDisk(name)); // the bytes of a name that is not UTF-8
    std::string unreadable;
    try {
        // A probe that throws is reported the same way as unreadable files, using the exception's
        // text.
        unreadable = FModel->Add(names, FBatch->Converter().Probe());
    } catch (const std::exception& e) {
        unreadable = e.what();
    }
    if (!unreadable.empty())
        Message(QMessageBox::Information, Q(unreadable));
    // After files are added the Getting Started panel is hidden. The last row is selected when
    // nothing was, so Settings and Preview have a row to act on.
    if (FModel->rowCount() > 0) {
        FGettingStarted->hide();
        if (SelectedRows().empty())
            SelectRow(FModel->rowCount() - 1);
    }
    UpdateActions();
}

std::vector<int> TMainWindow::SelectedRows() const {
    std::vector<int> rows;
    // One entry per fully selected row, in the selection model's order, which need not be sorted.
    for (const QModelIndex& index : FList->selectionModel()->selectedRows())
        rows.push_back(index.row());
    return rows;
}

void TMainWindow::SelectRow(int ARow) {
    // Out-of-range rows, including the -1 that Remove returns for an empty list, leave the
    // selection as it is.
    if (ARow < 0 || ARow >= FModel->rowCount())
        return;
    const QModelIndex index = FModel->index(ARow, 0);
    // The row becomes the current and only selected row, then is scrolled into view.
    FList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
    FList->scrollTo(index);
}

void TMainWindow::UpdateActions() {
    // The list's rules apply while idle; a running batch disables everything but Stop and Pause.
    const bool idle = Idle();
    const bool rows = FModel->rowCount() > 0;
    FAdd->setEnabled(idle);
    for (QAction* a : {FRemove, FRemoveAll, FPreview, FSettingsAction, FBrowse})
        a->setEnabled(idle && rows);
    FPresets->setEnabled(idle && rows);
    FDisc->setEnabled(idle);
    FTracks->setEnabled(idle);
    // Convert doubles as Stop, so it stays usable while converting or burning even though idle is
    // false.
    FConvert->setEnabled(FUiState == bsConverting || FBurning || (idle && rows));
    FConvertAction->setEnabled(FConvert->isEnabled());
    // The menu text is Stop in every non-idle state, authoring included.
    FConvertAction->setText(FUiState == bsIdle ? "&Convert" : "&Stop");
}

void TMainWindow::SetUiState(TBatchUiState AState) {
    FUiState = AState;
    switch (AState) {
    case bsConverting:
        // No context menu during a batch; the idle state restores the custom policy that pops up
        // FInputMenu.
        FList->setContextMenuPolicy(Qt::NoContextMenu);
        FConvert->setText("Stop");
        FPause->setText(FBatch->PauseCaption());
        FPause->show();
        setAcceptDrops(false);
        break;
    case bsIdle:
        FList->setContextMenuPolicy(Qt::CustomContextMenu);
        FConvert->setText("Convert");
        FPause->hide();
        FProgressLabel->clear();
        FEtaLabel->clear();
        FProgress->setValue(0);
        setAcceptDrops(true);
        break;
    case bsAuthoring:
        // Authoring only hides Pause; the other controls keep what the converting state set.
        FPause->hide();
        break;
    }
    UpdateActions();
    emit UiStateChanged(AState);
}

void TMainWindow::ShowProgress(const TBatchProgress& AProgress) {
    // Position is clamped to 0..100: -5 shows as 0 and 130 as 100.
    FProgress->setValue(AProgress.Position < 0     ? 0
                        : AProgress.Position > 100 ? 100
                                                   : AProgress.Position);
    // rfind at position 0 tests for the prefix, so any stage beginning with 'burning' counts. A
    // change keeps Convert usable as Stop after authoring has ended.
    const bool burning = AProgress.Stage.rfind("burning", 0) == 0;
    if (burning != FBurning) {
        FBurning = burning;
        FConvert->setText(burning ? "Stop" : FUiState == bsConverting ? "Stop" : "Convert");
        UpdateActions();
    }
    // While burning, the label is stage, percent and detail. Stage 'burning', Percent 42.4 and
    // Detail '1.2 GB' give 'burning: 42 %, 1.2 GB', which LocaleDecimals turns into '1,2 GB' under
    // a German locale.
    FProgressLabel->setText(
        LocaleDecimals(burning ? Q(AProgress.Stage + FormatC(": %.0f %%", AProgress.Percent) +
                                   (AProgress.Detail.empty() ? "" : ", " + AProgress.Detail))
                               : Q(AProgress.Label)));
    // A negative EtaSeconds means there is no estimate and clears the label.
    FEtaLabel->setText(AProgress.EtaSeconds < 0
                           ? QString()
                           : Q("About " + EtaText(AProgress.EtaSeconds) + " left"));
    // Only progress for a specific file moves a row; -1 in either field leaves the rows alone.
    if (AProgress.FileIndex >= 0 && AProgress.FilePercent >= 0)
        FModel->ShowConverting(AProgress.FileIndex, AProgress.FilePercent);
    emit ProgressShown(FProgress->value());
}

void TMainWindow::actAddExecute() {
    if (!Idle())
        return;
    AddFiles(FServices.ChooseFiles(this));
}

void TMainWindow::actRemoveExecute() {
    if (!Idle())
        return;
    // Remove returns the row to select next. The -1 it returns for an empty list is ignored by
    // SelectRow.
    const int next = FModel->Remove(SelectedRows());
    SelectRow(next);
    UpdateActions();
}

void TMainWindow::actRemoveAllExecute() {
    if (!Idle() || FModel->rowCount() == 0)
        return;
    const int count = FModel->rowCount();
    // The count is written with the locale's digit grouping, and a single file gets its own
    // wording.
    if (!AskYes(count == 1
                    ? QStringLiteral(
                          "Remove the file from the list?\n\nIts trim and title name go with it.")
                    : QString("Remove all %1 files from the list?\n\nTheir trims and title names "
                              "go with them.")
                          .arg(QLocale().toString(count))))
        return;
    FModel->Clear();
    UpdateActions();
}

int TMainWindow::CurrentRow() {
    // Selects the first row when nothing is selected. Then returns the lowest selected row, so
    // with rows 3 and 1 selected it is 1; the result is -1 only for an empty list.
    if (SelectedRows().empty())
        SelectRow(0);
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : *std::min_element(rows.begin(), rows.end());
}

TPlayerControls::TShowMessage TMainWindow::PlayerMessage() {
    // Lets the player windows show their warnings through the window's services, parented to the
    // player's own window.
    return [this](QWidget* AWindow, const QString& AText) {
        FServices.ShowMessage(AWindow, QMessageBox::Warning, AText, QMessageBox::Ok);
    };
}

void TMainWindow::actPreviewExecute() {
    if (!Idle())
        return;
    const int row = CurrentRow();
    if (row < 0)
        return;
    // Previews only the lowest selected row, whatever else is selected.
    TPreviewDialog dialog(FModel->Items()[static_cast<size_t>(row)].FileName, FProgramFolder,
                          PlayerMessage(), this);
    dialog.exec();
}

void TMainWindow::actSettingsExecute() {
    OpenSettings(-1);
}

void TMainWindow::OpenSettings(int APage) {
    if (!Idle() || FModel->rowCount() == 0)
        return;
    const int row = CurrentRow();
    if (row < 0)
        return;
    const rInputStreamInfo& item = FModel->Items()[static_cast<size_t>(row)];
    TSettingsDialog dialog(this);
    // The Trim and Tracks pages are built fresh for the current row each time. The Tracks page
    // starts from the job's default track choice.
    auto* trim = new TTrimPage(item.FileName, FProgramFolder, PlayerMessage());
    dialog.AddPage(trim, "Trim");
    auto* tracks = new TTracksPage(item, FSettings.Job.Tracks);
    const int tracksPage = dialog.AddPage(tracks, "Tracks");
    // TracksPage opens the tracks page. Any other value, such as Settings' -1, reopens the page
    // that was last left.
    dialog.SetPage(APage == TracksPage ? tracksPage : FLastSettingsPage);
    dialog.SetOpenFolder(FSettings.OpenFolder);
    dialog.SetMusicPlay(FSettings.MusicPlay);
    dialog.SetShowPreview(FSettings.ShowPreview);
    NameButtons(dialog);
    // Only an accepted dialog changes the row and the options; the page is remembered either way.
    if (dialog.exec() == QDialog::Accepted) {
        FModel->SetTrim(row, trim->TrimStartMs(), trim->TrimLengthMs());
        FModel->SetTitleName(row, tracks->TitleName());
        FModel->SetTrackChoice(row, tracks->SoundChoice(), tracks->SubtitleChoice());
        KeepOptions(dialog);
    }
    FLastSettingsPage = dialog.Page();
}

void TMainWindow::KeepOptions(const TSettingsDialog& ADialog) {
    // Nothing is saved when all three options are unchanged.
    if (ADialog.OpenFolder() == FSettings.OpenFolder &&
        ADialog.MusicPlay() == FSettings.MusicPlay &&
        ADialog.ShowPreview() == FSettings.ShowPreview)
        return;
    FSettings.OpenFolder = ADialog.OpenFolder();
    FSettings.MusicPlay = ADialog.MusicPlay();
    FSettings.ShowPreview = ADialog.ShowPreview();
    // The preview option reaches the converter straight away, without waiting for a batch.
    FBatch->Converter().SetPreview(FSettings.ShowPreview);
    // Kept at once: a crash must not lose them.
    SaveSettings();
}

void TMainWindow::actBrowseExecute() {
    if (!Idle())
        return;
    const QString folder = FServices.ChooseFolder(this);
    if (folder.isEmpty())
        return;
    // The old folder is cleared before the check, so a folder on a CD-ROM leaves no folder chosen
    // rather than the previous one. The result is saved either way.
    FOutPath->clear();
    FSettings.Job.OutPath.clear();
    if (FServices.IsOnCdRom(folder)) {
        Message(QMessageBox::Information, "Output folder cannot be located in CD-ROM.");
    } else {
        // The folder's name as bytes on disk: the box shows it, it cannot carry it.
        FSettings.Job.OutPath = IncludeTrailingSlash(FileNameOnDisk(folder));
        FOutPath->setText(Q(FSettings.Job.OutPath));
        FPresets->setCurrentIndex(FSettings.Job.PresetIndex);
    }
    SaveSettings();
}

void TMainWindow::bbMenuPreviewClick() {
    // open returns without waiting, and WA_DeleteOnClose frees the preview when it is closed.
    auto* preview = new TMenuPreview(FModel->Items(), FPresets->currentIndex(), this);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->open();
}

void TMainWindow::bbConvertClick() {
    // While converting or burning the button stops the batch, after asking. Otherwise it prepares
    // the job and runs it, and RunBatch holds this handler until the batch ends.
    if (FUiState == bsConverting || FBurning) {
        // Stop: ends the running task; the batch's wait then returns. Asked once: a second
        // Stop while the first is answered or under way does nothing.
        if (FStopping ||
            !AskYes(FBurning
                        ? "Stop burning the disc?\n\nA disc that can be written only once is "
                          "lost when its writing is stopped."
                        : "Stop making the DVD?\n\nWhat has been converted so far is removed."))
            return;
        // FBusy is false when the batch ended while the question was open, leaving nothing to
        // stop.
        if (FBusy)
            StopBatch();
        return;
    }
    if (!Idle() || FModel->rowCount() == 0 || !PrepareBatch())
        return;
    RunBatch();
}

bool TMainWindow::PrepareBatch() {
    // Works on a copy of the stored job, so nothing decided here is saved; the preset comes from
    // the combo.
    TDiscJob job = FSettings.Job;
    job.PresetIndex = FPresets->currentIndex();
    TDiscUsage usage;
    QString error;
    // PlanUsage fills the disc settings from the Disc group; an invalid entry stops the batch with
    // its message.
    if (!PlanUsage(job.Disc, usage, error)) {
        Message(QMessageBox::Warning, error);
        return false;
    }
    // Refused before anything is asked: a disc that cannot be made replaces nothing.
    const std::string refused = DiscPlanError(usage, DvdPresets().at(size_t(job.PresetIndex)));
    if (!refused.empty()) {
        Message(QMessageBox::Warning, Q(refused));
        return false;
    }
    // The writer from the Disc group, the rest as kept; a disc that is not blank is asked about.
    const std::string writer = job.Disc.BurnWith.Device;
    // Only the device comes from the group. The remaining burn options are those the finish panel
    // stored through KeepBurnSettings.
    job.Disc.BurnWith = FSettings.Job.Disc.BurnWith;
    job.Disc.BurnWith.Device = writer;
    // Set before every batch. The lambda returns the user's answer to the batch's question about a
    // disc that is not blank.
    FBatch->OnConfirmBlanking = [this](const std::string& AWhat) {
        return AskYes(Q(AWhat) + "\n\nErase it and burn the new disc?");
    };
    const std::string image = job.Disc.ImageFile;
    const std::string disc = IncludeTrailingSlash(FSettings.Job.OutPath) + "VIDEO_TS";
    // Replacing is asked about only when writing a folder or an image, not when burning, and only
    // if the target exists. Without an image file the target is VIDEO_TS in the output folder;
    // otherwise it is the image file itself.
    if (!FSettings.Job.OutPath.empty() && !job.Disc.Burn &&
        (image.empty() ? QFileInfo(Q(disc)).isDir() : QFileInfo::exists(Q(image)))) {
        if (!AskYes(image.empty()
                        ? "The output folder " + Q(FSettings.Job.OutPath) +
                              " already holds a DVD (VIDEO_TS).\n\nReplace it with the new one?"
                        : "The image " + Q(image) +
                              " exists already.\n\nReplace it with the new one?"))
            return false;
        // Set only after a Yes, so an existing target is never replaced unasked from here.
        job.Overwrite = true;
    }
    FBatch->SetJob(job);
    return true;
}

void TMainWindow::RunBatch() {
    // Convert returns only when the batch is over; meanwhile the callbacks set in the constructor
    // update the window.
    FBusy = true;
    FStopping = false;
    FModel->StartBatch();
    // A copy, so the batch works on the rows as they were at the start.
    const std::vector<rInputStreamInfo> items = FModel->Items();
    TBatchResult result;
    try {
        result = FBatch->Convert(items);
    } catch (const std::exception& e) {
        // A thrown exception becomes the result's error, so the window still reaches the idle
        // state below.
        result.Error = e.what();
    }
    FBurning = false;
    // What even loudness did goes into each file's tooltip; the list is as it was.
    for (size_t i = 0; i < result.Files.size() && i < FModel->Items().size(); ++i)
        if (result.Files[i].Loudness.Measured &&
            FModel->Items()[i].FileName == result.Files[i].FileName)
            FModel->SetLoudnessText(int(i), LoudnessFiguresText(result.Files[i].Loudness));
    FinishBatch(result);
    // Cleared after FinishBatch and before the idle state, so the close below passes closeEvent's
    // FBusy test.
    FBusy = false;
    FStopping = false;
    SetUiState(bsIdle);
    emit BatchFinished();
    // A close asked for during the batch happens here, after the results are shown and the idle
    // state is restored.
    if (FCloseWanted)
        close();
}

void TMainWindow::ShowFilesOnDisc(const TBatchResult& AResult) {
    // The titles as the disc has them: a stream left off while authoring moves the others up.
    for (size_t i = 0; i < AResult.Files.size() && !AResult.Stopped; ++i) {
        const TBatchFile& f = AResult.Files[i];
        if (AResult.Authored && f.Title > 0)
            FModel->ShowDone(static_cast<int>(i), f.Title, {});
        else if (!f.Error.empty())
            FModel->ShowDone(static_cast<int>(i), 0, f.Error);
    }
    // The flag is true for a stopped batch and for one whose DVD was not made.
    FModel->EndBatch(AResult.Stopped || !AResult.Authored);
}

void TMainWindow::FinishBatch(const TBatchResult& AResult) {
    ShowFilesOnDisc(AResult);
    // The window was closed, which stopped the batch: it closes without holding the user up.
    if (FCloseWanted && AResult.Stopped)
        return;
    // With a finish panel service, everything goes to ShowFinish, stopped batches included.
    // Without one, a stopped batch ends silently; otherwise the sound plays, failures show as a
    // warning (disc made) or critical (not made), and the folder opens.
    if (FServices.ShowFinish) {
        ShowFinish(AResult);
        return;
    }
    // A stopped batch has removed what it wrote: nothing to tell, play or open.
    if (AResult.Stopped)
        return;
    if (AResult.Authored && FSettings.MusicPlay)
        FServices.PlaySound(FProgramFolder + "Data/click_22.wav");
    const QString failure = BatchFailureText(AResult);
    if (!failure.isEmpty())
        Message(AResult.Authored ? QMessageBox::Warning : QMessageBox::Critical, failure);
    if (AResult.Authored && FSettings.OpenFolder)
        FServices.OpenUrl(QUrl::fromLocalFile(Q(IncludeTrailingSlash(FSettings.Job.OutPath))));
}

void TMainWindow::ShowFinish(const TBatchResult& AResult) {
    // The sound and the folder as set, for a disc that was made; then what was made, also
    // when the batch failed or was stopped.
    const TDiscSettings& disc = FBatch->Job().Disc;
    TFinishSetup setup;
    // The summary comes from the job the batch ran, which may differ from the controls as they are
    // now.
    setup.Summary = SummariseBatch(AResult, disc, FSettings.Job.OutPath);
    for (const std::string& note : AResult.Notes)
        setup.Summary.Facts.push_back(note);
    if (AResult.Authored && FSettings.MusicPlay)
        FServices.PlaySound(FProgramFolder + "Data/click_22.wav");
    if (AResult.Authored && FSettings.OpenFolder)
        FServices.OpenUrl(QUrl::fromLocalFile(Q(setup.Summary.Folder)));
    // The place named on the panel: the drive's address when burned, the image file when one was
    // written, otherwise the output folder.
    if (AResult.Authored)
        setup.Disc = disc.Burn                 ? AResult.Burn.Drive.Address
                     : !disc.ImageFile.empty() ? disc.ImageFile
                                               : IncludeTrailingSlash(FSettings.Job.OutPath);
    setup.Burn = FSettings.Job.Disc.BurnWith;
    setup.ProgramFolder = FProgramFolder;
    setup.OpenFolder = [this](const std::string& AFolder) {
        FServices.OpenUrl(QUrl::fromLocalFile(Q(AFolder)));
    };
    setup.Ask = [this](const QString& AQuestion) { return AskYes(AQuestion); };
    // Burn options changed on the panel are saved at once, and PrepareBatch uses them for the next
    // batch.
    setup.KeepBurnSettings = [this](const TBurnSettings& ASettings) {
        FSettings.Job.Disc.BurnWith = ASettings;
        SaveSettings();
    };
    FServices.ShowFinish(this, std::move(setup));
}

bool TMainWindow::PlanUsage(TDiscSettings& ADisc, TDiscUsage& AUsage, QString& AError) const {
    if (!FDisc->DiscSettings(FSettings.Job.OutPath, ADisc, AError))
        return false;
    // The title menu's bytes count only when a title menu is wanted.
    ADisc.MenuBytes = FSettings.Job.TitleMenu ? TitleMenuBytes(FModel->Items().size()) : 0;
    const int preset = FPresets->currentIndex();
    // An unset preset combo (-1) falls back to the default preset, so the table is never indexed
    // with -1.
    AUsage = EstimateUsage(FModel->Items(),
                           DvdPresets().at(size_t(preset < 0 ? DefaultPresetIndex : preset)), ADisc,
                           FSettings.Job.Tracks, FSettings.Job.PalFilm);
    return true;
}

void TMainWindow::UpdateDiscUsage() {
    TDiscSettings disc;
    TDiscUsage usage;
    QString error;
    // There are three outcomes: the usage is shown; a missing disc size shows the message as a
    // hint; any other failure shows it as an error.
    if (PlanUsage(disc, usage, error))
        FDiscUsage->ShowUsage(usage);
    else if (FDisc->SizeMissing())
        FDiscUsage->ShowHint(error);
    else
        FDiscUsage->ShowError(error);
}

void TMainWindow::bbPauseClick() {
    // Pause works only while converting. The caption is taken from the batch so it matches its
    // paused state.
    if (FUiState != bsConverting)
        return;
    if (FBatch->Paused())
        FBatch->Resume();
    else
        FBatch->Pause();
    FPause->setText(FBatch->PauseCaption());
}

void TMainWindow::OpenSite(const char* AUrl) {
    const QString url = QString(AUrl).toLower();
    // An empty address opens the help instead.
    FServices.OpenUrl(url.isEmpty() ? HelpUrl() : QUrl(url));
}

QUrl TMainWindow::HelpUrl() const {
    // Beside the program in the build and in a program folder of its own; where the package
    // installs it, with the other documentation.
    const QString beside = Q(FProgramFolder) + product::HelpFile;
    if (QFile::exists(beside))
        return QUrl::fromLocalFile(beside);
    // cleanPath removes redundant separators and '.' or '..' segments from the joined path.
    return QUrl::fromLocalFile(
        QDir::cleanPath(Q(FProgramFolder) + QStringLiteral(QM_HELP_FROM_PROGRAM)));
}

void TMainWindow::actHelpExecute() {
    FServices.OpenUrl(HelpUrl());
}

void TMainWindow::actAboutExecute() {
    QMessageBox box(QMessageBox::NoIcon, "About " + QString(product::Name), AboutText(),
                    QMessageBox::Ok, this);
    box.setObjectName("AboutBox");
    // Rich text, so the markup in AboutText is rendered. The window icon at 64x64 takes the place
    // of a standard icon.
    box.setTextFormat(Qt::RichText);
    box.setIconPixmap(windowIcon().pixmap(64, 64));
    box.exec();
}

} // namespace qm
