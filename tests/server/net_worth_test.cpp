// Net worth through real HTTP with the clock moved between months: taking snapshots (twice,
// forced, without figures, note only, refused), the list's month rows and its cut, deleting, the
// goal, the milestone events a take logs, and two takes racing for the same month.
#include <gtest/gtest.h>

#include <httplib.h>

#include <latch>
#include <thread>

#include "common/text.h"
#include "core/funds/net_worth.h"
#include "server/app.h"
#include "server/live_app.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::FixedClock;
using tillhaven::test::live;
using tillhaven::test::scalar;
using tillhaven::test::sql;

namespace {

// Compared word for word with the message of every take that finds its month already holding a
// snapshot with figures.
constexpr const char* ALREADY = "Snapshot already exists. Pass force=true to overwrite.";
// The single 400 error shared by every refused take, whichever figure is missing, wrong or sent in
// the wrong form.
constexpr const char* FIGURES_REFUSAL =
    "a snapshot needs assets and liabilities as numbers - a missing figure is not zero";

// Every suite shares the database: start from no snapshots, no goal and no notice yet.
void reset() {
    // Only this suite's milestone events are deleted, so historian entries of other categories
    // written by other suites stay in place.
    sql("DELETE FROM net_worth_snapshots");
    sql("DELETE FROM investment_lots");
    sql("DELETE FROM historian_entries WHERE event_category = 'net_worth_milestone_variance'");
    // Both goal forms go: the amount and date pair read by the goal route, and the milestone list
    // read by the milestone test.
    sql("DELETE FROM app_settings WHERE \"key\" IN ('nw_goal_amount', 'nw_goal_date', "
        "'nw_goals_json')");
    // Marked as considered, so the notice only shows in the test that asks for it.
    sql("DELETE FROM app_settings WHERE \"key\" = 'inv_valuation_v35_noted'");
    sql("INSERT INTO app_settings (\"key\", value) VALUES ('inv_valuation_v35_noted', "
        "'2020-01-01')");
}

// Posts the body as JSON to the snapshot route; the Answer keeps both the status and the raw body
// for the callers to check.
Answer take(const Json& body) {
    return live().post_json("/api/net-worth/snapshot", body);
}

// Checks the status (200 unless told otherwise) and prints the body on a mismatch, but the test
// goes on and this still returns whatever the answer's data member holds.
Json data(const Answer& a, int status = 200) {
    EXPECT_EQ(a.status, status) << a.body;
    return a.json()["data"];
}

// The query is appended as given, for example "?months=3", so the caller supplies the leading
// question mark.
Json list(const std::string& query = "") {
    return data(live().get("/api/net-worth/snapshots" + query));
}

// Reads the setting on its own session; nullopt when no row exists, which tells a missing key
// apart from a stored empty value.
std::optional<std::string> setting(const std::string& key) {
    db::SessionScope s;
    auto st = s->prepare("SELECT value FROM app_settings WHERE \"key\" = ?");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.col_text(0);
}

// Called only with ids the test has just read from an answer or a query, so the row it steps to
// exists.
std::string notes_of(std::int64_t id) {
    db::SessionScope s;
    auto st = s->prepare("SELECT notes FROM net_worth_snapshots WHERE id = ?");
    st.bind(1, id);
    st.step();
    return st.col_text(0);
}

// Writes a row straight into the table, without the route, with net worth as assets minus
// liabilities: (10, 0) gives 10, and (0, 0) gives a row that reads as without figures.
void insert_snapshot(const std::string& date, double assets, double liabilities) {
    sql("INSERT INTO net_worth_snapshots (snapshot_date, assets, liabilities, net_worth, notes) "
        "VALUES (?, ?, ?, ?, '')",
        {date, assets, liabilities, assets - liabilities});
}

// Each test starts from a clean slate and leaves none of its rows to the suites that follow.
class NetWorth : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // TearDown also deletes the valuation marker that reset() has just put back, so suites that
    // follow find no marker at all.
    void TearDown() override {
        reset();
        sql("DELETE FROM app_settings WHERE \"key\" = 'inv_valuation_v35_noted'");
    }
};

