// Small text helpers for words and blanks, the same under every locale.
#pragma once

#include <string>

namespace qm {

// A white-space character of the C locale: space, tab, line feed, carriage return, form feed,
// vertical tab.
bool IsSpace(char AChar);

// AText without the blanks and control characters (up to ' ') at either end.
std::string Trim(const std::string& AText);

// Whether AText holds nothing but blanks and control characters (or nothing at all).
bool IsBlank(const std::string& AText);

// The letter A-Z as a-z; every other byte as it is.
char AsciiLower(char AChar);
std::string AsciiLower(std::string AText);

} // namespace qm
