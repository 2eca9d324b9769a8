// College fund and gift routes through real HTTP: the plan read from the page's settings, the
// comparison logged to the historian, the occasion spend written back, and the readings served.
#include <gtest/gtest.h>

#include "core/database/database.h"
#include "server/live_app.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::FixedClock;
using tillhaven::test::live;
using tillhaven::test::sql;

namespace {

// Both constants are local wall-clock times handed to FixedClock; the expectations below take
// months and spent_at from their UTC dates, which is why kLateMarch counts as April.
constexpr const char* kNoon = "2026-03-15T12:00:00";  // 17:00 UTC, the same day
// Chicago evening of the last day of March: already 1 April in UTC.
constexpr const char* kLateMarch = "2026-03-31T20:00:00";

// Deletes before inserting so a key never holds two rows; a nullopt value leaves the key absent,
// which is how a test models a page that never saved that setting.
void setting(const std::string& key, const std::optional<std::string>& value) {
    sql("DELETE FROM app_settings WHERE key = ?", {key});
    if (value) sql("INSERT INTO app_settings (key, value) VALUES (?, ?)", {key, *value});
}

// Reads the setting through the database layer, not through the HTTP routes, so a test can check
// the exact text the server wrote or left alone.
std::optional<std::string> stored(const std::string& key) {
    live();
    db::SessionScope s;
    return db::setting_value(*s, key);
}

// Clears the history and the three settings these routes read, so each test's event list starts
// empty and no earlier test's funds, seasons or people carry over; each test sets its own clock.
void fresh() {
    sql("DELETE FROM historian_entries");
    for (const char* key : {"college_funds_json", "gift_seasons_json", "gift_people_json"})
        setting(key, std::nullopt);
}

Answer post(const std::string& path, const Json& body) {
    return live().post_json(path, body);
}

// One historian row as the tests see it. expected and actual stay optional so a null column
// compares as nullopt, and context stays the stored JSON text so member order and value types are
// checked exactly.
struct Event {
    std::string category;
    std::optional<double> expected, actual;
    std::string context;
    bool operator==(const Event&) const = default;
};

// gtest uses this printer for Event values in failure messages, so a mismatched list shows each
// row's figures instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    auto num = [](const std::optional<double>& v) { return v ? std::to_string(*v) : "null"; };
    return os << e.category << " " << num(e.expected) << " " << num(e.actual) << " " << e.context;
}

// Rows come back in id order, which is insertion order, so the result can be compared with an
// expected list built in the order the requests were made.
std::vector<Event> events() {
    live();
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT event_category, expected_value, actual_value, context_json FROM historian_entries "
        "ORDER BY id");
    std::vector<Event> out;
    auto opt = [&](int i) {
        return st.is_null(i) ? std::nullopt : std::optional(st.col_double(i));
    };
    while (st.step()) out.push_back({st.col_text(0), opt(1), opt(2), st.col_text(3)});
    return out;
}

// A refused request: its status and message, and nothing logged or stored.
void expect_refused(const Answer& a, int status, const std::string& message) {
    EXPECT_EQ(a.status, status) << a.body;
    // The whole body is compared, so any member besides ok and error fails the check.
    EXPECT_EQ(a.json(), Json({{"ok", false}, {"error", message}})) << a.body;
}

}  // namespace

