/*
 * Locale-independent byte helpers: the blank test that Trim and IsBlank share treats every byte up
 * to a space as blank, the splitters cut on one separator byte, and the case folding touches only
 * A to Z. Bytes 0x80 and above, as in UTF-8, pass through every helper unchanged.
 */
#include "Platform/Text.h"

#include <algorithm>

namespace qm {

namespace {

bool IsBlankOrControl(char AChar) {
    // The unsigned cast keeps bytes 0x80 and above, which are negative as char, out of the blank
    // set.
    return static_cast<unsigned char>(AChar) <= ' ';
}

} // namespace

bool IsSpace(char AChar) {
    return AChar == ' ' || AChar == '\t' || AChar == '\n' || AChar == '\r' || AChar == '\f' ||
           AChar == '\v';
}

std::string Trim(const std::string& AText) {
    size_t first = 0, last = AText.size();
    while (first < last && IsBlankOrControl(AText[first]))
        ++first;
    while (last > first && IsBlankOrControl(AText[last - 1]))
        --last;
    return AText.substr(first, last - first);
}

bool IsBlank(const std::string& AText) {
    return std::all_of(AText.begin(), AText.end(), IsBlankOrControl);
}

std::string UnifyLineBreaks(const std::string& AText) {
    std::string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] != '\r') {
            out += AText[i];
            continue;
        }
        // A CR becomes a line feed and swallows an LF right after it, so "a\r\nb" and "a\rb" both
        // give "a\nb".
        out += '\n';
        if (i + 1 < AText.size() && AText[i + 1] == '\n')
            ++i;
    }
    return out;
}

std::vector<std::string> SplitText(const std::string& AText, char ASeparator) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from < AText.size()) {
        // find gives npos for the last piece; min clamps it to the size, so end + 1 passes the
        // text and ends the loop. With ',' the text "a,,b" gives "a", "", "b", and "a," gives only
        // "a".
        const size_t end = std::min(AText.find(ASeparator, from), AText.size());
        pieces.push_back(AText.substr(from, end - from));
        from = end + 1;
    }
    return pieces;
}

std::pair<std::string, std::string> SplitAtFirst(const std::string& AText, char ASeparator) {
    const size_t at = AText.find(ASeparator);
    if (at == std::string::npos)
        return {AText, std::string()};
    return {AText.substr(0, at), AText.substr(at + 1)};
}

char AsciiLower(char AChar) {
    return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}

std::string AsciiLower(std::string AText) {
    for (char& c : AText)
        c = AsciiLower(c);
    return AText;
}

} // namespace qm