TEST_F(NetWorth, SecondTakeInAMonthKeepsTheFiguresAndAddsItsNoteOnce) {
    // The clock set here decides the month the takes go to, March 2026.
    FixedClock at("2026-03-10T09:00");
    // 1000.004 comes back as 1000.0, so the stored figures are rounded; net worth is 1000 - 400 =
    // 600.
    const Json first = data(take({{"assets", 1000.004}, {"liabilities", 400}, {"note", "paid"}}));
    EXPECT_EQ(first["taken"], true);
    const Json snap = first["snapshot"];
    EXPECT_EQ(snap["date"], "2026-03");
    EXPECT_EQ(snap["month_label"], "Mar 2026");
    EXPECT_EQ(snap["total_assets"], 1000.0);
    EXPECT_EQ(snap["total_liabilities"], 400.0);
    EXPECT_EQ(snap["net_worth"], 600.0);
    EXPECT_EQ(snap["notes"], "paid");
    // No breakdown was sent, so it reads as an empty object, not null.
    EXPECT_EQ(snap["breakdown"], Json::object());

    for (int i = 0; i < 2; ++i) {  // the same note twice: recorded once
        // The note is trimmed and joined to the stored one with a space, "paid" and "bonus" giving
        // "paid bonus". The figures 5 and 1 are ignored, so net worth stays 600.
        const Json again = data(take({{"assets", 5}, {"liabilities", 1}, {"note", " bonus "}}));
        EXPECT_EQ(again["taken"], false);
        EXPECT_EQ(again["noted"], true);
        EXPECT_EQ(again["message"], ALREADY);
        EXPECT_EQ(again["snapshot"]["net_worth"], 600.0);
        EXPECT_EQ(again["snapshot"]["notes"], "paid bonus");
    }
    // With no note nothing is added, so noted is false, although the message is the same as above.
    const Json silent = data(take({{"assets", 5}, {"liabilities", 1}}));
    EXPECT_EQ(silent["noted"], false);
    EXPECT_EQ(silent["message"], ALREADY);

    // Force overwrites the figures, 2000 - 500 = 1500. The note "paid" is already in the notes, so
    // it is not added again.
    const Json forced =
        data(take({{"assets", 2000}, {"liabilities", 500}, {"force", true}, {"note", "paid"}}));
    EXPECT_EQ(forced["taken"], true);
    EXPECT_EQ(forced["snapshot"]["id"], snap["id"]);  // overwritten in place
    EXPECT_EQ(forced["snapshot"]["net_worth"], 1500.0);
    EXPECT_EQ(forced["snapshot"]["notes"], "paid bonus");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM net_worth_snapshots"), 1);

    // A new month by the local calendar: a new row.
    FixedClock april("2026-04-01T00:30");
    // The first take of April is taken, because the month has changed.
    EXPECT_EQ(data(take({{"assets", 10}, {"liabilities", 0}}))["taken"], true);
    // The list is oldest first: March's overwritten row, then April's.
    const Json rows = list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["net_worth"], 1500.0);
    EXPECT_EQ(rows[1]["month_label"], "Apr 2026");
}

TEST_F(NetWorth, FiguresThatAreNotNumbersAreRefusedAndNothingIsWritten) {
    FixedClock at("2026-05-02");
    const Json made = data(take({{"assets", 100}, {"liabilities", 0}, {"note", "kept"}}));
    // The id of the only row, used at the end to show its notes were left alone.
    const std::int64_t id = made["snapshot"]["id"];
    struct Case {
        const char* name;
        std::string body;
        const char* content_type;
    } cases[] = {
        {"assets as text", R"({"assets": "1000", "liabilities": 5, "note": "x"})",
         "application/json"},
        {"assets true", R"({"assets": true, "liabilities": 5, "note": "x"})", "application/json"},
        {"assets missing", R"({"liabilities": 5, "note": "x"})", "application/json"},
        {"liabilities null", R"({"assets": 5, "liabilities": null, "note": "x"})",
         "application/json"},
        {"liabilities an infinity", R"({"assets": 5, "liabilities": 1e400, "note": "x"})",
         "application/json"},
        {"not sent as JSON", R"({"assets": 5, "liabilities": 1, "note": "x"})", "text/plain"},
        {"not an object", R"([5, 1])", "application/json"},
        {"no body", "", "application/json"},
    };
    // Each case is sent with its own content type, so a text/plain body, a JSON array and an empty
    // body meet the same refusal as bad figures. 1e400 is beyond the range of a double.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = live().send("POST", "/api/net-worth/snapshot", c.body, c.content_type);
        EXPECT_EQ(a.status, 400) << a.body;
        EXPECT_EQ(a.json()["error"], FIGURES_REFUSAL);
    }
    // Only the row made above remains: no refused case wrote one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM net_worth_snapshots"), 1);
    EXPECT_EQ(notes_of(id), "kept");  // not even the note
}

