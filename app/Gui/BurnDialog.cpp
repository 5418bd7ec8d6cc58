/*
 * Builds the burn dialog from TBurnSettings, with the writer, speed, verify and eject controls set
 * from them. Settings reads the controls back as they stand at the call.
 */
#include "Gui/BurnDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Gui/WriterBox.h"

namespace qm {

TBurnDialog::TBurnDialog(const QString& AWhat, const TBurnSettings& ASettings, QWidget* AParent)
    : QDialog(AParent) {
    setObjectName("BurnDialog");
    setWindowTitle("Burn");
    auto* what = new QLabel(AWhat, this);
    what->setWordWrap(true);
    FWriter = new TWriterBox(this);
    FWriter->SetAddress(ASettings.Device);
    FSpeed = new QComboBox(this);
    FSpeed->setObjectName("cbBurnSpeed");
    // The item data is the speed factor; 0 stands for the fastest the disc allows.
    FSpeed->addItem("The fastest the disc allows", 0);
    for (const int x : {1, 2, 4, 6, 8, 12, 16})
        FSpeed->addItem(QString("%1x").arg(x), x);
    // A stored speed not in the list, such as 10, makes findData return -1, and max then picks
    // index 0, the fastest.
    FSpeed->setCurrentIndex(std::max(0, FSpeed->findData(ASettings.Speed)));
    FVerify =
        new QCheckBox("Verify the disc: read it back and play it through as a player does", this);
    FVerify->setObjectName("cbBurnVerify");
    FVerify->setChecked(ASettings.Verify);
    FEject = new QCheckBox("Open the tray when done", this);
    FEject->setObjectName("cbBurnEject");
    FEject->setChecked(ASettings.Eject);
    auto* form = new QFormLayout;
    form->addRow("Writer:", FWriter);
    form->addRow("Speed:", FSpeed);
    // Ok is relabelled Burn. accepted and rejected close the dialog with the matching result.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("Burn");
    buttons->button(QDialogButtonBox::Ok)->setObjectName("bbBurnStart");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(what);
    layout->addLayout(form);
    layout->addWidget(FVerify);
    layout->addWidget(FEject);
    layout->addWidget(
        new QLabel("A disc that is not blank is erased only after you are asked.", this));
    layout->addWidget(buttons);
    setMinimumWidth(520);
}

TBurnSettings TBurnDialog::Settings() const {
    TBurnSettings s;
    s.Device = FWriter->Address();
    // The item's data: 0 for the first item, otherwise the factor, such as 8.
    s.Speed = FSpeed->currentData().toInt();
    s.Verify = FVerify->isChecked();
    s.Eject = FEject->isChecked();
    return s;
}

} // namespace qm
