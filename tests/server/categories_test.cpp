// Categories through real HTTP: create / edit / delete / merge and their refusals, bulk re-filing,
// the merchant suggestion and its feedback, and the two passes that re-run the rules.
#include <gtest/gtest.h>

#include "core/database/database.h"
#include "core/ledger/transactions.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;

namespace {

// Names of this file's categories: the database is shared with every other test.
std::string unique(const std::string& stem) {
    // A counter separate from any other file's, shared by every call in this file, so names such
    // as "Categories test Hobbies 1" never repeat within a run.
    static int n = 0;
    return "Categories test " + stem + " " + std::to_string(++n);
}

Answer send(const std::string& method, const std::string& path, const Json& body = nullptr) {
    // A null body goes out empty; the content type is always JSON, so the text/plain refusal below
    // calls live().send directly.
    return live().send(method, path, body.is_null() ? "" : dump_json(body), "application/json");
}

std::string cat_path(std::int64_t id, const std::string& tail = "") {
    return "/api/categories/" + std::to_string(id) + tail;
}

// Expects 201 from a create. If the answer carries no id it returns 0 instead of throwing, and the
// EXPECT reports the failure.
std::int64_t create_category(const std::string& name) {
    Answer a = live().post_json("/api/categories", {{"name", name}});
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json()["data"].value("id", std::int64_t{0});
}

std::int64_t category_id(const std::string& name) {
    live();  // the server first: it opens the database
    db::SessionScope s;
    // 0 stands for "no such category", which is how tests check that a category was deleted or
    // merged away.
    return ledger::find_category(*s, name).value_or(0);
}

std::int64_t account_id() {
    // Created through the API on first use and then reused by every add in the process.
    static const std::int64_t id =
        live().post_json("/api/accounts", {{"name", unique("Checking")}}).json()["data"]["id"];
    return id;
}

// Brace initialisation follows the field order {description, category, type, merchant, amount}, as
// the suggestion and income tests rely on.
struct Txn {
    std::string description;
    std::string category;  // a category name, or empty for none
    std::string type = "debit";
    std::string merchant = "";
    double amount = 10.0;
};

// Stores the rows directly and returns their ids, in order.
std::vector<std::int64_t> add(const std::vector<Txn>& rows) {
    const std::int64_t account = account_id();
    db::SessionScope s;
    std::vector<std::int64_t> ids;
    for (const Txn& t : rows) {
        // A name that resolves to no category fails the EXPECT, and the row is stored
        // uncategorized.
        auto category = t.category.empty() ? std::nullopt : ledger::find_category(*s, t.category);
        EXPECT_TRUE(t.category.empty() || category) << t.category;
        // Rows go straight into the ledger rather than through HTTP, so tests can file
        // transactions under any category, system ones included.
        ids.push_back(ledger::insert_transaction(
            *s, {{"date", "2026-06-01"},
                 {"description", t.description},
                 {"amount", t.amount},
                 {"type", t.type},
                 {"category_id", category ? Json(*category) : Json(nullptr)},
                 {"account_id", account},
                 {"merchant", t.merchant}}));
    }
    // All rows are committed together once every insert has succeeded.
    s->commit();
    return ids;
}

// The category each transaction is filed under ("" for none), in the order of the ids.
std::vector<std::string> filed(const std::vector<std::int64_t>& ids) {
    live();
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT coalesce(c.name, '') FROM transactions t LEFT JOIN categories c "
        "ON c.id = t.category_id WHERE t.id = ?");
    std::vector<std::string> out;
    for (std::int64_t id : ids) {
        st.bind(1, id);
        // "<missing>" marks an id with no row, distinguishing a vanished transaction from an
        // uncategorized one, which yields "".
        out.push_back(st.step() ? st.col_text(0) : "<missing>");
        // The prepared statement is reused, so it is reset before the next id is bound.
        st.reset();
    }
    return out;
}

// Everything a category route may write: categories with their counts, budget items, events.
Json snapshot() {
    // The categories with their counts come first; each row of the three queries is then appended
    // to the same array, so one equality compares everything.
    Json out = live().get("/api/categories?counts=true").json()["data"];
    db::SessionScope s;
    for (const char* sql : {"SELECT id, name, category FROM budget_items ORDER BY id",
                            "SELECT id, category_id FROM transactions ORDER BY id",
                            "SELECT count(*) FROM historian_entries"}) {
        auto st = s->prepare(sql);
        while (st.step()) out.push_back(st.row_json());
    }
    return out;
}

