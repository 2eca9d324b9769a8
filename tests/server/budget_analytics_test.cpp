// The budget against the ledger through real HTTP (and the two candidate lists the decision
// routes consume, read on the server's database): small dated ledgers around a fixed today, with
// figures that can be checked by hand.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/dates.h"
#include "common/text.h"
#include "core/budget/analytics.h"
#include "core/database/database.h"
#include "server/live_app.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;
using tillhaven::test::scalar;
using tillhaven::test::sql;

namespace {

constexpr const char* TODAY = "2026-06-15";

// Nothing these readings aggregate is left from another test of the process.
void empty_ledger() {
    sql("DELETE FROM transactions");
    sql("UPDATE budget_items SET is_active = 0");
    sql("UPDATE debt_accounts SET is_active = 0");
}

// "YYYY-MM-DD" that many days before the fixed today.
std::string ago(int days) {
    return format_iso_date(add_days(*parse_iso_date(TODAY), -days));
}

Json category_id(const std::string& name) {
    if (scalar("SELECT count(*) FROM categories WHERE name = ?", {name}) == 0)
        sql("INSERT INTO categories (name, type, is_system, is_enabled) VALUES (?, 'expense', 0, "
            "1)",
            {name});
    return scalar("SELECT id FROM categories WHERE name = ?", {name});
}

struct Txn {
    std::string date;
    double amount;
    Json category = nullptr;  // a name, or null
    Json merchant = nullptr;
    std::string type = "debit";
};

// Rows spread over two accounts and none, as in a real ledger.
void add(const std::vector<Txn>& rows) {
    static int n = 0;
    for (const Txn& t : rows) {
        const int slot = n++ % 3;
        sql("INSERT INTO transactions (date, description, amount, type, category_id, account_id, "
            "merchant) VALUES (?, 'test', ?, ?, ?, ?, ?)",
            {t.date, t.amount, t.type, t.category.is_null() ? Json() : category_id(t.category),
             slot == 0 ? Json() : Json(slot), t.merchant});
    }
}

void item(const std::string& type, const std::string& name, const Json& amount,
          const std::string& category) {
    sql("INSERT INTO budget_items (name, category, amount, type, sort_order, is_active) "
        "VALUES (?, ?, ?, ?, 0, 1)",
        {name, category, amount, type});
}

Json data(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
}

}  // namespace

