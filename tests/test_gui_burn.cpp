// A disc in hand from the window, on an X server (xvfb-run): "Disc in a writer" chosen in the
// Disc group with libburn's stdio: pseudo-drive as the writer and its state shown as it
// changes; Convert makes and burns the disc, and the finish panel says what was made and
// that it plays; from the panel, "Burn…" opens the burn dialog and burns another copy,
// "Verify" walks the disc once more; a batch that made no disc names every file and why.
// Screenshots go into <build>/screenshots. Without xvfb-run the tests are skipped.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "Core/Settings/AppSettings.h"
#include "Fixtures.h"
#include "Gui/BurnDialog.h"
#include "Gui/FinishPanel.h"
#include "Gui/QtMainThread.h"
#include "test_gui_support.h"

using namespace qm;
namespace fs = std::filesystem;

class TGuiBurn : public QObject {
    Q_OBJECT
    // The window, with the finish panel shown beside it into APanel (not waited for, as the
    // desktop's modal one is).
    static std::unique_ptr<TMainWindow> OpenWindow(test::TFakeDesktop& ADesktop,
                                                   QPointer<TFinishPanel>& APanel) {
        TWindowServices services = ADesktop.Services();
        services.ShowFinish = [&APanel](QWidget* AParent, TFinishSetup ASetup) {
            APanel = new TFinishPanel(std::move(ASetup), AParent);
            APanel->setAttribute(Qt::WA_DeleteOnClose);
            APanel->show();
        };
        return test::OpenWindow(services);
    }

private slots:
    void aDiscBurnedFromTheWindowIsShownInTheFinishPanelAndBurnedAgainFromIt() {
        if (test::FindOnPath("dvdauthor").empty() || test::FindOnPath("genisoimage").empty())
            QSKIP("dvdauthor or genisoimage is not installed (scripts/install-deps.sh installs "
                  "both)");
        const std::string out = Home->Dir() / "discs/";
        const std::string first = Home->Dir() / "first.iso";
        const std::string second = Home->Dir() / "second.iso";
        SaveSettings({{.OutPath = out}, false, false});

        test::TFakeDesktop desktop;
        QPointer<TFinishPanel> panel;
        auto window = OpenWindow(desktop, panel);
        TMainWindow& w = *window;
        QVERIFY(test::DropFiles(
            w, {QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4"))}));
        w.findChild<QComboBox*>("cbPreset")->setCurrentIndex(7);

        // The writer's state follows what is typed, as it would follow a disc put in.
        w.findChild<QComboBox*>("cbDiscOutput")->setCurrentIndex(2);
        auto* writer = w.findChild<QComboBox*>("cbWriter");
        auto* state = w.findChild<QLabel*>("lbWriterState");
        QVERIFY(writer && state && writer->isVisible());
        writer->setCurrentText(QString::fromStdString("stdio:" + first));
        QTRY_VERIFY_WITH_TIMEOUT(state->text().contains("a new or empty file"), 15000);
        test::Screenshot(w, "window-disc-in-a-writer");
        QCOMPARE(LoadSettings().DiscWriter, true);
        QCOMPARE(LoadSettings().Job.Disc.BurnWith.Device, "stdio:" + first);

        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        QStringList labels;
        connect(&w, &TMainWindow::ProgressShown, &w,
                [&] { labels << w.findChild<QLabel*>("lbProgress")->text(); });
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        QVERIFY(finished.wait(300000));
        QVERIFY2(desktop.Messages.empty(),
                 desktop.Messages.empty() ? "" : qPrintable(desktop.Messages[0].Text));
        QVERIFY2(labels.filter("burning: writing").size() > 0, qPrintable(labels.join("\n")));
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        test::Screenshot(*panel, "finish-panel-burned");
        QCOMPARE(panel->findChild<QLabel*>("lbFinishHeadline")->text(),
                 QString("<b>The disc is burned and plays.</b>"));
        const QString facts = panel->findChild<QLabel*>("lbFinishFacts")->text();
        QVERIFY2(facts.contains("DVD burned in stdio:" + QString::fromStdString(first)) &&
                     facts.contains("Size: ") && facts.contains("Time: "),
                 qPrintable(facts));
        QCOMPARE(panel->findChild<QListWidget*>("lwFinishFiles")->item(0)->text(),
                 "title 1: " + QString::fromStdString(fixtures::FixturePath("mp4_h264_aac.mp4")));
        QVERIFY2(panel->ResultText().contains("The disc is good."),
                 qPrintable(panel->ResultText()));

        // "Burn…": the dialog, another writer, a second copy byte for byte.
        QSignalSpy ended(panel.data(), &TFinishPanel::WorkEnded);
        const auto dialogCame = test::WhenModalOpens<TBurnDialog>([&](TBurnDialog* ADialog) {
            auto* to = ADialog->findChild<QComboBox*>("cbWriter");
            to->setCurrentText(QString::fromStdString("stdio:" + second));
            auto* shown = ADialog->findChild<QLabel*>("lbWriterState");
            QTRY_VERIFY_WITH_TIMEOUT(shown->text().contains("a new or empty file"), 15000);
            ADialog->findChild<QComboBox*>("cbBurnSpeed")->setCurrentIndex(3);
            test::Screenshot(*ADialog, "burn-dialog");
            ADialog->findChild<QPushButton*>("bbBurnStart")->click();
        });
        QTimer::singleShot(0, panel->findChild<QPushButton*>("bbFinishBurn"), &QPushButton::click);
        QVERIFY(ended.wait(120000));
        QVERIFY(*dialogCame);
        QVERIFY2(panel->ResultText().contains("The disc is good."),
                 qPrintable(panel->ResultText()));
        QCOMPARE(test::ReadFile(second), test::ReadFile(first));
        QCOMPARE(LoadSettings().Job.Disc.BurnWith.Speed, 4);

        // "Verify" walks the disc in the writer once more.
        QTimer::singleShot(0, panel->findChild<QPushButton*>("bbFinishVerify"),
                           &QPushButton::click);
        QVERIFY(ended.wait(120000));
        QVERIFY2(panel->ResultText().contains("title 1: 0:00:0") &&
                     panel->ResultText().contains("The disc is good."),
                 qPrintable(panel->ResultText()));
        test::Screenshot(*panel, "finish-panel-verified");
        QTimer::singleShot(0, panel->findChild<QPushButton*>("bbFinishOpen"), &QPushButton::click);
        QTRY_COMPARE(desktop.Opened.size(), size_t(1));
        QCOMPARE(desktop.Opened[0], QUrl::fromLocalFile(QString::fromStdString(out)));
        panel->close();
    }

    // A batch of which nothing could go onto the disc: the panel names each file and why, with
    // nothing to burn or verify, and the writer's file is never made.
    void aBatchThatMadeNoDiscNamesEveryFileAndWhyInTheFinishPanel() {
        const std::string out = Home->Dir() / "failed/";
        const std::string never = Home->Dir() / "never.iso";
        SaveSettings({{.OutPath = out}, true, true});
        test::TFakeDesktop desktop;
        QPointer<TFinishPanel> panel;
        auto window = OpenWindow(desktop, panel);
        TMainWindow& w = *window;
        const QString sound = QString::fromStdString(fixtures::FixturePath("audio_only.mp3"));
        QVERIFY(test::DropFiles(w, {sound}));
        w.findChild<QComboBox*>("cbDiscOutput")->setCurrentIndex(2);
        w.findChild<QComboBox*>("cbWriter")
            ->setCurrentText(QString::fromStdString("stdio:" + never));

        QSignalSpy finished(&w, &TMainWindow::BatchFinished);
        QTimer::singleShot(0, w.findChild<QPushButton*>("bbConvert"), &QPushButton::click);
        QVERIFY(finished.wait(60000));
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        test::Screenshot(*panel, "finish-panel-failed");
        QCOMPARE(panel->findChild<QLabel*>("lbFinishHeadline")->text(),
                 QString("<b>The disc could not be made.</b>"));
        const QString facts = panel->findChild<QLabel*>("lbFinishFacts")->text();
        QVERIFY2(facts.contains("No file could be converted"), qPrintable(facts));
        QCOMPARE(panel->findChild<QListWidget*>("lwFinishFiles")->item(0)->text(),
                 "not on the disc: " + sound +
                     " (It has no video stream, and a DVD title needs a picture.)");
        QVERIFY(!panel->findChild<QPushButton*>("bbFinishBurn")->isEnabled());
        QVERIFY(!panel->findChild<QPushButton*>("bbFinishVerify")->isEnabled());
        // No disc, no sound and no folder opened for it.
        QVERIFY(desktop.Sounds.empty());
        QVERIFY(desktop.Opened.empty());
        QVERIFY(!fs::exists(never));
        panel->close();
    }

public:
    test::TPrivateHome* Home = nullptr;
};

int main(int argc, char** argv) {
    return test::RunUnderXvfb<TGuiBurn>(argc, argv);
}

#include "test_gui_burn.moc"
