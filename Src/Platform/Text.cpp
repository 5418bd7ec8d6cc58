#include "Platform/Text.h"

#include <algorithm>

namespace qm {

namespace {

bool IsBlankOrControl(char AChar) {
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

char AsciiLower(char AChar) {
    return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}

std::string AsciiLower(std::string AText) {
    for (char& c : AText)
        c = AsciiLower(c);
    return AText;
}

} // namespace qm