TEST(CollegeFunds, ContributionLogsAgainstThePlannedMonthlyContribution) {
    fresh();
    FixedClock at(kNoon);
    // The fund list mixes numeric and text ids, a missing plan, a plan of 0 and a plan stored as a
    // string, with members in any order; it is compared byte for byte at the end.
    const std::string funds =
        R"([{"name":"Ada","id":7,"monthlyContrib":100},{"id":"b","name":"no plan"},)"
        R"({"id":"z","monthlyContrib":0},{"id":"t","monthlyContrib":"150"},)"
        R"({"id":"my fund","monthlyContrib":40}])";
    setting("college_funds_json", funds);
    // Each contribution: the path id, the body amount, whether an event is logged.
    struct Case {
        const char* id;
        Json amount;
        std::optional<Event> logged;
    };
    // "z" has a plan of 0, which the route treats like no plan: the contribution is accepted and
    // nothing is logged.
    const Case cases[] = {
        {"7", 80.456,  // the number 7 is found by the segment "7"; figures rounded to cents
         Event{"college_fund_contribution_variance", 100.0, 80.46, R"({"college_fund_id":"7"})"}},
        {"7", "120",
         Event{"college_fund_contribution_variance", 100.0, 120.0, R"({"college_fund_id":"7"})"}},
        {"t", 150,  // a plan the page stored as text still reads as a number
         Event{"college_fund_contribution_variance", 150.0, 150.0, R"({"college_fund_id":"t"})"}},
        {"my%20fund", 40,  // the path segment is decoded before it is compared and logged
         Event{"college_fund_contribution_variance", 40.0, 40.0,
               R"({"college_fund_id":"my fund"})"}},
        {"b", 50, std::nullopt},  // no monthlyContrib: accepted, nothing to compare with
        {"z", 50, std::nullopt},
    };
    std::vector<Event> expected;
    // After every request the whole event list is compared with the running expected list, so a
    // case meant to log nothing fails if it adds a row.
    for (const auto& c : cases) {
        const Answer a =
            post(std::string("/api/college-funds/") + c.id + "/contribute", {{"amount", c.amount}});
        EXPECT_EQ(a.status, 200) << c.id << " " << a.body;
        EXPECT_EQ(a.json(), Json({{"ok", true}, {"data", {{"logged", true}}}})) << c.id;
        if (c.logged) expected.push_back(*c.logged);
        EXPECT_EQ(events(), expected) << c.id;
    }
    // The fund's record is the page's: the server never touches it.
    EXPECT_EQ(stored("college_funds_json"), funds);
}

TEST(CollegeFunds, RefusalsWriteNothing) {
    fresh();
    // The stored id is the number 7, so matching "7" but refusing "7.0" below shows that ids are
    // compared as text.
    setting("college_funds_json", R"([{"id":7,"monthlyContrib":100}])");
    struct Case {
        const char* id;
        Json body;
        int status;
        const char* message;
    };
    // Missing, null, empty, zero and negative amounts all give the same 400. Text that is not a
    // number fails with 500 instead, while "120" in the test above is accepted.
    const Case cases[] = {
        {"7", Json::object(), 400, "Amount must be positive"},
        {"7", {{"amount", nullptr}}, 400, "Amount must be positive"},
        {"7", {{"amount", ""}}, 400, "Amount must be positive"},
        {"7", {{"amount", 0}}, 400, "Amount must be positive"},
        {"7", {{"amount", -5}}, 400, "Amount must be positive"},
        {"8", {{"amount", 5}}, 404, "Fund not found"},
        {"7.0", {{"amount", 5}}, 404, "Fund not found"},  // text, not numeric, comparison
        {"7", {{"amount", "five"}}, 500, "Internal error (logged)"},
    };
    for (const auto& c : cases)
        expect_refused(post(std::string("/api/college-funds/") + c.id + "/contribute", c.body),
                       c.status, c.message);
    // Absent, unreadable or non-array settings hold no funds.
    for (const std::optional<std::string>& funds :
         {std::optional<std::string>(), std::optional<std::string>("not json"),
          std::optional<std::string>(R"({"id":7,"monthlyContrib":100})")}) {
        // Each of the three settings is tried in turn; a single object, even one describing fund
        // 7, is not read as a list of funds.
        setting("college_funds_json", funds);
        expect_refused(post("/api/college-funds/7/contribute", {{"amount", 5}}), 404,
                       "Fund not found");
    }
    // The same JSON text sent as text/plain is refused with 400, so the content type matters, not
    // only the body.
    EXPECT_EQ(live()
                  .send("POST", "/api/college-funds/7/contribute", R"({"amount":5})", "text/plain")
                  .status,
              400);
    // Checked once after all twelve refused requests: none of them logged a row.
    EXPECT_TRUE(events().empty());
}

