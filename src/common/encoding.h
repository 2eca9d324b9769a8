#pragma once
// Text encodings of files that come from outside: bank exports and downloads.
#include <optional>
#include <string>
#include <string_view>

namespace tillhaven {

bool is_valid_utf8(std::string_view bytes);
// UTF-8 with each ill-formed sequence (its maximal valid prefix) replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);
// Windows code page 1252 to UTF-8; nullopt when a byte is undefined there (0x81, 0x8D, 0x8F,
// 0x90, 0x9D).
std::optional<std::string> cp1252_to_utf8(std::string_view bytes);

struct DecodedText {
    std::string text;
    bool replaced = false;  // neither UTF-8 nor Windows-1252: characters were replaced
};
// UTF-8, else Windows-1252, else UTF-8 with replacement characters.
DecodedText decode_utf8_or_cp1252(std::string_view bytes);

}  // namespace tillhaven
