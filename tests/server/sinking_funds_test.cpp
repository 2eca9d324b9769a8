// Sinking funds through the real server: the fund object, deposits against the target, spending,
// the once-a-month automatic credit (also under concurrent requests, a failure half-way and a
// clock set back), the pace and the confidence reading.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/funds/sinking_funds.h"
#include "core/historian/confidence.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using test::Answer;
using test::FixedClock;
using test::live;
using test::scalar;
using test::sql;

namespace {

constexpr const char* NOW = "2026-06-15T10:00:00";  // deadlines below count from June 2026

void no_funds() {
    sql("DELETE FROM sinking_funds");
    sql("DELETE FROM historian_entries");
    sql("DELETE FROM budget_items");
}

Json data(const Answer& a, int status = 200) {
    EXPECT_EQ(a.status, status) << a.body;
    return a.json()["data"];
}

Answer post(const std::string& path, const Json& body = Json::object()) {
    return live().post_json(path, body);
}

Answer patch(std::int64_t id, const Json& body) {
    return live().send("PATCH", "/api/sinking-funds/" + std::to_string(id), dump_json(body),
                       "application/json");
}

Json create(const Json& body) {
    return data(post("/api/sinking-funds", body));
}

std::string fund_path(std::int64_t id, const char* tail = "") {
    return "/api/sinking-funds/" + std::to_string(id) + tail;
}

Json deposit(std::int64_t id, const Json& amount, int status = 200) {
    return data(post(fund_path(id, "/deposit"), {{"amount", amount}}), status);
}

Json auto_credit() {
    return data(post("/api/sinking-funds/auto-credit"));
}

Json fund(std::int64_t id) {
    for (const Json& f : data(live().get("/api/sinking-funds")))
        if (f["id"] == id) return f;
    return nullptr;
}

// The contribution events as [expected, actual, fund id], oldest first.
Json contribution_events() {
    Json out = Json::array();
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT expected_value, actual_value, context_json FROM historian_entries "
        "WHERE event_category = 'sinking_fund_contribution_variance' ORDER BY id");
    while (st.step())
        out.push_back({st.col_double(0), st.col_double(1),
                       parse_json(st.col_text(2)).value()["sinking_fund_id"]});
    return out;
}

}  // namespace

