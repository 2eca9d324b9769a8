// The before-you-buy list through real HTTP: items stored as the page evaluated them, decisions
// logged to the historian (categorical unless a resolved commit has an actual cost), deletion that
// keeps the evidence, and the decision memory read back from the historian.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "core/database/database.h"
#include "core/historian/historian.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;

namespace {

// Pins the server clock to the given time for as long as the object lives, and clears it on
// destruction. Nested blocks can therefore give two items different creation days, as
// ListOrderDeleteAndClearKeepTheEvidence does.
struct FixedClock {
    explicit FixedClock(const std::string& local) { clock::set_fixed_now(local); }
    ~FixedClock() { clock::set_fixed_now(std::nullopt); }
};

// Names of this file's items: the database is shared with every other test.
std::string unique(const std::string& stem) {
    // One counter serves every call in the process, so each call yields a fresh name, e.g. "BYB
    // test item 1" and then "BYB test item 2".
    static int n = 0;
    return "BYB test " + stem + " " + std::to_string(++n);
}

Answer send(const std::string& method, const std::string& path, const Json& body = nullptr) {
    // A null body goes out as an empty string, not the text "null". The content type is always
    // JSON, so the text/plain refusals below call live().send directly.
    return live().send(method, path, body.is_null() ? "" : dump_json(body), "application/json");
}

std::string item_path(std::int64_t id) {
    return "/api/byb/" + std::to_string(id);
}

Json create(Json body) {
    // Each item gets its own name unless the caller sets one, which lets events tell this run's
    // rows apart from older historian rows that carry a reused id.
    if (!body.contains("name")) body["name"] = unique("item");
    Answer a = live().post_json("/api/byb", body);
    // EXPECT rather than ASSERT: a failed create still returns whatever "data" holds, so the
    // calling test keeps running and reports its own checks.
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
}

Json resolve(std::int64_t id, const Json& body) {
    Answer a = send("PATCH", item_path(id) + "/resolve", body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
}

Json listed(std::int64_t id) {
    // Reads the whole list rather than one item and returns null when the id is absent, which is
    // how deletion is checked below.
    const Json all = live().get("/api/byb").json();
    for (const auto& item : all["data"])
        if (item["id"] == id) return item;
    return nullptr;
}

// The purchase decisions logged for one item: {expected, actual, variance_pct, context} each.
// Matched by name too: ids are reused once the list is cleared, the historian's rows stay.
std::vector<Json> events(const Json& item) {
    live();  // the server first: it opens the database
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT expected_value, actual_value, variance_pct, context_json FROM historian_entries "
        "WHERE event_category = ? ORDER BY id");
    st.bind(1, historian::BYB_PURCHASE_DECISION);
    std::vector<Json> out;
    while (st.step()) {
        Json context = parse_json(st.col_text(3)).value_or(Json());
        if (context.value("byb_item_id", Json()) != item["id"] ||
            context.value("name", Json()) != item["name"])
            continue;
        // Each figure is read as JSON, so a NULL column comes back as null and a stored number as
        // a double, matching the 15.0 and 18.0 checks.
        out.push_back({{"expected", st.col_json(0)},
                       {"actual", st.col_json(1)},
                       {"variance_pct", st.col_json(2)},
                       {"context", context}});
    }
    return out;
}

std::int64_t count(const std::string& sql, const std::string& text) {
    live();
    db::SessionScope s;
    auto st = s->prepare(sql);
    st.bind(1, text);
    // Only the first row is read, so the helper also fetches single values such as replacing_id,
    // not just COUNT(*).
    st.step();
    return st.col_int(0);
}

// Counts decisions of every item in the shared database, so tests compare before and after rather
// than against a fixed number.
std::int64_t decision_events() {
    return count("SELECT COUNT(*) FROM historian_entries WHERE event_category = ?",
                 historian::BYB_PURCHASE_DECISION);
}

}  // namespace

