// The decision routes through real HTTP: how stored debts, settings and the ledger become the
// engine's inputs, and each route's answer checked against the engine run by hand on the same
// inputs (the executable's payoff and solve commands, for the household used throughout).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>

#include "common/clock.h"
#include "core/database/database.h"
#include "core/decision/inputs.h"
#include "server/live_app.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;
using tillhaven::test::scalar;
using tillhaven::test::sql;

namespace {

// The fixed "now" for every test; the household's windows, the 60-day lesson cut-off and the
// months-ago counts are all worked from 15 June 2026.
constexpr const char* TODAY = "2026-06-15T12:00:00";
// The month passed to the commands as both today_key and start_month, so the hand-run engine
// starts from the same month the routes do.
constexpr const char* MONTH = "2026-06";

// Deleting first means each call replaces the key rather than adding a second row. A null value
// leaves the key absent, which is how a test expresses "unset" as opposed to an empty string.
void setting(const std::string& key, const Json& value) {
    sql("DELETE FROM app_settings WHERE key = ?", {key});
    if (!value.is_null()) sql("INSERT INTO app_settings (key, value) VALUES (?, ?)", {key, value});
}

// Nothing of what these routes read is left from another test of the process.
void empty_household() {
    // Link and ledger rows are listed ahead of the transactions and debts they refer to.
    // Categories are not cleared, so category_id reuses names created by earlier tests.
    for (const char* table : {"checking_transaction_links", "debt_ledger_entries",
                              "debt_balance_history", "recurring_debt_payments", "debt_accounts",
                              "transactions", "budget_items", "sinking_funds", "historian_entries"})
        sql(std::string("DELETE FROM ") + table);
    // Every setting a route reads here is made absent, so each test starts from the unset defaults
    // (budget 1500, avalanche).
    for (const char* key :
         {"monthly_budget", "debt_method", "pslf_accounts_json", "savings_balance", "cash_balance"})
        setting(key, nullptr);
}

// Inserts one debt from a default row that is active, has no type or end date and was never paid
// off. Any key in extra overrides the default of the same name; keys outside the nine columns are
// never written. The id is read back as max(id), so it is the new row's only while ids grow with
// each insert.
std::int64_t debt(const std::string& name, const Json& balance, double rate, double minimum,
                  const Json& extra = Json::object()) {
    Json row = {{"name", name},          {"current_balance", balance}, {"begin_balance", nullptr},
                {"interest_rate", rate}, {"minimum_payment", minimum}, {"is_active", 1},
                {"debt_type", nullptr},  {"end_date", nullptr},        {"paid_off_at", nullptr}};
    for (auto& [k, v] : extra.items()) row[k] = v;
    sql("INSERT INTO debt_accounts (name, current_balance, begin_balance, interest_rate, "
        "minimum_payment, is_active, debt_type, end_date, paid_off_at) VALUES (?,?,?,?,?,?,?,?,?)",
        {row["name"], row["current_balance"], row["begin_balance"], row["interest_rate"],
         row["minimum_payment"], row["is_active"], row["debt_type"], row["end_date"],
         row["paid_off_at"]});
    return scalar("SELECT max(id) FROM debt_accounts");
}

// Finds a category by name or creates it as an enabled, non-system expense category, then returns
// its id. A name already present, even from another test, is reused rather than duplicated.
std::int64_t category_id(const std::string& name) {
    if (scalar("SELECT count(*) FROM categories WHERE name = ?", {name}) == 0)
        sql("INSERT INTO categories (name, type, is_system, is_enabled) VALUES (?, 'expense', 0, "
            "1)",
            {name});
    return scalar("SELECT id FROM categories WHERE name = ?", {name});
}

// A null category stores a NULL category_id, the uncategorized case. A named one is created on
// demand. The new row's id comes back through max(id), as for debts.
std::int64_t txn(const std::string& date, double amount, const Json& merchant, const Json& category,
                 const std::string& type = "debit", const std::string& description = "") {
    const Json cat = category.is_null() ? Json() : Json(category_id(category.get<std::string>()));
    sql("INSERT INTO transactions (date, description, amount, type, category_id, merchant) "
        "VALUES (?,?,?,?,?,?)",
        {date, description, amount, type, cat, merchant});
    return scalar("SELECT max(id) FROM transactions");
}

// The category string is used as both the line's name and its category, so the routes match budget
// lines to spending by that one name.
void budget_line(const std::string& category, double amount) {
    sql("INSERT INTO budget_items (name, category, amount, type, is_active) "
        "VALUES (?, ?, ?, 'expense', 1)",
        {category, category, amount});
}

// Posts a JSON body to the live server and returns the raw answer, so refusal tests can inspect
// status and error.
Answer post(const std::string& path, const Json& body) {
    return live().post_json(path, body);
}

// Records a failure with the body when the status is not 200 but still returns the data member. A
// broken route therefore shows up as both a status failure and a field mismatch.
Json data(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
}

// `tillhaven <command>` with the request on standard input; its JSON answer.
Json command(const std::string& name, const Json& request) {
    const auto dir = test::make_temp_dir("decision-cmd");
    test::write_file(dir / "in.json", dump_json(request));
    // The executable path and input file are single-quoted for the shell. Standard error is merged
    // into the captured output, so anything the command prints on failure appears in the assertion
    // message.
    const std::string cmd = std::string("'") + TILLHAVEN_EXE + "' " + name + " < '" +
                            (dir / "in.json").string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // pclose waits for the child; a non-zero exit fails the test, but the output is still parsed
    // so the comparisons can show what came back.
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0) << out;
    // Output that is not JSON becomes a string carrying the text. It can never equal an engine
    // answer, so the mismatch is reported with the output in it.
    return parse_json(out).value_or(Json("unparsed: " + out));
}