TEST(GiftSeasons, ContributionLogsAgainstTheMonthlyPaceToTheDeadline) {
    fresh();
    // The seasons cover each way a pace can be missing: a deadline this month or already past, a
    // fully saved target, no target, an empty or non-ISO deadline, and no deadline at all.
    setting("gift_seasons_json",
            R"([{"id":"xmas","target":600,"saved":0,"deadline":"2026-06-10"},)"
            R"({"id":2,"target":400,"saved":100,"deadline":"2026-05-01"},)"
            R"({"id":"now","target":600,"saved":0,"deadline":"2026-03-31"},)"
            R"({"id":"past","target":600,"saved":0,"deadline":"2025-12-24"},)"
            R"({"id":"april","target":300,"saved":0,"deadline":"2026-04-20"},)"
            R"({"id":"full","target":600,"saved":600,"deadline":"2026-12-24"},)"
            R"({"id":"no-target","saved":0,"deadline":"2026-12-24"},)"
            R"({"id":"empty","target":600,"deadline":""},)"
            R"({"id":"us-date","target":600,"deadline":"12/24/2026"},)"
            R"({"id":"no-deadline","target":600}])");
    struct Case {
        const char* now;
        const char* id;
        double amount;
        std::optional<Event> logged;
    };
    // Pace is the unsaved remainder divided by whole calendar months from the current month to the
    // deadline's month; the day of the month is ignored, so 10 June seen from 15 March still
    // counts three months.
    const Case cases[] = {
        // Three calendar months from March to June: 600 / 3.
        {kNoon, "xmas", 250,
         Event{"gift_season_contribution_variance", 200.0, 250.0, R"({"gift_season_id":"xmas"})"}},
        // The balance before the deposit: (400 - 100) / 2.
        {kNoon, "2", 100,
         Event{"gift_season_contribution_variance", 150.0, 100.0, R"({"gift_season_id":"2"})"}},
        {kNoon, "now", 100, std::nullopt},   // deadline this month: no month left
        {kNoon, "past", 100, std::nullopt},  // months left never below 0
        {kNoon, "april", 100,                // one month left on the local and the UTC date
         Event{"gift_season_contribution_variance", 300.0, 100.0, R"({"gift_season_id":"april"})"}},
        {kLateMarch, "april", 100, std::nullopt},  // already April in UTC: no month left
        {kNoon, "full", 100, std::nullopt},        // nothing left to save
        {kNoon, "no-target", 100, std::nullopt},
        {kNoon, "empty", 100, std::nullopt},
        {kNoon, "us-date", 100, std::nullopt},
        {kNoon, "no-deadline", 100, std::nullopt},
    };
    std::vector<Event> expected;
    for (const auto& c : cases) {
        // Each case sets its own clock, because kLateMarch moves the UTC date into April and so
        // changes the month count for "april".
        FixedClock at(c.now);
        const Answer a =
            post(std::string("/api/gift/seasons/") + c.id + "/contribute", {{"amount", c.amount}});
        EXPECT_EQ(a.json(), Json({{"ok", true}, {"data", {{"logged", true}}}})) << c.id;
        if (c.logged) expected.push_back(*c.logged);
        EXPECT_EQ(events(), expected) << c.id << " at " << c.now;
    }

    // Refusals on this route use the same messages as college funds, except that the not-found
    // text names a season.
    expect_refused(post("/api/gift/seasons/xmas/contribute", {{"amount", 0}}), 400,
                   "Amount must be positive");
    expect_refused(post("/api/gift/seasons/missing/contribute", {{"amount", 5}}), 404,
                   "Season not found");
}

