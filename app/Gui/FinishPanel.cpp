/*
 * Builds the end-of-batch dialog from a TFinishSetup and runs a burn or a verification from it.
 * StartWork and EndWork bracket each run. StartWork disables the action buttons, turns Close into
 * Stop and shows the progress bar. EndWork puts the result lines under the file list and restores
 * the buttons. FStop holds the stop action only during a run, and reject() uses it, so rejecting
 * the dialog then stops the run instead of closing.
 */
#include "Gui/FinishPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Core/Burn/BackgroundRun.h"
#include "Core/Burn/BurnJob.h"
#include "Core/Burn/DiscVerifier.h"
#include "Core/Common/BatchEta.h"
#include "Gui/BurnDialog.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"

namespace qm {

namespace {

QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

// Joins the lines with newlines into one multi-line label text; an empty list gives an empty
// label.
QString Lines(const std::vector<std::string>& ALines) {
    QStringList list;
    for (const auto& l : ALines)
        list << Q(l);
    return list.join("\n");
}

} // namespace

TFinishPanel::TFinishPanel(TFinishSetup ASetup, QWidget* AParent)
    : QDialog(AParent), FSetup(std::move(ASetup)) {
    setObjectName("FinishPanel");
    setWindowTitle("Finished");
    const TBatchSummary& s = FSetup.Summary;
    auto* headline = new QLabel("<b>" + Q(s.Headline).toHtmlEscaped() + "</b>", this);
    headline->setObjectName("lbFinishHeadline");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline);
    std::vector<std::string> top;
    // The error comes first, then the place, then the facts, all in one selectable label.
    if (!s.Error.empty())
        top.push_back(s.Error);
    if (!s.Place.empty())
        top.push_back(s.Place);
    for (const auto& f : s.Facts)
        top.push_back(f);
    auto* facts = new QLabel(Lines(top), this);
    facts->setObjectName("lbFinishFacts");
    facts->setWordWrap(true);
    facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(facts);
    auto* files = new QListWidget(this);
    files->setObjectName("lwFinishFiles");
    for (const auto& f : s.Files)
        files->addItem(Q(f));
    // The list grows 20 px per file on a 24 px base, capped at 200: three files give 84 px, and
    // nine or more give 200.
    files->setMaximumHeight(std::min(200, 24 + 20 * files->count()));
    layout->addWidget(files);
    FResult = new QLabel(Lines(s.Burn), this);
    FResult->setObjectName("lbFinishResult");
    FResult->setWordWrap(true);
    FResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(FResult);
    FProgress = new QProgressBar(this);
    FProgress->setObjectName("pbFinishProgress");
    FProgress->hide();
    FStage = new QLabel(this);
    FStage->setObjectName("lbFinishStage");
    layout->addWidget(FProgress);
    layout->addWidget(FStage);
    auto* buttons = new QHBoxLayout;
    FOpen = new QPushButton("Open folder", this);
    FOpen->setObjectName("bbFinishOpen");
    FBurn = new QPushButton("Burn…", this);
    FBurn->setObjectName("bbFinishBurn");
    FVerify = new QPushButton("Verify", this);
    FVerify->setObjectName("bbFinishVerify");
    FClose = new QPushButton("Close", this);
    FClose->setObjectName("bbFinishClose");
    for (QPushButton* b : {FOpen, FBurn, FVerify})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(FClose);
    layout->addLayout(buttons);
    // Burn and Verify need a successful batch and something named in Disc; Burn also needs a file
    // or folder at that path.
    const bool made = s.Made && !FSetup.Disc.empty();
    FBurn->setEnabled(made && Burnable());
    FVerify->setEnabled(made);
    FOpen->setEnabled(!s.Folder.empty());
    connect(FOpen, &QPushButton::clicked, this,
            [this] { FSetup.OpenFolder(FSetup.Summary.Folder); });
    connect(FBurn, &QPushButton::clicked, this, &TFinishPanel::BurnClicked);
    connect(FVerify, &QPushButton::clicked, this, &TFinishPanel::VerifyDisc);
    connect(FClose, &QPushButton::clicked, this, &TFinishPanel::reject);
    setMinimumWidth(620);
}

void TFinishPanel::reject() {
    // While a burn or a verification runs the button stops it; the panel stays.
    if (FStop) {
        FStop();
        return;
    }
    QDialog::reject();
}