TEST(BybTest, TrackedItemResolvedAsCommitLogsItsVariance) {
    FixedClock at("2026-06-15T10:00:00");
    // The expected timestamp comes from the clock's own UTC reading, not the literal, so the
    // checks hold however the fixed local time converts.
    const std::string now = format_iso_datetime(clock::utc_now());
    const Json item = create({{"type", "subscription"},
                              {"category", "Streaming"},
                              {"monthly", 15},
                              {"decision", "track"},
                              {"dti_after", 31.5},
                              {"payoff_impact", 2}});
    const std::int64_t id = item["id"];
    EXPECT_EQ(item["decision"], "track");
    EXPECT_TRUE(item["decided_at"].is_null());
    EXPECT_EQ(item["created_at"], now);
    EXPECT_TRUE(events(item).empty()) << "tracking is not a decision";

    // actual_cost is sent as text "18" and is parsed to 18.0. Against the monthly estimate of 15
    // the variance is (18 − 15) / 15 = 20 %.
    const Json resolved = resolve(id, {{"decision", "commit"}, {"actual_cost", "18"}});
    EXPECT_EQ(resolved["decision"], "commit");
    EXPECT_EQ(resolved["actual_cost"], 18.0);
    EXPECT_EQ(resolved["decided_at"], now);
    // The resolve answer equals the listed row, so the PATCH replies with the item as stored.
    EXPECT_EQ(listed(id), resolved);
    auto logged = events(item);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["expected"], 15.0);
    EXPECT_EQ(logged[0]["actual"], 18.0);
    EXPECT_EQ(logged[0]["variance_pct"], 20.0);
    // The context carries the page's figures from creation; payoff_impact, sent as integer 2,
    // comes back as 2.0.
    EXPECT_EQ(logged[0]["context"], Json({{"byb_item_id", id},
                                          {"name", item["name"]},
                                          {"decision", "commit"},
                                          {"dti_after", 31.5},
                                          {"payoff_impact", 2.0}}));

    // Resolving again logs a new event; a walkaway is categorical even with a cost sent.
    const Json again = resolve(id, {{"decision", "walkaway"}, {"actual_cost", 20}});
    // The walkaway still stores the sent cost on the item; only the logged event drops its
    // figures.
    EXPECT_EQ(again["actual_cost"], 20.0);
    logged = events(item);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[1]["expected"].is_null());
    EXPECT_TRUE(logged[1]["actual"].is_null());
    EXPECT_TRUE(logged[1]["variance_pct"].is_null());

    // A commit without a known cost clears the old one and is categorical too.
    const Json bare = resolve(id, {{"decision", "commit"}});
    EXPECT_TRUE(bare["actual_cost"].is_null());
    logged = events(item);
    // Events are ordered by historian id, so index 2 is this latest commit.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_TRUE(logged[2]["expected"].is_null());
    EXPECT_TRUE(logged[2]["actual"].is_null());
}

TEST(BybTest, DecisionOnCreateIsLoggedWithoutFigures) {
    struct Case {
        Json decision;
        size_t logged;
    };
    for (const Case& c :
         {Case{"commit", 1}, Case{"walkaway", 1}, Case{"track", 0}, Case{nullptr, 0}}) {
        SCOPED_TRACE(c.decision.dump());
        const Json item = create({{"monthly", 40}, {"decision", c.decision}});
        EXPECT_EQ(item["decision"], c.decision);
        // decided_at is set exactly when an event is logged.
        EXPECT_EQ(item["decided_at"].is_null(), c.logged == 0);
        const auto logged = events(item);
        ASSERT_EQ(logged.size(), c.logged);
        for (const Json& e : logged) {
            EXPECT_TRUE(e["expected"].is_null());
            EXPECT_TRUE(e["actual"].is_null());
            EXPECT_TRUE(e["variance_pct"].is_null());
            // The context names the decision even though the figures stay null.
            EXPECT_EQ(e["context"]["decision"], c.decision);
        }
    }
}

