// The budget through real HTTP: items and their category resolution, the "budget_adjusted" event
// of an amount change, the one active savings plan and the check-in streak.
#include <gtest/gtest.h>

#include "core/database/database.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;

namespace {

// Names of this file's items and categories: the database is shared with every other test.
std::string unique(const std::string& stem) {
    // The counter is shared by every call in the process and is incremented before use, so the
    // first name ends in 1. For example, unique("Rent") then unique("Pay") give "Budget test Rent
    // 1" and "Budget test Pay 2", so no two calls ever repeat a name.
    static int n = 0;
    return "Budget test " + stem + " " + std::to_string(++n);
}

Answer send(const std::string& method, const std::string& path, const Json& body = nullptr) {
    // A null body is sent as an empty string, not the text "null", yet still with the JSON content
    // type; DELETE and PATCH calls go through here.
    return live().send(method, path, body.is_null() ? "" : dump_json(body), "application/json");
}

std::string item_path(std::int64_t id) {
    return "/api/budget/items/" + std::to_string(id);
}

std::int64_t create_item(const Json& body) {
    // A wrong status is recorded as a non-fatal failure and the function still returns; a missing
    // "id" falls back to 0, which later lookups treat like any other id.
    Answer a = live().post_json("/api/budget/items", body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json()["data"].value("id", std::int64_t{0});
}

// The item as GET /api/budget/items lists it, or null when it is not listed.
Json listed(std::int64_t id) {
    // The whole list is fetched on each call, so the result reflects the server's state after the
    // latest request rather than a cached copy.
    const Json all = live().get("/api/budget/items").json();
    for (const auto& item : all["data"])
        if (item["id"] == id) return item;
    return nullptr;
}

std::int64_t count(const std::string& sql, const std::string& text) {
    live();  // the server first: it opens the database
    // Exactly one text parameter is bound, at position 1, and only the first column of the first
    // row is read, which suits the count(*) queries it is given.
    db::SessionScope s;
    auto st = s->prepare(sql);
    st.bind(1, text);
    st.step();
    return st.col_int(0);
}

// The "budget_adjusted" events of one item: {expected, actual, variance_amount, variance_pct,
// context} each.
std::vector<Json> adjustments(std::int64_t item_id) {
    live();  // the server first: it opens the database
    db::SessionScope s;
    // Every budget_adjusted row in the shared table is read in insertion order and filtered here
    // by the item id in its context, not in SQL; columns 5 and 6 come back under "debt" and
    // "category".
    auto st = s->prepare(
        "SELECT expected_value, actual_value, variance_amount, variance_pct, context_json, "
        "debt_account_id, category_id FROM historian_entries "
        "WHERE event_category = 'budget_adjusted' ORDER BY id");
    std::vector<Json> out;
    while (st.step()) {
        // A context that does not parse falls back to an empty Json instead of stopping the loop.
        Json context = parse_json(st.col_text(4)).value_or(Json());
        if (context.value("budget_item_id", std::int64_t{-1}) != item_id) continue;
        out.push_back({{"expected", st.col_json(0)},
                       {"actual", st.col_json(1)},
                       {"variance_amount", st.col_json(2)},
                       {"variance_pct", st.col_json(3)},
                       {"context", context},
                       {"debt", st.col_json(5)},
                       {"category", st.col_json(6)}});
    }
    return out;
}

std::int64_t create_plan(const Json& body) {
    Answer a = live().post_json("/api/budget/plan", body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json()["data"].value("id", std::int64_t{0});
}

Answer check_in(std::int64_t plan_id, const Json& body) {
    return live().post_json("/api/budget/plan/" + std::to_string(plan_id) + "/checkin", body);
}

std::int64_t active_plans() {
    live();  // the server first: it opens the database
    db::SessionScope s;
    // Counts active plans across the whole table, not just this file's, so it depends on each test
    // leaving at most one active.
    auto st = s->prepare("SELECT count(*) FROM budget_plans WHERE is_active = 1");
    st.step();
    return st.col_int(0);
}

}  // namespace

TEST(BudgetItems, CreateListAndDelete) {
    const std::string name = unique("Rent");
    // The amount is sent as the text "1250.5" and is expected back as the number 1250.5; leaving
    // out the category lists it as "".
    const std::int64_t id =
        create_item({{"type", "expense"}, {"name", name}, {"amount", "1250.5"}});
    EXPECT_EQ(listed(id), (Json{{"id", id},
                                {"type", "expense"},
                                {"name", name},
                                {"amount", 1250.5},
                                {"category", ""}}));
    // An amount of 0 is an amount, not a missing one.
    const std::int64_t income =
        create_item({{"type", "income"}, {"name", unique("Pay")}, {"amount", 0}});
    // The integer 0 sent here must compare equal to the 0.0 the list returns.
    EXPECT_EQ(listed(income)["amount"], 0.0);

    // Ordered by type first: every expense line comes before every income line.
    std::vector<std::string> types;
    const Json all = live().get("/api/budget/items").json();
    for (const auto& item : all["data"]) types.push_back(item["type"]);
    // This works because "expense" sorts before "income" as text, so a sorted sequence of types
    // means no income line precedes an expense line.
    EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));