void clear_ledger() {
    // A fatal assertion in a void helper only returns from the helper; the calling test carries
    // on.
    ASSERT_EQ(live().send("DELETE", "/api/transactions", "", "application/json").status, 200);
}

}  // namespace

TEST(Categories, CreateStoresDefaultsAndListsSystemFirst) {
    const std::string name = unique("Hobbies");
    Answer a =
        live().post_json("/api/categories", {{"name", "  " + name + "  "}, {"icon", "star"}});
    ASSERT_EQ(a.status, 201) << a.body;
    const Json created = a.json()["data"];
    // Keys that were not sent take defaults: a fixed colour, sort order 999, the expense type,
    // enabled, and no parent.
    EXPECT_EQ(created, (Json{{"id", created["id"]},
                             {"name", name},
                             {"icon", "star"},
                             {"color", "#8a9bac"},
                             {"parent_id", nullptr},
                             {"is_system", false},
                             {"is_optional", false},
                             {"is_enabled", true},
                             {"sort_order", 999},
                             {"type", "expense"}}));

    // Seeded categories first, then by sort order, then by name.
    const Json all = live().get("/api/categories").json()["data"];
    bool seen_user = false;
    // Once a user category has appeared, no system category may follow.
    for (const auto& c : all) {
        if (!c["is_system"].get<bool>()) seen_user = true;
        EXPECT_FALSE(seen_user && c["is_system"].get<bool>()) << c;
        // Without counts=true the count key is absent, not zero.
        EXPECT_FALSE(c.contains("transaction_count"));
    }

    const auto ids = add({{"Hobby shop", name}, {"Hobby club", name}});
    // Both spellings enable counts, so the flag is read case-insensitively.
    for (const std::string query : {"true", "TRUE"}) {
        const Json listed = live().get("/api/categories?counts=" + query).json();
        for (const auto& c : listed["data"])
            if (c["name"] == name) {
                EXPECT_EQ(c["transaction_count"], 2) << query;
            }
    }
}

TEST(Categories, EditAppliesEachKey) {
    const std::int64_t parent = create_category(unique("Parent"));
    const std::int64_t id = create_category(unique("Child"));
    const std::string renamed = unique("Renamed");
    // Loosely typed values are coerced: "" for is_enabled becomes false and "4" becomes sort order
    // 4. A padded name is trimmed.
    Answer a = send("PATCH", cat_path(id),
                    {{"name", " " + renamed + " "},
                     {"icon", "leaf"},
                     {"is_enabled", ""},
                     {"parent_id", parent},
                     {"color", "#123456"},
                     {"sort_order", "4"},
                     {"type", "income"}});  // not editable
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["data"], (Json{{"id", id},
                                      {"name", renamed},
                                      {"icon", "leaf"},
                                      {"color", "#123456"},
                                      {"parent_id", parent},
                                      {"is_system", false},
                                      {"is_optional", false},
                                      {"is_enabled", false},
                                      {"sort_order", 4},
                                      {"type", "expense"}}));

    // A blank name is no rename, even of a system category; other keys still apply.
    const std::int64_t other = category_id("Other");
    // 1 becomes true; the blank name is skipped, not refused.
    Answer sys = send("PATCH", cat_path(other), {{"name", "  "}, {"is_enabled", 1}});
    ASSERT_EQ(sys.status, 200) << sys.body;
    EXPECT_EQ(sys.json()["data"]["name"], "Other");
    EXPECT_EQ(sys.json()["data"]["is_enabled"], true);
}

