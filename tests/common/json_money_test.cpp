#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "common/crypto.h"
#include "common/json.h"
#include "common/json_writer.h"
#include "common/money.h"

using namespace tillhaven;

TEST(RoundTo, NearestDecimalOfTheExactBinaryValueTiesToEven) {
    struct Case {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67},  // stored as 2.67499999...
        {1.005, 2, 1.0},   // stored as 1.00499999...
        {0.125, 2, 0.12},  // exact tie: to even
        {0.375, 2, 0.38},  // exact tie: to even
        {2.5, 0, 2.0},     {3.5, 0, 4.0},       {-2.5, 0, -2.0},   {1234.567, 2, 1234.57},
        {19.999, 2, 20.0}, {0.1 + 0.2, 2, 0.3}, {-0.001, 2, -0.0}, {1e15 + 0.5, 0, 1e15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(round_to(c.value, c.decimals), c.expected);
    }
    EXPECT_TRUE(std::signbit(round_to(-0.001, 2)));
}

// The quick path for figures that already have few decimals must agree with the exact rounding
// of the binary value on every input: values at, near and between the decimals asked for.
TEST(RoundTo, TheQuickPathAgreesWithTheExactRounding) {
    auto exact = [](double value, int decimals) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
        double r = std::strtod(buf, nullptr);
        return r == 0.0 ? std::copysign(0.0, value) : r;
    };
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        const int decimals = static_cast<int>(rng() % 16);
        const double cents =
            static_cast<double>(static_cast<std::int64_t>(rng() % 2000000001) - 1000000000);
        double value = cents / std::pow(10.0, static_cast<int>(rng() % 8));
        if (i % 3 == 1) value = std::nextafter(value, value + 1);  // one step off a decimal
        if (i % 3 == 2) value *= 1.0 + static_cast<double>(rng() % 1000) / 1e6;
        const double r = round_to(value, decimals);
        ASSERT_EQ(r, exact(value, decimals)) << value << " to " << decimals;
        ASSERT_EQ(std::signbit(r), std::signbit(exact(value, decimals))) << value;
    }
    EXPECT_TRUE(std::signbit(round_to(-0.0, 2)));
}

TEST(Truthy, FollowsTheValueRules) {
    struct Case {
        const char* json;
        bool expected;
    } cases[] = {
        {"false", false}, {"null", false},        {"0", false},        {"0.0", false},
        {"\"\"", false},  {"[]", false},          {"{}", false},       {"true", true},
        {"1", true},      {"-0.5", true},         {"\"false\"", true}, {"\"0\"", true},
        {"[0]", true},    {"{\"a\":null}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(truthy(Json::parse(c.json)), c.expected);
    }
}

TEST(Json, KeepsIntegersApartFromDoublesAndKeyOrder) {
    Json v = Json::parse(R"({"b":1,"a":1.0,"c":[1500.0]})");
    EXPECT_EQ(dump_json(v), R"({"b":1,"a":1.0,"c":[1500.0]})");
    EXPECT_FALSE(parse_json("{bad").has_value());
}

TEST(Crypto, TokensAndComparison) {
    std::string t = random_hex(32);
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(t, random_hex(32));
    std::string u = uuid4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_TRUE(constant_time_equals(t, t));
    EXPECT_FALSE(constant_time_equals(t, t.substr(0, 63) + (t[63] == 'a' ? "b" : "a")));
    EXPECT_FALSE(constant_time_equals(t, t.substr(1)));
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Json, RefusesNestingDeeperThanTheLimitWithoutRecursing) {
    auto nested = [](int depth, const std::string& inner = "") {
        return std::string(static_cast<size_t>(depth), '[') + inner +
               std::string(static_cast<size_t>(depth), ']');
    };
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
    EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)).has_value());
    // Far past what a recursive copy or print of the value would survive.
    EXPECT_FALSE(parse_json(nested(1'000'000)).has_value());
    EXPECT_FALSE(parse_json(std::string(1'000'000, '{')).has_value());
    // Brackets inside strings, escaped quotes included, are text, not nesting.
    const std::string brackets = "\"" + std::string(1000, '[') + "\\\"" + "{{{\"";
    EXPECT_TRUE(parse_json("[" + brackets + "]").has_value());
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth - 1, brackets)).has_value());
    // Closers do not buy depth back below zero.
    EXPECT_TRUE(json_nesting_exceeds("]]]]" + nested(kMaxJsonDepth + 1), kMaxJsonDepth));
}