// The household used by the wiring tests: three active debts and a paid-off one, three budget
// lines and twelve months of ledger (June 2025 to June 2026, today 15 June 2026).
//
// By hand: the reallocation window runs from 3 December 2025 (the first of this month less 180
// days) to the end of May, so its ledger months are December to May (six); each line's category
// spent the same every month. The trim window starts 17 December 2025: StreamCo charged 15.99 on
// the 5th of January to June (six charges over six calendar months) and is still running.
struct Household {
    // The engine inputs worked out by hand for the stored rows below; call() sends them to the
    // commands that the routes are checked against.
    Json cards = Json::array();
    Json categories = Json::array();
    Json recurring = Json::array();

    Household() {
        empty_household();
        setting("monthly_budget", "900");
        setting("debt_method", "snowball");
        // The ids of Visa and the car are not needed. Only the student loan's id keys its
        // forgiveness entry.
        const auto visa = debt("Visa", 4200.0, 22.9, 120);
        const auto car = debt("Auto loan", 9800.0, 6.5, 310);
        const auto school = debt("Student loan", 15000.0, 5.0, 180);
        // Inactive and already paid off, so it must not appear among the cards.
        debt("Old card", 0.0, 19.0, 40, {{"is_active", 0}, {"paid_off_at", "2024-01-01 00:00:00"}});
        // Forgiveness terms are keyed by the debt id as a string. With 100 payments made, the
        // expected student-loan card carries forgive_after_months 20; the inputs test likewise
        // maps 115 payments to 5.
        setting("pslf_accounts_json",
                dump_json({{std::to_string(school), {{"enabled", true}, {"paymentsMade", 100}}}}));
        (void)visa;
        (void)car;
        budget_line("Dining Out", 200);
        budget_line("Entertainment", 100);
        budget_line("Groceries", 600);
        for (int i = 0; i < 13; ++i) {
            // Months are counted from June: i=0 gives 2025-06, i=6 gives (11)/12=0 and 11%12+1=12,
            // so 2025-12. i=7 rolls into 2026-01, and i=12 gives 17/12=1 and 17%12+1=6, so
            // 2026-06.
            const int y = 2025 + (5 + i) / 12, m = (5 + i) % 12 + 1;  // June 2025 .. June 2026
            // Ten characters of YYYY-MM-DD plus the terminating null.
            char day5[11], day10[11];
            std::snprintf(day5, sizeof day5, "%04d-%02d-05", y, m);
            std::snprintf(day10, sizeof day10, "%04d-%02d-10", y, m);
            txn(day5, 15.99, "StreamCo", "Subscriptions");
            // The three spending lines stop before June 2026, so every calendar month in the
            // reallocation window has all three charges.
            if (i == 12) continue;  // this month: only the subscription so far
            txn(day10, 120, nullptr, "Dining Out", "debit", "Dinner");
            txn(day10, 150, nullptr, "Entertainment", "debit", "Cinema");
            txn(day10, 550, nullptr, "Groceries", "debit", "Weekly shop");
        }
        // The cards in stored order, inactive debt left out. Only the student loan carries
        // forgiveness terms, and its 20 months is a date, so none of the household's forgiveness
        // is undated.
        cards = Json::array(
            {{{"balance", 4200.0}, {"rate", 22.9}, {"minimum", 120.0}, {"name", "Visa"}},
             {{"balance", 9800.0}, {"rate", 6.5}, {"minimum", 310.0}, {"name", "Auto loan"}},
             {{"balance", 15000.0},
              {"rate", 5.0},
              {"minimum", 180.0},
              {"name", "Student loan"},
              {"is_pslf", true},
              {"forgive_after_months", 20}}});
        // Each category spent the same amount in each of the six window months, hence equal max
        // and min. Entertainment's 150 against a budget of 100 is the 50 a month the teaching test
        // expects as overspend.
        categories = Json::array({{{"name", "Dining Out"},
                                   {"budgeted", 200.0},
                                   {"max_observed", 120.0},
                                   {"min_observed", 120.0},
                                   {"months_observed", 6}},
                                  {{"name", "Entertainment"},
                                   {"budgeted", 100.0},
                                   {"max_observed", 150.0},
                                   {"min_observed", 150.0},
                                   {"months_observed", 6}},
                                  {{"name", "Groceries"},
                                   {"budgeted", 600.0},
                                   {"max_observed", 550.0},
                                   {"min_observed", 550.0},
                                   {"months_observed", 6}}});
        // Six StreamCo charges of 15.99 across six calendar months give the monthly figure of
        // 15.99.
        recurring = Json::array(
            {{{"name", "StreamCo"}, {"monthly", 15.99}, {"category", "Subscriptions"}}});
    }