TEST(SinkingFunds, CreateListEditDeleteAndTheFundObject) {
    const FixedClock fixed(NOW);
    no_funds();
    const Json made = create({{"name", "  Car repairs "},
                              {"target_amount", 1000},
                              {"current_amount", "250"},
                              {"monthly_contribution", 50},
                              {"deadline", ""},
                              {"note", "tyres"}});
    const std::int64_t id = made["id"];
    EXPECT_EQ(made, Json({{"id", id},
                          {"name", "Car repairs"},
                          {"target_amount", 1000.0},
                          {"current_amount", 250.0},
                          {"deadline", ""},
                          {"monthly_contribution", 50.0},
                          {"monthly_needed", 50.0},
                          {"note", "tyres"},
                          {"is_active", true},
                          {"last_contributed_month", ""},
                          {"pct_funded", 25.0},
                          {"balance", 250.0},
                          {"target", 1000.0},
                          {"monthlyContrib", 50.0}}));
    EXPECT_TRUE(scalar("SELECT deadline IS NULL FROM sinking_funds WHERE id = ?", {id}));

    // Only the keys sent change; null, 0 and empty text clear a number.
    const Json edited = data(patch(id, {{"current_amount", nullptr}, {"note", "new tyres"}}));
    EXPECT_EQ(edited["current_amount"], 0.0);
    EXPECT_EQ(edited["target_amount"], 1000.0);
    EXPECT_EQ(edited["name"], "Car repairs");
    EXPECT_EQ(edited["note"], "new tyres");

    // Retired funds leave the list but stay stored; delete removes the row.
    const std::int64_t other = create({{"name", "Gifts"}})["id"];
    EXPECT_EQ(data(patch(other, {{"is_active", 0}}))["is_active"], false);
    const Json list = data(live().get("/api/sinking-funds"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(data(live().send("DELETE", fund_path(other), "", "text/plain")),
              Json({{"deleted", other}}));
    EXPECT_EQ(scalar("SELECT count(*) FROM sinking_funds"), 1);
}

TEST(SinkingFunds, RefusalsStoreNothing) {
    const FixedClock fixed(NOW);
    no_funds();
    const std::int64_t id = create({{"name", "Roof"}, {"target_amount", 500}})["id"];
    struct Case {
        const char* method;
        std::string path;
        Json body;
        int status;
        const char* message;  // nullptr: the frame's unexpected-failure answer
    } cases[] = {
        {"POST", "/api/sinking-funds", {{"name", "   "}}, 400, "Name is required"},
        {"POST", "/api/sinking-funds", Json::object(), 400, "Name is required"},
        {"POST", "/api/sinking-funds", {{"name", 7}}, 400, "name must be text"},
        {"POST", "/api/sinking-funds", {{"name", "X"}, {"target_amount", "lots"}}, 500, nullptr},
        {"PATCH", fund_path(id), {{"target_amount", "lots"}}, 500, nullptr},
        {"PATCH", fund_path(id + 100), {{"name", "Y"}}, 404, "Fund not found"},
        {"POST", fund_path(id, "/deposit"), {{"amount", 0}}, 400, "Amount must be positive"},
        {"POST", fund_path(id, "/deposit"), {{"amount", -5}}, 400, "Amount must be positive"},
        {"POST", fund_path(id, "/deposit"), Json::object(), 400, "Amount must be positive"},
        // The amount is checked before the fund is looked up.
        {"POST", fund_path(id + 100, "/deposit"), {{"amount", ""}}, 400, "Amount must be positive"},
        {"POST", fund_path(id + 100, "/deposit"), {{"amount", 5}}, 404, "Fund not found"},
        {"POST", fund_path(id + 100, "/spend"), Json::object(), 404, "Fund not found"},
        {"DELETE", fund_path(id + 100), Json::object(), 404, "Fund not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + dump_json(c.body));
        const Answer a = live().send(c.method, c.path, dump_json(c.body), "application/json");
        EXPECT_EQ(a.status, c.status) << a.body;
        if (c.message) {
            EXPECT_EQ(a.json()["error"], c.message);
        }
    }
    EXPECT_EQ(post("/api/sinking-funds", {{"name", "X"}}).status, 200);
    const Answer plain = live().send("POST", "/api/sinking-funds", R"({"name":"Y"})", "text/plain");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.json()["error"], "Content-Type must be application/json");
    EXPECT_EQ(scalar("SELECT count(*) FROM sinking_funds"), 2);
    EXPECT_EQ(fund(id)["target_amount"], 500.0);
    EXPECT_EQ(contribution_events(), Json::array());
}

// What a fund needs per month: the plan when set, else the remainder over the calendar months to
// the deadline (at least one); a deadline that is no date leaves the plan (0).
TEST(SinkingFunds, MonthlyNeededAndPercentFunded) {
    const FixedClock fixed(NOW);
    no_funds();
    struct Case {
        Json body;
        double needed;
        double pct;
    } cases[] = {
        {{{"target_amount", 1200}, {"deadline", "2026-12-01"}}, 200.0, 0.0},
        {{{"target_amount", 1200}, {"deadline", "2026-12-31"}, {"monthly_contribution", 75}},
         75.0,
         0.0},
        {{{"target_amount", 1000}, {"current_amount", 100}, {"deadline", "2026-09-30"}},
         300.0,
         10.0},
        {{{"target_amount", 1000}, {"current_amount", 333}, {"deadline", "2026-06-30"}},
         667.0,
         33.3},  // this month: the whole remainder
        {{{"target_amount", 1000}, {"current_amount", 400}, {"deadline", "2025-01-01"}},
         600.0,
         40.0},  // past
        {{{"target_amount", 100}, {"current_amount", 40}, {"deadline", "2026-09-01"}}, 20.0, 40.0},
        {{{"target_amount", 100}, {"current_amount", 150}, {"deadline", "2026-09-01"}}, 0.0, 150.0},
        {{{"target_amount", 1000}, {"deadline", "someday"}}, 0.0, 0.0},
        {{{"target_amount", 0}, {"current_amount", 90}, {"deadline", "2026-09-01"}}, 0.0, 0.0},
        {{{"target_amount", 1000}, {"deadline", "2027-01-01"}}, 142.86, 0.0},  // 1000 / 7
    };
    for (const Case& c : cases) {
        Json body = c.body;
        body["name"] = "Fund";
        const Json f = create(body);
        SCOPED_TRACE(dump_json(c.body));
        EXPECT_EQ(f["monthly_needed"], c.needed);
        EXPECT_EQ(f["monthlyContrib"], c.needed);
        EXPECT_EQ(f["pct_funded"], c.pct);
        EXPECT_EQ(f["deadline"], c.body["deadline"]);  // stored as given, even when no date
    }
}

// A deposit never takes the balance past a positive target (and brings one above it down to it);
// the event records the full deposit, and only for a fund with a planned contribution.
TEST(SinkingFunds, DepositsCapAtTheTargetAndLogTheFullAmount) {
    const FixedClock fixed(NOW);
    no_funds();
    const std::int64_t capped = create({{"name", "Capped"},
                                        {"target_amount", 500},
                                        {"current_amount", 450},
                                        {"monthly_contribution", 40}})["id"];
    const std::int64_t over = create({{"name", "Over"},
                                      {"target_amount", 500},
                                      {"current_amount", 700},
                                      {"monthly_contribution", 10}})["id"];
    const std::int64_t open = create({{"name", "No target"}, {"current_amount", 10}})["id"];
    const std::int64_t derived =
        create({{"name", "Derived"}, {"target_amount", 900}, {"deadline", "2026-12-01"}})["id"];

    const Json a = deposit(capped, 120.456);
    EXPECT_EQ(a["current_amount"], 500.0);
    EXPECT_EQ(a["pct_funded"], 100.0);
    EXPECT_EQ(a["last_contributed_month"], "");  // a deposit is not the month's credit
    EXPECT_EQ(deposit(over, 5)["current_amount"], 500.0);
    const Json b = deposit(open, "25.5");
    EXPECT_EQ(b["current_amount"], 35.5);
    EXPECT_EQ(b["pct_funded"], 0.0);
    EXPECT_EQ(deposit(derived, 100)["current_amount"], 100.0);

    EXPECT_EQ(contribution_events(),
              Json::array({Json::array({40.0, 120.46, capped}), Json::array({10.0, 5.0, over})}));
}

// Spending empties the fund and clears the month's stamp, so the month's credit can run again.
TEST(SinkingFunds, SpendingEmptiesTheFundForItsNextCycle) {
    const FixedClock fixed(NOW);
    no_funds();
    const std::int64_t id = create({{"name", "Holiday"},
                                    {"target_amount", 2000},
                                    {"current_amount", 300},
                                    {"monthly_contribution", 100}})["id"];
    EXPECT_EQ(auto_credit()["credited"], 1);
    const Json spent = data(post(fund_path(id, "/spend")));
    EXPECT_EQ(spent["current_amount"], 0.0);
    EXPECT_EQ(spent["last_contributed_month"], "");
    EXPECT_EQ(auto_credit(), Json({{"credited", 1}, {"month", "2026-06"}}));
    EXPECT_EQ(fund(id)["current_amount"], 100.0);
}

TEST(SinkingFunds, AutomaticCreditOncePerMonth) {
    no_funds();
    std::int64_t planned = 0, derived = 0, neither = 0, retired = 0, full = 0;
    {
        const FixedClock fixed(NOW);
        planned = create({{"name", "Planned"},
                          {"target_amount", 1000},
                          {"current_amount", 950},
                          {"monthly_contribution", 80}})["id"];
        derived = create(
            {{"name", "Derived"}, {"target_amount", 1200}, {"deadline", "2026-12-20"}})["id"];
        neither = create({{"name", "Neither"}, {"target_amount", 1200}})["id"];
        retired = create({{"name", "Retired"}, {"monthly_contribution", 30}})["id"];
        data(patch(retired, {{"is_active", false}}));
        full = create({{"name", "Full"},
                       {"target_amount", 100},
                       {"current_amount", 100},
                       {"deadline", "2026-08-01"}})["id"];

        EXPECT_EQ(auto_credit(), Json({{"credited", 2}, {"month", "2026-06"}}));
        EXPECT_EQ(fund(planned)["current_amount"], 1000.0);  // capped at the target
        EXPECT_EQ(fund(derived)["current_amount"], 200.0);   // 1200 over six months
        EXPECT_EQ(fund(derived)["last_contributed_month"], "2026-06");
        EXPECT_EQ(fund(neither)["last_contributed_month"], "");
        EXPECT_EQ(fund(full)["last_contributed_month"], "");  // nothing left to credit
        EXPECT_EQ(auto_credit()["credited"], 0);
    }
    // The derived fund logs nothing: only a plan the household set is an expectation.
    EXPECT_EQ(contribution_events(), Json::array({Json::array({80.0, 80.0, planned})}));
    {
        // A clock set back a month must not credit that month again (nor this one twice later).
        const FixedClock back("2026-05-20T09:00:00");
        EXPECT_EQ(auto_credit(), Json({{"credited", 0}, {"month", "2026-05"}}));
    }
    {
        const FixedClock july("2026-07-01T00:05:00");
        // The full fund is credited too (its balance stays at the target).
        EXPECT_EQ(auto_credit()["credited"], 2);
        EXPECT_EQ(fund(planned)["current_amount"], 1000.0);
        EXPECT_EQ(fund(derived)["current_amount"], 400.0);  // (1200 - 200) / 5
        EXPECT_EQ(fund(planned)["last_contributed_month"], "2026-07");
        EXPECT_EQ(auto_credit()["credited"], 0);
    }
    EXPECT_EQ(scalar("SELECT current_amount FROM sinking_funds WHERE id = ?", {retired}), 0);
}

// Two credits at the same moment: exactly one credit per fund, whichever request wins.
TEST(SinkingFunds, ConcurrentAutomaticCreditsCreditEachFundOnce) {
    const FixedClock fixed(NOW);
    for (int round = 0; round < 5; ++round) {
        no_funds();
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 6; ++i)
            ids.push_back(create(
                {{"name", "Fund " + std::to_string(i)}, {"monthly_contribution", 25}})["id"]);
        std::atomic<bool> go{false};
        std::atomic<int> credited{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                httplib::Client cli("127.0.0.1", live().port());
                httplib::Headers h = {{"X-QX-Token", server::session_token()}};
                while (!go) std::this_thread::yield();
                auto r = cli.Post("/api/sinking-funds/auto-credit", h, "", "text/plain");
                ASSERT_TRUE(r);
                ASSERT_EQ(r->status, 200) << r->body;
                credited += parse_json(r->body).value()["data"]["credited"].get<int>();
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(credited, 6);
        for (std::int64_t id : ids) EXPECT_EQ(fund(id)["current_amount"], 25.0);
        EXPECT_EQ(contribution_events().size(), 6u);
    }
}

// One transaction for every fund: a failure half-way (a restart, a full disk) credits and stamps
// nothing, and the next call credits every fund once.
TEST(SinkingFunds, ACreditThatFailsHalfWayCreditsNothing) {
    const FixedClock fixed(NOW);
    no_funds();
    const std::int64_t first = create({{"name", "First"}, {"monthly_contribution", 10}})["id"];
    const std::int64_t second = create({{"name", "Second"}, {"monthly_contribution", 20}})["id"];
    sql("CREATE TRIGGER fail_second BEFORE UPDATE ON sinking_funds WHEN NEW.name = 'Second' "
        "BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
    EXPECT_EQ(post("/api/sinking-funds/auto-credit").status, 500);
    sql("DROP TRIGGER fail_second");
    EXPECT_EQ(fund(first)["current_amount"], 0.0);
    EXPECT_EQ(fund(first)["last_contributed_month"], "");
    EXPECT_EQ(contribution_events(), Json::array());

    EXPECT_EQ(auto_credit()["credited"], 2);
    EXPECT_EQ(fund(first)["current_amount"], 10.0);
    EXPECT_EQ(fund(second)["current_amount"], 20.0);
}

// The pace is fed by what really went in per calendar month, once three contributions are on
// record; funds without a positive target are left out.
TEST(SinkingFunds, PaceUsesTheObservedMonthlyFeed) {
    no_funds();
    std::int64_t early = 0, recent = 0, derived = 0;
    {
        const FixedClock april("2026-04-10T12:00:00");
        early = create({{"name", "Early"},
                        {"target_amount", 3000},
                        {"monthly_contribution", 50},
                        {"deadline", "2026-12-01"}})["id"];
        recent = create({{"name", "Recent"},
                         {"target_amount", 3000},
                         {"monthly_contribution", 50},
                         {"deadline", "2026-12-01"}})["id"];
        derived = create(
            {{"name", "Derived"}, {"target_amount", 1200}, {"deadline", "2026-10-01"}})["id"];
        create({{"name", "No target"}, {"monthly_contribution", 20}});
        deposit(early, 100);
        deposit(derived, 100);
    }
    {
        const FixedClock may("2026-05-10T12:00:00");
        deposit(early, 100);
    }
    const FixedClock june(NOW);
    deposit(early, 100);
    for (int i = 0; i < 3; ++i) deposit(recent, 100);
    // A deadline this month or past derives no plan (unlike the fund object's monthly_needed):
    // without a plan there is no finish to judge; with one the fund is simply not on track.
    const std::int64_t due =
        create({{"name", "Due now"}, {"target_amount", 600}, {"deadline", "2026-06-30"}})["id"];
    const std::int64_t overdue = create({{"name", "Overdue"},
                                         {"target_amount", 600},
                                         {"current_amount", 100},
                                         {"monthly_contribution", 50},
                                         {"deadline", "2026-03-01"}})["id"];

    const Json funds = data(live().get("/api/sinking-funds/pace"))["funds"];
    ASSERT_EQ(funds.size(), 5u) << funds;
    EXPECT_EQ(funds[0]["id"], early);
    EXPECT_EQ(funds[0]["name"], "Early");
    EXPECT_EQ(funds[0]["pace"]["pace_monthly"], 100.0);  // 300 over April, May and June
    EXPECT_EQ(funds[0]["pace"]["pace_source"], "observed");
    EXPECT_EQ(funds[1]["pace"]["pace_monthly"], 300.0);  // 300, all this month
    EXPECT_EQ(funds[1]["pace"]["deadline_months"], 6);
    // No plan set: the deposits leave no events, and the plan is the remainder over 4 months.
    EXPECT_EQ(funds[2]["pace"]["pace_source"], "plan");
    EXPECT_EQ(funds[2]["pace"]["planned_monthly"], 275.0);
    EXPECT_EQ(funds[2]["pace"]["samples"], 0);
    struct Late {
        std::int64_t id;
        double planned;
        int deadline_months;
        Json finish, on_track;
    } late[] = {{due, 0.0, 0, nullptr, nullptr}, {overdue, 50.0, -3, 10, false}};
    for (size_t i = 0; i < 2; ++i) {
        const Json& p = funds[3 + i]["pace"];
        SCOPED_TRACE(p.dump());
        EXPECT_EQ(funds[3 + i]["id"], late[i].id);
        EXPECT_EQ(p["planned_monthly"], late[i].planned);
        EXPECT_EQ(p["deadline_months"], late[i].deadline_months);
        EXPECT_EQ(p["finish_months"], late[i].finish);
        EXPECT_EQ(p["on_track"], late[i].on_track);
        EXPECT_EQ(p["short_monthly"], nullptr);
    }

    // Filled to the target: the short answer.
    deposit(recent, 5000);
    EXPECT_EQ(data(live().get("/api/sinking-funds/pace"))["funds"][1]["pace"],
              Json({{"funded", true}, {"remaining", 0.0}}));
}

TEST(SinkingFunds, ConfidenceIsTheFundsReading) {
    const FixedClock fixed(NOW);
    no_funds();
    const std::int64_t id = create({{"name", "Car"}, {"monthly_contribution", 100}})["id"];
    deposit(id, 100);
    deposit(id, 90);
    Json expected;
    {
        db::SessionScope s;
        expected = historian::get_sinking_fund_confidence(*s, id);
    }
    EXPECT_EQ(data(live().get(fund_path(id, "/confidence"))), expected);
    EXPECT_FALSE(expected["confidence_pct"].is_null()) << expected;
    // No fund, no check: the reading of a fund without history.
    Json none;
    {
        db::SessionScope s;
        none = historian::get_sinking_fund_confidence(*s, id + 100);
    }
    EXPECT_EQ(data(live().get(fund_path(id + 100, "/confidence"))), none);
}

// The feed reads a fund's events whatever shape their context has, and passes over contexts that
// are not JSON objects naming the fund.
TEST(SinkingFunds, TheObservedFeedReadsEveryShapeOfContext) {
    const FixedClock fixed(NOW);
    no_funds();
    const std::int64_t id = create({{"name", "Shapes"}, {"monthly_contribution", 10}})["id"];
    const std::string n = std::to_string(id);
    for (const std::string& context :
         {"{\"sinking_fund_id\":" + n + "}", "{\"sinking_fund_id\": " + n + "}",
          "{\"sinking_fund_id\":\"" + n + "\"}", "{\"note\":1,\"sinking_fund_id\":" + n + "}",
          "{\"sinking_fund_id\":0" + n + "}", "{\"sinking_fund_id\":" + n + "0}",
          "{\"sinking_fund_id\":" + n + "} x", std::string("not json"), std::string("[7]"),
          std::string("{\"sinking_fund_id\":null}")})
        sql("INSERT INTO historian_entries (event_category, expected_value, actual_value, "
            "context_json, created_at) VALUES ('sinking_fund_contribution_variance', 10, 30, ?, "
            "'2026-06-01 08:00:00.000000')",
            {context});
    db::SessionScope s;
    EXPECT_EQ(funds::fund_observed_monthly(*s, id), std::make_pair(std::optional(120.0), 4));
    const auto all = funds::observed_monthly_by_fund(*s);
    EXPECT_EQ(all.at(n), std::make_pair(std::optional(120.0), 4));
    EXPECT_EQ(all.at(n + "0"), std::make_pair(std::optional(30.0), 1));
    EXPECT_EQ(all.size(), 2u);
}
