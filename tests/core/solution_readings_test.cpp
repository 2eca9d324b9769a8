// Readings of the current plan: the worked examples and edge cases, as tables.
#include "core/solution/readings.h"

#include <gtest/gtest.h>

using namespace tillhaven;
using namespace tillhaven::solution;
using consequence::Card;

namespace {

// Sets only balance, rate, minimum and name; the lease and forgiveness flags are set by hand on
// the copies that need them in the capacity test.
Card card(double balance, double rate, double minimum, std::string name) {
    Card c;
    c.balance = balance;
    c.rate = rate;
    c.minimum = minimum;
    c.name = std::move(name);
    return c;
}

// Visa carries 1000 at rate 24 with a 50 minimum and Store 500 at rate 12 with a 25 minimum, so
// the minimums total 75; the budget-70 calls below fall short of that total.
const std::vector<Card> kPortfolio = {card(1000, 24, 50, "Visa"), card(500, 12, 25, "Store")};
// Every call passes this same month string for both of its date arguments.
const std::optional<std::string> kJan = "2026-01";

}  // namespace

// With a budget of 200 the plan takes 9 months (base_months); a 600 charge is expected to add 4
// months and 60 of interest, a 100 charge 1 month and 13.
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
    // The expected output shows 99.999 reported as amount 100.0, with the same month and interest
    // costs as the 100 case.
    EXPECT_EQ(past_charge_lesson(kPortfolio, 200, 99.999, "avalanche", kJan, kJan).dump(),
              R"({"amount":100.0,"months_cost":1,"interest_cost":13,"base_months":9})");
    // A missing, zero or negative charge yields null rather than a zero-cost lesson.
    for (std::optional<double> none :
         {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-5.0)})
        EXPECT_TRUE(past_charge_lesson(kPortfolio, 200, none, "avalanche", kJan, kJan).is_null());
    // 74.99 is a cent under the 75 of combined minimums, and the reading is null.
    EXPECT_TRUE(past_charge_lesson(kPortfolio, 74.99, 100.0, "avalanche", kJan, kJan).is_null());
}

