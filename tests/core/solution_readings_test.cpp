// Readings of the current plan: the worked examples and edge cases, as tables.
#include "core/solution/readings.h"

#include <gtest/gtest.h>

using namespace tillhaven;
using namespace tillhaven::solution;
using consequence::Card;

namespace {

Card card(double balance, double rate, double minimum, std::string name) {
    Card c;
    c.balance = balance;
    c.rate = rate;
    c.minimum = minimum;
    c.name = std::move(name);
    return c;
}

const std::vector<Card> kPortfolio = {card(1000, 24, 50, "Visa"), card(500, 12, 25, "Store")};
const std::optional<std::string> kJan = "2026-01";

}  // namespace

TEST(PastChargeLesson, PricesTheChargeAsIfItHadGoneToTheDebt) {
    struct Case {
        double amount;
        int months;
        std::int64_t interest;
    } cases[] = {{600, 4, 60}, {100, 1, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        Json j = past_charge_lesson(kPortfolio, 200, c.amount, "avalanche", kJan, kJan);
        EXPECT_EQ(j["months_cost"], c.months);
        EXPECT_EQ(j["interest_cost"], c.interest);
        EXPECT_EQ(j["base_months"], 9);
    }
    EXPECT_EQ(past_charge_lesson(kPortfolio, 200, 99.999, "avalanche", kJan, kJan).dump(),
              R"({"amount":100.0,"months_cost":1,"interest_cost":13,"base_months":9})");
    for (std::optional<double> none :
         {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-5.0)})
        EXPECT_TRUE(past_charge_lesson(kPortfolio, 200, none, "avalanche", kJan, kJan).is_null());
    EXPECT_TRUE(past_charge_lesson(kPortfolio, 74.99, 100.0, "avalanche", kJan, kJan).is_null());
}

TEST(CapacityUnlocked, KeepsOneMonthOfExpensesInReserve) {
    Json got = capacity_unlocked(kPortfolio, 200, 2000.0, 1200.0, "avalanche", kJan, kJan);
    EXPECT_EQ(got.dump(),
              R"([{"name":"Store","balance":500.0,"frees_monthly":25.0,"months_saved":3,)"
              R"("interest_saved":41,"clears_all_debt":false,"liquid_after":1500.0,)"
              R"("months_of_expenses_after":1.2,"changes_net_worth":false}])");

    // Both qualify: Visa alone would leave Store to clear in a few months, so it ranks first.
    Json both = capacity_unlocked(kPortfolio, 200, 10000.0, 1000.0, "avalanche", kJan, kJan);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["name"], "Visa");
    EXPECT_GT(both[0]["months_saved"].get<int>(), both[1]["months_saved"].get<int>());

    // The only debt: clearing it clears everything, and every month is saved.
    Json sole = capacity_unlocked({card(500, 12, 25, "Store")}, 200, 2000.0, 1200.0, "avalanche",
                                  kJan, kJan);
    ASSERT_EQ(sole.size(), 1u);
    EXPECT_TRUE(sole[0]["clears_all_debt"]);
    EXPECT_EQ(sole[0]["months_saved"], 3);

    Card lease = card(500, 0, 100, "Lease");
    lease.is_lease = true;
    Card forgiven = card(500, 5, 100, "Loan");
    forgiven.is_pslf = true;
    struct Case {
        const char* what;
        std::vector<Card> cards;
        std::optional<double> liquid, expenses;
        double budget = 200;
    } empty[] = {
        {"companion with a zero balance",
         {card(500, 12, 25, "Store"), card(0, 24, 50, "Visa")},
         2000.0,
         1200.0},
        {"no recorded expenses", kPortfolio, 2000.0, std::nullopt},
        {"no savings", kPortfolio, 0.0, 1200.0},
        {"nothing above the reserve", kPortfolio, 1200.0, 1200.0},
        {"balance above what is spendable", kPortfolio, 1499.0, 1000.0},
        {"lease", {lease, card(1000, 24, 50, "Visa")}, 2000.0, 1200.0},
        {"forgiveness programme", {forgiven, card(1000, 24, 50, "Visa")}, 2000.0, 1200.0},
        {"budget below the minimums", kPortfolio, 2000.0, 1200.0, 70},
    };
    for (const auto& c : empty) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            capacity_unlocked(c.cards, c.budget, c.liquid, c.expenses, "avalanche", kJan, kJan),
            Json::array());
    }
}