    // A request to the payoff or solve command for this household.
    Json call(const std::string& fn, const Json& extra = Json::object()) const {
        // The budget of 900 and strategy snowball mirror the stored monthly_budget and debt_method
        // settings.
        Json r = {{"function", fn},           {"cards", cards},        {"budget", 900},
                  {"strategy", "snowball"},   {"today_key", MONTH},    {"start_month", MONTH},
                  {"categories", categories}, {"recurring", recurring}};
        // Extra keys overwrite the base request, so a caller can replace cards or budget as well
        // as add function arguments.
        for (auto& [k, v] : extra.items()) r[k] = v;
        return r;
    }
};

}  // namespace

// Which debts, which budget, which strategy and which forgiveness terms reach the engine.
TEST(DecisionInputs, StoredStateBecomesTheEngineInputs) {
    // Held for the whole test, so every session and route below sees 15 June 2026.
    const test::FixedClock fixed(TODAY);
    empty_household();
    {
        db::SessionScope s;
        // Read directly from a database session rather than through HTTP, to see the inputs before
        // any engine runs.
        const auto in = decision::_consequence_inputs(*s);
        EXPECT_TRUE(in.cards.empty());
        EXPECT_EQ(in.budget, 1500.0);  // unset
        // The strategy defaults to avalanche when debt_method is absent.
        EXPECT_EQ(in.strategy, "avalanche");
    }
    // A mortgage due to end in 120 months at 0 %: principal and interest 143892 / 120 = 1199.10
    // of an 1800.00 payment, so 600.90 is escrow and fees.
    const auto home = debt("Home", 143892.0, 0.0, 1800.0,
                           {{"debt_type", "mortgage"}, {"end_date", "2036-06-01"}});
    // A current balance of 0 is kept even though begin_balance is 500.
    const auto zero = debt("Paid down", 0.0, 12.0, 25, {{"begin_balance", 500.0}});
    // With no current balance the begin balance of 700 is used instead.
    debt("No current", nullptr, 12.0, 25, {{"begin_balance", 700.0}});
    // A lease ending 31 March 2027 is expected to carry is_lease and an end month of "2027-03".
    debt("Car lease", 8000.0, 3.0, 300, {{"debt_type", "lease"}, {"end_date", "2027-03-31"}});
    // Enrolled with a bare true and no progress figure, so its forgiveness has no date and it is
    // the one name in undated.
    const auto flagged = debt("Flagged loan", 20000.0, 4.0, 150);
    // 115 payments made are expected to leave forgive_after_months at 5.
    const auto dated = debt("Dated loan", 10000.0, 4.0, 100);
    // Inactive with a balance: it is still excluded, leaving seven cards.
    debt("Hidden", 900.0, 10.0, 30, {{"is_active", 0}});
    // A progress figure so far negative that the payments left overflow a month count.
    const auto nonsense = debt("Nonsense loan", 5000.0, 4.0, 100);
    setting("pslf_accounts_json",
            dump_json({{std::to_string(flagged), true},
                       {std::to_string(dated), {{"enabled", true}, {"paymentsMade", 115}}},
                       {std::to_string(nonsense), {{"enabled", true}, {"paymentsMade", -1e12}}}}));
    (void)home;
    (void)zero;

    // Stored budget and method settings, and the budget and strategy the engine should receive for
    // them.
    struct Case {
        Json budget_setting, method_setting;
        double budget;
        const char* strategy;
    };
    // The expected budget is the stored one, or 1500 when it is absent or empty, less the
    // mortgage's 600.90 of escrow. Unset gives 899.10, "0" gives -600.90 with no floor at zero,
    // and "2400.50" gives 1799.60.
    for (const Case& c :
         {Case{nullptr, nullptr, 1500 - 600.90, "avalanche"},
          Case{"", "", 1500 - 600.90, "avalanche"}, Case{"0", "snowball", -600.90, "snowball"},
          Case{"2400.50", "avalanche", 2400.50 - 600.90, "avalanche"}}) {
        setting("monthly_budget", c.budget_setting);
        setting("debt_method", c.method_setting);
        // A fresh session for each case, opened after that case's settings are written.
        db::SessionScope s;
        const auto in = decision::_consequence_inputs(*s);
        EXPECT_NEAR(in.budget, c.budget, 1e-9) << c.budget_setting;
        EXPECT_EQ(in.strategy, c.strategy);
        EXPECT_EQ(in.undated, std::vector<std::string>{"Flagged loan"});
        ASSERT_EQ(in.cards.size(), 7u);  // the inactive debt stays out
        // Cards keep insertion order, so Home is first and the card indexes below follow the debt
        // calls above.
        const auto& h = in.cards[0];
        EXPECT_EQ(h.name, "Home");
        EXPECT_DOUBLE_EQ(h.minimum, 1199.10);
        EXPECT_EQ(in.cards[1].balance, 0.0);  // 0 is a real balance
        EXPECT_EQ(in.cards[2].balance, 700.0);
        EXPECT_TRUE(in.cards[3].is_lease);
        EXPECT_EQ(in.cards[3].end_month, std::optional<std::string>("2027-03"));
        EXPECT_TRUE(in.cards[4].is_pslf);
        EXPECT_EQ(in.cards[4].forgive_after_months, std::nullopt);
        EXPECT_TRUE(in.cards[5].is_pslf);
        EXPECT_EQ(in.cards[5].forgive_after_months, std::optional<int>(5));
        // Held far beyond the horizon, never wrapped into a month that has already come.
        EXPECT_GT(in.cards[6].forgive_after_months.value_or(0), consequence::MAX_MONTHS);
    }
    // A stored budget that is not a usable number is the household's state, not the request's
    // mistake: an unexpected failure, infinities included.
    for (const char* stored : {"lots", "1e400", "nan"}) {
        setting("monthly_budget", stored);
        // An empty body is enough; the stored budget fails before any request field matters.
        const Answer bad = post("/api/debt/decision-impact", Json::object());
        EXPECT_EQ(bad.status, 500) << stored << ": " << bad.body;
    }
}

