// "Burn…": the writer (with the disc in it, shown as it changes), the speed, whether the disc
// is verified and the tray opened afterwards. What is chosen is kept in the settings.
#pragma once

#include <QDialog>

#include "Core/Burn/BurnStep.h"

class QCheckBox;
class QComboBox;

namespace qm {

class TWriterBox;

class TBurnDialog : public QDialog {
    Q_OBJECT
public:
    // AWhat: what is to be burned, as the dialog names it.
    TBurnDialog(const QString& AWhat, const TBurnSettings& ASettings, QWidget* AParent = nullptr);
    TBurnSettings Settings() const;

private:
    TWriterBox* FWriter = nullptr;
    QComboBox* FSpeed = nullptr;
    QCheckBox* FVerify = nullptr;
    QCheckBox* FEject = nullptr;
};

} // namespace qm
