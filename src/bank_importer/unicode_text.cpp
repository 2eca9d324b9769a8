/*
 * Decodes UTF-8 one code point at a time with next_char. ASCII gets plain range tests; other code
 * points go to the C library's wide-character case functions under a single locale made on first
 * use. Ill-formed bytes decode as U+FFFD: lower_text copies such a byte through raw, title_case
 * writes U+FFFD in its place, and the strip functions treat it as non-space.
 */
#include "bank_importer/unicode_text.h"

#include <locale.h>
#include <wctype.h>

namespace tillhaven::bank {

namespace {

locale_t utf8_locale() {
    static locale_t loc = [] {
        // Made once and kept for the whole process; when C.UTF-8 cannot be created, it falls back
        // to the "C" locale.
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

// Decodes one code point at `i`; an ill-formed byte reads as itself (never a letter).
char32_t next_char(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four, and anything else is ill-formed (0).
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits: for a two-byte lead, 0x7F >> 2 is 0x1F, which
    // is five bits.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto cont = static_cast<unsigned char>(s[i + k]);
        // A bad continuation byte consumes only the lead byte, so decoding resumes at the very
        // next byte.
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    i += len;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_upper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return iswupper_l(static_cast<wint_t>(c), utf8_locale());
}
bool is_lower(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return iswlower_l(static_cast<wint_t>(c), utf8_locale());
}
char32_t to_upper(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_locale()));
}
char32_t to_lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale()));
}

bool is_space(char32_t c) {
    // ASCII 0x09–0x0D and 0x1C–0x1F count as white space, alongside the listed non-ASCII spaces.
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lower_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        size_t start = i;
        char32_t c = next_char(s, i);
        // U+FFFD with i == start + 1 means next_char rejected the lead byte; that byte is then
        // copied raw.
        if (c == 0xFFFD && i == start + 1 && b != 0xEF)
            out += s[start];  // an ill-formed byte stays as it is
        else
            append_utf8(out, to_lower(c));
    }
    return out;
}

bool is_all_capitals(std::string_view s) {
    bool cased = false;
    for (size_t i = 0; i < s.size();) {
        char32_t c = next_char(s, i);
        // Any small letter ends the test at once; text with no cased letter at all, such as "123",
        // gives false.
        if (is_lower(c)) return false;
        if (is_upper(c)) cased = true;
    }
    return cased;
}

std::string title_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool previous_cased = false;
    for (size_t i = 0; i < s.size();) {
        char32_t c = next_char(s, i);
        // Example: "O'NEIL" becomes "O'Neil", because the apostrophe resets previous_cased and N
        // is capitalised again.
        if (is_upper(c) || is_lower(c)) {
            append_utf8(out, previous_cased ? to_lower(c) : to_upper(c));
            previous_cased = true;
        } else {
            append_utf8(out, c);
            previous_cased = false;
        }
    }
    return out;
}

size_t char_length(std::string_view s) {
    size_t n = 0;
    // Counts every byte that is not a continuation byte, so an ill-formed lead byte counts as one
    // character and stray continuation bytes count as none.
    for (unsigned char b : s)
        if ((b & 0xC0) != 0x80) ++n;
    return n;
}

std::string strip(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t i = begin;
        if (!is_space(next_char(s, i))) break;
        begin = i;
    }
    return rstrip(s.substr(begin));
}

std::string rstrip(std::string_view s) {
    size_t begin = 0, end = s.size();
    while (end > begin) {
        // Walks back over continuation bytes to the start of the last character.
        size_t back = end - 1;
        while (back > begin && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
        size_t i = back;
        // Stops unless that character is a space and decodes exactly up to end, so an ill-formed
        // tail is kept.
        if (!is_space(next_char(s, i)) || i != end) break;
        end = back;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace tillhaven::bank
