/*
 * Gives each unnamed button under a widget an accessible name: its caption, or its tooltip when
 * the caption has no letter.
 */
#include "Gui/AccessibleNames.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>

namespace qm {

namespace {

bool HasWords(const QString& AText) {
    return std::any_of(AText.begin(), AText.end(), [](QChar c) { return c.isLetter(); });
}

} // namespace

void NameButtons(QWidget& ARoot) {
    for (QAbstractButton* button : ARoot.findChildren<QAbstractButton*>()) {
        if (!button->accessibleName().isEmpty())
            continue;
        QString caption = button->text();
        // Removes each '&' not followed by another: "&Burn" becomes "Burn" and "A&&B" becomes
        // "A&B".
        caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        const QString name = HasWords(caption) ? caption : button->toolTip();
        if (!name.isEmpty())
            button->setAccessibleName(name);
    }
}

} // namespace qm
