// What a batch made, shown when it ends: each file and its title (or why it is not on the
// disc), the disc's size and fill, the time it took, the place — with "Open folder",
// "Burn…" (writer, speed, a prompt before a disc that is not blank is erased), "Verify" and
// "Close". A burn or a verification started here shows its progress here and can be stopped.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "Core/Batch/BatchSummary.h"
#include "Core/Burn/BurnStep.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace qm {

struct TFinishSetup {
    TBatchSummary Summary;
    std::string
        Disc; // what was made: the folder holding VIDEO_TS, the image, or the writer; "" nothing
    TBurnSettings Burn;        // the burn settings kept
    std::string ProgramFolder; // where Data/ lies
    // The window's services: open a folder, ask a yes/no question, keep changed burn settings.
    std::function<void(const std::string& AFolder)> OpenFolder;
    std::function<bool(const QString& AQuestion)> Ask;
    std::function<void(const TBurnSettings& ASettings)> KeepBurnSettings;
};

class TFinishPanel : public QDialog {
    Q_OBJECT
public:
    explicit TFinishPanel(TFinishSetup ASetup, QWidget* AParent = nullptr);

    // Burns the disc with ASettings, as "Burn…" does once its dialog is confirmed.
    void BurnWith(const TBurnSettings& ASettings);
    // "Verify".
    void VerifyDisc();
    // The lines shown below the files (the burn's and the verification's).
    QString ResultText() const;

signals:
    // A burn or a verification started here has ended.
    void WorkEnded();

protected:
    void reject() override;

private:
    void BurnClicked();
    // The disc made can be burned (again): a folder or an image, not a disc in a writer.
    bool Burnable() const;
    void StartWork(const QString& AWhat);
    void EndWork(const std::vector<std::string>& ALines);
    void ShowStage(const std::string& AStage, double APercent, const std::string& ADetail,
                   double AEta);

    TFinishSetup FSetup;
    QLabel* FResult = nullptr;
    QProgressBar* FProgress = nullptr;
    QLabel* FStage = nullptr;
    QPushButton* FOpen = nullptr;
    QPushButton* FBurn = nullptr;
    QPushButton* FVerify = nullptr;
    QPushButton* FClose = nullptr;
    std::function<void()> FStop; // while working
};

} // namespace qm
