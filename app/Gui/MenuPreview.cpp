/*
 * A dialog that shows the title menu's first page as drawn by PreviewMenuPage, with a note on the
 * page count and aspect and a Close button. The constructor keeps only the items with video, lays
 * the menu out for the preset's line count and the chosen aspect, and draws page 0. FitOnScreen
 * shrinks the drawn page when the screen cannot show it whole.
 */
#include "Gui/MenuPreview.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "Core/Batch/DvdBatch.h"
#include "Core/Menu/MenuLayout.h"
#include "Core/Menu/MenuPainter.h"

namespace qm {

namespace {

// The page smaller where the screen has no room for it whole, with the dialog's note and
// buttons under it (a 16:9 PAL page is 1024 pixels wide).
QImage FitOnScreen(const QImage& APage, const QWidget* AParent) {
    // Falls back to the primary screen when there is no parent or the parent has no screen; with
    // no screen at all the page is shown at full size.
    const QScreen* screen =
        AParent && AParent->screen() ? AParent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return APage;
    // 60 by 160 pixels stay free for the frame, the note and the buttons. Example: a 1024x576 page
    // on a 1024x600 work area gets room 964x440 and is scaled to about 782x440.
    const QSize room = screen->availableGeometry().size() - QSize(60, 160);
    if (APage.width() <= room.width() && APage.height() <= room.height())
        return APage;
    return APage.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

TMenuPreview::TMenuPreview(const std::vector<rInputStreamInfo>& AItems, int APresetIndex,
                           QWidget* AParent)
    : QDialog(AParent) {
    setObjectName("MenuPreview");
    setWindowTitle("Title Menu");
    const TDvdPreset& preset = DvdPresets().at(static_cast<size_t>(APresetIndex));
    // Only files with a picture become titles.
    std::vector<rInputStreamInfo> titles;
    for (const auto& item : AItems)
        if (item.HasVideo())
            titles.push_back(item);
    // An aspect above 1.5 is taken as 16:9 (about 1.78); anything at or below it is taken as 4:3
    // (about 1.33).
    const bool wide = ChooseDiscAspect(titles, preset) > 1.5;
    // At least one title is laid out, so a list without video still gets a page. NormType 1 lays
    // out 576 lines and any other value 480.
    const TMenuLayout layout = LayoutMenu(static_cast<int>(std::max<size_t>(titles.size(), 1)),
                                          preset.NormType == 1 ? 576 : 480, wide);
    std::vector<TMenuTitle> shown;
    // Each title gets its menu name and a null image.
    for (const auto& item : titles)
        shown.push_back({QString::fromStdString(item.MenuTitle()), QImage()});
    auto* picture = new QLabel(this);
    picture->setObjectName("lbMenuPicture");
    picture->setPixmap(QPixmap::fromImage(FitOnScreen(PreviewMenuPage(layout, 0, shown), AParent)));
    // The page count comes from the layout, and the "s" is added only when that count is not 1.
    auto* note = new QLabel(QString("The first of %1 page%2, %3. Each title's button gets a still "
                                    "from about a tenth into the title when the disc is made.")
                                .arg(layout.Pages.size())
                                .arg(layout.Pages.size() == 1 ? "" : "s")
                                .arg(wide ? "16:9" : "4:3"),
                            this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName("bbClose");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->addWidget(picture);
    layoutBox->addWidget(note);
    layoutBox->addWidget(buttons);
}

} // namespace qm