TEST_F(NetWorth, SnapshotsWithoutFiguresNeverReadAsZero) {
    {
        FixedClock may("2026-05-20");
        // Zero for both figures is still taken and writes a row; the list below reads that row as
        // without figures.
        const Json empty = data(take({{"assets", 0}, {"liabilities", 0}}));
        EXPECT_EQ(empty["taken"], true);
        // A month holding only a row without figures takes no note-only note.
        const Json note = data(take({{"note_only", true}, {"note", "hello"}}));
        // The note-only take finds no row with figures this month, so nothing is noted and no row
        // is touched.
        EXPECT_EQ(note,
                  Json({{"taken", false},
                        {"noted", false},
                        {"message", "No snapshot with figures this month to add the note to."}}));
    }
    {
        FixedClock june("2026-06-03");
        // A zero take first, so June holds a row without figures before the real one arrives.
        data(take({{"assets", 0}, {"liabilities", 0}}));
        const Json real = data(take({{"assets", 300}, {"liabilities", 100}}));
        EXPECT_EQ(real["taken"], true);  // not "already exists": the earlier row had no figures
        // Both June rows stay: the real take added a row instead of replacing the zero one.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM net_worth_snapshots WHERE snapshot_date = "
                         "'2026-06'"),
                  2);
        // An empty row written after the real one is still passed over by the month rows.
        insert_snapshot("2026-06", 0, 0);
    }
    // One row per month. May has only its zero row and shows it as without figures. June shows its
    // real row, 300 - 100 = 200, even though a newer zero row exists.
    const Json rows = list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["date"], "2026-05");
    EXPECT_EQ(rows[0]["without_figures"], true);
    EXPECT_EQ(rows[0]["net_worth"], 0.0);
    EXPECT_EQ(rows[1]["date"], "2026-06");
    EXPECT_EQ(rows[1]["without_figures"], false);
    EXPECT_EQ(rows[1]["net_worth"], 200.0);

    // A non-zero net worth has figures, whatever the other two columns say.
    sql("INSERT INTO net_worth_snapshots (snapshot_date, assets, liabilities, net_worth) "
        "VALUES ('2026-07', NULL, NULL, -50)");
    // The July row comes third, after May and June.
    EXPECT_EQ(list()[2]["without_figures"], false);

    db::SessionScope s;
    // _snapshots_by_month splits months into those with a row with figures (June, then July,
    // giving two) and those holding only rows without figures (May, giving one).
    const auto [months, alone] = funds::_snapshots_by_month(*s);
    ASSERT_EQ(months.size(), 2u);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(months[0].snapshot_date, "2026-06");
    EXPECT_EQ(alone[0].snapshot_date, "2026-05");
}

TEST_F(NetWorth, NoteOnlyGoesToTheMonthsLatestSnapshotWithFigures) {
    FixedClock at("2026-08-15");
    // With no note at all the answer is "No note." even before any snapshot exists in the month.
    EXPECT_EQ(data(take({{"note_only", true}}))["message"], "No note.");
    EXPECT_EQ(data(take({{"note_only", true}, {"note", "x"}}))["message"],
              "No snapshot with figures this month to add the note to.");
    // The row with figures, 50 - 5, that the notes below must land on.
    const std::int64_t id = data(take({{"assets", 50}, {"liabilities", 5}}))["snapshot"]["id"];
    insert_snapshot("2026-08", 0, 0);  // newer, without figures: passed over
    // A null note counts as no note, even now that the month has a row with figures.
    EXPECT_EQ(data(take({{"note_only", true}, {"note", nullptr}}))["message"], "No note.");

    // A number note is stored as its text, "42". It goes to the older row with figures, not to the
    // newer zero row.
    const Json noted = data(take({{"note_only", true}, {"note", 42}}));
    EXPECT_EQ(noted["taken"], false);
    EXPECT_EQ(noted["noted"], true);
    EXPECT_EQ(noted["snapshot"]["id"], id);
    EXPECT_EQ(noted["snapshot"]["notes"], "42");
    // Sent again, the same note is not added a second time.
    data(take({{"note_only", true}, {"note", 42}}));
    EXPECT_EQ(notes_of(id), "42");
    // Two rows: the one with figures and the zero row; note-only takes add none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM net_worth_snapshots"), 2);
}