TEST(CapacityUnlocked, KeepsOneMonthOfExpensesInReserve) {
    // The reserve is one month of expenses: 2000 minus 1200 leaves 800 to spend, enough for
    // Store's 500 but not Visa's 1000. liquid_after is 2000 - 500 = 1500, and 1500 / 1200 = 1.25
    // is expected as 1.2; frees_monthly is Store's 25 minimum.
    Json got = capacity_unlocked(kPortfolio, 200, 2000.0, 1200.0, "avalanche", kJan, kJan);
    EXPECT_EQ(got.dump(),
              R"([{"name":"Store","balance":500.0,"frees_monthly":25.0,"months_saved":3,)"
              R"("interest_saved":41,"clears_all_debt":false,"liquid_after":1500.0,)"
              R"("months_of_expenses_after":1.2,"changes_net_worth":false}])");

    // Both qualify: Visa alone would leave Store to clear in a few months, so it ranks first.
    Json both = capacity_unlocked(kPortfolio, 200, 10000.0, 1000.0, "avalanche", kJan, kJan);
    // ASSERT stops the test before both[1] is indexed if fewer than two entries come back.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["name"], "Visa");
    EXPECT_GT(both[0]["months_saved"].get<int>(), both[1]["months_saved"].get<int>());

    // The only debt: clearing it clears everything, and every month is saved.
    Json sole = capacity_unlocked({card(500, 12, 25, "Store")}, 200, 2000.0, 1200.0, "avalanche",
                                  kJan, kJan);
    ASSERT_EQ(sole.size(), 1u);
    EXPECT_TRUE(sole[0]["clears_all_debt"]);
    EXPECT_EQ(sole[0]["months_saved"], 3);

    // The lease at rate 0 fits the 800 left above the reserve, yet the expected result is empty;
    // Visa beside it is too large for 800, so nothing else qualifies either.
    Card lease = card(500, 0, 100, "Lease");
    lease.is_lease = true;
    Card forgiven = card(500, 5, 100, "Loan");
    forgiven.is_pslf = true;
    struct Case {
        const char* what;
        std::vector<Card> cards;
        std::optional<double> liquid, expenses;
        // Defaults to 200 so that only the last case has to give a budget.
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
    // Each case must give an empty array: 1499 less the 1000 reserve leaves 499, one short of
    // Store's 500; 1200 against 1200 leaves nothing; 70 is under the 75 of minimums.
    for (const auto& c : empty) {
        SCOPED_TRACE(c.what);
        // Comparing with Json::array() makes a null result fail as well.
        EXPECT_EQ(
            capacity_unlocked(c.cards, c.budget, c.liquid, c.expenses, "avalanche", kJan, kJan),
            Json::array());
    }
}

TEST(DecisionMemory, CountsDecisionsAndTheEstimateBias) {
    // The null decision and the null record are not counted, so six records give 4 decisions and a
    // rate of 1 in 4. Only the three commits carry numbers, and their mean (12.5 + 4 - 1) / 3 =
    // 5.1667 is expected as 5.2, positive, hence "under".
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
    // The entry with no decision and the "pending" one are not counted; two decisions give a null
    // rate, while the three-record cases below do get one.
    EXPECT_EQ(decision_memory(two).dump(),
              R"({"decisions":2,"walkaways":1,"commits":1,"walkaway_rate_pct":null,)"
              R"("estimate":null})");
    // An empty input still yields an object, with decisions 0, not null.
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
    // The non-deliberate car loan is dropped from drivers and from driver_count, and its 25
    // appears as uncredited_monthly; freed_monthly is GymCo's 50 alone.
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
        // Every driver in these cases is deliberate, so the count must match the input size even
        // where fewer are named.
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

namespace {

Category category(std::string name, double budgeted, double max_observed, double min_observed,
                  int months) {
    // Fields follow the brace order name, budgeted, max_observed, min_observed, months; an edge
    // case later passes std::nullopt for the lowest month.
    return {std::move(name), budgeted, max_observed, min_observed, months};
}

// Restaurants is budgeted 300 and peaked at 220, leaving 80 to shift; Clothing is budgeted 100 and
// peaked at 60, leaving 40.
const std::vector<Category> kCategories = {category("Restaurants", 300, 220, 150, 6),
                                           category("Clothing", 100, 60, 10, 5)};
// Each entry gives a name, a monthly cost and a category label; StreamCo's 15.99 appears as $16 in
// its detail text.
const std::vector<Recurring> kRecurring = {{"StreamCo", 15.99, "Streaming Video"},
                                           {"GymCo", 40, "Gym / Fitness"}};

}  // namespace

TEST(Accelerations, RankedByWhatMovesTheDateMost) {
    // Restaurants' 80 saves 3 months and 29 of interest; Clothing's 40 and GymCo's 40 each save 2
    // months and 18; StreamCo's 15.99 saves 1 month and 8.
    Json got = accelerations(kPortfolio, 200, kCategories, kRecurring, "avalanche", kJan, kJan);
    struct Case {
        const char* kind;
        const char* label;
        const char* detail;
        double monthly;
        int months;
        std::int64_t interest;
        bool cut;
    } want[] = {
        {"reallocation", "shift $80/mo from Restaurants",
         "Restaurants is budgeted at $300/mo and never went over $220 in 6 months", 80.0, 3, 29,
         false},
        {"reallocation", "shift $40/mo from Clothing",
         "Clothing is budgeted at $100/mo and never went over $60 in 5 months", 40.0, 2, 18, false},
        // Equal keys keep reallocations first.
        {"trim", "cut GymCo", "GymCo costs $40/mo", 40.0, 2, 18, true},
        {"trim", "cut StreamCo", "StreamCo costs $16/mo", 15.99, 1, 8, true},
    };
    // Snowball is not listed: the same 9 months, more interest.
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].label);
        const Json& e = got[i];
        EXPECT_EQ(e["kind"], want[i].kind);
        EXPECT_EQ(e["label"], want[i].label);
        EXPECT_EQ(e["detail"], want[i].detail);
        EXPECT_EQ(e["monthly"], want[i].monthly);
        EXPECT_EQ(e["months_saved"], want[i].months);
        EXPECT_EQ(e["interest_saved"], want[i].interest);
        EXPECT_EQ(e["requires_cut"], want[i].cut);
        // Each suggestion carries exactly one item, of the same kind as the suggestion.
        ASSERT_EQ(e["items"].size(), 1u);
        EXPECT_EQ(e["items"][0]["kind"], want[i].kind);
    }
    EXPECT_EQ(got[0].dump(),
              R"({"kind":"reallocation","label":"shift $80/mo from Restaurants","detail":)"
              R"("Restaurants is budgeted at $300/mo and never went over $220 in 6 months",)"
              R"("monthly":80.0,"months_saved":3,"interest_saved":29,"requires_cut":false,)"
              R"("items":[{"kind":"reallocation","name":"Restaurants","monthly":80.0,)"
              R"("budgeted":300.0,"worst":220.0,"months_observed":6}]})");

    // From snowball, avalanche is the cheaper order on the same money.
    Json order = accelerations(kPortfolio, 200, {}, {}, "snowball", kJan, kJan);
    // With no categories or subscriptions the order switch is the only entry: monthly 0 and
    // months_saved 0, so its whole saving is the 23 of interest.
    EXPECT_EQ(order.dump(),
              R"([{"kind":"payoff_order","label":"pay in avalanche order","detail":"same money, )"
              "different sequence \u2014 avalanche clears the balances sooner\","
              R"("monthly":0.0,"months_saved":0,"interest_saved":23,"requires_cut":false,)"
              R"("items":[]}])");

    // The trailing 2 caps the list at two entries.
    EXPECT_EQ(
        accelerations(kPortfolio, 200, kCategories, kRecurring, "avalanche", kJan, kJan, 2).size(),
        2u);
    // Under the minimums the result is an empty array, not null.
    EXPECT_EQ(accelerations(kPortfolio, 70, kCategories, kRecurring, "avalanche", kJan, kJan),
              Json::array());
}