// Only inactive debt exists, so every route answers 200 with empty or null results and a reason,
// never an error status.
TEST(DecisionRoutes, WithoutActiveDebtEachRouteSaysWhy) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    // A closed debt with a balance is still not active debt.
    debt("Closed", 500.0, 10.0, 25, {{"is_active", 0}});
    struct Case {
        const char* method;
        const char* path;
        Json expected;
    };
    const Json none = Json::array();
    for (const Case& c :
         {Case{"POST",
               "/api/debt/decision-impact",
               {{"base", nullptr},
                {"after", nullptr},
                {"months_delta", nullptr},
                {"interest_delta", nullptr},
                {"undated_forgiveness", none},
                {"reason", "no active debt"}}},
          Case{"GET",
               "/api/transactions/lesson",
               {{"lesson", nullptr}, {"reason", "no active debt to price it against"}}},
          Case{"GET",
               "/api/debt/green-light",
               {{"green_light", nullptr}, {"reason", "no active debt"}}},
          Case{"GET",
               "/api/debt/teaching",
               {{"findings", none}, {"reason", "no active debt to price against"}}},
          Case{"GET", "/api/debt/capacity", {{"capacity", none}, {"reason", "no active debt"}}},
          Case{"GET",
               "/api/debt/accelerations",
               {{"base", nullptr},
                {"accelerations", none},
                {"do_nothing", nullptr},
                {"undated_forgiveness", none},
                {"reason", "no active debt"}}}}) {
        // POST routes get an empty JSON object as their body.
        const Answer a =
            std::string(c.method) == "GET" ? live().get(c.path) : post(c.path, Json::object());
        // data() also checks for status 200, so a missing debt is a normal answer, not a refusal.
        EXPECT_EQ(data(a), c.expected) << c.path;
    }
}

// The route's answer for a purchase and a new monthly commitment, field by field against the
// commands run on the inputs worked out by hand above.
TEST(DecisionRoutes, DecisionImpactIsTheEngineOnTheStoredHousehold) {
    const test::FixedClock fixed(TODAY);
    const Household h;
    // A purchase of 1200 plus a new commitment of 40 a month, against the household built above.
    const Json got =
        data(post("/api/debt/decision-impact", {{"one_time_cost", 1200}, {"monthly_cost", 40}}));

    // The route's monthly_cost of 40 reaches the engine as a monthly_delta of -40, money leaving
    // the budget.
    const Json impact = command(
        "payoff", h.call("decision_impact", {{"monthly_delta", -40}, {"one_time_cost", 1200}}));
    for (const char* key : {"base", "after", "months_delta", "interest_delta"})
        EXPECT_EQ(got[key], impact[key]) << key;
    // Guards against the field comparison passing with both sides null.
    ASSERT_FALSE(got["base"].is_null());

    // The spending paths and the honest no both come from the one-time-cost solver given only the
    // purchase.
    const Json one_time =
        command("solve", h.call("solve_one_time_cost", {{"one_time_cost", 1200}}));
    EXPECT_EQ(got["paths"], one_time["paths"]);
    EXPECT_EQ(got["honest_no"], one_time["honest_no"]);
    EXPECT_FALSE(got["paths"].empty());  // the household's named money is offered
    // The save-first plan takes the purchase as price.
    EXPECT_EQ(got["save_first"], command("solve", h.call("save_first_plan", {{"price", 1200}})));
    EXPECT_EQ(got["monthly"],
              command("solve", h.call("solve_monthly_cost", {{"monthly_cost", 40}})));
    // The do-nothing note is priced on both changes together.
    EXPECT_EQ(got["do_nothing"],
              command("solve", h.call("do_nothing_note",
                                      {{"one_time_cost", 1200}, {"monthly_delta", -40}})));
    EXPECT_EQ(got["offsetting_monthly"],
              command("payoff", h.call("offsetting_monthly_delta", {{"one_time_cost", 1200}})));
    // The student loan's forgiveness has a date, so no name is listed.
    EXPECT_EQ(got["undated_forgiveness"], Json::array());
    // True here, and false in the undated-forgiveness test below.
    EXPECT_EQ(got["covers_all_debt"], true);

    // The other readings rest on the same inputs.
    const Json acc = data(live().get("/api/debt/accelerations"));
    EXPECT_EQ(acc["accelerations"], command("solve", h.call("accelerations")));
    EXPECT_EQ(acc["base"], command("payoff", h.call("simulate_payoff")));
    EXPECT_EQ(acc["do_nothing"], command("solve", h.call("do_nothing_note")));
    EXPECT_FALSE(acc["accelerations"].empty());

    const Json pressure = command("solve", h.call("budget_pressure"));
    ASSERT_FALSE(pressure.empty());  // Entertainment runs 50 over every month
    const Json teaching = data(live().get("/api/debt/teaching"));
    const Json& findings = teaching["findings"];
    ASSERT_EQ(findings.size(), 2u) << findings;  // no charge moved the date; no fund
    EXPECT_EQ(findings[0]["kind"], "overspend");
    EXPECT_EQ(findings[0]["subject"], "Entertainment");
    // The overspend finding's months are the budget-pressure solver's months_cost for its first
    // entry.
    EXPECT_EQ(findings[0]["months"], pressure[0]["months_cost"]);
    // The proof is the budget line, the category's lowest observed month (min_observed) and the
    // count of months observed.
    EXPECT_EQ(
        findings[0]["proof"],
        Json::array({{{"label", "budgeted"}, {"value", 100.0}, {"unit", "money"}},
                     {{"label", "lowest month on record"}, {"value", 150.0}, {"unit", "money"}},
                     {{"label", "months on record"}, {"value", 6}, {"unit", "count"}}}));
    EXPECT_EQ(findings[1]["kind"], "lever");
    // The lever finding names the first acceleration the engine offers.
    EXPECT_EQ(findings[1]["subject"], acc["accelerations"][0]["label"]);
    EXPECT_EQ(teaching["base_months"], acc["base"]["months"]);
}

