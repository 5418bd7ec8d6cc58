// A writer to burn with: the writers found (and any address typed, such as stdio:PATH),
// with the chosen one's name and the medium in it shown as it changes.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Core/Burn/DiscDrives.h"

class QComboBox;
class QLabel;

namespace qm {

class TDriveWatch;

class TWriterBox : public QWidget {
    Q_OBJECT
public:
    explicit TWriterBox(QWidget* AParent = nullptr);
    ~TWriterBox() override;

    // "" for the only writer there is.
    std::string Address() const;
    void SetAddress(const std::string& AAddress);
    // The medium of the chosen writer as last seen; Status None when not seen.
    const TDriveInfo* Chosen() const;
    // "ACME DVDRW: blank DVD+R, 4.70 GB free" as shown.
    QString StateText() const;

signals:
    void Changed();

protected:
    // The writers are looked at while the box is on screen.
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;

private:
    void ShowDrives(const std::vector<TDriveInfo>& ADrives);
    void ShowState();

    QComboBox* FWriters = nullptr;
    QLabel* FState = nullptr;
    std::vector<TDriveInfo> FDrives;
    bool FSeen = false;
    std::unique_ptr<TDriveWatch> FWatch;
};

} // namespace qm