TEST_F(NetWorth, NotesAreCutToFiveHundredOnTheWayInAndTwoThousandAfterAMerge) {
    FixedClock at("2026-09-01");
    // Characters, not bytes: a cut never splits one.
    std::string long_note;
    for (int i = 0; i < 600; ++i) long_note += "\xc3\xa9";  // é
    // 600 two-byte characters make 1200 bytes; keeping 500 characters keeps the first 1000 bytes,
    // and no character is split.
    const Json made = data(take({{"assets", 1}, {"liabilities", 0}, {"note", long_note}}));
    EXPECT_EQ(made["snapshot"]["notes"].get<std::string>(), long_note.substr(0, 1000));

    // Calls _merge_note(old notes, new note) directly, without the route; nullopt stands for no
    // old notes or no new note.
    struct Case {
        const char* name;
        std::optional<std::string> old_notes, note;
        std::string expected;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, ""},
        {"first note", std::nullopt, " a ", "a"},
        {"empty note keeps old trimmed", " old ", "  ", "old"},
        {"added once", "old", "new", "old new"},
        {"already there", "old new note", "new", "old new note"},
        {"cut to 2000", std::string(1990, 'o'), std::string(20, 'n'),
         std::string(1990, 'o') + " " + std::string(9, 'n')},
        {"full notes take nothing more", std::string(2000, 'o'), "x", std::string(2000, 'o')},
    };
    // In "cut to 2000", the 1990 old characters and the joining space leave room for 9 of the 20
    // new ones. With 2000 old characters nothing fits, not even the space.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(funds::_merge_note(c.old_notes, c.note), c.expected);
    }
}

TEST_F(NetWorth, MonthLabels) {
    // A label is made only from a year and a month 01 to 12, in text of exactly seven characters
    // or at least ten. Anything else comes back as given, for example "2025-13" or the
    // nine-character "2025-03-1".
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03", "Mar 2025"},
        {"2025-12-31", "Dec 2025"},
        {"2025-01-05 10:00", "Jan 2025"},
        {"2025-3", "2025-3"},
        {"2025-13", "2025-13"},
        {"2025-03-1", "2025-03-1"},
        {"March 2025", "March 2025"},
        {"", ""},
        {"abcdefg", "abcdefg"},
        // Lengths count characters: nine of them (ten bytes) are not a date, ten are.
        {"2025-03-\xc3\xa9", "2025-03-\xc3\xa9"},
        {"2025-03-\xc3\xa9\xc3\xa9", "Mar 2025"},
    };
    for (const auto& [date, label] : cases) EXPECT_EQ(funds::month_label(date), label) << date;

    insert_snapshot("2024-11-30", 10, 0);  // an older row with a full date
    // The only row, so it is first; its label uses the year and month and drops the day.
    EXPECT_EQ(list()[0]["month_label"], "Nov 2024");
}