TEST(DecisionRoutes, DecisionImpactBodies) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    debt("Card", 1000.0, 0.0, 100);  // monthly_budget unset: 1500 clears it in the first month

    const Json nothing = data(post("/api/debt/decision-impact", Json::object()));
    // 1000 at 0 % against a budget of 1500 clears in one month with or without a change.
    EXPECT_EQ(nothing["base"]["months"], 1);
    EXPECT_EQ(nothing["after"]["months"], 1);
    EXPECT_EQ(nothing["paths"], Json::array());
    EXPECT_EQ(nothing["monthly"], nullptr);
    // With nothing bought, the offsetting monthly change is exactly 0.
    EXPECT_EQ(nothing["offsetting_monthly"], 0.0);
    // Cleared fields read as 0, as missing ones do.
    EXPECT_EQ(data(post("/api/debt/decision-impact", {{"one_time_cost", ""},
                                                      {"monthly_cost", nullptr},
                                                      {"monthly_delta", false},
                                                      {"replaces_monthly", Json::array()}})),
              nothing);
    // A body that is not JSON counts as empty.
    EXPECT_EQ(data(live().send("POST", "/api/debt/decision-impact", "one_time_cost=5",
                               "application/x-www-form-urlencoded")),
              nothing);

    struct Refusal {
        Json body;
        const char* message;
    };
    // A string that is not a number, or a non-empty array, is refused, while an empty string or
    // empty array reads as 0. A bad replaces_monthly gets the message that names monthly_delta and
    // one_time_cost.
    for (const Refusal& r :
         {Refusal{{{"monthly_delta", "abc"}}, "monthly_delta and one_time_cost must be numbers"},
          Refusal{{{"one_time_cost", Json::array({1})}},
                  "monthly_delta and one_time_cost must be numbers"},
          Refusal{{{"replaces_monthly", "x"}}, "monthly_delta and one_time_cost must be numbers"},
          Refusal{{{"monthly_cost", -1}}, "monthly_cost and replaces_monthly cannot be negative"},
          Refusal{{{"replaces_monthly", -5}},
                  "monthly_cost and replaces_monthly cannot be negative"},
          Refusal{{{"one_time_cost", -5}}, "one_time_cost cannot be negative"}}) {
        // Each refusal is a 400 with the stated error message.
        const Answer a = post("/api/debt/decision-impact", r.body);
        EXPECT_EQ(a.status, 400) << r.body;
        EXPECT_EQ(a.json()["error"], r.message) << r.body;
    }

    // A bigger debt, so that monthly changes move the date.
    empty_household();
    // 12000 at 18 % accrues about 180 a month against a 400 budget, so a few hundred either way
    // moves the payoff date.
    setting("monthly_budget", "400");
    debt("Card", 12000.0, 18.0, 250);
    // The "after" projection for a stated monthly delta alone.
    const auto impact_of = [](double delta) {
        return data(post("/api/debt/decision-impact", {{"monthly_delta", delta}}))["after"];
    };
    // 300 replacing 100 prices a monthly change of -200 ...
    const Json net =
        data(post("/api/debt/decision-impact", {{"monthly_cost", 300}, {"replaces_monthly", 100}}));
    EXPECT_EQ(net["after"], impact_of(-200));
    EXPECT_EQ(net["monthly"]["net_monthly"], 200.0);
    // ... unless the caller states the change itself; the monthly solver still prices 200.
    const Json stated =
        data(post("/api/debt/decision-impact",
                  {{"monthly_cost", "300"}, {"replaces_monthly", 100}, {"monthly_delta", 50}}));
    EXPECT_EQ(stated["after"], impact_of(50));
    EXPECT_EQ(stated["monthly"]["net_monthly"], 200.0);
    // Confirms the stated delta really changed the projection rather than matching by chance.
    EXPECT_NE(stated["after"], net["after"]);
}

