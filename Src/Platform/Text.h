// Small text helpers for words and blanks, the same under every locale.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qm {

// A white-space character of the C locale: space, tab, line feed, carriage return, form feed,
// vertical tab.
bool IsSpace(char AChar);

// AText without the blanks and control characters (up to ' ') at either end.
std::string Trim(const std::string& AText);

// Whether AText holds nothing but blanks and control characters (or nothing at all).
bool IsBlank(const std::string& AText);

// Every line break (CR LF, lone CR, LF) as one line feed.
std::string UnifyLineBreaks(const std::string& AText);

// The pieces of AText between the ASeparator characters, in order: a separator at the very
// end starts no further piece, and an empty text has none.
std::vector<std::string> SplitText(const std::string& AText, char ASeparator);

// The text before the first ASeparator and the text after it ("" when there is none).
std::pair<std::string, std::string> SplitAtFirst(const std::string& AText, char ASeparator);

// The letter A-Z as a-z; every other byte as it is.
char AsciiLower(char AChar);
std::string AsciiLower(std::string AText);

} // namespace qm