TEST(GiftOccasions, SpendIsWrittenIntoTheOccasionAndLoggedAgainstItsBudget) {
    fresh();
    // Members out of alphabetical order and ones the server does not read must survive as written.
    setting("gift_people_json",
            R"([{"name":"Ann","id":1,"occasions":[{"label":"Birthday","id":"bday","budget":50},)"
            R"({"id":2,"label":"Any"}],"notes":"likes tea"},)"
            R"({"id":"p2","occasions":[{"id":"bday","budget":80}]}])");
    {
        // A spend of 0 on a budgeted occasion is recorded and logged.
        FixedClock at(kNoon);
        // A spend of 0 is accepted here, unlike a contribution of 0; the reply echoes the spend as
        // the float 0.0.
        const Answer a = post("/api/gift/occasions/1/bday/spend", {{"actual_spent", 0}});
        EXPECT_EQ(a.json(),
                  Json({{"ok", true}, {"data", {{"logged", true}, {"actual_spent", 0.0}}}}));
    }
    // The write-back appends actual_spent and spent_at after the occasion's existing members and
    // leaves every other member, including notes and the second person, where it was.
    EXPECT_EQ(*stored("gift_people_json"),
              R"([{"name":"Ann","id":1,"occasions":[{"label":"Birthday","id":"bday","budget":50,)"
              R"("actual_spent":0.0,"spent_at":"2026-03-15"},{"id":2,"label":"Any"}],)"
              R"("notes":"likes tea"},{"id":"p2","occasions":[{"id":"bday","budget":80}]}])");
    {
        // A second spend replaces both members in place; spent_at is the UTC date.
        FixedClock at(kLateMarch);
        // The spend arrives as the text "61.456" and is stored and echoed unrounded; only the
        // logged actual below is rounded, to 61.46.
        const Answer a = post("/api/gift/occasions/1/bday/spend", {{"actual_spent", "61.456"}});
        EXPECT_EQ(a.json()["data"], Json({{"logged", true}, {"actual_spent", 61.456}}));
        // An unbudgeted gift is recorded, not logged.
        EXPECT_EQ(post("/api/gift/occasions/1/2/spend", {{"actual_spent", 20}}).status, 200);
    }
    EXPECT_EQ(*stored("gift_people_json"),
              R"([{"name":"Ann","id":1,"occasions":[{"label":"Birthday","id":"bday","budget":50,)"
              R"("actual_spent":61.456,"spent_at":"2026-04-01"},{"id":2,"label":"Any",)"
              R"("actual_spent":20.0,"spent_at":"2026-04-01"}],"notes":"likes tea"},)"
              R"({"id":"p2","occasions":[{"id":"bday","budget":80}]}])");
    // The person id is logged as the path's text "1", though the stored id is the number 1.
    const std::string context = R"({"gift_person_id":"1","occasion_id":"bday"})";
    // Both rows are compared against the budget of 50; the second actual is 61.456 rounded to
    // cents.
    EXPECT_EQ(events(), (std::vector<Event>{{"gift_occasion_variance", 50.0, 0.0, context},
                                            {"gift_occasion_variance", 50.0, 61.46, context}}));
}