TEST(DecisionRoutes, UndatedForgivenessIsNamed) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    debt("Visa", 3000.0, 20.0, 90);
    const auto loan = debt("Federal loan", 30000.0, 5.0, 250);
    // Enrolled with no progress figure, so its forgiveness has no date.
    setting("pslf_accounts_json", dump_json({{std::to_string(loan), true}}));
    const Json a = data(post("/api/debt/decision-impact", {{"one_time_cost", 100}}));
    // The loan is named as forgiveness without a date even for a small purchase.
    EXPECT_EQ(a["undated_forgiveness"], Json::array({"Federal loan"}));
    EXPECT_EQ(a["covers_all_debt"], false);
}

// The lesson prices the largest recent charges; payments toward a debt, money filed as a
// transfer and anything older than 60 days are never the lesson.
TEST(DecisionRoutes, TheLessonIsTheLargestRecentChargeThatMovedTheDate) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    // 6000 at 20 % with a 150 minimum against a 300 budget.
    setting("monthly_budget", "300");
    const auto card = debt("Card", 6000.0, 20.0, 150);

    // With no transactions yet there is nothing to price, and the answer says so rather than
    // erroring.
    EXPECT_EQ(data(live().get("/api/transactions/lesson")),
              Json({{"lesson", nullptr}, {"reason", "no recent charge moved the date"}}));

    txn("2026-03-01", 5000, "Old Splurge", "Shopping");  // 106 days ago
    // Linking this payment to the card is what keeps it from being the lesson; the link route
    // answers 201.
    const auto paid = txn("2026-06-01", 4000, "Card payment", nullptr);
    ASSERT_EQ(post("/api/transactions/" + std::to_string(paid) + "/link-debt",
                   {{"debt_account_id", card}})
                  .status,
              201);
    // The category name is padded with spaces and is still read as a transfer, since the 3500 is
    // not the lesson.
    txn("2026-06-02", 3500, nullptr, " Transfer ", "debit", "To savings");
    txn("2026-05-20", 900, nullptr, nullptr, "debit", "");  // uncategorized: priced
    // The largest charge left once the old one, the payment and the transfer are excluded: 1200
    // beats the uncategorized 900.
    txn("2026-05-21", 1200, "Sofa World", "Home");
    txn("2026-05-22", 2, "Coffee", "Dining Out");

    const Json a = data(live().get("/api/transactions/lesson"));
    ASSERT_FALSE(a["lesson"].is_null()) << a;
    // The charge is reported with its merchant as its name and its category's name.
    EXPECT_EQ(a["charge"], Json({{"amount", 1200.0},
                                 {"date", "2026-05-21"},
                                 {"name", "Sofa World"},
                                 {"category", "Home"}}));
    const Json lesson =
        command("solve",
                {{"function", "past_charge_lesson"},
                 // the linked payment of 4000 took the card from 6000 to 2000
                 {"cards", {{{"balance", 2000}, {"rate", 20}, {"minimum", 150}, {"name", "Card"}}}},
                 {"budget", 300},
                 {"amount", 1200},
                 {"today_key", MONTH},
                 {"start_month", MONTH}});
    // The lesson is the engine's answer for the 1200 against the card after the linked payment.
    EXPECT_EQ(a["lesson"], lesson);
    EXPECT_GE(lesson["months_cost"].get<int>(), 1);
    // No offered path is a substitution, and each says how many months it wins back.
    for (const Json& p : a["paths"]) {
        EXPECT_NE(p["kind"], "substitution");
        EXPECT_TRUE(p.contains("months_recovered"));
    }
    EXPECT_EQ(a["undated_forgiveness"], Json::array());
}