TEST(BudgetVariance, ReadingsAndSuggestions) {
    const test::FixedClock fixed(TODAY);
    empty_ledger();
    struct Case {
        const char* category;
        double budget;
        std::vector<double> monthly;  // one sum per month, newest first
        Json expected;                // avg_actual, volatility, classification, suggested
    };
    const std::vector<Case> cases = {
        {"Var steady", 200, {180, 220, 200}, {200.0, 6.7, "stable", 190.0}},
        {"Var swing", 200, {100, 300}, {200.0, 50.0, "volatile", 230.0}},
        // Classified on the unrounded figure, suggested on the reported one.
        {"Var just over", 100, {130.04}, {130.04, 30.0, "volatile", 100.0}},
        {"Var just under", 100, {90.04}, {90.04, 10.0, "stable", 100.0}},
        {"Var thirty", 100, {130}, {130.0, 30.0, "moderate", 100.0}},
        {"Var ten", 100, {110}, {110.0, 10.0, "moderate", 100.0}},
    };
    for (const Case& c : cases) {
        item("expense", std::string(c.category) + " line", c.budget, c.category);
        for (size_t m = 0; m < c.monthly.size(); ++m) {
            // Each month's sum in two charges, so months are summed rather than counted.
            const std::string date = ago(5 + 30 * static_cast<int>(m));
            add({{date, c.monthly[m] - 10, c.category}, {date, 10, c.category}});
        }
    }
    // What does not count: credits, other spellings, and spending before the window.
    add({{ago(3), 500, "Var steady", nullptr, "credit"},
         {ago(3), 500, "var steady"},
         {ago(181), 500, "Var steady"}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        const Json got =
            data(live().get(std::string("/api/budget/variance?category=") + c.category));
        EXPECT_EQ(got, (Json{{"category", c.category},
                             {"budgeted", c.budget},
                             {"avg_actual", c.expected[0]},
                             {"volatility", c.expected[1]},
                             {"classification", c.expected[2]},
                             {"months_sampled", c.monthly.size()},
                             {"suggested_budget", c.expected[3]}}));
    }
}

TEST(BudgetVariance, EmptyReadingsAndTheWindow) {
    const test::FixedClock fixed(TODAY);
    empty_ledger();
    item("expense", "Quiet line", 150, "Var quiet");
    item("expense", "Zero line", 0, "Var zero");
    add({{ago(2), 80, "Var zero"}});
    const Json nothing = {{"avg_actual", nullptr},
                          {"volatility", nullptr},
                          {"classification", nullptr},
                          {"months_sampled", 0}};
    auto reading = [&](const char* category, const Json& budgeted, const Json& suggested) {
        Json j = {{"category", category}, {"budgeted", budgeted}};
        j.update(nothing);
        j["suggested_budget"] = suggested;
        return j;
    };
    // A budget but no spending: the budget comes back unchanged as the suggestion.
    EXPECT_EQ(data(live().get("/api/budget/variance?category=Var%20quiet")),
              reading("Var quiet", 150.0, 150.0));
    // No item, or an item of 0: nothing to compare against.
    EXPECT_EQ(data(live().get("/api/budget/variance?category=Var%20zero")),
              reading("Var zero", nullptr, nullptr));
    EXPECT_EQ(data(live().get("/api/budget/variance")), reading("", nullptr, nullptr));

    // months narrows the window: 30 days back takes only the newest month.
    add({{ago(10), 150, "Var quiet"}, {ago(40), 300, "Var quiet"}});
    EXPECT_EQ(data(live().get("/api/budget/variance?category=Var%20quiet"))["months_sampled"], 2);
    const Json one = data(live().get("/api/budget/variance?category=Var%20quiet&months=1"));
    EXPECT_EQ(one["months_sampled"], 1);
    EXPECT_EQ(one["avg_actual"], 150.0);
    EXPECT_EQ(one["classification"], "stable");
    // Any month count reads without failing, however far back or forward it reaches.
    EXPECT_EQ(
        data(live().get("/api/budget/variance?category=Var%20quiet&months=-3"))["months_sampled"],
        0);
    EXPECT_EQ(
        data(live().get("/api/budget/variance?category=Var%20quiet&months=9000000000000000000"))
            ["months_sampled"],
        2);
    EXPECT_EQ(live().get("/api/budget/variance?category=Var%20quiet&months=six").status, 500);
}

TEST(BudgetRecurring, DetectsSteadyUnbudgetedMerchants) {
    const test::FixedClock fixed(TODAY);
    empty_ledger();
    item("expense", "Rent Co", 1200, "");  // budgeted already, by the item's name
    auto charges = [](const char* merchant, std::vector<double> amounts, int first_day = 10,
                      std::string type = "debit") {
        std::vector<Txn> rows;
        for (size_t i = 0; i < amounts.size(); ++i)
            rows.push_back(
                {ago(first_day + 30 * static_cast<int>(i)), amounts[i], nullptr, merchant, type});
        return rows;
    };
    add(charges("Zeta Stream", {9.99, 9.99, 9.99}));
    add(charges("Gym", {40, 41, 39, 40}));
    add(charges("Edge", {95, 100, 105}));  // 5.0 percent is still within the tolerance
    add(charges("Wobbly", {100, 110, 90}));
    add(charges("Twice", {20, 20}));
    add(charges("Rent Co", {1200, 1200, 1200}));
    add(charges("Free", {0, 0, 0}));
    add(charges("Salary", {3000, 3000, 3000}, 10, "credit"));
    add(charges("Faded", {12, 12, 12}, 130));  // the third charge falls before the window
    add(charges("", {5, 5, 5}));
    add(charges("Alpha Box", {30, 30, 30}, 15));  // the oldest charges, but added last

    const Json expected = Json::array({
        {{"merchant", "Gym"}, {"avg_amount", 40.0}, {"frequency", 4}, {"max_deviation_pct", 2.5}},
        // Equal frequencies keep the order in which the ledger first holds them (the order the
        // rows were added), not the order of their dates.
        {{"merchant", "Zeta Stream"},
         {"avg_amount", 9.99},
         {"frequency", 3},
         {"max_deviation_pct", 0.0}},
        {{"merchant", "Edge"}, {"avg_amount", 100.0}, {"frequency", 3}, {"max_deviation_pct", 5.0}},
        {{"merchant", "Alpha Box"},
         {"avg_amount", 30.0},
         {"frequency", 3},
         {"max_deviation_pct", 0.0}},
    });
    EXPECT_EQ(data(live().get("/api/budget/detect-recurring")), expected);
    // Two months back holds only two charges of each.
    EXPECT_EQ(data(live().get("/api/budget/detect-recurring?months=2")), Json::array());
    EXPECT_EQ(live().get("/api/budget/detect-recurring?months=2.5").status, 500);
}

TEST(BudgetRecurring, TrimCandidatesCostPerMonthWhileRunning) {
    const test::FixedClock fixed(TODAY);
    empty_ledger();
    std::vector<Txn> rows;
    // Weekly 16.00 from 2026-03-03 to 2026-05-26: 13 charges over March to May, 208 / 3 a month.
    for (int day = 104; day >= 20; day -= 7)
        rows.push_back({ago(day), 16, day > 90 ? Json() : Json("Trim fitness"), "Weekly Spin"});
    rows.back().category = "Trim leisure";  // the usual category wins
    // Monthly, last charged 45 days ago: still running.
    for (int day : {45, 75, 105}) rows.push_back({ago(day), 12, "Trim leisure", "Still On"});
    // Last charged 46 days ago: stopped.
    for (int day : {46, 76, 106}) rows.push_back({ago(day), 12, "Trim leisure", "Stopped"});
    // Three charges within two calendar months: too short a run to price.
    for (int day : {1, 14, 27}) rows.push_back({ago(day), 20, "Trim leisure", "Short Run"});
    // No category on any charge.
    for (int day : {5, 35, 65, 95}) rows.push_back({ago(day), 7.5, nullptr, "Loose Change"});
    add(rows);

    db::SessionScope s;
    auto listed = [](const std::vector<solution::Recurring>& v) {
        Json out = Json::array();
        for (const auto& r : v)
            out.push_back({r.name, *r.monthly, r.category ? Json(*r.category) : Json()});
        return out;
    };
    EXPECT_EQ(listed(budget::trim_candidates(*s)),
              Json::parse(R"([["Weekly Spin", 69.33, "Trim fitness"],
                              ["Loose Change", 7.5, null],
                              ["Still On", 12.0, "Trim leisure"]])"));
    // Only the first patterns are priced.
    EXPECT_EQ(
        listed(budget::trim_candidates(*s, 6, 2)),
        Json::parse(R"([["Weekly Spin", 69.33, "Trim fitness"], ["Loose Change", 7.5, null]])"));
    EXPECT_EQ(budget::detect_recurring_patterns(*s).size(), 5u);
}

TEST(BudgetReallocation, MonthlyRecordOfBudgetedCategories) {
    const test::FixedClock fixed(TODAY);
    empty_ledger();
    // The window runs from 2025-12-03 to the end of May; June is left out.
    std::vector<Txn> rows;
    const std::vector<std::pair<const char*, double>> dining = {
        {"2026-01-10", 250}, {"2026-02-10", 180}, {"2026-03-10", 220}, {"2026-05-10", 310}};
    for (const auto& [date, amount] : dining) rows.push_back({date, amount, "Re dining"});
    rows.push_back({"2026-04-10", 60, nullptr});       // April is a ledger month: a real zero
    rows.push_back({"2026-06-02", 900, "Re dining"});  // the current month
    rows.push_back({"2025-12-02", 900, "Re dining"});  // a day before the window
    rows.push_back({"2026-03-11", 999, "Re dining", nullptr, "credit"});
    rows.push_back({"2026-01-12", 50, "Re books"});
    rows.push_back({"2026-02-12", 50, "Re books"});
    add(rows);
    item("expense", "Eating out", 200, "Re dining");
    item("expense", "Eating out again", 150, "Re dining");
    item("expense", "Books", 40, "Re books");  // seen in two months only
    item("expense", "Nothing", 0, "Re dining");
    item("income", "Pay back", 300, "Re dining");
    item("expense", "Unfiled", 300, "");
    item("expense", "Other case", 300, "re dining");

    db::SessionScope s;
    auto listed = [](const std::vector<solution::Category>& v) {
        Json out = Json::array();
        for (const auto& c : v)
            out.push_back(
                {c.name, *c.budgeted, *c.max_observed, *c.min_observed, c.months_observed});
        return out;
    };
    EXPECT_EQ(listed(budget::reallocation_candidates(*s)),
              Json::parse(R"([["Re dining", 200.0, 310.0, 0.0, 4],
                              ["Re dining", 150.0, 310.0, 0.0, 4]])"));
    // Two months back from June 1 reach April 2: two ledger months are too few.
    EXPECT_EQ(listed(budget::reallocation_candidates(*s, 2)), Json::array());
}

TEST(BudgetPressure, PricesOverspendingInPayoffTime) {
    const test::FixedClock fixed(TODAY);
    empty_ledger();
    EXPECT_EQ(data(live().get("/api/budget/pressure")),
              (Json{{"pressure", Json::array()},
                    {"base", nullptr},
                    {"undated_forgiveness", Json::array()},
                    {"reason", "no active debt to price the time against"}}));

    // 1000 at no interest on 100 a month: ten months. Dining runs 100 over its 200 every month;
    // back on budget the debt gets 200 a month and clears in five.
    sql("DELETE FROM app_settings WHERE key IN ('monthly_budget', 'debt_method')");
    sql("INSERT INTO app_settings (key, value) VALUES ('monthly_budget', '100')");
    sql("INSERT INTO debt_accounts (name, current_balance, interest_rate, minimum_payment, "
        "is_active) VALUES ('Pressure card', 1000, 0, 50, 1)");
    std::vector<Txn> rows;
    for (const char* month : {"2026-01", "2026-02", "2026-03", "2026-04", "2026-05"}) {
        rows.push_back({std::string(month) + "-05", 300, "Pr dining"});
        rows.push_back({std::string(month) + "-06", 100, "Pr hobbies"});
    }
    add(rows);
    item("expense", "Dining", 200, "Pr dining");
    item("expense", "Hobbies", 400, "Pr hobbies");

    const Json got = data(live().get("/api/budget/pressure"));
    sql("DELETE FROM app_settings WHERE key = 'monthly_budget'");
    sql("UPDATE debt_accounts SET is_active = 0");
    EXPECT_FALSE(got.contains("reason"));
    EXPECT_EQ(got["base"]["months"], 10);
    EXPECT_EQ(got["undated_forgiveness"], Json::array());
    ASSERT_EQ(got["pressure"].size(), 1u) << got.dump();
    const Json& p = got["pressure"][0];
    EXPECT_EQ(p["name"], "Pr dining");
    EXPECT_EQ(p["monthly"], 100.0);
    EXPECT_EQ(p["months_cost"], 5);
    EXPECT_EQ(p["interest_cost"], 0);
    EXPECT_EQ(p["fix"]["sources"][0]["name"], "Pr hobbies") << p.dump();
}

TEST(BudgetRecurring, FeedbackIsLogged) {
    live();
    sql("DELETE FROM historian_entries WHERE event_category LIKE 'recurring_pattern_%'");
    struct Case {
        Json body;
        const char* category;
        Json actual;
    };
    const std::vector<Case> cases = {
        {{{"merchant", "  Netflix "}, {"avg_amount", 15.49}, {"confirmed", true}},
         "recurring_pattern_confirm",
         15.49},
        {{{"merchant", "Gym"}, {"avg_amount", "40"}, {"confirmed", 0}},
         "recurring_pattern_reject",
         40.0},
        {{{"merchant", "Box"}, {"confirmed", "yes"}}, "recurring_pattern_confirm", nullptr},
        {{{"merchant", "Tin"}, {"avg_amount", nullptr}, {"confirmed", Json::array()}},
         "recurring_pattern_reject",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(data(live().post_json("/api/budget/detect-recurring/feedback", c.body)),
                  (Json{{"logged", true}}));
        live();
        db::SessionScope s;
        auto st = s->prepare(
            "SELECT event_category, expected_value, actual_value, context_json, debt_account_id, "
            "category_id FROM historian_entries ORDER BY id DESC LIMIT 1");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.col_text(0), c.category);
        EXPECT_TRUE(st.is_null(1));
        EXPECT_EQ(st.col_json(2), c.actual);
        EXPECT_EQ(parse_json(st.col_text(3)).value_or(Json()),
                  (Json{{"merchant", trim(c.body["merchant"].get<std::string>())}}));
        EXPECT_TRUE(st.is_null(4) && st.is_null(5));
    }

    for (const Json& body :
         {Json::object(), Json{{"merchant", "   "}}, Json{{"merchant", nullptr}}, Json::array()}) {
        const Answer a = live().post_json("/api/budget/detect-recurring/feedback", body);
        EXPECT_EQ(a.status, 400) << body.dump();
        EXPECT_EQ(a.json(), (Json{{"ok", false}, {"error", "merchant is required"}}));
    }
    EXPECT_EQ(live()
                  .post_json("/api/budget/detect-recurring/feedback",
                             {{"merchant", "Gym"}, {"avg_amount", "forty"}})
                  .status,
              500);
    EXPECT_EQ(live()
                  .send("POST", "/api/budget/detect-recurring/feedback", R"({"merchant": "Gym"})",
                        "text/plain")
                  .status,
              400);
    EXPECT_EQ(scalar("SELECT count(*) FROM historian_entries "
                     "WHERE event_category LIKE 'recurring_pattern_%'"),
              4);
}

// The readings are kept between requests: every change to the ledger, the budget lines or the
// category names shows in the next one.
TEST(BudgetRecurring, ReadingsFollowEveryChange) {
    const test::FixedClock fixed(TODAY);
    empty_ledger();
    std::vector<Txn> rows;
    for (int day : {10, 40, 70, 100}) {
        rows.push_back({ago(day), 25, "Follow music", "Tune Club"});
        rows.push_back({ago(day), 80, "Follow dining", "Diner"});
    }
    add(rows);
    item("expense", "Dining", 60, "Follow dining");
    db::SessionScope s;
    auto trims = [&] {
        Json out = Json::array();
        for (const auto& r : budget::trim_candidates(*s)) out.push_back({r.name, *r.category});
        return out;
    };
    auto overspent = [&] {
        Json out = Json::array();
        for (const auto& c : budget::reallocation_candidates(*s))
            out.push_back({c.name, *c.min_observed, *c.max_observed});
        return out;
    };
    EXPECT_EQ(trims(),
              Json::parse(R"([["Tune Club", "Follow music"], ["Diner", "Follow dining"]])"));
    EXPECT_EQ(overspent(), Json::parse(R"([["Follow dining", 80.0, 80.0]])"));

    add({{ago(5), 40, "Follow music", "Tune Club"}, {ago(20), 500, "Follow dining", "Bistro"}});
    EXPECT_EQ(trims(), Json::parse(R"([["Diner", "Follow dining"]])"));
    EXPECT_EQ(overspent(), Json::parse(R"([["Follow dining", 80.0, 580.0]])"));
    item("expense", "Diner", 80, "");  // budgeted by name: no longer a recurring charge
    EXPECT_EQ(trims(), Json::array());

    sql("UPDATE transactions SET date = ? WHERE merchant = 'Bistro'", {ago(5)});
    EXPECT_EQ(overspent(), Json::parse(R"([["Follow dining", 80.0, 80.0]])"));
    sql("UPDATE transactions SET amount = 30 WHERE merchant = 'Diner' AND date = ?", {ago(40)});
    EXPECT_EQ(overspent(), Json::parse(R"([["Follow dining", 30.0, 80.0]])"));

    sql("UPDATE categories SET name = 'Follow eating' WHERE name = 'Follow dining'");
    EXPECT_EQ(overspent(), Json::array());  // the line still names the old category
    item("expense", "Eating", 60, "Follow eating");
    EXPECT_EQ(overspent(), Json::parse(R"([["Follow eating", 30.0, 80.0]])"));

    // Inside a write transaction the session's own rows show, and are never kept: once rolled
    // back, they are gone from the next reading.
    const Json eating = category_id("Follow eating");
    s->begin_write();
    auto st = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, category_id) "
        "VALUES (?, 'test', 900, 'debit', ?)");
    st.bind_json(1, ago(40)).bind_json(2, eating);
    st.run();
    EXPECT_EQ(overspent(), Json::parse(R"([["Follow eating", 80.0, 930.0]])"));
    s->rollback();
    EXPECT_EQ(overspent(), Json::parse(R"([["Follow eating", 30.0, 80.0]])"));
}