// Every refusal answers its message and leaves categories, transactions, budget items and the
// historian exactly as they were.
TEST(Categories, RefusalsChangeNothing) {
    const std::string user_name = unique("Source");
    const std::int64_t user = create_category(user_name);
    add({{"Refusal fixture", user_name}});
    // A budget item filed under the source, so a route that moved or renamed it would change the
    // snapshot.
    ASSERT_EQ(live()
                  .post_json("/api/budget/items", {{"type", "expense"},
                                                   {"name", unique("Item")},
                                                   {"amount", 5},
                                                   {"category", user_name}})
                  .status,
              201);
    const std::int64_t other = category_id("Other");
    const std::int64_t missing = 987654321;

    struct Case {
        std::string method, path;
        Json body;
        int status;
        std::string message;
    };
    // A target_id of 0 counts as absent. The source is looked up before the target, and the
    // same-id check comes only after both are found. Bulk re-filing trims the category before
    // naming it in the message.
    const std::vector<Case> cases = {
        {"POST", "/api/categories", {{"name", "   "}}, 400, "name is required"},
        {"POST", "/api/categories", {{"icon", "x"}}, 400, "name is required"},
        // Differs from the seeded "Groceries" only in letter case.
        {"POST",
         "/api/categories",
         {{"name", "gROCERIES"}},
         400,
         "Category \"gROCERIES\" already exists"},
        {"PATCH",
         cat_path(other),
         {{"name", "Misc"}, {"icon", "zzz"}},
         400,
         "System category names cannot be changed"},
        {"PATCH", cat_path(missing), {{"icon", "x"}}, 404, "Category not found"},
        // Failures after some keys were applied: the name is taken (names are unique), or the
        // sort order is no integer. Nothing of the edit stays.
        {"PATCH", cat_path(user), {{"name", "Other"}}, 500, "Internal error (logged)"},
        {"PATCH",
         cat_path(user),
         {{"icon", "changed"}, {"is_enabled", false}, {"color", "#000000"}, {"sort_order", "4.5"}},
         500,
         "Internal error (logged)"},
        {"DELETE", cat_path(other), nullptr, 400, "System categories cannot be deleted"},
        {"DELETE", cat_path(missing), nullptr, 404, "Category not found"},
        {"POST", cat_path(user, "/merge"), Json::object(), 400, "target_id required"},
        {"POST", cat_path(user, "/merge"), {{"target_id", 0}}, 400, "target_id required"},
        {"POST",
         cat_path(missing, "/merge"),
         {{"target_id", other}},
         404,
         "Source category not found"},
        {"POST",
         cat_path(user, "/merge"),
         {{"target_id", missing}},
         404,
         "Target category not found"},
        {"POST",
         cat_path(user, "/merge"),
         {{"target_id", user}},
         400,
         "Source and target cannot be the same"},
        {"POST",
         "/api/categories/bulk-categorize",
         {{"ids", Json::array()}, {"category", "Other"}},
         400,
         "ids and category required"},
        {"POST",
         "/api/categories/bulk-categorize",
         {{"ids", {1}}, {"category", " "}},
         400,
         "ids and category required"},
        {"POST",
         "/api/categories/bulk-categorize",
         {{"ids", {1}}, {"category", " Nowhere cat "}},
         400,
         "Category \"Nowhere cat\" not found"},
        {"POST",
         "/api/categories/suggest-feedback",
         {{"merchant", "Shop"}, {"kept", true}},
         400,
         "merchant and suggested_category are required"},
    };
    const Json before = snapshot();
    for (const Case& c : cases) {
        Answer a = send(c.method, c.path, c.body);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.body;
        EXPECT_EQ(a.json()["error"], c.message) << c.method << " " << c.path;
    }
    // Checked on its own, because send always declares JSON.
    Answer plain = live().send("POST", "/api/categories", R"({"name": "Plain"})", "text/plain");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.json()["error"], "Content-Type must be application/json");
    // The whole snapshot is unchanged, so nothing applied before either 500 survived.
    EXPECT_EQ(snapshot(), before);
}

TEST(Categories, DeleteMovesTransactionsToOther) {
    const std::string name = unique("Doomed");
    const std::int64_t id = create_category(name);
    // A child of the category to be deleted, to see what deletion does to its children.
    const std::int64_t child = create_category(unique("Kid"));
    ASSERT_EQ(send("PATCH", cat_path(child), {{"parent_id", id}}).status, 200);
    const auto ids = add(std::vector<Txn>(12, Txn{"Doomed purchase", name}));

    Answer a = send("DELETE", cat_path(id));
    ASSERT_EQ(a.status, 200) << a.body;
    // All twelve transactions are reported as moved in one deletion.
    EXPECT_EQ(a.json()["data"], (Json{{"deleted", id}, {"transactions_moved", 12}}));
    EXPECT_EQ(filed(ids), std::vector<std::string>(12, "Other"));
    EXPECT_EQ(category_id(name), 0);
    // The child keeps its parent id.
    EXPECT_EQ(send("PATCH", cat_path(child), Json::object()).json()["data"]["parent_id"], id);
}