TEST(BudgetPressure, OverspendCostsAndTheReallocationThatFundsIt) {
    std::vector<Category> categories = kCategories;
    // Groceries' lowest month, 480, is 80 over its 400 budget, and Coffee Shops' 45 is 25 over its
    // 20; Restaurants and Clothing stay under budget and produce no record.
    categories.push_back(category("Groceries", 400, 600, 480, 6));
    categories.push_back(category("Coffee Shops", 20, 70, 45, 4));

    // Groceries is expected to be protected and Coffee Shops not; both records carry
    // protected_rule_version "2".
    EXPECT_EQ(_overspend(categories).dump(),
              R"([{"kind":"overspend","name":"Groceries","monthly":80.0,"budgeted":400.0,)"
              R"("floor":480.0,"months_observed":6,"protected":true,"protected_rule_version":"2"},)"
              R"({"kind":"overspend","name":"Coffee Shops","monthly":25.0,"budgeted":20.0,)"
              R"("floor":45.0,"months_observed":4,"protected":false,)"
              R"("protected_rule_version":"2"}])");

    // Restaurants' 80 is the expected source for Groceries' 80, and Clothing for Coffee Shops,
    // where 40 is available against a need of 25, so fix.monthly stays at the overspend.
    Json got = budget_pressure(kPortfolio, 200, categories, "avalanche", kJan, kJan);
    struct Case {
        const char* name;
        double monthly;
        bool is_protected;
        int months;
        std::int64_t interest;
        const char* source;
        double available;
    } want[] = {{"Groceries", 80.0, true, 3, 29, "Restaurants", 80.0},
                {"Coffee Shops", 25.0, false, 1, 12, "Clothing", 40.0}};
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].name);
        const Json& e = got[i];
        EXPECT_EQ(e["name"], want[i].name);
        EXPECT_EQ(e["monthly"], want[i].monthly);
        EXPECT_EQ(e["protected"], want[i].is_protected);
        EXPECT_EQ(e["months_cost"], want[i].months);
        EXPECT_EQ(e["interest_cost"], want[i].interest);
        ASSERT_EQ(e["fix"]["sources"].size(), 1u);
        EXPECT_EQ(e["fix"]["sources"][0]["name"], want[i].source);
        EXPECT_EQ(e["fix"]["monthly"], want[i].monthly);
        EXPECT_EQ(e["fix"]["available"], want[i].available);
    }
    EXPECT_EQ(got[1].dump(),
              R"({"name":"Coffee Shops","monthly":25.0,"budgeted":20.0,"floor":45.0,)"
              R"("months_observed":4,"protected":false,"months_cost":1,"interest_cost":12,)"
              R"("fix":{"sources":[{"kind":"reallocation","name":"Clothing","monthly":40.0,)"
              R"("budgeted":100.0,"worst":60.0,"months_observed":5}],"monthly":25.0,)"
              R"("available":40.0}})");

    // The strict measure: one month back inside the budget (or short of material, or too few
    // months) withdraws the claim.
    struct Edge {
        const char* what;
        Category c;
        size_t records;
    } edges[] = {
        {"exactly 5.00 over", category("Books", 20, 40, 25, 3), 1},
        {"4.99 over", category("Books", 20, 40, 24.99, 3), 0},
        {"two months only", category("Books", 20, 90, 80, 2), 0},
        {"no lowest month", {"Books", 20, 90, std::nullopt, 6}, 0},
        {"no name", category("", 20, 90, 80, 6), 0},
    };
    // 25 - 20 = 5.00 counts and 24.99 - 20 = 4.99 does not; three months suffice where two do not;
    // an empty name is rejected.
    for (const auto& e : edges) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(_overspend({e.c}).size(), e.records);
    }

    // A category never funds itself, and with nothing to fund it the fix is null.
    std::vector<Category> alone = {category("Hobbies", 100, 300, 130, 6)};
    // Hobbies is 30 over its budget (130 - 100) and is still listed, even though nothing can fund
    // it.
    Json lone = budget_pressure(kPortfolio, 200, alone, "avalanche", kJan, kJan);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_TRUE(lone[0]["fix"].is_null());
    // The trailing 1 caps the result at one entry.
    EXPECT_EQ(budget_pressure(kPortfolio, 200, categories, "avalanche", kJan, kJan, 1).size(), 1u);
    EXPECT_EQ(budget_pressure(kPortfolio, 70, categories, "avalanche", kJan, kJan), Json::array());
}

