// The trip planner's pure rules: the region of a destination, the estimate corrected by a
// region's trip variance, the oil-change matcher and the oil-change object counted to a date.
#include <gtest/gtest.h>

#include "core/historian/confidence.h"
#include "core/trips/trip_plan.h"

using namespace tillhaven;
using tillhaven::trips::improved_estimate;
using tillhaven::trips::is_oil_change;
using tillhaven::trips::oil_change_json;
using tillhaven::trips::region_of;

// The cases show that spaces and tabs are trimmed on both sides of the chosen piece, that blank or
// whitespace-only input gives no region rather than an empty one, and that non-ASCII text passes
// through unchanged.
TEST(TripRules, RegionIsTheTrimmedTextAfterTheLastComma) {
    struct Case {
        const char* destination;
        std::optional<std::string> region;
    } cases[] = {
        {"Denver, CO", "CO"},     {"Denver", "Denver"},
        {"  Denver  ", "Denver"}, {"", std::nullopt},
        {" \t ", std::nullopt},   {"Portland, Maine, US", "US"},  // only the last comma counts
        {"Denver ,CO ", "CO"},    {" , CO", "CO"},
        {"Québec, QC", "QC"},     {"Saint-Malo, Bretagne", "Bretagne"},
    };
    // The destination is streamed into the failure message so that a failing row of the table
    // names itself.
    for (const Case& c : cases) EXPECT_EQ(region_of(c.destination), c.region) << c.destination;
}

// The cases map the trip count to confidence as 0 none, 1 low, 2 to 3 medium, and 4 or more high.
// The estimate is the base times (1 + pct/100), rounded to cents: 2000 at 10% gives 2200, 1000 at
// -12.5% gives 875, and 333.33 at 3.3% gives 344.33. A null pct, or a count of zero, leaves the
// base unchanged with "none", whatever the other field holds.
TEST(TripRules, ImprovedEstimateByTripCount) {
    // The averages are fixed at 1000 and 1100 in every reading. The -12.5 case still yields -12.5,
    // so the adjustment follows variance_pct and not the two averages.
    auto variance = [](Json pct, int trips) {
        return Json{{"avg_estimated", 1000.0},
                    {"avg_actual", 1100.0},
                    {"variance_pct", pct},
                    {"trip_count", trips}};
    };
    struct Case {
        double base;
        Json variance;
        Json answer;  // estimate, adjustment, confidence, trip count
    } cases[] = {
        // No usable history: the base unchanged, whatever the count says.
        {2000, Json::object(), {2000.0, 0, "none", 0}},
        {2000, variance(nullptr, 0), {2000.0, 0, "none", 0}},
        {2000, variance(nullptr, 3), {2000.0, 0, "none", 0}},  // estimates, no usable mean
        {2000, variance(10.0, 0), {2000.0, 0, "none", 0}},
        {2000, variance(10.0, 1), {2200.0, 10.0, "low", 1}},
        {2000, variance(10.0, 2), {2200.0, 10.0, "medium", 2}},
        {2000, variance(10.0, 3), {2200.0, 10.0, "medium", 3}},
        {2000, variance(10.0, 4), {2200.0, 10.0, "high", 4}},
        {2000, variance(10.0, 9), {2200.0, 10.0, "high", 9}},
        {1000, variance(-12.5, 2), {875.0, -12.5, "medium", 2}},
        {333.33, variance(3.3, 1), {344.33, 3.3, "low", 1}},  // 344.329889 to cents
        {0, variance(10.0, 1), {0.0, 10.0, "low", 1}},
        {2000, variance(0.0, 1), {2000.0, 0.0, "low", 1}},  // history that matched the plan
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dump_json(c.variance) + " base " + std::to_string(c.base));
        // With no usable history the result still carries all four keys, holding the base, a zero
        // adjustment and "none".
        const Json a = improved_estimate(c.base, c.variance);
        EXPECT_EQ(a, Json({{"estimate", c.answer[0]},
                           {"adjustment_pct", c.answer[1]},
                           {"confidence", c.answer[2]},
                           {"trip_count", c.answer[3]}}));
    }
}