TEST(Categories, MergeMovesTransactionsAndBudgetItems) {
    const std::string source_name = unique("From"), target_name = unique("Into");
    const std::int64_t source = create_category(source_name);
    const std::int64_t target = create_category(target_name);
    const auto ids =
        add({{"Merge a", source_name}, {"Merge b", source_name}, {"Stay", target_name}});
    const std::string item = unique("Merge item");
    ASSERT_EQ(
        live()
            .post_json(
                "/api/budget/items",
                {{"type", "expense"}, {"name", item}, {"amount", 40}, {"category", source_name}})
            .status,
        201);

    // target_id sent as text is accepted as the id.
    Answer a = send("POST", cat_path(source, "/merge"), {{"target_id", std::to_string(target)}});
    ASSERT_EQ(a.status, 200) << a.body;
    const Json data = a.json()["data"];
    EXPECT_EQ(data["transactions_moved"], 2);
    EXPECT_EQ(data["budget_items_moved"], 1);
    EXPECT_EQ(data["target"]["id"], target);
    EXPECT_EQ(data["target"]["name"], target_name);
    EXPECT_EQ(filed(ids), (std::vector<std::string>{target_name, target_name, target_name}));
    EXPECT_EQ(category_id(source_name), 0);
    bool item_moved = false;
    const Json items = live().get("/api/budget/items").json();
    for (const auto& i : items["data"])
        if (i["name"] == item) item_moved = i["category"] == target_name;
    EXPECT_TRUE(item_moved) << items;

    // A system source is emptied but stays.
    const std::int64_t system = category_id("Rental Income");
    const auto system_ids = add({{"Rent received", "Rental Income"}});
    Answer sys = send("POST", cat_path(system, "/merge"), {{"target_id", target}});
    ASSERT_EQ(sys.status, 200) << sys.body;
    // At least one, since other tests may have filed transactions under this shared seeded
    // category.
    EXPECT_GE(sys.json()["data"]["transactions_moved"], 1);
    EXPECT_EQ(filed(system_ids), std::vector<std::string>{target_name});
    // The system category still exists, with no transactions left.
    EXPECT_EQ(category_id("Rental Income"), system);
    const Json after = live().get("/api/categories?counts=true").json();
    for (const auto& c : after["data"])
        if (c["id"] == system) {
            EXPECT_EQ(c["transaction_count"], 0);
        }
}

TEST(Categories, BulkCategorizeCountsTransactionsFound) {
    const auto ids = add({{"Bulk a", "Other"}, {"Bulk b", "Other"}, {"Bulk c", "Other"}});
    // ids[0], ids[1] twice, ids[0] again as text, and an id that does not exist. Duplicates and
    // the text form count once and the missing id not at all, giving 2. ids[2] was not sent and
    // stays in Other.
    Answer a = send("POST", "/api/categories/bulk-categorize",
                    {{"ids", {ids[0], ids[1], ids[1], std::to_string(ids[0]), 987654321}},
                     {"category", "  groceries "}});
    ASSERT_EQ(a.status, 200) << a.body;
    // The answer echoes the category trimmed but in the letter case it was sent.
    EXPECT_EQ(a.json()["data"], (Json{{"updated", 2}, {"category", "groceries"}}));
    EXPECT_EQ(filed(ids), (std::vector<std::string>{"Groceries", "Groceries", "Other"}));
    EXPECT_EQ(category_id("groceries"), category_id("Groceries"));  // no category was created
}