TEST(Json, NumberConversionsAreFiniteAndInRange) {
    // The parser refuses a literal too large for a double, but a value built in code can hold one.
    EXPECT_FALSE(parse_json("[1e400]").has_value());
    const Json big_literal = std::numeric_limits<double>::infinity();

    // Values that read: the conversions answer them.
    EXPECT_EQ(number_value(Json(" 12.5\t")), 12.5);
    EXPECT_EQ(number_value(Json(true)), 1.0);
    EXPECT_EQ(number_value(Json("-1e-400")), -0.0);  // underflow is finite
    EXPECT_EQ(integer_value(Json(" -42 ")), -42);
    EXPECT_EQ(integer_value(Json(false)), 0);
    EXPECT_EQ(integer_value(Json(-7.9)), -7);
    EXPECT_EQ(integer_value(Json(9223372036854775807ULL)), INT64_MAX);
    EXPECT_EQ(integer_value(Json(-9223372036854775808.0)), INT64_MIN);
    EXPECT_EQ(integer_from_text("-9223372036854775808"), INT64_MIN);

    // Values that read as numbers but cannot be used: NumberRangeError.
    for (const char* text : {"inf", "-Infinity", " INF ", "nan", "-NaN", "1e400", "-1e400"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(number_from_text(text), NumberRangeError);
        EXPECT_THROW(number_value(Json(text)), NumberRangeError);
    }
    EXPECT_THROW(number_value(big_literal), NumberRangeError);
    EXPECT_THROW(number_value(Json(-std::numeric_limits<double>::infinity())), NumberRangeError);
    for (const Json& v :
         {Json(9223372036854775808ULL), Json(18446744073709551615ULL), Json(9223372036854775808.0),
          Json(-9.3e18), big_literal, Json("9223372036854775808"), Json("-9223372036854775809")}) {
        SCOPED_TRACE(v.dump());
        EXPECT_THROW(integer_value(v), NumberRangeError);
    }

    // Malformed text stays a plain invalid_argument (a route's "malformed" answer).
    for (const char* text : {"", "abc", "12,50", "0x10", "1e", "infinite"}) {
        SCOPED_TRACE(text);
        try {
            number_from_text(text);
            ADD_FAILURE() << "accepted";
        } catch (const NumberRangeError&) {
            ADD_FAILURE() << "read as out of range";
        } catch (const std::invalid_argument&) {
        }
    }

    // The message names the value when the caller says what it is.
    try {
        number_value(Json("inf"), "amount");
        ADD_FAILURE();
    } catch (const NumberRangeError& e) {
        EXPECT_STREQ(e.what(), "amount must be a finite number");
    }
    try {
        integer_value(Json(18446744073709551615ULL));
        ADD_FAILURE();
    } catch (const NumberRangeError& e) {
        EXPECT_STREQ(e.what(), "'18446744073709551615' is outside the range of whole numbers");
    }
}

TEST(Json, CheckStorableRefusesWhatSqliteWouldStoreChanged) {
    struct Case {
        Json value;
        bool numeric_column;
        bool refused;
    } cases[] = {
        {Json(std::numeric_limits<double>::infinity()), false, true},
        {Json(18446744073709551615ULL), false, true},
        {Json("1e400"), true, true},  // numeric affinity would turn it into an infinity
        {Json(" inf "), true, true},
        {Json("1e400"), false, false},  // a text column keeps the text
        {Json("not a number"), true, false},
        {Json(12.5), true, false},
        {Json(9223372036854775807ULL), false, false},
        {Json(nullptr), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump() + (c.numeric_column ? " numeric" : " text"));
        if (c.refused)
            EXPECT_THROW(check_storable(c.value, "col", c.numeric_column), NumberRangeError);
        else
            EXPECT_NO_THROW(check_storable(c.value, "col", c.numeric_column));
    }
}

// The streaming writer's strings are the library's own text, whatever falls where: a character
// to escape or a non-ASCII byte before, on and after each eight-byte step, and broken UTF-8.
TEST(JsonWriter, StringsMatchTheLibrarysText) {
    const std::string cases[] = {
        "",
        "plain",
        "exactly8",
        "sixteen byte txt",
        "Card purchase at the hardware store",
        "quote\" at 5",
        "1234567\"",
        "12345678\"tail",
        "back\\slash",
        "tab\there",
        std::string("nul\0inside", 10),
        "\x1f\x7f",
        "caf\xc3\xa9 au lait",
        "1234567\xc3\xa9",
        "broken \xc3 byte",
        "\xff\xfe",
        "emoji \xf0\x9f\x92\xb8 money",
    };
    for (const std::string& text : cases) {
        JsonWriter w;
        w.value(text);
        EXPECT_EQ(w.take(), dump_json(Json(text))) << text;
    }
}