TEST_F(NetWorth, ListKeepsTheLastMonthsEntries) {
    // 2024-01 to 2025-12, then six rows dated by the day: 30 months in all.
    for (int m = 1; m <= 30; ++m)
        insert_snapshot(
            strfmt("%d-%02d%s", 2024 + (m - 1) / 12, (m - 1) % 12 + 1, m > 24 ? "-15" : ""), m, 0);
    // Row m holds assets m and is dated 2024-01 for m=1, 2025-12 for m=24, and 2026-01-15 to
    // 2026-06-15 for m=25 to 30. So first_assets says where the list starts: by default the last
    // 24 rows (from 7), with 0 all rows, with 3 the last three (from 28), with -2 all but the two
    // oldest (from 3), and with -100 none.
    struct Case {
        const char* query;
        size_t count;
        double first_assets;
    } cases[] = {
        {"", 24, 7},
        {"?months=0", 30, 1},
        {"?months=3", 3, 28},
        {"?months=-2", 28, 3},
        {"?months=100", 30, 1},
        {"?months=-100", 0, 0},
        {"?months=-9223372036854775808", 0, 0},  // the most negative count has no opposite
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json rows = list(c.query);
        ASSERT_EQ(rows.size(), c.count);
        if (c.count) {
            EXPECT_EQ(rows[0]["total_assets"], c.first_assets);
        }
    }
    // Dates compare as text and rise strictly, so the list is oldest first; "2026-01-15" still
    // sorts after "2025-12".
    const Json all = list("?months=0");
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1]["date"].get<std::string>(), all[i]["date"].get<std::string>());
    // A count that is not a number gets no 400. It fails inside the route, which answers with the
    // generic 500 error.
    const Answer bad = live().get("/api/net-worth/snapshots?months=two");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.json()["error"], "Internal error (logged)");
}

TEST_F(NetWorth, DeleteRemovesOneRowWhateverItsMonth) {
    // Two rows for one month: a zero row, then one with figures, which MAX(id) picks as the later
    // insert.
    insert_snapshot("2025-01", 0, 0);
    insert_snapshot("2025-01", 10, 0);
    const std::int64_t id = scalar("SELECT MAX(id) FROM net_worth_snapshots");
    const Json deleted = data(live().send(
        "DELETE", "/api/net-worth/snapshots/" + std::to_string(id), "", "application/json"));
    // The answer echoes the deleted id.
    EXPECT_EQ(deleted, Json({{"deleted", id}}));
    // The month falls back to its row without figures.
    EXPECT_EQ(list()[0]["without_figures"], true);
    // A second delete of the same id finds nothing and answers 404.
    const Answer again = live().send("DELETE", "/api/net-worth/snapshots/" + std::to_string(id), "",
                                     "application/json");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json()["error"], "Snapshot not found");
}

TEST_F(NetWorth, GoalIsValidatedStoredAsGivenAndCleared) {
    const Json empty = data(live().get("/api/net-worth/goal"));
    // With no goal stored, both fields are null.
    EXPECT_EQ(empty, Json({{"amount", nullptr}, {"date", nullptr}}));

    const char* REQUIRED = "amount and date required";
    const char* INVALID = "amount must be a number and date must be YYYY-MM";
    // REQUIRED is for an amount or a date that is missing, null or blank. INVALID is for a date
    // that is not YYYY-MM with a month from 01 to 12, including a number or a full date, and for
    // an amount that is not a finite number, including "lots", "", "inf" and true.
    const std::pair<Json, const char*> refusals[] = {
        {{{"date", "2030-01"}}, REQUIRED},
        {{{"amount", nullptr}, {"date", "2030-01"}}, REQUIRED},
        {{{"amount", 100}}, REQUIRED},
        {{{"amount", 100}, {"date", "   "}}, REQUIRED},
        {{{"amount", 100}, {"date", "2030-13"}}, INVALID},
        {{{"amount", 100}, {"date", "2030-1"}}, INVALID},
        {{{"amount", 100}, {"date", "2030-01-05"}}, INVALID},
        {{{"amount", 100}, {"date", 203001}}, INVALID},
        {{{"amount", "lots"}, {"date", "2030-01"}}, INVALID},
        {{{"amount", ""}, {"date", "2030-01"}}, INVALID},
        {{{"amount", true}, {"date", "2030-01"}}, INVALID},
        {{{"amount", "inf"}, {"date", "2030-01"}}, INVALID},
    };
    for (const auto& [body, message] : refusals) {
        SCOPED_TRACE(body.dump());
        const Answer a =
            live().send("PUT", "/api/net-worth/goal", dump_json(body), "application/json");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], message);
    }
    // No refusal stored a goal amount.
    EXPECT_FALSE(setting("nw_goal_amount"));

    // A numeric string amount is accepted and the date is trimmed. The answer holds the number
    // 250000.5, while the setting keeps the text as sent, "250000.50".
    const Json saved =
        data(live().send("PUT", "/api/net-worth/goal",
                         R"({"amount": "250000.50", "date": " 2031-06 "})", "application/json"));
    EXPECT_EQ(saved, Json({{"amount", 250000.5}, {"date", "2031-06"}}));
    EXPECT_EQ(setting("nw_goal_amount"), "250000.50");
    EXPECT_EQ(setting("nw_goal_date"), "2031-06");
    EXPECT_EQ(data(live().get("/api/net-worth/goal")), saved);

    data(live().send("PUT", "/api/net-worth/goal", R"({"amount": 90000, "date": "2032-01"})",
                     "application/json"));
    EXPECT_EQ(setting("nw_goal_amount"), "90000");  // replaced, not added
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE \"key\" = 'nw_goal_amount'"), 1);

    // Clearing twice gives the same answer: clearing an absent goal is not an error.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(data(live().send("DELETE", "/api/net-worth/goal", "", "application/json")),
                  Json({{"cleared", true}}));
    EXPECT_EQ(data(live().get("/api/net-worth/goal")), empty);
}