TEST(CategorySuggestion, MostFrequentCategoryOfMatchingMerchants) {
    add({{"g1", "Groceries", "debit", "Zqxmart Downtown"},
         {"g2", "Groceries", "debit", "ZQXMART #12"},
         {"g3", "Groceries", "debit", "zqxmart"},
         {"o1", "Other", "debit", "The Zqxmart Cafe"},
         {"n1", "", "debit", "Zqxmart uncategorized"},  // not counted: no category
         {"p1", "Restaurants", "debit", "50%_off zqxdeal"},
         {"b1", "Coffee Shops", "debit", "Back\\Slash zqxbrew"}});
    // 49 of 80: the share divided first and then scaled is just above 61.25, so it rounds up.
    std::vector<Txn> share(49, Txn{"s", "Groceries", "debit", "Zqyshare"});
    share.resize(80, Txn{"s", "Other", "debit", "Zqyshare"});
    add(share);
    struct Case {
        std::string merchant;
        Json expected;
    };
    const Json none = {{"category", nullptr}, {"confidence_pct", nullptr}, {"sample_size", 0}};
    // Four categorized rows contain "zqxmart" in some letter case, three of them Groceries: 3 / 4
    // = 75.0. Percent-escapes are decoded and the merchant is trimmed before matching.
    const std::vector<Case> cases = {
        {"zqxMART", {{"category", "Groceries"}, {"confidence_pct", 75.0}, {"sample_size", 4}}},
        {"%20zqxmart%20",
         {{"category", "Groceries"}, {"confidence_pct", 75.0}, {"sample_size", 4}}},
        {"zqx%25", none},  // taken literally, never as a pattern
        {"zqx_art", none},
        {"50%25_OFF", {{"category", "Restaurants"}, {"confidence_pct", 100.0}, {"sample_size", 1}}},
        {"k%5Cs", {{"category", "Coffee Shops"}, {"confidence_pct", 100.0}, {"sample_size", 1}}},
        {"", none},
        {"%20%20", none},  // blank once decoded
        {"zqyshare", {{"category", "Groceries"}, {"confidence_pct", 61.3}, {"sample_size", 80}}},
        {"no-such-merchant-zqx", none},
    };
    for (const Case& c : cases) {
        Answer a = live().get("/api/categories/suggest?merchant=" + c.merchant);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["data"], c.expected) << c.merchant;
    }
    // A missing merchant parameter answers like a blank one.
    EXPECT_EQ(live().get("/api/categories/suggest").json()["data"], none);
}

TEST(CategorySuggestion, FeedbackIsLoggedAsConfirmOrReject) {
    for (const bool kept : {true, false}) {
        // kept as 1 counts as true and null as false; merchant and category are trimmed in the
        // logged context.
        Answer a = send("POST", "/api/categories/suggest-feedback",
                        {{"merchant", " Corner Shop "},
                         {"suggested_category", "Groceries "},
                         {"kept", kept ? Json(1) : Json(nullptr)}});
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["data"], (Json{{"logged", true}}));
        db::SessionScope s;
        auto st = s->prepare(
            "SELECT event_category, context_json, expected_value, actual_value, category_id "
            "FROM historian_entries ORDER BY id DESC LIMIT 1");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.col_text(0),
                  kept ? "categorization_suggestion_confirm" : "categorization_suggestion_reject");
        EXPECT_EQ(parse_json(st.col_text(1)),
                  (Json{{"merchant", "Corner Shop"}, {"suggested_category", "Groceries"}}));
        // A feedback event carries no figures and no category id.
        EXPECT_TRUE(st.is_null(2) && st.is_null(3) && st.is_null(4));
    }
}

