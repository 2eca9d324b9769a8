#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/json.h"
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
