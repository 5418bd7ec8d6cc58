// Numbers in the window: shown the way the desktop's language writes them, typed with its
// decimal sign or with a point alike. What is stored, and what the command line reads, keeps
// the point (Platform/Numbers.h).
#pragma once

#include <QDoubleSpinBox>
#include <QLocale>
#include <QString>

namespace qm {

// AText, written with points, with the locale's decimal sign between the digits of each
// decimal number: "1.23 GB of 4.70 GB" -> "1,23 GB of 4,70 GB". Only for texts of numbers and
// words: a file name's dots are not decimals.
QString LocaleDecimals(const QString& AText, const QLocale& ALocale = QLocale());
// AText as typed in the window, with the locale's decimal sign after a digit turned into a
// point: "8,5G" -> "8.5G" under a German locale. A point stays a point.
QString PointDecimals(const QString& AText, const QLocale& ALocale = QLocale());

// A spin box for decimals that reads the locale's decimal sign and a point alike, and shows
// the locale's.
class TDecimalSpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QValidator::State validate(QString& AText, int& APos) const override;
    double valueFromText(const QString& AText) const override;

private:
    // AText with a typed point read as the locale's decimal sign.
    QString AsLocale(const QString& AText) const;
};

} // namespace qm
