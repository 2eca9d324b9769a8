#pragma once
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace tillhaven {

std::string trim(std::string_view s);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
bool is_ascii(std::string_view s);
bool all_digits(std::string_view s);
// The first n characters (code points, not bytes) of UTF-8 text: a cut never splits one.
std::string first_chars(std::string_view s, size_t n);
// Reads exactly n decimal digits at s[pos]; false when they are not all there.
bool read_digits(std::string_view s, size_t pos, size_t n, int& out);
// Replaces the first occurrence of `from` with `to`; false when there is none.
bool replace_first(std::string& s, std::string_view from, std::string_view to);
// printf-style formatting into a std::string.
std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tillhaven
