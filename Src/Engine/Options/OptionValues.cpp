/*
 * Turns option texts into flags, integers, floating point numbers, frame rates, lengths and dates.
 * It throws EConvertError for malformed numbers and FFmpegException for malformed times. Both
 * integer parsers share one strict reader that yields a sign and an unsigned magnitude. Range
 * checks follow at each width, so ParseInt32 takes ParseInt64's syntax and message. Decimal and
 * rate texts go through ParseDecimal so that a full stop works in every locale, and only rate
 * names and time texts are handed to the media library.
 */
#include "OptionValues.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "Engine/FFmpegException.h"
#include "Entries/MediaEntries.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

// Reads the integer syntax of the option table into an unsigned magnitude with a sign.
bool ReadStrictInteger(const std::string& text, bool& negative, uint64_t& magnitude) {
    // Leading blanks are skipped but trailing ones are not: any character after the digits makes
    // the text invalid.
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // A single "$", "x" or "X" marks hexadecimal as "0x" does. "0x" counts as a prefix only when a
    // character follows the 0, so a lone "0" stays a decimal zero.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, or an empty or all-blank text, is refused here.
    if (i >= text.size())
        return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        // The check runs before multiplying. For "18446744073709551616", the magnitude
        // 1844674407370955161 exceeds (2^64-1-6)/10 = 1844674407370955160, so it is refused, while
        // "...615" still fits.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    return true;
}

[[noreturn]] void ThrowNotInteger(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

} // namespace

// Any text but exactly "0" is true, so "00" or "false" count as set.
bool ParseFlag(const std::string& text) {
    return text != "0";
}

int64_t ParseInt64(const std::string& text) {
    bool negative;
    uint64_t magnitude;
    if (!ReadStrictInteger(text, negative, magnitude))
        ThrowNotInteger(text);
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further than the positive one. "-9223372036854775808" has
    // magnitude 2^63, which cannot be negated as an int64_t, so the minimum is returned directly;
    // "-0" gives 0.
    if (negative) {
        if (magnitude > maxPositive + 1)
            ThrowNotInteger(text);
        return magnitude == maxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPositive)
        ThrowNotInteger(text);
    return static_cast<int64_t>(magnitude);
}

int32_t ParseInt32(const std::string& text) {
    const int64_t value = ParseInt64(text);
    // The width is checked after the 64-bit read, so "x80000000" (2147483648) is refused with the
    // same message as malformed text.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        ThrowNotInteger(text);
    return static_cast<int32_t>(value);
}

double ParseFloat(const std::string& text) {
    // Only the plain decimal syntax, with a full stop in every locale: no hexadecimal
    // floats, infinities or NaN.
    double value = 0;
    if (!ParseDecimal(text, value))
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

bool ParseVideoRate(const std::string& text, AVRational& rate) {
    double value = 0;
    const size_t slash = text.find_first_of("/:");
    // Without a separator a decimal is tried first. A text that fails and holds any digit is
    // refused outright rather than offered to the library, and a name the library accepts returns
    // without the checks below.
    if (slash == std::string::npos) {
        // Only the names go to the library: its own number reading follows the locale.
        if (!ParseDecimal(text, value))
            return text.find_first_of("0123456789") == std::string::npos &&
                   ff::av_parse_video_rate(&rate, text.c_str()) >= 0;
    } else {
        double num = 0, den = 0;
        if (!ParseDecimal(text.substr(0, slash), num) ||
            !ParseDecimal(text.substr(slash + 1), den) || den == 0)
            return false;
        // A zero denominator was refused above; "24000:1001" gives about 23.976.
        value = num / den;
    }
    // The negated comparison also refuses NaN, which fails every comparison; values above the
    // int32 maximum are refused too.
    if (!(value > 0) || value > std::numeric_limits<int32_t>::max())
        return false;
    // av_d2q picks the nearest fraction whose numerator and denominator stay within 1001000,
    // leaving room for denominators such as 1001. The result is checked again because a tiny
    // positive value such as 1e-9 comes out as 0/1.
    rate = ff::av_d2q(value, 1001000);
    return rate.num > 0 && rate.den > 0;
}

namespace {

int64_t ParseTimeText(const std::string& AOptionName, const std::string& AText, bool ADuration) {
    int64_t us = 0;
    // The last argument selects duration syntax (1) or date syntax (0); a negative return marks a
    // text the library could not read.
    if (ff::av_parse_time(&us, AText.c_str(), ADuration ? 1 : 0) < 0)
        throw FFmpegException(std::string(ADuration ? "Invalid length or time" : "Invalid date") +
                              " for " + AOptionName + ": " + AText);
    return us;
}

} // namespace

int64_t ParseDuration(const std::string& optionName, const std::string& text) {
    return ParseTimeText(optionName, text, true);
}

int64_t ParseDate(const std::string& optionName, const std::string& text) {
    return ParseTimeText(optionName, text, false);
}

// A position at or past the end reads as 0 without moving pos. strtol skips leading white space,
// and when it finds no digits end equals start, so pos stays put. "017,..." reads 15 and moves pos
// by 3.
long ReadPrefixedInt(const std::string& text, size_t& pos) {
    if (pos >= text.size())
        return 0;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    const long value = std::strtol(start, &end, 0);
    pos += static_cast<size_t>(end - start);
    return value;
}

} // namespace qm