TEST(FundPace, FinishesAtThePaceTheFundIsReallyFed) {
    // The target is 1200 with 200 saved, so 1000 remains; at the observed 80 over 4 samples, 1000
    // / 80 = 12.5 gives 13 months. Meeting the deadline of 8 needs 125 a month, which is 45 short;
    // Restaurants' 80 covers that and brings the finish to 8.
    Json observed = fund_pace(1200, 200, 100, 8, 80, 4, kCategories, kRecurring);
    EXPECT_EQ(observed.dump(),
              R"({"funded":false,"remaining":1000.0,"planned_monthly":100.0,"pace_monthly":80.0,)"
              R"("pace_source":"observed","samples":4,"finish_months":13,"deadline_months":8,)"
              R"("on_track":false,"short_monthly":45.0,"lever":{"sources":[{"kind":)"
              R"("reallocation","name":"Restaurants","monthly":80.0,"budgeted":300.0,)"
              R"("worst":220.0,"months_observed":6}],"monthly":45.0,"available":80.0,)"
              R"("finish_months":8}})");

    struct Case {
        const char* what;
        Json got;
        const char* source;
        std::optional<int> finish;
        Json on_track, short_by;
        bool lever;
    } cases[] = {
        {"two samples: the plan", fund_pace(1200, 200, 100, 8, 80, 2, kCategories, kRecurring),
         "plan", 10, false, 25.0, true},
        {"on track", fund_pace(1200, 200, 100, 10, std::nullopt, 0, {}, {}), "plan", 10, true,
         nullptr, false},
        {"no named money", fund_pace(1200, 200, 100, 8, 80, 4, {}, {}), "observed", 13, false, 45.0,
         false},
        {"no deadline", fund_pace(1200, 200, 100, std::nullopt, 80, 4, {}, {}), "observed", 13,
         nullptr, nullptr, false},
        {"deadline passed", fund_pace(1200, 200, 100, 0, 80, 4, kCategories, {}), "observed", 13,
         false, nullptr, false},
        {"not fed at all", fund_pace(1200, 200, std::nullopt, 8, 0, 6, kCategories, {}), "plan",
         std::nullopt, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got["pace_source"], c.source);
        EXPECT_EQ(c.got["finish_months"], c.finish ? Json(*c.finish) : Json());
        EXPECT_EQ(c.got["on_track"], c.on_track);
        EXPECT_EQ(c.got["short_monthly"], c.short_by);
        EXPECT_EQ(!c.got["lever"].is_null(), c.lever);
    }
    // Once saved reaches the target only funded and remaining are returned.
    EXPECT_EQ(fund_pace(1200, 1200, 100, 8, 80, 4, {}, {}).dump(),
              R"({"funded":true,"remaining":0.0})");
    // A zero or missing target gives null.
    EXPECT_TRUE(fund_pace(0, 0, 100, 8, 80, 4, {}, {}).is_null());
    EXPECT_TRUE(fund_pace(std::nullopt, 0, 100, 8, 80, 4, {}, {}).is_null());
}
