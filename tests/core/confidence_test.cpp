// The confidence readings as pure functions: the member table, scores, trend words, reasoning
// texts, and the expectations the writer hooks compute.
#include <gtest/gtest.h>

#include "core/historian/confidence.h"

using namespace tillhaven;
using namespace tillhaven::historian;

namespace {
using Variances = std::vector<std::optional<double>>;
// Shorthand for an absent value in the tables below.
constexpr auto kNone = std::nullopt;
}  // namespace

TEST(PaceReading, ScoresTrendsAndReasoning) {
    struct Case {
        PaceMember member;
        Variances variances;
        int pct;
        const char* trend;
        double avg;
        const char* reasoning;
    } cases[] = {
        {PaceMember::SinkingFund,
         {-10, 20, 2},
         100,
         "on_pace",
         4.0,
         "3 contribution(s) tracked, on pace"},
        {PaceMember::CollegeFund,
         {-20, -30},
         50,
         "behind",
         -25.0,
         "2 contribution(s) tracked, behind"},
        {PaceMember::GiftSeason,
         {-60, -70},
         0,
         "behind",
         -65.0,
         "2 contribution(s) tracked, behind"},
        // Running ahead of a savings pace never lowers the score.
        {PaceMember::NetWorthMilestone,
         {40, 60},
         100,
         "ahead",
         50.0,
         "2 snapshot(s) tracked, ahead"},
        // Drifting either way costs an asset class.
        {PaceMember::AssetClass,
         {10, 12},
         78,
         "overweight",
         11.0,
         "2 refresh(es) tracked, overweight"},
        {PaceMember::AssetClass,
         {-10, -12},
         78,
         "underweight",
         -11.0,
         "2 refresh(es) tracked, underweight"},
        {PaceMember::AssetClass, {1, 2}, 97, "on_target", 1.5, "2 refresh(es) tracked, on target"},
        {PaceMember::AssetClass,
         {-80},
         0,
         "underweight",
         -80.0,
         "1 refresh(es) tracked, underweight"},
        // Exactly 5 either way is still on pace.
        {PaceMember::SinkingFund, {-5}, 90, "on_pace", -5.0, "1 contribution(s) tracked, on pace"},
        {PaceMember::SinkingFund, {5}, 100, "on_pace", 5.0, "1 contribution(s) tracked, on pace"},
        // Halves go to the even neighbour: 98.5 -> 98, 97.5 -> 98.
        {PaceMember::SinkingFund,
         {-0.5, -1.0},
         98,
         "on_pace",
         -0.8,
         "2 contribution(s) tracked, on pace"},
        {PaceMember::SinkingFund,
         {-1.25},
         98,
         "on_pace",
         -1.2,
         "1 contribution(s) tracked, on pace"},
        // An event without a variance counts as a sample but not in the mean.
        {PaceMember::SinkingFund,
         {-20, kNone, -30},
         50,
         "behind",
         -25.0,
         "3 contribution(s) tracked, behind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reasoning);
        // Every score case fits this rule. For savings members the score is 100 + 2 × mean when
        // behind and capped at 100 when ahead. For asset classes it is 100 − 2 × |mean|, floored
        // at 0. So -25 gives 50, 11 gives 78, and -65 and -80 give 0.
        Json r = pace_reading(c.member, c.variances);
        EXPECT_EQ(r["confidence_pct"], c.pct);
        EXPECT_EQ(r["trend"], c.trend);
        // The mean is rounded to one decimal with ties to even: -0.75 becomes -0.8 and -1.25
        // becomes -1.2.
        EXPECT_EQ(r["avg_variance_pct"], c.avg);
        // samples counts every event, including those with no variance.
        EXPECT_EQ(r["samples"], c.variances.size());
        EXPECT_EQ(r["reasoning"], c.reasoning);
    }
}

TEST(PaceReading, NoHistoryAnswersNullsAndTheMembersText) {
    struct Case {
        PaceMember member;
        const char* text;
    } cases[] = {
        {PaceMember::NetWorthMilestone, "No snapshot history yet for this milestone."},
        {PaceMember::AssetClass, "No price-refresh history yet for this asset class."},
        {PaceMember::SinkingFund, "No contribution history yet for this fund."},
        {PaceMember::CollegeFund, "No contribution history yet for this fund."},
        {PaceMember::GiftSeason, "No contribution history yet for this fund."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the net-worth milestone reading carries a left_out count, placed just before
        // reasoning.
        const bool left_out = c.member == PaceMember::NetWorthMilestone;
        Json empty = {{"confidence_pct", nullptr},
                      {"trend", nullptr},
                      {"avg_variance_pct", nullptr},
                      {"samples", 0}};
        if (left_out) empty["left_out"] = 0;
        empty["reasoning"] = c.text;
        EXPECT_EQ(pace_reading(c.member, {}), empty);  // key order included

        // Events that all lack a variance still count as samples, but the score and trend stay
        // null and the reasoning text changes.
        Json no_variance = pace_reading(c.member, {kNone, kNone});
        EXPECT_TRUE(no_variance["confidence_pct"].is_null());
        EXPECT_TRUE(no_variance["trend"].is_null());
        EXPECT_EQ(no_variance["samples"], 2);
        EXPECT_EQ(no_variance["reasoning"], "No variance data yet.");
        EXPECT_EQ(no_variance.contains("left_out"), left_out);
    }
}

TEST(PaceReading, SetAsideNoteFollowsWhicheverReasoning) {
    const std::string note =
        " 1 reading(s) of $0 left out: logged the day a snapshot was recorded without figures.";
    // The third argument is the number of $0 readings set aside. It is reported as left_out and
    // excluded from samples. A note with the count is appended after whichever reasoning applies.
    Json r = pace_reading(PaceMember::NetWorthMilestone, {-2.0}, 1);
    EXPECT_EQ(r["samples"], 1);
    EXPECT_EQ(r["left_out"], 1);
    EXPECT_EQ(r["reasoning"], "1 snapshot(s) tracked, on pace" + note);
    EXPECT_EQ(pace_reading(PaceMember::NetWorthMilestone, {}, 1)["reasoning"],
              "No snapshot history yet for this milestone." + note);
    EXPECT_EQ(pace_reading(PaceMember::NetWorthMilestone, {kNone}, 1)["reasoning"],
              "No variance data yet." + note);
    // With a count of 3 only the number in the note changes; the no-history text still comes
    // first.
    EXPECT_EQ(pace_reading(PaceMember::NetWorthMilestone, {}, 3)["reasoning"],
              "No snapshot history yet for this milestone. 3 reading(s) of $0 left out: logged "
              "the day a snapshot was recorded without figures.");
}

TEST(PaymentCompliance, ShareWithinFivePercent) {
    struct Case {
        Variances variances;
        Json pct;
        const char* reasoning;
    } cases[] = {
        {{}, nullptr, "No confirmed payments yet."},
        {{0, 1.2, -4.9, 3, 12}, 80, "4/5 payments on-time (\u00b15%)"},
        {{5, -5, 5.1, -5.1}, 50, "2/4 payments on-time (\u00b15%)"},
        // A payment without a known variance counts in the total only.
        {{kNone, 0}, 50, "1/2 payments on-time (\u00b15%)"},
        {{kNone}, 0, "0/1 payments on-time (\u00b15%)"},
        // 12.5 goes to the even neighbour.
        {{0, 9, 9, 9, 9, 9, 9, 9}, 12, "1/8 payments on-time (\u00b15%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reasoning);
        // A payment is on time when its variance is within ±5 inclusive, so 5 and -5 count while
        // 5.1 and -5.1 do not. The share is rounded to a whole percent.
        EXPECT_EQ(payment_compliance_reading(c.variances),
                  Json({{"confidence_pct", c.pct}, {"reasoning", c.reasoning}}));
    }
    // Variances below -5 are under plan and those above 5 are over plan. The mean uses only the
    // four known values: (−6 + 6 + 7 + 0) / 4 = 1.75, shown as 1.8. total_payments counts all
    // five.
    EXPECT_EQ(payment_variance_summary({-6, 6, 7, 0, kNone}), Json({{"on_time", 1},
                                                                    {"under_plan", 1},
                                                                    {"over_plan", 2},
                                                                    {"avg_variance_pct", 1.8},
                                                                    {"total_payments", 5}}));
    // With no known variance the mean is null rather than zero.
    EXPECT_TRUE(payment_variance_summary({kNone})["avg_variance_pct"].is_null());
}

TEST(TripVariance, MeansOfEachSideOverTheirOwnRows) {
    struct Case {
        std::vector<double> estimated, actual;
        Json expected;
    } cases[] = {
        {{1000, 1200},
         {1210},
         {{"avg_estimated", 1100.0},
          {"avg_actual", 1210.0},
          {"variance_pct", 10.0},
          {"trip_count", 1}}},
        {{},
         {900, 800},
         {{"avg_estimated", nullptr},
          {"avg_actual", nullptr},
          {"variance_pct", nullptr},
          {"trip_count", 2}}},
        {{500},
         {},
         {{"avg_estimated", nullptr},
          {"avg_actual", nullptr},
          {"variance_pct", nullptr},
          {"trip_count", 0}}},
        {{0},
         {100.005},
         {{"avg_estimated", 0.0},
          {"avg_actual", 100.0},
          {"variance_pct", nullptr},
          {"trip_count", 1}}},
        {{300, 300, 301},
         {250},
         {{"avg_estimated", 300.33},
          {"avg_actual", 250.0},
          {"variance_pct", -16.8},
          {"trip_count", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.dump());
        // In the first case the estimates average 1100 and the actual is 1210, a variance of (1210
        // − 1100) / 1100 = 10%. When either side has no rows, all three figures are null.
        // trip_count follows the actual rows. A zero estimate leaves the variance null instead of
        // dividing by it. Averages are rounded to two decimals, so 901 / 3 gives 300.33.
        EXPECT_EQ(trip_variance_reading(c.estimated, c.actual), c.expected);
    }
}

TEST(MilestonePace, StraightLineFromStartToTarget) {
    // The milestone starts at 1000 in 2026-01 and aims for 3000 by 2027-01, so 2000 is spread over
    // 12 months; the day of the target date plays no part.
    const Json halfway = Json::parse(
        R"({"id": 1, "name": "House", "amount": 3000, "date": "2027-01-15",
            "startAmount": 1000, "startDate": "2026-01"})");
    struct Case {
        const char* month;
        std::optional<double> expected;
    } cases[] = {
        {"2026-07", 2000.0}, {"2026-01", 1000.0},
        {"2027-01", 3000.0}, {"2027-07", 4000.0},  // not clamped after the target
        {"2025-07", 0.0},                          // nor before the start
        {"July", kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.month);
        // 2026-07 is six months in, giving 1000 + 2000 × 6 / 12 = 2000. 2025-07 is six months
        // before the start, where the line extends down to 0. A month that is not a key gives no
        // value.
        EXPECT_EQ(milestone_pace(halfway, c.month), c.expected);
    }
    // Each one lacks one requirement: a start amount and month, a non-null id, a numeric amount, a
    // readable target date with a span of months that is not zero, or being an object at all.
    const Json ineligible[] = {
        Json::parse(R"({"id": 1, "amount": 3000, "date": "2027-01"})"),  // no start: no guess
        Json::parse(R"({"id": null, "amount": 3000, "date": "2027-01", "startAmount": 0,
                        "startDate": "2026-01"})"),
        Json::parse(R"({"id": 1, "amount": null, "date": "2027-01", "startAmount": 0,
                        "startDate": "2026-01"})"),
        Json::parse(R"({"id": 1, "amount": 3000, "date": "", "startAmount": 0,
                        "startDate": "2026-01"})"),
        Json::parse(R"({"id": 1, "amount": 3000, "date": "soon", "startAmount": 0,
                        "startDate": "2026-01"})"),
        Json::parse(R"({"id": 1, "amount": 3000, "date": "2026-01-31", "startAmount": 0,
                        "startDate": "2026-01-01"})"),  // total of 0 months
        Json::parse(R"({"id": 1, "amount": "lots", "date": "2027-01", "startAmount": 0,
                        "startDate": "2026-01"})"),
        Json::parse(R"([1, 2])"),
    };
    for (const auto& m : ineligible) {
        SCOPED_TRACE(m.dump());
        EXPECT_EQ(milestone_pace(m, "2026-07"), kNone);
    }
    // A start of 0 is a start, and amounts written as text still read.
    EXPECT_EQ(milestone_pace(Json::parse(R"({"id": "a", "amount": "1200", "date": "2026-12",
                                             "startAmount": 0, "startDate": "2025-12"})"),
                             "2026-03"),
              300.0);
}