    Answer gone = live().send("DELETE", item_path(id), "", "application/json");
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.json()["data"], (Json{{"deleted", id}}));
    EXPECT_TRUE(listed(id).is_null());
    // The name is unique, so a count of 0 shows the row is gone from the table itself, not just
    // missing from the list.
    EXPECT_EQ(count("SELECT count(*) FROM budget_items WHERE name = ?", name), 0);

    // A path id that matches nothing, on each item route.
    for (const char* method : {"DELETE", "PATCH"}) {
        SCOPED_TRACE(method);
        // The id was deleted just above, so both routes must answer 404 with the error envelope,
        // even when PATCH is sent an empty object.
        Answer a = send(method, item_path(id), Json::object());
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.json(), (Json{{"ok", false}, {"error", "Not found"}}));
    }
}

TEST(BudgetItems, CreateRefusals) {
    // Each body breaks exactly one rule; the text/plain case sends an otherwise valid body, so its
    // refusal comes from the content type alone.
    struct Case {
        Json body;
        std::string content_type, error;
    } cases[] = {
        {{{"name", "x"}, {"amount", 1}}, "application/json", "type is required"},
        {{{"type", ""}, {"name", "x"}, {"amount", 1}}, "application/json", "type is required"},
        {{{"type", "expense"}, {"name", nullptr}, {"amount", 1}},
         "application/json",
         "name is required"},
        {{{"type", "expense"}, {"amount", 1}}, "application/json", "name is required"},
        {{{"type", "expense"}, {"name", "x"}, {"amount", ""}},
         "application/json",
         "amount is required"},
        {{{"type", "expense"}, {"name", "x"}}, "application/json", "amount is required"},
        {{{"type", "expense"}, {"name", "x"}, {"amount", "lots"}},
         "application/json",
         "amount must be a number"},
        {{{"type", "expense"}, {"name", "x"}, {"amount", "inf"}},
         "application/json",
         "amount must be a number"},
        {{{"type", "expense"}, {"name", "x"}, {"amount", Json::array()}},
         "application/json",
         "amount must be a number"},
        {{{"type", "expense"}, {"name", "x"}, {"amount", 1}},
         "text/plain",
         "Content-Type must be application/json"},
    };
    const std::size_t before = live().get("/api/budget/items").json()["data"].size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump() + " as " + c.content_type);
        Answer a = live().send("POST", "/api/budget/items", dump_json(c.body), c.content_type);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], c.error);
    }
    // An unchanged list size shows that none of the refused requests stored an item.
    EXPECT_EQ(live().get("/api/budget/items").json()["data"].size(), before);
}