TEST_F(NetWorth, TakeLogsOneEventPerEligibleMilestone) {
    // Only the first two milestones are eligible. One has no start, one has no span because its
    // start and target month are the same, and the last has no id. The second shows that a numeric
    // id and full dates are accepted.
    const Json milestones = Json::array({
        {{"id", "m1"},
         {"name", "Half way"},
         {"amount", 3000},
         {"date", "2027-01"},
         {"startAmount", 1000},
         {"startDate", "2026-01"}},
        {{"id", 7},
         {"amount", 5000},
         {"date", "2028-01-01"},
         {"startAmount", 0},
         {"startDate", "2026-01-15"}},
        {{"id", "no-start"}, {"amount", 3000}, {"date", "2027-01"}},
        {{"id", "no-span"},
         {"amount", 3000},
         {"date", "2026-01"},
         {"startAmount", 1000},
         {"startDate", "2026-01"}},
        {{"amount", 3000}, {"date", "2027-01"}, {"startAmount", 1000}, {"startDate", "2026-01"}},
    });
    // Stored as the milestone list setting that a take reads when it logs events.
    sql("INSERT INTO app_settings (\"key\", value) VALUES ('nw_goals_json', ?)",
        {dump_json(milestones)});
    FixedClock at("2026-07-04");
    // Net worth 2000 - 200 = 1800. For m1 the expected 2000 lies halfway from 1000 to 3000, as
    // July is halfway from January 2026 to January 2027; (1800 - 2000) / 2000 = -10%.
    data(take({{"assets", 2000}, {"liabilities", 200}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM historian_entries "
                     "WHERE event_category = 'net_worth_milestone_variance'"),
              2);
    const Json reading = data(live().get("/api/net-worth/milestone/m1/confidence"));
    EXPECT_EQ(reading["samples"], 1);
    EXPECT_EQ(reading["avg_variance_pct"], -10.0);  // expected 2000, actual 1800
    EXPECT_EQ(reading["reasoning"], "1 snapshot(s) tracked, behind");
    // The numeric id 7 is reached through its text in the path.
    EXPECT_EQ(data(live().get("/api/net-worth/milestone/7/confidence"))["samples"], 1);
    EXPECT_EQ(data(live().get("/api/net-worth/milestone/unknown/confidence"))["reasoning"],
              "No snapshot history yet for this milestone.");

    // A take that only finds the month already recorded logs nothing; a forced one logs again.
    data(take({{"assets", 1}, {"liabilities", 0}}));
    // A note-only take that adds a note logs nothing either.
    data(take({{"assets", 1}, {"liabilities", 0}, {"note_only", true}, {"note", "n"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM historian_entries "
                     "WHERE event_category = 'net_worth_milestone_variance'"),
              2);
    // Forced, the take logs both eligible milestones again: 2 + 2 = 4.
    data(take({{"assets", 1}, {"liabilities", 0}, {"force", true}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM historian_entries "
                     "WHERE event_category = 'net_worth_milestone_variance'"),
              4);
}

TEST_F(NetWorth, InvestmentValuationNoticeIsWrittenOnceToTheFirstSnapshotAfterIt) {
    const std::string notice = funds::investment_valuation_notice("2026-10-05");
    EXPECT_EQ(notice,
              "Investment valuation changed on 2026-10-05: holdings with no price on record are "
              "no longer counted at cost, and lots with no cost basis are left out of the gain.");
    {
        // Removes the marker reset() put in, so this take counts as the first after the change.
        sql("DELETE FROM app_settings WHERE \"key\" = 'inv_valuation_v35_noted'");
        // One lot with shares remaining, so there are holdings for the notice to apply to.
        sql("INSERT INTO investment_lots (ticker, purchase_date, shares_original, "
            "shares_remaining) VALUES ('VTI', '2024-01-02', 1, 1)");
        FixedClock at("2026-10-05T23:00");
        // A refused or note-only take does not use up the notice.
        take({{"assets", "1"}, {"liabilities", 0}});
        take({{"note_only", true}, {"note", "x"}});
        // Neither take set the marker.
        EXPECT_FALSE(setting("inv_valuation_v35_noted"));
        const Json first = data(take({{"assets", 1}, {"liabilities", 0}, {"note", "start"}}));
        // The notice follows the take's own note, joined with a space.
        EXPECT_EQ(first["snapshot"]["notes"], "start " + notice);
        // The marker holds the day of the take.
        EXPECT_EQ(setting("inv_valuation_v35_noted"), "2026-10-05");
        FixedClock later("2026-11-01");
        // With the marker set, a take in the following month gets no notice.
        EXPECT_EQ(data(take({{"assets", 1}, {"liabilities", 0}}))["snapshot"]["notes"], "");
    }
    {
        reset();  // no lots: the setting is made, no sentence
        sql("DELETE FROM app_settings WHERE \"key\" = 'inv_valuation_v35_noted'");
        FixedClock at("2026-10-05");
        // Without lots the notice sentence is left out, but the marker is still written.
        EXPECT_EQ(data(take({{"assets", 1}, {"liabilities", 0}}))["snapshot"]["notes"], "");
        EXPECT_EQ(setting("inv_valuation_v35_noted"), "2026-10-05");
    }
}

// Two takes for the same month released together, each on its own connection: exactly one
// snapshot with figures, one answer that took it and one that found it.
TEST_F(NetWorth, ConcurrentTakesForOneMonthWriteOneSnapshot) {
    FixedClock at("2026-12-01T08:00");
    // Twenty-five rounds give the race many chances; each round starts from reset().
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        reset();
        // The latch releases both threads together, once each has built its client and body.
        std::latch start(2);
        Json answers[2];
        std::thread takers[2];
        for (int t = 0; t < 2; ++t)
            takers[t] = std::thread([&, t] {
                // Each thread has its own client, so the two requests arrive on separate
                // connections.
                httplib::Client cli("127.0.0.1", live().port());
                cli.set_read_timeout(60, 0);
                const httplib::Headers h = {{"X-QX-Token", server::session_token()}};
                const std::string body =
                    dump_json({{"assets", 1000 + t},
                               {"liabilities", 0},
                               {"note", std::string("t").append(std::to_string(t))}});
                start.arrive_and_wait();
                auto r = cli.Post("/api/net-worth/snapshot", h, body, "application/json");
                // Only a 200 answer is kept. Otherwise the slot stays a default Json, and the
                // ASSERT below stops the test.
                if (r && r->status == 200) answers[t] = parse_json(r->body).value_or(Json());
            });
        for (auto& th : takers) th.join();
        ASSERT_TRUE(answers[0].is_object() && answers[1].is_object());
        const bool first_took = answers[0]["data"]["taken"] == true;
        // Exactly one of the two answers took the snapshot.
        EXPECT_NE(first_took, answers[1]["data"]["taken"] == true);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM net_worth_snapshots"), 1);
        // The loser's note went to the winner's row, its figures did not.
        const int winner = first_took ? 0 : 1;
        // The stored assets name the winner: 1000 plus its thread index.
        EXPECT_EQ(scalar("SELECT CAST(assets AS INTEGER) FROM net_worth_snapshots"), 1000 + winner);
        // The notes start with the winner's note and end with the loser's; if t1 won they read "t1
        // t0".
        EXPECT_EQ(notes_of(scalar("SELECT id FROM net_worth_snapshots")),
                  winner == 0 ? "t0 t1" : "t1 t0");
    }
}

}  // namespace
