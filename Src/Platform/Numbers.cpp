/*
 * Parses and formats numbers independently of the process locale. ParseDecimal trims blanks,
 * accepts only plain decimal text (an optional sign, digits with an optional fraction, an optional
 * exponent) and converts it with from_chars. FormatC runs printf-style formatting with the calling
 * thread switched to the "C" locale, so the decimal point is a dot whatever locale is set.
 */
#include "Platform/Numbers.h"

#include <charconv>
#include <clocale>
#include <cmath>

#include "Platform/Text.h"
#include <locale.h>

namespace qm {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view AText) {
    while (!AText.empty() && IsSpace(AText.front()))
        AText.remove_prefix(1);
    while (!AText.empty() && IsSpace(AText.back()))
        AText.remove_suffix(1);
    return AText;
}

// Length of the plain decimal syntax at the start of AText; 0 when there is none.
size_t DecimalLength(std::string_view AText) {
    size_t i = 0, digits = 0;
    if (i < AText.size() && (AText[i] == '+' || AText[i] == '-'))
        ++i;
    for (; i < AText.size() && IsDigit(AText[i]); ++i)
        ++digits;
    if (i < AText.size() && AText[i] == '.')
        for (++i; i < AText.size() && IsDigit(AText[i]); ++i)
            ++digits;
    // At least one digit is needed before or after the point: ".5" and "5." pass, while "." and
    // "-" give 0.
    if (digits == 0)
        return 0;
    if (i < AText.size() && (AText[i] == 'e' || AText[i] == 'E')) {
        size_t j = i + 1, expDigits = 0;
        if (j < AText.size() && (AText[j] == '+' || AText[j] == '-'))
            ++j;
        for (; j < AText.size() && IsDigit(AText[j]); ++j)
            ++expDigits;
        // An exponent without digits rejects the whole text: "1e" and "1e+" give 0 rather than
        // reading as 1.
        if (expDigits == 0)
            return 0;
        i = j;
    }
    return i;
}

// The "C" locale, made once for the process.
locale_t CLocale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

bool ParseDecimal(std::string_view AText, double& AValue) {
    std::string_view text = TrimBlanks(AText);
    // The syntax must cover the whole trimmed text, so "1.5x", "inf", "nan" and hex forms all
    // fail.
    if (text.empty() || DecimalLength(text) != text.size())
        return false;
    if (text.front() == '+')
        text.remove_prefix(1); // from_chars takes no plus sign
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // AValue is left untouched on every failure.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    AValue = value;
    return true;
}

std::string VFormatC(const char* AFormat, va_list AArgs) {
    // uselocale switches only the calling thread, and the previous locale is restored before
    // returning.
    const locale_t previous = ::uselocale(CLocale());
    va_list copy;
    va_copy(copy, AArgs);
    // The first pass measures the output on a copy, because a va_list can be walked only once; a
    // result of zero or less (empty or an error) leaves the string empty.
    const int n = std::vsnprintf(nullptr, 0, AFormat, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The size of n + 1 includes the terminator slot that std::string keeps after its last
        // character.
        std::vsnprintf(out.data(), out.size() + 1, AFormat, AArgs);
    }
    ::uselocale(previous);
    return out;
}

std::string FormatC(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string out = VFormatC(AFormat, args);
    va_end(args);
    return out;
}

void KeepCNumericLocale() {
    // Unlike FormatC, this changes LC_NUMERIC for the whole process.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace qm