TEST(BybTest, ItemIsStoredAsTheEvaluationSentIt) {
    struct Case {
        const char* what;
        Json body;  // merged over a name
        Json type, category, monthly, replacing;
    };
    // A replacing amount of 0 is stored as null. Text numbers become doubles ("310.5" → 310.5). A
    // top-level replacing_name overrides the nested name. An empty name drops replacing even when
    // an amount is sent.
    const Case cases[] = {
        {"defaults", Json::object(), "other", "Other", 0.0, nullptr},
        {"nested replacing with amount 0",
         {{"replacing", {{"name", "Old gym"}, {"amount", 0}}}},
         "other",
         "Other",
         0.0,
         {{"name", "Old gym"}, {"amount", nullptr}}},
        {"nested replacing with an amount as text",
         {{"type", "lease"},
          {"monthly", "310.5"},
          {"replacing", {{"name", "Old car"}, {"amount", "250"}}}},
         "lease",
         "Other",
         310.5,
         {{"name", "Old car"}, {"amount", 250.0}}},
        {"top-level name wins over the nested one",
         {{"replacing_name", "Phone plan"},
          {"replacing", {{"name", "Other plan"}, {"amount", 30}}}},
         "other",
         "Other",
         0.0,
         {{"name", "Phone plan"}, {"amount", 30.0}}},
        {"empty replacing name is no replacing",
         {{"category", "Car"}, {"replacing", {{"name", ""}, {"amount", 30}}}},
         "other",
         "Car",
         0.0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json item = create(c.body);
        EXPECT_EQ(item["type"], c.type);
        EXPECT_EQ(item["category"], c.category);
        EXPECT_EQ(item["monthly"], c.monthly);
        EXPECT_EQ(item["replacing"], c.replacing);
        // The create answer is the same object the list returns.
        EXPECT_EQ(listed(item["id"]), item);
        // The column the page never sends still gets its default, not a null.
        EXPECT_EQ(count("SELECT COUNT(*) FROM byb_items WHERE name = ? AND days_impact = 0.0",
                        item["name"].get<std::string>()),
                  1);
    }

    // The evaluation figures are the page's: kept as sent, null when not sent.
    const Json figures = create({{"dti_before", 28},
                                 {"dti_after", 33.25},
                                 {"whats_left_before", 900.5},
                                 {"whats_left_after", -12},
                                 {"replacing_id", 7}});
    // Integers come back as doubles (28 → 28.0), and a negative figure keeps its sign.
    EXPECT_EQ(figures["dti_before"], 28.0);
    EXPECT_EQ(figures["dti_after"], 33.25);
    EXPECT_TRUE(figures["payoff_impact"].is_null());
    EXPECT_EQ(figures["whats_left_before"], 900.5);
    EXPECT_EQ(figures["whats_left_after"], -12.0);
    EXPECT_TRUE(figures["actual_cost"].is_null());
    // replacing_id is read from the table directly; count returns the first column of the first
    // row, here 7.
    EXPECT_EQ(count("SELECT replacing_id FROM byb_items WHERE name = ?",
                    figures["name"].get<std::string>()),
              7);
}

TEST(BybTest, ListOrderDeleteAndClearKeepTheEvidence) {
    // The list is shared with other tests, so it is cleared first and the order check sees only
    // these three items.
    send("DELETE", "/api/byb");
    std::int64_t later;
    Json earlier;
    {
        FixedClock at("2026-06-15T10:00:00");
        // Created first but dated a day later than the next item.
        later = create({{"decision", "walkaway"}})["id"];
    }
    {
        FixedClock at("2026-06-14T10:00:00");
        earlier = create({{"decision", "commit"}});
    }
    // Created under the real clock, with no fixed time set.
    const std::int64_t third = create(Json::object())["id"];
    Json ids = Json::array();
    const Json all = live().get("/api/byb").json();
    for (const auto& item : all["data"]) ids.push_back(item["id"]);
    // Order is by created_at, not by id: the item created second is listed first.
    EXPECT_EQ(ids, Json({earlier["id"], later, third})) << "oldest created_at first";

    Answer del = send("DELETE", item_path(third));
    ASSERT_EQ(del.status, 200) << del.body;
    // Deletion answers with the id it removed.
    EXPECT_EQ(del.json()["data"], Json({{"deleted", third}}));
    EXPECT_TRUE(listed(third).is_null());

    const Json memory_before = live().get("/api/byb/memory").json()["data"];
    // Taken before the clear, to show that clearing removes no historian row.
    const std::int64_t logged = decision_events();
    Answer cleared = send("DELETE", "/api/byb");
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(cleared.json()["data"], Json({{"cleared", true}}));
    EXPECT_EQ(live().get("/api/byb").json()["data"], Json::array());
    EXPECT_EQ(decision_events(), logged);
    EXPECT_EQ(live().get("/api/byb/memory").json()["data"], memory_before);
    // The commit-on-create event of earlier is still found by id and name after its row is gone.
    EXPECT_EQ(events(earlier).size(), 1u);
}

TEST(BybTest, DecisionMemoryComesFromTheHistorian) {
    live();
    {
        db::SessionScope s;
        // Removes every decision event, including those of other tests, so the memory starts from
        // zero.
        auto st = s->prepare("DELETE FROM historian_entries WHERE event_category = ?");
        st.bind(1, historian::BYB_PURCHASE_DECISION);
        st.run();
        s->commit();
    }
    const Json empty = live().get("/api/byb/memory").json()["data"];
    // With no decisions, the rate and the estimate are null rather than the result of dividing by
    // zero.
    EXPECT_EQ(empty["decisions"], 0);
    EXPECT_TRUE(empty["walkaway_rate_pct"].is_null());
    EXPECT_TRUE(empty["estimate"].is_null());

    // Three commits resolved at 10 %, 20 % and -4 % over their estimates, and one walkaway.
    for (double actual : {11.0, 12.0, 9.6}) {
        const Json item = create({{"monthly", 10}, {"decision", "track"}});
        resolve(item["id"], {{"decision", "commit"}, {"actual_cost", actual}});
    }
    create({{"monthly", 25}, {"decision", "walkaway"}});
    send("DELETE", "/api/byb");  // the memory outlives the list

    const Json memory = live().get("/api/byb/memory").json()["data"];
    // The three resolves plus the walkaway on create; tracking on create logs nothing, so it is
    // not counted.
    EXPECT_EQ(memory["decisions"], 4);
    EXPECT_EQ(memory["walkaways"], 1);
    EXPECT_EQ(memory["commits"], 3);
    // One walkaway out of four decisions: 1 / 4 = 25 %.
    EXPECT_EQ(memory["walkaway_rate_pct"], 25);
    // The bias is the mean variance of the three commits: (10 + 20 − 4) / 3 ≈ 8.67, rounded to
    // 8.7. Actual costs ran above the estimates, reported as "under".
    EXPECT_EQ(memory["estimate"],
              Json({{"samples", 3}, {"bias_pct", 8.7}, {"direction", "under"}}));
}

TEST(BybTest, RefusalsAndMissingItems) {
    // The PATCH refusals target this item, which must still be tracked at the end.
    const std::int64_t id = create({{"decision", "track"}})["id"];
    const std::int64_t missing = 987654321;
    const std::string create_msg = "decision must be 'commit', 'track', or 'walkaway'";
    const std::string resolve_msg = "decision must be 'commit' or 'walkaway'";
    struct Case {
        const char* method;
        std::string path;
        Json body;
        int status;
        std::string error;
    };
    // On resolve, the decision is checked before the item is looked up, so a missing id with a bad
    // decision answers 400, and only a valid decision reaches the 404.
    const Case cases[] = {
        {"POST", "/api/byb", {{"name", "Bike"}, {"decision", "maybe"}}, 400, create_msg},
        {"POST", "/api/byb", {{"name", "Bike"}, {"decision", 1}}, 400, create_msg},
        {"POST", "/api/byb", {{"decision", "later"}}, 400, create_msg},  // decision first
        {"POST", "/api/byb", {{"monthly", 5}}, 400, "name is required"},
        {"POST", "/api/byb", {{"name", "   "}}, 400, "name is required"},
        {"POST", "/api/byb", {{"name", 12}}, 400, "name is required"},
        {"PATCH", item_path(id) + "/resolve", {{"decision", "track"}}, 400, resolve_msg},
        {"PATCH", item_path(id) + "/resolve", Json::object(), 400, resolve_msg},
        {"PATCH", item_path(missing) + "/resolve", {{"decision", "maybe"}}, 400, resolve_msg},
        {"PATCH", item_path(missing) + "/resolve", {{"decision", "commit"}}, 404, "Item not found"},
        {"DELETE", item_path(missing), nullptr, 404, "Item not found"},
    };
    const std::int64_t logged = decision_events();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body.dump());
        Answer a = send(c.method, c.path, c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.json()["error"], c.error);
    }
    for (const auto& [method, path] : {std::pair<std::string, std::string>{"POST", "/api/byb"},
                                       {"PATCH", item_path(id) + "/resolve"}}) {
        // The same valid body sent as text/plain is refused by content type on both routes, before
        // any field is read.
        Answer a =
            live().send(method, path, R"({"name": "Bike", "decision": "commit"})", "text/plain");
        EXPECT_EQ(a.status, 400) << method;
        EXPECT_EQ(a.json()["error"], "Content-Type must be application/json");
    }
    // No refusal logged an event or changed the tracked item.
    EXPECT_EQ(decision_events(), logged);
    EXPECT_EQ(listed(id)["decision"], "track");
}