TEST(BudgetItems, CategoryResolvesIgnoringCaseOrIsCreated) {
    const std::string existing = unique("Dining Out");
    {
        live();  // the server first: it opens the database
        db::SessionScope s;
        // The category is inserted and committed straight into the database the server has opened,
        // so the next request can find it.
        s->prepare("INSERT INTO categories (name, type, is_enabled) VALUES (?, 'expense', 1)")
            .bind(1, existing)
            .run();
        s->commit();
    }
    std::string shouted = existing;
    // The cast through unsigned char keeps std::toupper defined for every byte value.
    for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    // Another spelling of a category stores the category's own spelling, and makes no new one.
    const std::int64_t a = create_item({{"type", "expense"},
                                        {"name", unique("Meals")},
                                        {"amount", 90},
                                        {"category", "  " + shouted + " "}});
    EXPECT_EQ(listed(a)["category"], existing);
    // Comparing with lower() on both sides counts every spelling, so 1 means no second category
    // was created.
    EXPECT_EQ(count("SELECT count(*) FROM categories WHERE lower(name) = lower(?)", existing), 1);

    // A name no category has becomes a category with the column defaults.
    const std::string fresh = unique("Pet Care");
    const std::int64_t b = create_item(
        {{"type", "expense"}, {"name", unique("Vet")}, {"amount", 40}, {"category", fresh}});
    EXPECT_EQ(listed(b)["category"], fresh);
    // A new category must get type expense, color #6B7280, no parent and enabled.
    EXPECT_EQ(count("SELECT count(*) FROM categories WHERE name = ? AND type = 'expense' AND "
                    "color = '#6B7280' AND parent_id IS NULL AND is_enabled = 1",
                    fresh),
              1);

    // Edits: clearing with an empty text or null, then filing under another spelling again.
    struct Case {
        Json category, stored;
    } cases[] = {{"", ""}, {fresh, fresh}, {nullptr, ""}, {"   ", ""}, {shouted, existing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category.dump());
        Answer r = send("PATCH", item_path(b), {{"category", c.category}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["data"]["category"], c.stored);
        EXPECT_EQ(listed(b)["category"], c.stored);
    }
    // A number as the category is refused, and the category stays as the last case left it.
    Answer r = send("PATCH", item_path(b), {{"category", 5}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(listed(b)["category"], existing);
}

TEST(BudgetItems, AmountChangeIsLoggedOnceWithTheEdit) {
    const std::int64_t id =
        create_item({{"type", "expense"}, {"name", unique("Groceries")}, {"amount", 300}});
    const std::string renamed = unique("Food");
    Answer a =
        send("PATCH", item_path(id), {{"name", renamed}, {"amount", "350"}, {"type", "income"}});
    ASSERT_EQ(a.status, 200) << a.body;
    // The type cannot be changed here.
    EXPECT_EQ(a.json()["data"], (Json{{"id", id},
                                      {"type", "expense"},
                                      {"name", renamed},
                                      {"amount", 350.0},
                                      {"category", ""}}));
    auto events = adjustments(id);
    ASSERT_EQ(events.size(), 1u);
    // The variance amount is 350 - 300 = 50 and the percentage is 50 / 300 = 16.666..., expected
    // rounded to 16.7. The context carries the new name, and the item has no category.
    EXPECT_EQ(
        events[0],
        (Json{{"expected", 300.0},
              {"actual", 350.0},
              {"variance_amount", 50.0},
              {"variance_pct", 16.7},
              {"context", {{"budget_item_id", id}, {"name", renamed}, {"item_type", "expense"}}},
              {"debt", nullptr},
              {"category", nullptr}}));

    // The same amount again, or an edit without an amount, changes nothing in the log.
    EXPECT_EQ(send("PATCH", item_path(id), {{"amount", 350}}).status, 200);
    EXPECT_EQ(send("PATCH", item_path(id), {{"name", renamed}}).status, 200);
    EXPECT_EQ(adjustments(id).size(), 1u);

    // A malformed amount refuses the whole edit: the name sent with it is not stored either.
    Answer bad = send("PATCH", item_path(id), {{"name", unique("Never")}, {"amount", "a lot"}});
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(listed(id)["name"], renamed);
    // A null name gets a 400 even though the amount 1 is valid, and no event is logged for that
    // amount.
    EXPECT_EQ(send("PATCH", item_path(id), {{"amount", 1}, {"name", nullptr}}).status, 400);
    EXPECT_EQ(adjustments(id).size(), 1u);

    // A line with no amount yet has nothing to compare: its first amount is not an adjustment.
    {
        live();  // the server first: it opens the database
        db::SessionScope s;
        // The amount is set to NULL directly in the database to build an item with no amount yet.
        s->prepare("UPDATE budget_items SET amount = NULL WHERE id = ?").bind(1, id).run();
        s->commit();
    }
    EXPECT_TRUE(listed(id)["amount"].is_null());
    EXPECT_EQ(send("PATCH", item_path(id), {{"amount", 80}}).status, 200);
    EXPECT_EQ(listed(id)["amount"], 80.0);
    // The amount 80 is stored, but the event count stays at 1 because there was no earlier amount
    // to compare with.
    EXPECT_EQ(adjustments(id).size(), 1u);
}

TEST(BudgetPlan, NoActivePlanAnswersTheBareEnvelope) {
    live();
    {
        live();  // the server first: it opens the database
        db::SessionScope s;
        // Every plan in the shared table is deactivated, so nothing later in the run can expect an
        // earlier active plan to remain.
        s->prepare("UPDATE budget_plans SET is_active = 0").run();
        s->commit();
    }
    Answer a = live().get("/api/budget/plan");
    EXPECT_EQ(a.status, 200);
    // The raw body is compared, so the answer must carry no "data" key at all, not even a null
    // one.
    EXPECT_EQ(a.body, R"({"ok":true})");
}

TEST(BudgetPlan, ANewPlanIsTheOnlyActiveOne) {
    create_plan({{"goal_amount", 1000}, {"goal_months", 10}, {"start_month", "2026-01"}});
    // The first plan is created just above, and creating this one must leave it as the only active
    // plan.
    const std::int64_t id = create_plan(
        {{"goal_amount", "2400.5"},
         {"goal_months", 12.9},  // truncated toward zero
         {"start_month", "2026-03"},
         {"months",
          {{{"month_key", "2026-03"}, {"targets", {{"Groceries", 400}, {"fun money", 50}}}},
           {{"month_key", "2026-04"}}}}});
    EXPECT_EQ(active_plans(), 1);
    Answer a = live().get("/api/budget/plan");
    ASSERT_EQ(a.status, 200) << a.body;
    // A month sent without targets is expected with empty targets and actuals, both flags false,
    // 0.0 saved and an empty note.
    Json month = {{"month_key", "2026-04"},    {"targets", Json::object()},
                  {"actuals", Json::object()}, {"is_complete", false},
                  {"is_over", false},          {"saved_amount", 0.0},
                  {"coach_note", ""}};
    Json first = month;
    first["month_key"] = "2026-03";
    first["targets"] = {{"Groceries", 400}, {"fun money", 50}};
    // The text "2400.5" comes back as a number, 12.9 months as 12, and the months keep the order
    // they were sent in.
    EXPECT_EQ(a.json()["data"], (Json{{"id", id},
                                      {"goal_amount", 2400.5},
                                      {"goal_months", 12},
                                      {"start_month", "2026-03"},
                                      {"total_saved", 0.0},
                                      {"streak_count", 0},
                                      {"months", {first, month}}}));
}

TEST(BudgetPlan, CreateRefusals) {
    const std::int64_t active =
        create_plan({{"goal_amount", 500}, {"goal_months", 5}, {"start_month", "2026-06"}});
    const Json ok_body = {{"goal_amount", 500}, {"goal_months", 5}, {"start_month", "2026-06"}};
    struct Case {
        const char* key;
        Json value;  // "absent" leaves the key out
        int status;
        std::string error;
    } cases[] = {
        {"goal_amount", "absent", 400, "goal_amount is required"},
        {"goal_months", nullptr, 400, "goal_months is required"},
        {"start_month", "", 400, "start_month is required"},
        {"goal_amount", "a lot", 400, "goal_amount and goal_months must be numbers"},
        {"goal_months", "12.0", 400, "goal_amount and goal_months must be numbers"},
        {"goal_months", 1e300, 400, "goal_amount and goal_months must be numbers"},
        // A month without its key is a malformed plan: nothing of it is stored.
        {"months",
         {{{"month_key", "2026-06"}}, {{"targets", Json::object()}}},
         500,
         "Internal error (logged)"},
        {"months", "2026-06", 500, "Internal error (logged)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json body = ok_body;
        // The literal "absent" serves as the marker for leaving the key out, since null and "" are
        // themselves tested values.
        if (c.value == "absent")
            body.erase(c.key);
        else
            body[c.key] = c.value;
        // The text "12.0" and 1e300 are both refused for goal_months, while malformed months
        // answer 500 without replacing the active plan.
        Answer a = live().post_json("/api/budget/plan", body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.json()["error"], c.error);
        EXPECT_EQ(live().get("/api/budget/plan").json()["data"]["id"], active);
    }
    EXPECT_EQ(active_plans(), 1);
}

TEST(BudgetPlan, CheckInsMoveTheStreakAndTheTotal) {
    const std::int64_t id = create_plan(
        {{"goal_amount", 600},
         {"goal_months", 3},
         {"start_month", "2026-01"},
         {"months",
          {{{"month_key", "2026-01"}}, {{"month_key", "2026-02"}}, {{"month_key", "2026-03"}}}}});
    // The cases chain on one plan, so streak and total carry over. Over on a streak of 0 stays at
    // 0, a plain check-in adds 1, and a grace period holds the streak whether over or not. Over
    // with an empty grace value drops 2 to 1.
    struct Case {
        Json body;
        std::int64_t streak;
        double total;
    } cases[] = {
        // Over plan on a streak of 0 stays at 0; the money still counts.
        {{{"month_key", "2026-01"}, {"is_over", true}, {"saved_amount", 10}}, 0, 10},
        {{{"month_key", "2026-01"}, {"saved_amount", "20.5"}}, 1, 30.5},
        // Checking in the same month again counts again.
        {{{"month_key", "2026-01"}, {"is_over", 0}}, 2, 30.5},
        {{{"month_key", "2026-02"},
          {"is_over", "yes"},
          {"grace_period", true},
          {"saved_amount", 5}},
         2,
         35.5},
        {{{"month_key", "2026-02"}, {"is_over", false}, {"grace_period", 1}}, 2, 35.5},
        {{{"month_key", "2026-02"}, {"is_over", {{"why", "car"}}}, {"grace_period", ""}}, 1, 35.5},
    };
    // Each answer reports the running total: 10, then 10 + 20.5 = 30.5, and later 30.5 + 5 = 35.5,
    // while check-ins without saved_amount add nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Answer a = check_in(id, c.body);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["data"], (Json{{"streak", c.streak}, {"total_saved", c.total}}));
    }
    // With no is_over, this check-in raises the streak from 1 to 2 and the total to 35.5 + 200 =
    // 235.5.
    Answer last = check_in(id, {{"month_key", "2026-03"},
                                {"actuals", {{"Groceries", 380}}},
                                {"saved_amount", 200},
                                {"coach_note", "Nice work"}});
    ASSERT_EQ(last.status, 200) << last.body;
    Json plan = live().get("/api/budget/plan").json()["data"];
    EXPECT_EQ(plan["streak_count"], 2);
    EXPECT_EQ(plan["total_saved"], 235.5);
    // A month that has been checked in is marked complete and keeps the actuals and note sent with
    // it.
    EXPECT_EQ(plan["months"][2], (Json{{"month_key", "2026-03"},
                                       {"targets", Json::object()},
                                       {"actuals", {{"Groceries", 380}}},
                                       {"is_complete", true},
                                       {"is_over", false},
                                       {"saved_amount", 200.0},
                                       {"coach_note", "Nice work"}}));
    // The last 2026-02 check-in sent an object as is_over, and the month stores true.
    EXPECT_EQ(plan["months"][1]["is_over"], true);

    // What a check-in cannot find, and a check-in without its month.
    Answer no_plan = check_in(999999999, {{"month_key", "2026-01"}});
    EXPECT_EQ(no_plan.status, 404);
    EXPECT_EQ(no_plan.json()["error"], "Plan not found");
    Answer no_month = check_in(id, {{"month_key", "2026-04"}});
    EXPECT_EQ(no_month.status, 404);
    EXPECT_EQ(no_month.json()["error"], "Month not found in plan");
    // A check-in without a month_key answers 500 and, as the next line checks, leaves the total
    // unchanged.
    EXPECT_EQ(check_in(id, {{"saved_amount", 5}}).status, 500);
    EXPECT_EQ(live().get("/api/budget/plan").json()["data"]["total_saved"], 235.5);
}