TEST(DecisionRoutes, SimulateRunsTheCallersPortfolio) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    // Forgiveness is keyed by the caller's card id, so "7" marks the second card.
    setting("pslf_accounts_json", R"({"7": true})");
    // The balance arrives as the string "2000" and the second card has an empty name; the route
    // works only from these cards, not stored debts.
    const Json cards = Json::array(
        {{{"id", 3}, {"balance", "2000"}, {"rate", 24}, {"minimum", 60}, {"name", "Visa"}},
         {{"id", 7}, {"balance", 20000}, {"rate", 5}, {"minimum", 200}, {"name", ""}}});
    const Json r = data(post(
        "/api/debt/simulate",
        {{"budget", 500}, {"extra", "100"}, {"strategy", "snowball"}, {"cards", cards}}))["result"];
    // What the route should send: numeric balances, budget 500 plus extra "100" = 600, "Card" for
    // the empty name, and is_pslf from id 7.
    const Json engine =
        command("payoff", {{"function", "simulate_payoff"},
                           {"cards",
                            {{{"balance", 2000}, {"rate", 24}, {"minimum", 60}, {"name", "Visa"}},
                             {{"balance", 20000},
                              {"rate", 5},
                              {"minimum", 200},
                              {"name", "Card"},
                              {"is_pslf", true}}}},
                           {"budget", 600},
                           {"strategy", "snowball"},
                           {"today_key", MONTH},
                           {"start_month", MONTH}});
    // The route renames the engine's fields to camelCase and names the undated forgiveness itself.
    EXPECT_EQ(r, Json({{"months", engine["months"]},
                       {"totalInterest", engine["total_interest"]},
                       {"clearedAt", engine["cleared_at"]},
                       {"undatedForgiveness", Json::array({"Card"})},
                       {"conditionalOnCertification", engine["conditional_on_certification"]}}));

    // Asked for, the month-end totals owed of the same run: one a month, nothing owed at the end.
    const Json traced = data(post(
        "/api/debt/simulate", {{"budget", 200},
                               {"schedule", true},
                               {"cards",
                                {{{"balance", 1000}, {"rate", 24}, {"minimum", 50}},
                                 {{"balance", 500}, {"rate", 12}, {"minimum", 25}}}}}))["result"];
    // One month-end total per month of the run.
    ASSERT_EQ(traced["schedule"].size(), traced["months"].get<std::size_t>()) << traced;
    EXPECT_EQ(traced["schedule"][0], 1325.0);  // 1000 + 20 + 500 + 5 of interest, less 200 paid
    EXPECT_EQ(traced["schedule"].back(), 0.0);
    // The first run did not ask for a schedule, so it has none.
    EXPECT_FALSE(r.contains("schedule"));

    // A nonsense progress figure keeps the loan owed: a loan on the programme gets its minimum
    // only, so 2000 at 100 a month is paid, not forgiven, in twenty months.
    setting("pslf_accounts_json", R"({"9": {"enabled": true, "paymentsMade": -1e12}})");
    Json held = data(post(
        "/api/debt/simulate",
        {{"budget", 500},
         {"cards", {{{"id", 9}, {"balance", 2000}, {"rate", 0}, {"minimum", 100}}}}}))["result"];
    // 2000 at 0 % and 100 a month is 20 months.
    EXPECT_EQ(held["months"], 20) << held;
    EXPECT_EQ(held["clearedAt"]["Card"]["forgiven"], false) << held;

    // An empty body yields no result and a reason, not a refusal.
    EXPECT_EQ(data(post("/api/debt/simulate", Json::object())),
              Json({{"result", nullptr}, {"reason", "the budget does not cover the minimums"}}));
    struct Refusal {
        Json body;
        const char* message;
    };
    // Budget or extra that are not numbers, and cards missing a numeric balance, rate or minimum,
    // are each refused with a 400.
    for (const Refusal& f :
         {Refusal{{{"budget", "lots"}}, "budget and extra must be numbers"},
          Refusal{{{"extra", Json::object({{"a", 1}})}}, "budget and extra must be numbers"},
          Refusal{{{"budget", 100}, {"cards", {{{"balance", "x"}}}}},
                  "every card needs numeric balance, rate and minimum"},
          Refusal{{{"budget", 100}, {"cards", {{{"minimum", Json::object({{"a", 1}})}}}}},
                  "every card needs numeric balance, rate and minimum"}}) {
        const Answer a = post("/api/debt/simulate", f.body);
        EXPECT_EQ(a.status, 400) << f.body;
        EXPECT_EQ(a.json()["error"], f.message);
    }
    // Valid JSON sent as text/plain is refused, whereas decision-impact counted a non-JSON body as
    // empty.
    const Answer plain = live().send("POST", "/api/debt/simulate", "{}", "text/plain");
    EXPECT_EQ(plain.status, 400);
}

// Only obligations that ended within the year and had a minimum are drivers; a payment above the
// minimum makes the clearing deliberate.
TEST(DecisionRoutes, GreenLightCreditsRecentDeliberateClearings) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    // The budget of 700 against the auto loan's 300 minimum.
    setting("monthly_budget", "700");
    debt("Auto loan", 9000.0, 7.0, 300);
    // Paid off on 3 April 2026 with a 200 minimum: within the year.
    const auto gone = debt("Store card", 0.0, 25.0, 200,
                           {{"is_active", 0}, {"paid_off_at", "2026-04-03 10:00:00"}});
    // A 450 payment, above the 200 minimum, makes this clearing deliberate; the ledger route
    // answers 201.
    ASSERT_EQ(post("/api/debt/" + std::to_string(gone) + "/ledger",
                   {{"entry_type", "payment"}, {"amount", 450}, {"entry_date", "2026-04-01"}})
                  .status,
              201);
    // Paid off more than a year before today, so it is not a driver.
    debt("Ancient", 0.0, 25.0, 150, {{"is_active", 0}, {"paid_off_at", "2025-06-01 00:00:00"}});
    // Recent, but with no minimum it cannot free money, so it is not a driver.
    debt("No minimum", 0.0, 25.0, 0, {{"is_active", 0}, {"paid_off_at", "2026-05-01T00:00:00"}});

    const Json got = data(live().get("/api/debt/green-light"))["green_light"];
    // The one driver, Store card, frees 200 a month and cleared two months before June.
    const Json engine = command(
        "solve",
        {{"function", "green_light"},
         {"cards", {{{"balance", 9000}, {"rate", 7}, {"minimum", 300}, {"name", "Auto loan"}}}},
         {"budget", 700},
         {"drivers",
          {{{"name", "Store card"}, {"monthly", 200.0}, {"deliberate", true}, {"months_ago", 2}}}},
         {"today_key", MONTH},
         {"start_month", MONTH}});
    // Guards against both sides being null.
    ASSERT_FALSE(engine.is_null());
    EXPECT_EQ(got, engine);
}

