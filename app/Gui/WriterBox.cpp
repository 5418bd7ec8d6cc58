/*
 * Fills an editable list with the writers that a TDriveWatch reports and shows the chosen writer's
 * state in the label beside it. Each report reaches ShowDrives, which refills the list without
 * losing the typed text; ShowState then finds the chosen drive through Address and Chosen. Editing
 * the text points the watch at the new address, refreshes the label and emits Changed. Showing the
 * box turns the watch on and hiding it turns the watch off.
 */
#include "Gui/WriterBox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "Core/Burn/DriveWatch.h"

namespace qm {

namespace {

QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

} // namespace

TWriterBox::TWriterBox(QWidget* AParent) : QWidget(AParent) {
    FWriters = new QComboBox(this);
    FWriters->setObjectName("cbWriter");
    FWriters->setEditable(true);
    FWriters->setInsertPolicy(QComboBox::NoInsert);
    FWriters->lineEdit()->setPlaceholderText("the only writer");
    FWriters->setToolTip("The writer: /dev/sr0, or stdio:PATH to write the disc into a file");
    FWriters->setMinimumContentsLength(14);
    setFocusProxy(FWriters); // the caption's access key and Tab reach the list of writers
    FState = new QLabel("looking for writers…", this);
    FState->setObjectName("lbWriterState");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FWriters, 1);
    layout->addWidget(FState, 2);
    FWatch = std::make_unique<TDriveWatch>(
        [this](const std::vector<TDriveInfo>& ADrives) { ShowDrives(ADrives); });
    connect(FWriters, &QComboBox::currentTextChanged, this, [this] {
        FWatch->Watch(Address());
        ShowState();
        emit Changed();
    });
}

TWriterBox::~TWriterBox() = default;

void TWriterBox::showEvent(QShowEvent* AEvent) {
    QWidget::showEvent(AEvent);
    FWatch->SetActive(true);
}

void TWriterBox::hideEvent(QHideEvent* AEvent) {
    QWidget::hideEvent(AEvent);
    FWatch->SetActive(false);
}

std::string TWriterBox::Address() const {
    // A caption from the list maps to its item data, the address: choosing "Name (/dev/sr0)" gives
    // "/dev/sr0". Any other text is taken as typed, trimmed.
    const int index = FWriters->findText(FWriters->currentText());
    const QString text =
        index >= 0 ? FWriters->itemData(index).toString() : FWriters->currentText().trimmed();
    return (text.isEmpty() ? FWriters->currentText().trimmed() : text).toStdString();
}

void TWriterBox::SetAddress(const std::string& AAddress) {
    FWriters->setCurrentText(Q(AAddress));
    FWatch->Watch(AAddress);
}

const TDriveInfo* TWriterBox::Chosen() const {
    const std::string address = Address();
    // An empty address matches a drive only when exactly one writer was found.
    for (const auto& d : FDrives)
        if (d.Address == address || (address.empty() && FDrives.size() == 1))
            return &d;
    return nullptr;
}

QString TWriterBox::StateText() const {
    return FState->text();
}

void TWriterBox::ShowDrives(const std::vector<TDriveInfo>& ADrives) {
    FSeen = true;
    FDrives = ADrives;
    // Without the blocker, clear and addItem would fire currentTextChanged, re-aiming the watch
    // and emitting Changed on every report.
    const QSignalBlocker block(FWriters);
    const QString typed = FWriters->currentText();
    FWriters->clear();
    for (const auto& d : FDrives)
        FWriters->addItem(Q(d.Name() == d.Address ? d.Address : d.Name() + " (" + d.Address + ")"),
                          Q(d.Address));
    // What was chosen or typed stays as it was.
    FWriters->setCurrentText(typed);
    ShowState();
}

void TWriterBox::ShowState() {
    const TDriveInfo* d = Chosen();
    QString text;
    // FSeen stays false until the first report, so the label keeps saying that the search goes on.
    if (!FSeen)
        text = "looking for writers…";
    else if (d)
        text = Q(d->Name() + ": " + MediumText(d->Medium));
    else if (FDrives.empty())
        text = "No DVD writer found";
    else
        text = Address().empty() ? "several writers: choose one" : Q(Address() + ": not found");
    FState->setText(text);
    FState->setToolTip(text);
}

} // namespace qm
