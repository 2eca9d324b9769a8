/*
 * Checks and repairs UTF-8 and converts cp1252 bytes to UTF-8. sequence_length carries the whole
 * validity test, both for the yes/no check and for the repair that turns each ill-formed stretch
 * into one U+FFFD. decode_utf8_or_cp1252 tries three readings in order: valid UTF-8, then cp1252,
 * and only when both fail, the repaired UTF-8, which alone sets the flag.
 */
#include "common/encoding.h"

#include <cstdint>

namespace tillhaven {

namespace {

// Length of the well-formed sequence at s[i], or 0 with `valid_prefix` set to how many bytes
// form the longest prefix of a well-formed sequence (at least 1).
size_t sequence_length(std::string_view s, size_t i, size_t& valid_prefix) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    valid_prefix = 1;
    if (c < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes C0, C1 and F5–FF are never valid. The narrowed second-byte ranges for E0, ED, F0
    // and F4 reject overlong forms, surrogates and code points above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        // A sequence cut short by the end of the text is ill-formed too.
        if (i + k >= s.size()) return 0;
        unsigned char x = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        valid_prefix = k + 1;
    }
    return need;
}

const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes at most three bytes, which covers the values below 0x10000 that the callers here pass.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    size_t i = 0, prefix = 0;
    while (i < s.size()) {
        size_t n = sequence_length(s, i, prefix);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0, prefix = 0;
    while (i < s.size()) {
        size_t n = sequence_length(s, i, prefix);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skips the longest valid prefix as one unit. Example: E2 82 41 gives one U+FFFD for
            // E2 82, then A.
            i += prefix;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> cp1252_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (unsigned char c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0xA0) {
            // Bytes 0x80–0x9F go through the table; a zero entry marks a byte with no character
            // and fails the whole conversion.
            char16_t cp = kCp1252High[c - 0x80];
            if (cp == 0) return std::nullopt;
            append_utf8(out, cp);
        } else {
            // Bytes 0xA0–0xFF become the code point of the same value, in two UTF-8 bytes.
            append_utf8(out, c);
        }
    }
    return out;
}

DecodedText decode_utf8_or_cp1252(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return {std::string(bytes), false};
    if (auto text = cp1252_to_utf8(bytes)) return {std::move(*text), false};
    return {utf8_replace_invalid(bytes), true};
}

}  // namespace tillhaven
