#include "Gui/LocaleNumbers.h"

namespace qm {

namespace {

// AText with AFrom after a digit replaced by ATo.
QString SwapDecimalSign(const QString& AText, QChar AFrom, const QString& ATo) {
    QString out;
    out.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const bool sign = AText[i] == AFrom && i > 0 && AText[i - 1].isDigit() &&
                          i + 1 < AText.size() && AText[i + 1].isDigit();
        out += sign ? ATo : QString(AText[i]);
    }
    return out;
}

} // namespace

QString LocaleDecimals(const QString& AText, const QLocale& ALocale) {
    const QString sign = ALocale.decimalPoint();
    return sign == QLatin1String(".") ? AText : SwapDecimalSign(AText, QLatin1Char('.'), sign);
}

QString PointDecimals(const QString& AText, const QLocale& ALocale) {
    const QString sign = ALocale.decimalPoint();
    if (sign.size() != 1 || sign == QLatin1String("."))
        return AText;
    // "8,G" is no number either way; a sign before the end of the digits is one.
    QString out = AText;
    for (qsizetype i = 1; i < out.size(); ++i)
        if (out[i] == sign[0] && out[i - 1].isDigit())
            out[i] = QLatin1Char('.');
    return out;
}

QString TDecimalSpinBox::AsLocale(const QString& AText) const {
    const QString sign = locale().decimalPoint();
    if (sign == QLatin1String("."))
        return AText;
    QString text = AText;
    // A point typed where the locale writes a comma; the locale's grouping has no place in
    // the window's decimals (minutes, loudness).
    text.replace(QLatin1Char('.'), sign);
    return text;
}

QValidator::State TDecimalSpinBox::validate(QString& AText, int& APos) const {
    QString text = AsLocale(AText);
    return QDoubleSpinBox::validate(text, APos);
}

double TDecimalSpinBox::valueFromText(const QString& AText) const {
    return QDoubleSpinBox::valueFromText(AsLocale(AText));
}

} // namespace qm
