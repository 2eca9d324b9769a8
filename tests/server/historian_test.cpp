// The historian's writer, engagement streak, miss-log reader and routes.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "core/database/database.h"
#include "core/historian/historian.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;

namespace {
// Deletes every historian row in a committed session, so a test starts with no entries and earlier
// tests cannot add days to the streak.
void clear_history() {
    db::SessionScope s;
    s->prepare("DELETE FROM historian_entries").run();
    s->commit();
}
}  // namespace

TEST(Historian, VarianceOnlyWhenBothFiguresExist) {
    live();  // the database exists
    struct Case {
        std::optional<double> expected, actual;
        // Variance is actual minus expected: 350 - 300 gives 50, and 50 / 300 gives 16.7 after
        // rounding to one decimal. An expected 0 keeps the amount but gives no percentage, and
        // 100.0 - 100.004 rounds to -0.0, which compares equal to zero.
        std::optional<double> amount, pct;
    } cases[] = {
        {300, 350, 50.0, 16.7},
        {0, 25, 25.0, std::nullopt},
        {std::nullopt, 25, std::nullopt, std::nullopt},
        {40, std::nullopt, std::nullopt, std::nullopt},
        {3, 2, -1.0, -33.3},
        {100.004, 100.0, -0.0, -0.0},
    };
    db::SessionScope s;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.expected.value_or(-1) << " " << c.actual.value_or(-1));
        auto e = historian::log_historian_event(*s, "payment_confirmed", 7, std::nullopt,
                                                c.expected, c.actual);
        EXPECT_EQ(e.variance_amount, c.amount);
        EXPECT_EQ(e.variance_pct, c.pct);
        EXPECT_FALSE(e.context_json.has_value());  // an empty context is stored as null
    }
    auto e = historian::log_historian_event(*s, "charge_observation", 1, std::nullopt, std::nullopt,
                                            12.5, {{"merchant", "Shop"}});
    EXPECT_EQ(e.context_json, R"({"merchant":"Shop"})");
    // Never commits: closing the session drops the rows.
    s->close();
    // Counting after close shows that the rows written in this session were discarded.
    auto st = s->prepare(
        "SELECT COUNT(*) FROM historian_entries WHERE event_category = 'charge_observation'");
    st.step();
    EXPECT_EQ(st.col_int(0), 0);
}

TEST(Historian, StreakCountsConsecutiveUtcDays) {
    live();
    clear_history();
    {
        db::SessionScope s;
        for (const char* day : {"2026-05-01", "2026-05-02", "2026-05-03", "2026-05-05"}) {
            int starts = std::string(day) == "2026-05-05" ? 10 : 1;  // ten starts count once
            for (int i = 0; i < starts; ++i) {
                // The fixed clock supplies the timestamp that each event is stored with.
                clock::set_fixed_now(std::string(day) + "T09:00:00");
                historian::log_historian_event(*s, historian::SESSION_START);
            }
        }
        // One review lies in the month before the queried days and one lies inside it, so each
        // case expects one review this month.
        clock::set_fixed_now("2026-04-30T10:00:00");
        historian::log_historian_event(*s, historian::BUDGET_REVIEWED);
        clock::set_fixed_now("2026-05-02T10:00:00");
        historian::log_historian_event(*s, historian::BUDGET_REVIEWED);
        s->commit();
    }
    struct Case {
        const char* now;
        int streak;
        bool active;
        int reviews;
    } cases[] = {
        {"2026-05-06T09:00:00", 1, false, 1},
        {"2026-05-07T09:00:00", 0, false, 1},
        {"2026-05-05T12:00:00", 1, true, 1},
    };
    // The first three days form a run broken by a gap before the fourth. On the following day the
    // streak is still 1 but not active, a day later it drops to 0, and on the fourth day itself it
    // is 1 and active.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        clock::set_fixed_now(c.now);
        Json data = live().get("/api/historian/streak").json()["data"];
        EXPECT_EQ(data, Json({{"streak_days", c.streak},
                              {"active_today", c.active},
                              {"budget_reviews_this_month", c.reviews}}));
    }
    clear_history();
    EXPECT_EQ(
        live().get("/api/historian/streak").json()["data"],
        Json({{"streak_days", 0}, {"active_today", false}, {"budget_reviews_this_month", 0}}));
    // Returns to the real clock so later tests are not pinned to a fixed time.
    clock::set_fixed_now(std::nullopt);
}

TEST(Historian, EngagementRouteAcceptsOnlyClientEvents) {
    live();
    clear_history();
    // Event names are trimmed before checking, and a context that is not an object is stored as
    // null. session_start, though it is a known category, is refused like unknown names.
    struct Case {
        Json body;
        int status;
    } cases[] = {
        {{{"event", " budget_reviewed "}, {"context", {{"page", "budget"}}}}, 200},
        {{{"event", "session_end"}, {"context", "not an object"}}, 200},
        {{{"event", "session_start"}}, 400},
        {{{"event", "whatever"}}, 400},
        {Json::object(), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto a = live().post_json("/api/historian/engagement", c.body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.status == 200 ? R"({"ok":true,"data":{"logged":true}})"
                                          : R"({"ok":false,"error":"unknown engagement event"})");
    }
    // A body not sent as JSON is refused as well.
    EXPECT_EQ(live().send("POST", "/api/historian/engagement", "{}", "text/plain").status, 400);
    db::SessionScope s;
    auto st = s->prepare("SELECT event_category, context_json FROM historian_entries ORDER BY id");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.col_text(0), "budget_reviewed");
    EXPECT_EQ(st.col_text(1), R"({"page":"budget"})");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.col_text(0), "session_end");
    EXPECT_TRUE(st.is_null(1));
    EXPECT_FALSE(st.step());
}

TEST(Historian, MissLogSkipsMalformedAndOldEntries) {
    // With no log file, the reader returns empty counts and an empty list.
    clock::set_fixed_now("2026-06-30T12:00:00");
    EXPECT_EQ(historian::get_llm_miss_log(30),
              Json::parse(R"({"gate_flag_count_by_type":{},"most_recent_flags":[]})"));
    // Of five lines, the one that is not JSON and the one whose ts is not a timestamp are skipped.
    // The one months before the fixed now falls outside the 30-day window, leaving two entries.
    test::write_file(
        db::DATA_DIR() / "voice_miss_log.jsonl",
        R"({"ts":"2026-06-20T10:00:00Z","surface":"a","rules":["hedge","number"],"text":"x"})"
        "\nnot json\n"
        R"({"ts":"2026-04-01T10:00:00Z","rules":["hedge"]})"
        "\n"
        R"({"ts":"2026-06-25T10:00:00Z","rules":["hedge"]})"
        "\n"
        R"({"ts":"yesterday","rules":["x"]})"
        "\n");
    Json m = historian::get_llm_miss_log(30);
    EXPECT_EQ(m["gate_flag_count_by_type"], Json::parse(R"({"hedge":2,"number":1})"));
    ASSERT_EQ(m["most_recent_flags"].size(), 2u);
    // Recent flags are listed newest first.
    EXPECT_EQ(m["most_recent_flags"][0]["ts"], "2026-06-25T10:00:00Z");
    std::filesystem::remove(db::DATA_DIR() / "voice_miss_log.jsonl");
    clock::set_fixed_now(std::nullopt);
}