TEST(BybTest, MalformedNumberStoresNothing) {
    const std::int64_t tracked = create({{"monthly", 15}, {"decision", "track"}})["id"];
    const std::int64_t logged = decision_events();
    struct Case {
        const char* what;
        const char* method;
        std::string path;
        Json body;
    };
    // Both create cases use this one name, so a single count covers them.
    const std::string name = unique("malformed");
    const Case cases[] = {
        {"monthly",
         "POST",
         "/api/byb",
         {{"name", name}, {"decision", "commit"}, {"monthly", "a lot"}}},
        {"replacing amount",
         "POST",
         "/api/byb",
         {{"name", name},
          {"decision", "commit"},
          {"replacing", {{"name", "Gym"}, {"amount", "x"}}}}},
        {"actual cost",
         "PATCH",
         item_path(tracked) + "/resolve",
         {{"decision", "commit"}, {"actual_cost", "eighteen"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = send(c.method, c.path, c.body);
        // A number that does not parse surfaces as a server error, not as a 400 refusal.
        EXPECT_EQ(a.status, 500) << a.body;
    }
    // The failed creates left no row and no event, and the failed resolve left the item as it was,
    // so each request is all or nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM byb_items WHERE name = ?", name), 0);
    EXPECT_EQ(decision_events(), logged);
    const Json unchanged = listed(tracked);
    EXPECT_EQ(unchanged["decision"], "track");
    EXPECT_TRUE(unchanged["actual_cost"].is_null());
    EXPECT_TRUE(unchanged["decided_at"].is_null());
}