bool TFinishPanel::Burnable() const {
    // A disc burned into a writer left no image behind to burn again; a pseudo-drive's file is one.
    const std::string path = DiscPathOf(FSetup.Disc);
    return IsRegularFile(path) || IsFolder(path);
}

QString TFinishPanel::ResultText() const {
    return FResult->text();
}

void TFinishPanel::ShowStage(const std::string& AStage, double APercent, const std::string& ADetail,
                             double AEta) {
    // The bar takes the truncated percent while the text keeps one decimal: 42.76 puts the bar at
    // 42 and the text at "42.8 %". A negative AEta means no estimate and adds nothing.
    FProgress->setValue(static_cast<int>(APercent));
    QString text = Q(AStage) + ": " + QLocale().toString(APercent, 'f', 1) + " %";
    if (!ADetail.empty())
        text += " — " + Q(ADetail);
    if (AEta >= 0)
        text += " — about " + Q(EtaText(AEta)) + " left";
    FStage->setText(text);
}

void TFinishPanel::StartWork(const QString& AWhat) {
    for (QPushButton* b : {FOpen, FBurn, FVerify})
        b->setEnabled(false);
    FClose->setText("Stop");
    FProgress->setValue(0);
    FProgress->show();
    FStage->setText(AWhat);
}

void TFinishPanel::EndWork(const std::vector<std::string>& ALines) {
    // FStop refers to a local of BurnWith or VerifyDisc that ends right after this call, so it is
    // cleared before anything else.
    FStop = nullptr;
    FProgress->hide();
    FStage->clear();
    FResult->setText(Lines(ALines));
    FClose->setText("Close");
    FOpen->setEnabled(!FSetup.Summary.Folder.empty());
    FBurn->setEnabled(Burnable());
    FVerify->setEnabled(true);
    emit WorkEnded();
}

void TFinishPanel::BurnClicked() {
    TBurnDialog dialog("Burn " + Q(FSetup.Disc) + " onto a DVD.", FSetup.Burn, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    FSetup.Burn = dialog.Settings();
    // The accepted settings become the panel's own and, when the window supplied a keeper, are
    // handed back to it before the burn starts.
    if (FSetup.KeepBurnSettings)
        FSetup.KeepBurnSettings(FSetup.Burn);
    BurnWith(FSetup.Burn);
}

void TFinishPanel::BurnWith(const TBurnSettings& ASettings) {
    StartWork("Burning…");
    TBurnJob job(FSetup.ProgramFolder);
    job.OnProgress = [this](const TBurnJobProgress& P) {
        ShowStage(P.Stage, P.Percent, P.Detail, P.EtaSeconds);
    };
    job.OnConfirmBlanking = [this](const std::string& AWhat) {
        // Without an Ask service the answer is no, so a disc that is not blank is never erased
        // unasked.
        return FSetup.Ask && FSetup.Ask(Q(AWhat) + "\n\nErase it and burn the new disc?");
    };
    // Captures the local job by reference; EndWork clears FStop before BurnWith returns and job is
    // destroyed.
    FStop = [&job] { job.Stop(); };
    // A disc burned to a pseudo-drive is its file; a folder or an image is burned as it is.
    const TBurnJobResult result = job.Run(DiscPathOf(FSetup.Disc), ASettings);
    // The verification's title lines come first, then the burn's summary.
    std::vector<std::string> lines = result.Verify.TitleLines();
    for (const auto& l : result.Summary())
        lines.push_back(l);
    EndWork(lines);
}

void TFinishPanel::VerifyDisc() {
    StartWork("Verifying…");
    TDiscVerifier verifier;
    verifier.OnProgress = [this](const TVerifyProgress& P) {
        // Progress comes from the background run, so each update is queued to the main thread with
        // P copied into the lambda.
        TMainThread::Queue(
            [this, P] { ShowStage("verifying: " + P.Stage, P.Percent, "", P.EtaSeconds); });
    };
    FStop = [&verifier] { verifier.Stop(); };
    TVerifyReport report;
    // The lambda captures verifier and report by reference, and EndWork reads report right after,
    // so this relies on RunInBackground returning only once Verify is done.
    RunInBackground([&] { verifier.Verify(FSetup.Disc, "", report); });
    EndWork(report.ResultLines());
}

} // namespace qm
