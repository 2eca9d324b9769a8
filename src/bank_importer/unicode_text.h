#pragma once
// Letter case of UTF-8 text as the rules need it: lower-casing, the all-capitals test and title
// case, with non-ASCII letters handled through the C library's Unicode tables.
#include <string>
#include <string_view>

namespace tillhaven::bank {

std::string lower_text(std::string_view s);
// At least one cased letter, and every cased letter a capital.
bool is_all_capitals(std::string_view s);
// A letter that follows a cased letter becomes small, every other cased letter a capital.
std::string title_case(std::string_view s);
// Number of characters (code points).
size_t char_length(std::string_view s);
// Surrounding white space removed (ASCII blanks and the Unicode spaces).
std::string strip(std::string_view s);
// Trailing white space removed.
std::string rstrip(std::string_view s);

}  // namespace tillhaven::bank