TEST(CategoryPasses, SmartBackfillDryRunThenRun) {
    // The ledger is cleared so the pass counts only these rows.
    clear_ledger();
    // "Fitness" is named by the rules but not seeded: the real run creates it.
    if (std::int64_t old = category_id("Fitness")) {
        // Deleting it first lets the dry run show that nothing is created and the real run show
        // that it is.
        ASSERT_EQ(send("DELETE", cat_path(old)).status, 200);
    }
    std::string long_description = "PLANET FITNESS ";
    for (int i = 0; i < 70; ++i) long_description += "\xc3\xa9";  // é, two bytes each
    // Only rows in Other or Personal are considered by the pass.
    std::vector<Txn> rows = {{long_description, "Other"}, {"GYM DAY PASS", "Personal"}};
    for (int i = 0; i < 10; ++i)
        rows.push_back({std::string("PLANET FITNESS #").append(std::to_string(i)), "Other"});
    rows.push_back({"QQQ UNKNOWN THING", "Other"});
    rows.push_back({"ZZZ NOTHING", "Personal"});
    rows.push_back({"PLANET FITNESS", "Groceries"});  // not a catch-all: never touched
    const auto ids = add(rows);

    const Json before = snapshot();
    Answer dry = send("POST", "/api/categories/smart-backfill", {{"dry_run", true}});
    ASSERT_EQ(dry.status, 200) << dry.body;
    const Json d = dry.json()["data"];
    // 12 updated: the long row, GYM DAY PASS and the ten numbered PLANET FITNESS rows. 2 skipped:
    // QQQ and ZZZ. The Groceries row is counted in neither.
    EXPECT_EQ(d["updated"], 12);
    EXPECT_EQ(d["skipped"], 2);
    EXPECT_EQ(d["dry_run"], true);
    EXPECT_EQ(d["message"],
              "Would update 12 transactions. 2 remain in Other/Personal (no better match found).");
    // The sample stops at 10 of the 12, listed in insertion order.
    ASSERT_EQ(d["sample"].size(), 10u);
    // The description is cut to 60 characters, not bytes: 15 ASCII bytes plus 45 two-byte é make
    // 105 bytes.
    EXPECT_EQ(d["sample"][0], (Json{{"description", long_description.substr(0, 15 + 45 * 2)},
                                    {"from", "Other"},
                                    {"to", "Fitness"}}));
    EXPECT_EQ(d["sample"][1],
              (Json{{"description", "GYM DAY PASS"}, {"from", "Personal"}, {"to", "Fitness"}}));
    EXPECT_EQ(snapshot(), before);  // nothing moved, no category created

    // An empty body means a real run.
    Answer run = send("POST", "/api/categories/smart-backfill", Json::object());
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.json()["data"]["dry_run"], false);
    EXPECT_EQ(run.json()["data"]["message"],
              "Updated 12 transactions. 2 remain in Other/Personal (no better match found).");
    std::vector<std::string> expected(12, "Fitness");
    // The two unmatched rows and the Groceries row keep their categories.
    expected.insert(expected.end(), {"Other", "Personal", "Groceries"});
    EXPECT_EQ(filed(ids), expected);
    EXPECT_NE(category_id("Fitness"), 0);
}

TEST(CategoryPasses, ReclassifyIncomeMovesOnlyCreditsTheRulesCallIncome) {
    clear_ledger();
    // Only the first row is a credit filed under Transfer that reads as payroll. The second is a
    // Transfer credit but a savings transfer, the third is a debit, and the fourth is filed under
    // Other.
    const auto ids = add({{"PAYROLL DEPOSIT ACME CORP", "Transfer", "credit", "", 2500.5},
                          {"ONLINE TRANSFER FROM SAVINGS", "Transfer", "credit"},
                          {"PAYROLL DEPOSIT ACME CORP", "Transfer", "debit"},
                          {"PAYROLL DEPOSIT ACME CORP", "Other", "credit"}});
    const std::vector<std::string> unchanged = {"Transfer", "Transfer", "Transfer", "Other"};

    // The text "yes" counts as a true dry_run, and 0 below as false.
    Answer dry = send("POST", "/api/categories/reclassify-income", {{"dry_run", "yes"}});
    ASSERT_EQ(dry.status, 200) << dry.body;
    EXPECT_EQ(
        dry.json()["data"],
        (Json{{"updated", 1},
              {"dry_run", true},
              {"sample", {{{"description", "PAYROLL DEPOSIT ACME CORP"}, {"amount", 2500.5}}}},
              {"message", "Would move 1 transaction(s) from Transfer to Income."}}));
    EXPECT_EQ(filed(ids), unchanged);

    Answer run = send("POST", "/api/categories/reclassify-income", {{"dry_run", 0}});
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.json()["data"]["message"], "Moved 1 transaction(s) from Transfer to Income.");
    EXPECT_EQ(filed(ids), (std::vector<std::string>{"Income", "Transfer", "Transfer", "Other"}));
}