TEST(GiftSeasonPace, RemainingOverMonthsLeft) {
    // Today is pinned so that month counts are fixed: September to December 2026 is three months.
    const Date today{2026, 9, 20};
    struct Case {
        std::optional<double> target, saved;
        std::optional<std::string_view> deadline;
        std::optional<double> pace;
    } cases[] = {
        {600, 0, "2026-12-24", 200.0},     {600, 300, "2026-12-01", 100.0},
        {600, kNone, "2027-03-01", 100.0}, {600, 0, "2026-09-30", kNone},  // no month left
        {600, 0, "2026-08-01", kNone},    // past: at least 0 months
        {600, 600, "2026-12-24", kNone},  // nothing left to save
        {600, 700, "2026-12-24", kNone},   {0, 0, "2026-12-24", kNone},
        {kNone, 0, "2026-12-24", kNone},   {600, 0, kNone, kNone},
        {600, 0, "2026-12", kNone},        {600, 0, "2026-02-30", kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deadline.value_or("none")));
        // 600 left over three months gives 200. 300 saved leaves 300 over three months, or 100. A
        // missing saved figure reads as 0, and six months to 2027-03 gives 100. No pace is given
        // for a deadline in this month or earlier, nothing left to save, a missing or zero target,
        // or a deadline that is missing, month-only or not a real day.
        EXPECT_EQ(gift_season_pace(c.target, c.saved, c.deadline, today), c.pace);
    }
}
