#include <gtest/gtest.h>

#include "common/encoding.h"
#include "common/text.h"

using namespace tillhaven;

TEST(Encoding, Utf8ThenWindows1252ThenReplacement) {
    struct Case {
        std::string bytes;
        std::string text;
        bool replaced;
    } cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9", false},            // UTF-8 as it is
        {"caf\xe9", "caf\xc3\xa9", false},                // Windows-1252 e-acute
        {"\x80 5", "\xe2\x82\xac 5", false},              // Windows-1252 euro sign
        {"a\x81z", "a\xef\xbf\xbdz", true},               // undefined in both
        {"\xe9\x9d", "\xef\xbf\xbd", true},               // one maximal invalid prefix
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", false},  // 4-byte UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto d = decode_utf8_or_cp1252(c.bytes);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.replaced, c.replaced);
    }
}

TEST(Encoding, ReplacesMaximalInvalidPrefixesOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xe2\x82", "\xef\xbf\xbd"},  // truncated 3-byte sequence: one
        {"\xe2\x82x", "\xef\xbf\xbdx"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
        {"ok", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf8_replace_invalid(c.bytes), c.text);
    }
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

// A cut by characters never splits a multi-byte character and counts each as one.
TEST(Text, FirstCharsCutsWholeCharacters) {
    struct Case {
        std::string text;
        size_t n;
        std::string expected;
    } cases[] = {
        {"hello", 3, "hel"},
        {"hello", 5, "hello"},
        {"hello", 9, "hello"},
        {"", 2, ""},
        {"abc", 0, ""},
        {"caf\xc3\xa9s", 4, "caf\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 2, "\xe2\x82\xac\xe2\x82\xac"},
        {"a\xf0\x9f\x92\xb8"
         "b",
         2, "a\xf0\x9f\x92\xb8"},
    };
    for (const Case& c : cases) EXPECT_EQ(first_chars(c.text, c.n), c.expected) << c.text;
}