// This links the historian to the planner: one estimate/actual pair of 1000 and 1100 must produce
// pct 10 and count 1, which the planner turns into 2200.
TEST(TripRules, OneActualOf1100AgainstAnEstimateOf1000AddsTenPercent) {
    const Json reading = historian::trip_variance_reading({1000}, {1100});
    // Comparing the dumped text also checks the key order and that whole-valued doubles print with
    // ".0".
    EXPECT_EQ(dump_json(improved_estimate(2000, reading)),
              R"({"estimate":2200.0,"adjustment_pct":10.0,"confidence":"low","trip_count":1})");
    // Estimates without any actual: nothing to learn from.
    EXPECT_EQ(improved_estimate(2000, historian::trip_variance_reading({1000, 1500}, {}))
                  .at("confidence"),
              "none");
}

// The cases show case-insensitive matching on listed names. "ntb" matches only as a word followed
// by a blank, so "NTB-TIRES", "MONTBLANC" and a trailing "NTB" are refused. "TAKE5" without the
// space and "SEARS" without "AUTO" do not match.
TEST(TripRules, OilChangeMatcher) {
    struct Case {
        const char* description;
        bool match;
    } cases[] = {
        {"JIFFY LUBE #1234 DENVER", true},
        {"Valvoline Instant Oil", true},
        {"FIRESTONE COMPLETE AUTO", true},
        {"goodyear auto service", true},
        {"MIDAS 0042", true},
        {"Pep Boys", true},
        {"oil change - dealer", true},
        {"QUICK LUBE", true},
        {"TAKE 5 OIL", true},
        {"Express Oil Change", true},
        {"jiffy mart", true},  // "jiffy" alone is on the list
        {"MEINEKE CAR CARE", true},
        {"MONRO MUFFLER", true},
        {"SEARS AUTO CENTER", true},
        {"NTB 1234 TIRES", true},
        {"ntb store", true},
        {"Ntb ", true},
        {"POS PURCHASE NTB #77", true},
        {"PAYMENT TO NTB", false},  // ends in ntb: no blank after it
        {"NTB-TIRES", false},
        {"MONTBLANC BOUTIQUE", false},
        {"TAKE5 CAR WASH", false},
        {"SEARS HOMETOWN", false},
        {"KING SOOPERS", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_oil_change(c.description), c.match) << c.description;
}

// The count runs from the transaction date to the given today, so 2026-03-16 to 2026-06-15 is 15 +
// 30 + 31 + 15 = 91 days. Overdue is true at 91 and 365 but false at 90, so the rule is more than
// 90 days. A future date gives a negative count and is not overdue.
TEST(TripRules, OilChangeObjectCountsDaysToTheGivenDate) {
    EXPECT_EQ(dump_json(oil_change_json("2026-03-16", "JIFFY LUBE", -49.99, "2026-06-15")),
              R"({"found":true,"date":"2026-03-16","description":"JIFFY LUBE",)"
              R"("amount":-49.99,"days_ago":91,"overdue":true})");
    struct Case {
        std::optional<std::string> date;
        Json answer_date;
        Json days_ago;
        bool overdue;
    } cases[] = {
        {"2026-03-17", "2026-03-17", 90, false},
        {"2026-06-15", "2026-06-15", 0, false},
        {"2025-06-15", "2025-06-15", 365, true},
        {"2026-06-20", "2026-06-20", -5, false},          // dated ahead of today
        {"2026-06-15 00:00:00", "2026-06-15", 0, false},  // a date-time keeps its day
        {std::nullopt, nullptr, nullptr, false},
        {"15/06/2026", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.value_or("<null>"));
        // The amount is passed as null, and each case checks that it comes back as null rather
        // than as zero.
        const Json a = oil_change_json(c.date, "Valvoline", nullptr, "2026-06-15");
        EXPECT_EQ(a["date"], c.answer_date);
        EXPECT_EQ(a["days_ago"], c.days_ago);
        EXPECT_EQ(a["overdue"], c.overdue);
        EXPECT_EQ(a["amount"], nullptr);
    }
}