TEST(DecisionRoutes, CapacityCountsSavingsAndCashOnly) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    setting("monthly_budget", "500");
    // Reported as 2500.56, while the engine is given the unrounded 2500.556.
    setting("savings_balance", "2500.556");
    // Unlike a bad budget, a cash balance that is not a number adds nothing and causes no error:
    // liquid equals savings alone.
    setting("cash_balance", "not a number");
    debt("Visa", 1800.0, 24.0, 60);
    budget_line("Rent", 1200);
    budget_line("Food", 400.25);
    // The income line, the inactive line and the line with no amount stay out of the expenses,
    // which are 1200 + 400.25 = 1600.25.
    sql("INSERT INTO budget_items (name, category, amount, type, is_active) VALUES "
        "('Pay', 'Income', 5000, 'income', 1), ('Gone', 'X', 999, 'expense', 0), "
        "('Blank', 'Y', NULL, 'expense', 1)");
    const Json got = data(live().get("/api/debt/capacity"));
    EXPECT_EQ(got["liquid"], 2500.56);
    EXPECT_EQ(got["monthly_expenses"], 1600.25);
    const Json cards = {{{"balance", 1800}, {"rate", 24}, {"minimum", 60}, {"name", "Visa"}}};
    EXPECT_EQ(got["capacity"], command("solve", {{"function", "capacity_unlocked"},
                                                 {"cards", cards},
                                                 {"budget", 500},
                                                 {"liquid", 2500.556},
                                                 {"monthly_expenses", 1600.25},
                                                 {"today_key", MONTH},
                                                 {"start_month", MONTH}}));
    EXPECT_FALSE(got["base"].is_null());
}

// With the budget below the minimums nothing can be priced, and only a fund can speak: the first
// active fund running behind its own deadline.
TEST(DecisionRoutes, TeachingWithoutAPayoffDateShowsOnlyAFund) {
    const test::FixedClock fixed(TODAY);
    empty_household();
    // 50 is below Visa's 150 minimum, so there is no payoff date to price against.
    setting("monthly_budget", "50");
    debt("Visa", 5000.0, 20.0, 150);
    // On time needs 600 at 100 a month, 6 months with the deadline in 6. Holiday is behind. Later,
    // with no current amount, is behind too but comes after Holiday.
    for (const Json& fund : {Json{{"name", "On time"},
                                  {"target_amount", 1200},
                                  {"current_amount", 600},
                                  {"deadline", "2026-12-01"},
                                  {"monthly_contribution", 100}},
                             Json{{"name", "Holiday"},
                                  {"target_amount", 2400},
                                  {"current_amount", 400},
                                  {"deadline", "2026-12-01"},
                                  {"monthly_contribution", 100}},
                             Json{{"name", "Later"},
                                  {"target_amount", 5000},
                                  {"deadline", "2026-09-01"},
                                  {"monthly_contribution", 10}}})
        ASSERT_EQ(post("/api/sinking-funds", fund).status, 200);
    const Json t = data(live().get("/api/debt/teaching"));
    // No payoff date, so the base months are null.
    EXPECT_EQ(t["base_months"], nullptr);
    // Holiday: 2000 to go at 100 a month is 20 months, deadline in 6: 14 months late, short
    // 2000 / 6 - 100 = 233.33 a month.
    ASSERT_EQ(t["findings"].size(), 1u) << t;
    const Json& f = t["findings"][0];
    EXPECT_EQ(f["kind"], "fund");
    EXPECT_EQ(f["subject"], "Holiday");
    EXPECT_EQ(f["months"], 14);
    EXPECT_EQ(f["months_label"], "past its own deadline");
    // A fund finding carries no interest figure.
    EXPECT_EQ(f["interest"], nullptr);
    EXPECT_EQ(f["monthly"], 233.33);
    // The pace is the fund's own stated monthly_contribution, shown as "going in per month" in the
    // proof.
    EXPECT_EQ(f["pace_source"], "plan");
    EXPECT_EQ(
        f["proof"],
        Json::array({{{"label", "still needed"}, {"value", 2000.0}, {"unit", "money"}},
                     {{"label", "going in per month"}, {"value", 100.0}, {"unit", "money"}},
                     {{"label", "months until the deadline"}, {"value", 6}, {"unit", "count"}}}));
}