TEST(DecisionMemory, CountsDecisionsAndTheEstimateBias) {
    Json records = Json::parse(R"([{"decision": "walkaway", "variance_pct": null},
        {"decision": "commit", "variance_pct": 12.5}, {"decision": "commit", "variance_pct": 4.0},
        {"decision": "commit", "variance_pct": -1.0}, {"decision": null, "variance_pct": 30},
        null])");
    EXPECT_EQ(decision_memory(records).dump(),
              R"({"decisions":4,"walkaways":1,"commits":3,"walkaway_rate_pct":25,)"
              R"("estimate":{"samples":3,"bias_pct":5.2,"direction":"under"}})");

    // Too few to state a rate or an estimate.
    Json two = Json::parse(R"([{"decision": "walkaway"}, {"decision": "commit", "variance_pct": 5},
        {"variance_pct": 5}, {"decision": "pending", "variance_pct": 5}])");
    EXPECT_EQ(decision_memory(two).dump(),
              R"({"decisions":2,"walkaways":1,"commits":1,"walkaway_rate_pct":null,)"
              R"("estimate":null})");
    EXPECT_EQ(decision_memory(Json::array())["decisions"], 0);

    struct Case {
        double a, b, c;
        const char* direction;
        double bias;
    } cases[] = {{-3, -3, -3, "over", -3.0},
                 {2, 2, 2, "even", 2.0},
                 {-2, -2, -2, "even", -2.0},
                 {2.1, 2.1, 2.1, "under", 2.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        Json rs = Json::array();
        for (double v : {c.a, c.b, c.c})
            rs.push_back({{"decision", "walkaway"}, {"variance_pct", v}});
        Json m = decision_memory(rs);
        EXPECT_EQ(m["estimate"]["direction"], c.direction);
        EXPECT_DOUBLE_EQ(m["estimate"]["bias_pct"].get<double>(), c.bias);
        EXPECT_EQ(m["walkaway_rate_pct"], 100);
    }
    // Ties of the rate go to even: 1 of 8 is 12.5 %, 3 of 8 is 37.5 %.
    for (auto [walk, want] : {std::pair{1, 12}, std::pair{3, 38}}) {
        Json rs = Json::array();
        for (int i = 0; i < 8; ++i) rs.push_back({{"decision", i < walk ? "walkaway" : "commit"}});
        EXPECT_EQ(decision_memory(rs)["walkaway_rate_pct"], want);
    }
}

TEST(GreenLight, CreditsOnlyDeliberateAction) {
    Json drivers = Json::parse(R"([
        {"name": "Car loan", "monthly": 25, "deliberate": false, "months_ago": 1},
        {"name": "GymCo", "monthly": 50, "deliberate": true, "months_ago": 2}])");
    EXPECT_EQ(green_light(kPortfolio, 200, drivers, "avalanche", kJan, kJan).dump(),
              R"({"freed_monthly":50.0,"drivers":[{"name":"GymCo","monthly":50,)"
              R"("deliberate":true,"months_ago":2}],"diffuse":false,"driver_count":1,)"
              R"("fresh":true,"months_sooner":2,"uncredited_monthly":25.0})");

    auto deliberate = [](std::vector<double> monthly, std::optional<double> months_ago) {
        Json ds = Json::array();
        for (double m : monthly)
            ds.push_back({{"name", "x"},
                          {"monthly", m},
                          {"deliberate", true},
                          {"months_ago", months_ago ? Json(*months_ago) : Json()}});
        return ds;
    };
    struct Case {
        const char* what;
        Json drivers;
        bool diffuse;
        size_t named;
        bool fresh;
    } cases[] = {
        {"three of 20: each carries a third", deliberate({20, 20, 20}, 3.0), false, 2, true},
        {"20, 15, 15, 15: many small things", deliberate({15, 20, 15, 15}, 4.0), true, 0, false},
        {"no month given", deliberate({40}, std::nullopt), false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json g = green_light(kPortfolio, 200, c.drivers, "avalanche", kJan, kJan);
        EXPECT_EQ(g["diffuse"], c.diffuse);
        EXPECT_EQ(g["drivers"].size(), c.named);
        EXPECT_EQ(g["fresh"], c.fresh);
        EXPECT_EQ(g["driver_count"], c.drivers.size());
    }
    // The largest are named, largest first.
    Json top = green_light(kPortfolio, 200, deliberate({10, 30, 25}, 1.0), "avalanche", kJan, kJan);
    EXPECT_EQ(top["drivers"][0]["monthly"], 30.0);
    EXPECT_EQ(top["drivers"][1]["monthly"], 25.0);

    // Nothing deliberate, nothing positive, or nothing at all: no green light.
    for (const char* none : {R"([{"name": "a", "monthly": 25, "deliberate": false}])",
                             R"([{"name": "a", "monthly": 0, "deliberate": true},
                                 {"name": "b", "deliberate": true}])",
                             "[]"})
        EXPECT_TRUE(green_light(kPortfolio, 200, Json::parse(none)).is_null()) << none;
    // Without a budget that covers the minimums no sooner date can be stated.
    EXPECT_TRUE(
        green_light(kPortfolio, 70, deliberate({50}, 1.0), "avalanche", kJan, kJan)["months_sooner"]
            .is_null());
}