TEST(GiftOccasions, RefusalsWriteNothing) {
    fresh();
    // Person 2 has no occasions member and person 3's occasions is an object, not a list; both
    // must give not found rather than an error.
    const std::string people = R"([{"id":1,"occasions":[{"id":"bday","budget":50}]},{"id":2},)"
                               R"({"id":3,"occasions":{"id":"bday","budget":50}}])";
    setting("gift_people_json", people);
    struct Case {
        const char* path;
        Json body;
        int status;
        const char* message;
    };
    // A missing or null actual_spent is a 400, but text that is not a number, including an empty
    // string, fails with 500; for contributions an empty string is a 400.
    const Case cases[] = {
        {"1/bday", Json::object(), 400, "actual_spent is required"},
        {"1/bday", {{"actual_spent", nullptr}}, 400, "actual_spent is required"},
        {"1/bday", {{"actual_spent", "a lot"}}, 500, "Internal error (logged)"},
        {"1/bday", {{"actual_spent", ""}}, 500, "Internal error (logged)"},
        {"9/bday", {{"actual_spent", 5}}, 404, "Occasion not found"},  // no such person
        {"1/xmas", {{"actual_spent", 5}}, 404, "Occasion not found"},  // no such occasion
        {"2/bday", {{"actual_spent", 5}}, 404, "Occasion not found"},  // a person without any
        {"3/bday", {{"actual_spent", 5}}, 404, "Occasion not found"},  // occasions not a list
        {"bday/1", {{"actual_spent", 5}}, 404, "Occasion not found"},
    };
    for (const auto& c : cases)
        expect_refused(post(std::string("/api/gift/occasions/") + c.path + "/spend", c.body),
                       c.status, c.message);
    // The stored text is compared exactly, so none of the refused requests may rewrite it, even
    // with equal content.
    EXPECT_EQ(stored("gift_people_json"), people);
    // An unreadable setting holds no people, so the request is a 404 and the broken text is left
    // as it was.
    setting("gift_people_json", "[oops");
    expect_refused(post("/api/gift/occasions/1/bday/spend", {{"actual_spent", 5}}), 404,
                   "Occasion not found");
    EXPECT_EQ(stored("gift_people_json"), "[oops");
    EXPECT_TRUE(events().empty());
}

TEST(CollegeGiftConfidence, RoutesServeTheReadingWithoutAnExistenceCheck) {
    fresh();
    FixedClock at(kNoon);
    // One fund and one season with known plans: 100 a month, and 600 due over the three months
    // from March, a pace of 200.
    setting("college_funds_json", R"([{"id":7,"monthlyContrib":100}])");
    setting("gift_seasons_json",
            R"([{"id":"xmas","target":600,"saved":0,"deadline":"2026-06-10"}])");
    for (double amount : {80.0, 70.0})  // -20 and -30 percent
        ASSERT_EQ(post("/api/college-funds/7/contribute", {{"amount", amount}}).status, 200);
    // 210 against the pace of 200 is +5 percent, which the season reading below reports as on
    // pace.
    ASSERT_EQ(post("/api/gift/seasons/xmas/contribute", {{"amount", 210}}).status, 200);

    // Each reading must answer 200; only its data member is returned for comparison.
    auto reading = [](const std::string& path) {
        const Answer a = live().get(path);
        EXPECT_EQ(a.status, 200) << path << " " << a.body;
        return a.json()["data"];
    };
    // The two variances, -20 and -30 percent, average -25 over two samples.
    EXPECT_EQ(reading("/api/college-funds/7/confidence"),
              Json({{"confidence_pct", 50},
                    {"trend", "behind"},
                    {"avg_variance_pct", -25.0},
                    {"samples", 2},
                    {"reasoning", "2 contribution(s) tracked, behind"}}));
    EXPECT_EQ(reading("/api/gift/seasons/xmas/confidence"),
              Json({{"confidence_pct", 100},
                    {"trend", "on_pace"},
                    {"avg_variance_pct", 5.0},
                    {"samples", 1},
                    {"reasoning", "1 contribution(s) tracked, on pace"}}));
    // The reply for no history: null figures, zero samples, and a reasoning text that says "fund"
    // on both routes.
    const Json none = {{"confidence_pct", nullptr},
                       {"trend", nullptr},
                       {"avg_variance_pct", nullptr},
                       {"samples", 0},
                       {"reasoning", "No contribution history yet for this fund."}};
    // Ids nobody stored, and a season id on the college route: no history, not an error.
    EXPECT_EQ(reading("/api/college-funds/unknown/confidence"), none);
    // A reading matches on the category as well as the id, so the season "xmas" history is not
    // found on the college route, nor fund 7's history on the season route.
    EXPECT_EQ(reading("/api/college-funds/xmas/confidence"), none);
    EXPECT_EQ(reading("/api/gift/seasons/7/confidence"), none);
}
