/*
 * Builds the disc settings box in a three-row grid: size, output with volume label or writer,
 * effort, chapters, title menu and frame-rate options. Every control change runs UpdateControls,
 * which enables and swaps controls by the current choices, and then emits Changed. Load fills the
 * controls from TAppSettings with signals blocked, and Store writes them back. DiscSettings checks
 * the size and builds a job's TDiscSettings from the controls and the output path.
 */
#include "Gui/DiscGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "Core/Authoring/DiscImage.h"
#include "Core/Plan/DiscChapters.h"
#include "Gui/LocaleNumbers.h"
#include "Gui/WriterBox.h"
#include "Platform/FileUtils.h"

namespace qm {

namespace {

// Item data of the "Other size:" entry, compared in UpdateControls, SizeMissing, Load, Store and
// DiscSettings.
constexpr const char* OtherSize = "other";
// Indexes of FOutput's items, in the order CreateOutputRow adds them. Reordering the items means
// reordering these.
enum { ocFolder, ocImage, ocWriter };

} // namespace

TDiscGroup::TDiscGroup(QWidget* AParent) : QGroupBox("Disc", AParent) {
    setObjectName("gbDisc");
    FLayout = new QGridLayout(this);
    CreateSizeRow();
    CreateOutputRow();
    CreateChaptersRow();
    // Column 3 holds the row layouts and takes any extra width.
    FLayout->setColumnStretch(3, 1);

    // One handler for every control, so the enabled state is current before listeners see Changed.
    auto changed = [this] {
        UpdateControls();
        emit Changed();
    };
    connect(FSize, &QComboBox::currentIndexChanged, this, changed);
    // Choosing another size goes on to where it is typed.
    connect(FSize, &QComboBox::activated, this, [this] {
        if (FOtherSize->isEnabled())
            FOtherSize->setFocus();
    });
    connect(FOtherSize, &QLineEdit::textChanged, this, changed);
    connect(FFit, &QCheckBox::toggled, this, changed);
    connect(FOutput, &QComboBox::currentIndexChanged, this, changed);
    connect(FLabel, &QLineEdit::textChanged, this, changed);
    connect(FChapters, &QDoubleSpinBox::valueChanged, this, changed);
    connect(FTitleMenu, &QCheckBox::toggled, this, changed);
    connect(FPalFilmSpeedUp, &QCheckBox::toggled, this, changed);
    connect(FHighRateFields, &QCheckBox::toggled, this, changed);
    connect(FEffort, &QComboBox::currentIndexChanged, this, changed);
    connect(FPreview, &QPushButton::clicked, this, &TDiscGroup::PreviewRequested);
    UpdateControls();
}

void TDiscGroup::CreateSizeRow() {
    FSize = new QComboBox(this);
    FSize->setObjectName("cbDiscSize");
    // The data strings, not the captions, go into DiscSize and through ParseDiscSize.
    FSize->addItem(LocaleDecimals("DVD-5 (4.7 GB)"), "dvd5");
    FSize->addItem(LocaleDecimals("DVD-9 (8.5 GB)"), "dvd9");
    FSize->addItem("no limit", "none");
    FSize->addItem("Other size:", OtherSize);
    FOtherSize = new QLineEdit(this);
    FOtherSize->setObjectName("edDiscSize");
    FOtherSize->setPlaceholderText(LocaleDecimals("e.g. 700M or 4.2G"));
    FOtherSize->setAccessibleName("Other disc size");
    FOtherSize->setMaximumWidth(130);
    FFit = new QCheckBox("Fit to &disc", this);
    FFit->setObjectName("cbFitToDisc");
    FFit->setToolTip("Choose the video rates that fill the disc; a quick first pass measures what "
                     "each file needs.");
    auto* label = new QLabel("Disc si&ze:", this);
    label->setBuddy(FSize);
    FLayout->addWidget(label, 0, 0);
    FLayout->addWidget(FSize, 0, 1);
    FLayout->addWidget(FOtherSize, 0, 2);
    // The rate of 50/60 fps video shares the row: the window keeps its width.
    FHighRateFields = new QCheckBox("50/60 fps as fields", this);
    FHighRateFields->setObjectName("cbHighRateFields");
    FHighRateFields->setToolTip(
        "Video of 50 or 60 pictures a second becomes interlaced: each picture one "
        "field, so the motion stays as smooth as it was recorded. Off: every other "
        "picture is left out (25 or 29.97 a second).");
    auto* fit = new QHBoxLayout;
    fit->addWidget(FFit);
    fit->addSpacing(16);
    fit->addWidget(FHighRateFields);
    fit->addStretch();
    FLayout->addLayout(fit, 0, 3);
}

void TDiscGroup::CreateOutputRow() {
    FOutput = new QComboBox(this);
    FOutput->setObjectName("cbDiscOutput");
    FOutput->addItem("Folder");
    FOutput->addItem("ISO image");
    FOutput->addItem("Disc in a writer");
    FLabel = new QLineEdit(this);
    FLabel->setObjectName("edVolumeLabel");
    FLabel->setPlaceholderText("from the output folder's name");
    // DiscSettings still passes the text through VolumeLabelOf.
    FLabel->setMaxLength(32);
    auto* output = new QLabel("O&utput:", this);
    output->setBuddy(FOutput);
    FLayout->addWidget(output, 1, 0);
    FLayout->addWidget(FOutput, 1, 1);
    FLabelCaption = new QLabel("&Volume label:", this);
    FLabelCaption->setBuddy(FLabel);
    FLayout->addWidget(FLabelCaption, 1, 2, Qt::AlignRight);
    FWriter = new TWriterBox(this);
    // Hidden until the output is a writer; UpdateControls then shows it in place of FLabel.
    FWriter->hide();
    // Writer changes need no UpdateControls, so Changed is emitted directly.
    connect(FWriter, &TWriterBox::Changed, this, [this] { emit Changed(); });
    // The volume label or the writer, one at a time, then the effort: the window keeps its height.
    auto* row = new QHBoxLayout;
    row->addWidget(FLabel, 1);
    row->addWidget(FWriter, 1);
    row->addSpacing(16);
    AddEffortBox(row);
    FLayout->addLayout(row, 1, 3);
}

void TDiscGroup::CreateChaptersRow() {
    // Minutes with the locale's decimal sign or a point.
    FChapters = new TDecimalSpinBox(this);
    FChapters->setObjectName("sbChapters");
    FChapters->setDecimals(1);
    // The bottom value, 0, is shown as "no chapters".
    FChapters->setRange(0, MaxChapterMinutes);
    FChapters->setSingleStep(1);
    FChapters->setSuffix(" min");
    FChapters->setSpecialValueText("no chapters");
    FChapters->setValue(DefaultChapterMinutes);
    FChapters->setToolTip("A chapter mark every so many minutes of each title, for the player's "
                          "Next and Previous; 0 for none");
    FTitleMenu = new QCheckBox("Title &menu", this);
    FTitleMenu->setObjectName("cbTitleMenu");
    FTitleMenu->setToolTip("A menu with a button for each title and \"Play all\"; after a title "
                           "the player comes back to it");
    FPreview = new QPushButton("Pre&view Menu...", this);
    FPreview->setObjectName("bbMenuPreview");
    auto* menu = new QHBoxLayout;
    // Film on PAL discs shares the row: the window keeps its height.
    FPalFilmSpeedUp = new QCheckBox("Film at 25 fps on &PAL", this);
    FPalFilmSpeedUp->setObjectName("cbPalFilmSpeedUp");
    FPalFilmSpeedUp->setToolTip(
        "Film (23.976 or 24 pictures a second) on a PAL disc is sped up to 25 "
        "with its sound, pitch kept: every picture once, the title 4 % shorter. "
        "Off: it keeps its speed and a picture is repeated each second. NTSC "
        "discs show film through the player's 3:2 pulldown either way.");
    menu->addWidget(FTitleMenu);
    menu->addWidget(FPreview);
    menu->addSpacing(16);
    menu->addWidget(FPalFilmSpeedUp);
    menu->addStretch();
    auto* label = new QLabel("Chapter e&very:", this);
    label->setBuddy(FChapters);
    FLayout->addWidget(label, 2, 0);
    FLayout->addWidget(FChapters, 2, 1);
    FLayout->addLayout(menu, 2, 2, 1, 2);
}

void TDiscGroup::AddEffortBox(QHBoxLayout* ARow) {
    FEffort = new QComboBox(this);
    FEffort->setObjectName("cbEffort");
    FEffort->setAccessibleName("Encoding effort");
    FEffort->addItem("Fast", EffortWord(TEffort::Fast));
    FEffort->addItem("Balanced", EffortWord(TEffort::Balanced));
    FEffort->addItem("Best", EffortWord(TEffort::Best));
    FEffort->setToolTip("How much encoder time the pictures get: Fast is quickest; Balanced gives "
                        "better pictures for about the time of a plain conversion; Best gives the "
                        "best pictures, in up to two thirds more time.");
    auto* label = new QLabel("&Effort:", this);
    label->setBuddy(FEffort);
    ARow->addWidget(label);
    ARow->addWidget(FEffort);
}

// Appends a row below those already in the grid, with the caption in column 0 and the control
// across columns 1 to 3. The label becomes the control's buddy so its access key reaches it.
void TDiscGroup::AddRow(const QString& ACaption, QWidget* AControl) {
    const int row = FLayout->rowCount();
    auto* label = new QLabel(ACaption, this);
    label->setBuddy(AControl);
    FLayout->addWidget(label, row, 0);
    FLayout->addWidget(AControl, row, 1, 1, 3);
}

bool TDiscGroup::SizeMissing() const {
    // Only "Other size:" with blank or spaces-only text counts as missing. Text that does not
    // parse is left to DiscSettings.
    return FSize->currentData().toString() == OtherSize && FOtherSize->text().trimmed().isEmpty();
}

void TDiscGroup::UpdateControls() {
    const bool other = FSize->currentData().toString() == OtherSize;
    FOtherSize->setEnabled(other);
    // "no limit" leaves nothing to fit to.
    FFit->setEnabled(FSize->currentData().toString() != "none");
    const bool writer = FOutput->currentIndex() == ocWriter;
    // The label box stays visible but disabled for a folder, and is hidden for a writer.
    FLabel->setEnabled(FOutput->currentIndex() == ocImage);
    FLabel->setVisible(!writer);
    FWriter->setVisible(writer);
    FLabelCaption->setText(writer ? "&Writer:" : "&Volume label:");
    // The caption's access key then focuses whichever control is shown.
    FLabelCaption->setBuddy(writer ? static_cast<QWidget*>(FWriter) : FLabel);
    // Preview is enabled only while the title menu is on.
    FPreview->setEnabled(FTitleMenu->isChecked());
}

double TDiscGroup::ChapterMinutes() const {
    const double v = FChapters->value();
    // The box shows one decimal: anything above 0 is at least the shortest interval.
    return v <= 0 ? 0 : std::max(v, MinChapterMinutes);
}

void TDiscGroup::Load(const TAppSettings& ASettings) {
    // Blocked so that filling the controls triggers neither Changed nor UpdateControls for each
    // field. UpdateControls runs once at the end, and Load emits no Changed.
    const QSignalBlocker blockSize(FSize), blockOther(FOtherSize), blockFit(FFit),
        blockOutput(FOutput), blockLabel(FLabel), blockWriter(FWriter), blockChapters(FChapters),
        blockMenu(FTitleMenu), blockFilm(FPalFilmSpeedUp), blockHighRate(FHighRateFields),
        blockEffort(FEffort);
    const QString size = QString::fromStdString(ASettings.DiscSize);
    const int named = FSize->findData(size);
    // A stored size that matches none of the named items is shown as an Other size, with its text
    // in FOtherSize.
    FSize->setCurrentIndex(named >= 0 ? named : FSize->findData(OtherSize));
    FOtherSize->setText(named >= 0 ? QString() : size);
    FFit->setChecked(ASettings.FitToDisc);
    // The writer wins when both flags are set.
    FOutput->setCurrentIndex(ASettings.DiscWriter  ? ocWriter
                             : ASettings.DiscImage ? ocImage
                                                   : ocFolder);
    FWriter->SetAddress(ASettings.Job.Disc.BurnWith.Device);
    FLabel->setText(QString::fromStdString(ASettings.VolumeLabel));
    FChapters->setValue(ASettings.Job.ChapterMinutes);
    FTitleMenu->setChecked(ASettings.Job.TitleMenu);
    FPalFilmSpeedUp->setChecked(ASettings.Job.PalFilm == TPalFilm::SpeedUp);
    FHighRateFields->setChecked(ASettings.Job.HighRate == THighRate::Fields);
    // An effort word not among the items gives index 0, Fast.
    FEffort->setCurrentIndex(std::max(0, FEffort->findData(EffortWord(ASettings.Job.Effort))));
    UpdateControls();
}

void TDiscGroup::Store(TAppSettings& ASettings) const {
    const QString size = FSize->currentData().toString();
    int64_t bytes = 0;
    // A typed size that fails to parse leaves DiscSize as it was.
    if (size != OtherSize)
        ASettings.DiscSize = size.toStdString();
    else if (ParseDiscSize(PointDecimals(FOtherSize->text().trimmed()).toStdString(), bytes))
        ASettings.DiscSize = DiscSizeName(bytes);
    ASettings.FitToDisc = FFit->isChecked();
    ASettings.DiscImage = FOutput->currentIndex() == ocImage;
    ASettings.DiscWriter = FOutput->currentIndex() == ocWriter;
    ASettings.Job.Disc.BurnWith.Device = FWriter->Address();
    ASettings.VolumeLabel = FLabel->text().trimmed().toStdString();
    ASettings.Job.ChapterMinutes = ChapterMinutes();
    ASettings.Job.TitleMenu = FTitleMenu->isChecked();
    // Unchecked boxes store Duplicate and Pictures.
    ASettings.Job.PalFilm = FPalFilmSpeedUp->isChecked() ? TPalFilm::SpeedUp : TPalFilm::Duplicate;
    ASettings.Job.HighRate = FHighRateFields->isChecked() ? THighRate::Fields : THighRate::Pictures;
    std::string ignored;
    // The item data always comes from EffortWord in AddEffortBox, so the error text is dropped.
    ParseEffort(FEffort->currentData().toString().toStdString(), ASettings.Job.Effort, ignored);
}

bool TDiscGroup::DiscSettings(const std::string& AOutPath, TDiscSettings& ADisc,
                              QString& AError) const {
    // Reset first, so ImageFile and VolumeLabel stay empty unless the output is an image, and on
    // failure ADisc holds defaults.
    ADisc = {};
    const QString size = FSize->currentData().toString();
    // For a named size the item data itself is parsed, such as "dvd5".
    const QString text = size == OtherSize ? FOtherSize->text().trimmed() : size;
    if (SizeMissing()) {
        AError =
            LocaleDecimals("Type the disc's size beside \"Other size:\", such as 700M or 4.2G.");
        return false;
    }
    if (!ParseDiscSize(PointDecimals(text).toStdString(), ADisc.DiscBytes)) {
        AError = "The disc size \"" + text +
                 "\" is not one: " + LocaleDecimals("give it as 700M or 4.2G.");
        return false;
    }
    // Fit is turned off when the size parses to 0 bytes.
    ADisc.Fit = FFit->isChecked() && ADisc.DiscBytes > 0;
    ADisc.Burn = FOutput->currentIndex() == ocWriter;
    ADisc.BurnWith.Device = FWriter->Address();
    if (FOutput->currentIndex() == ocImage) {
        // An empty label falls back to the output path without its trailing slash. Either way
        // VolumeLabelOf shapes the name, and the image becomes AOutPath/LABEL.iso.
        const std::string out = ExcludeTrailingSlash(AOutPath);
        ADisc.VolumeLabel = VolumeLabelOf(
            FLabel->text().trimmed().isEmpty() ? out : FLabel->text().trimmed().toStdString());
        ADisc.ImageFile = IncludeTrailingSlash(AOutPath) + ADisc.VolumeLabel + ".iso";
    }
    return true;
}

} // namespace qm
