// Transactions through real HTTP: the object, create and edit rules, the list's filters and
// paging, deletes with their debt-link clean-up, delete-all's safety backup and bulk clearing.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "core/database/database.h"
#include "core/ledger/transactions.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;
namespace fs = std::filesystem;

namespace {

// Creates an account through the live server and returns the id from the answer's data. The status
// is not checked here, so a refused create only shows up in the caller's later expectations.
std::int64_t make_account(const std::string& name) {
    return live().post_json("/api/accounts", {{"name", name}}).json()["data"]["id"];
}

// The status expectation does not stop the test, so the caller still gets whatever the answer's
// data holds and later checks report the difference.
Json create(const Json& body) {
    auto a = live().post_json("/api/transactions", body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json()["data"];
}

// Returns the whole answer, not just its data, because the list tests also read total, page and
// per_page beside the rows.
Json list(const std::string& query) {
    auto a = live().get("/api/transactions?" + query);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
}

// Keeps the server's order, so comparing the result with an expected vector checks the ordering as
// well as which rows came back.
std::vector<std::int64_t> ids_of(const Json& data) {
    std::vector<std::int64_t> ids;
    for (const auto& t : data) ids.push_back(t["id"]);
    return ids;
}

// The text is appended to the SQL unbound, so callers may pass a table name followed by a WHERE
// clause, as the delete tests do. Reading needs no commit.
std::int64_t count_rows(const std::string& table) {
    db::SessionScope s;
    auto st = s->prepare("SELECT count(*) FROM " + table);
    st.step();
    return st.col_int(0);
}

// Sends the body as application/json so the route reads it as JSON; the transactions route refuses
// other content types with 400, as the create test shows.
Answer patch(std::int64_t id, const Json& body) {
    return live().send("PATCH", "/api/transactions/" + std::to_string(id), dump_json(body),
                       "application/json");
}

// A debt ledger entry linked to the transaction, as the debt routes would leave it.
std::int64_t link_debt_entry(std::int64_t txn_id) {
    // Writes straight through the database session, with debt_account_id fixed at 1, to give a
    // transaction the same links the debt routes would leave.
    db::SessionScope s;
    s->prepare(
         "INSERT INTO debt_ledger_entries (debt_account_id, entry_type, amount, entry_date, "
         "linked_checking_transaction_id, source_type) VALUES (1, 'payment', 50, '2026-01-05', ?, "
         "'manual')")
        .bind(1, txn_id)
        .run();
    // Read right after the first insert, because the link insert below would replace the last
    // inserted row id.
    std::int64_t entry = s->last_insert_rowid();
    // The link row points at the same transaction and entry, so both records exist for the delete
    // routes to clean up.
    s->prepare(
         "INSERT INTO checking_transaction_links (checking_transaction_id, debt_ledger_entry_id, "
         "link_indicator) VALUES (?, ?, 'user')")
        .bind(1, txn_id)
        .bind(2, entry)
        .run();
    // Committed before returning so the HTTP handlers, working on their own sessions, see the
    // entry and its link.
    s->commit();
    return entry;
}

}  // namespace

TEST(Transactions, CreateAnswersTheObjectWithItsDefaults) {
    std::int64_t acct = make_account("Object checking");
    // account_id is sent as numeric text, the amount is negative with three decimals and the
    // category is upper case, to show how the server normalises each.
    Json t = create({{"date", "2026-01-05"},
                     {"account_id", std::to_string(acct)},
                     {"description", "Coffee"},
                     {"amount", -12.345},
                     {"category", "GROCERIES"}});
    // Collects the keys in the order the object yields them, so the expected list fixes both the
    // set of keys and their order.
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "id", "account_id", "account", "category_id", "category", "date", "description",
                  "amount", "type", "cleared", "memo", "merchant", "posted_date", "running_balance",
                  "mcc", "card_last4", "source", "check_number", "linked_debt_entry_id"}));
    EXPECT_EQ(t["account_id"], acct);
    EXPECT_EQ(t["account"], "Object checking");
    EXPECT_EQ(t["category"], "Groceries");  // matched ignoring case, stored name shown
    EXPECT_EQ(t["amount"], 12.35);          // |−12.345| is 12.3450000000000006 in binary
    // No type was sent; the edit test below shows the same debit for a positive amount.
    EXPECT_EQ(t["type"], "debit");
    EXPECT_EQ(t["cleared"], false);
    EXPECT_EQ(t["memo"], nullptr);
    EXPECT_EQ(t["source"], "manual");
    EXPECT_EQ(t["posted_date"], nullptr);
    EXPECT_EQ(t["running_balance"], nullptr);
    EXPECT_EQ(t["linked_debt_entry_id"], nullptr);

    // Here account_id is a JSON number, the amount is zero with an explicit credit type, and
    // optional fields are sent to see which are kept as given.
    Json other = create({{"date", "2026-01-06"},
                         {"account_id", acct},
                         {"description", "Mystery"},
                         {"amount", 0},
                         {"type", "credit"},
                         {"category", "No such category"},
                         {"posted_date", "2026-01-07"},
                         {"running_balance", 1500.125},
                         {"cleared", "false"}});
    // A category name that matches nothing falls back to "Other".
    EXPECT_EQ(other["category"], "Other");
    EXPECT_EQ(other["type"], "credit");
    EXPECT_EQ(other["amount"], 0.0);
    EXPECT_EQ(other["cleared"], true);  // the text "false" is truthy
    EXPECT_EQ(other["posted_date"], "2026-01-07");
    EXPECT_EQ(other["running_balance"], 1500.125);  // as stored, not rounded

    // A row without a category or account and with an empty source, stored by an import.
    db::SessionScope s;
    // Inserts through the ledger layer directly, without the route's validation, to store a row
    // the create route would refuse.
    std::int64_t bare =
        ledger::insert_transaction(*s, {{"date", "2026-01-08"}, {"amount", 1.0}, {"source", ""}});
    s->commit();
    // Read back on the same session after the commit; the dereference assumes the row is found.
    Json b = *ledger::load_transaction(*s, bare);
    EXPECT_EQ(b["category"], "Other");
    EXPECT_EQ(b["category_id"], nullptr);
    // With no account the name is empty text, and an empty source reads back as manual.
    EXPECT_EQ(b["account"], "");
    EXPECT_EQ(b["source"], "manual");
}

TEST(Transactions, CreateRefusesBadInputAndStoresNothing) {
    std::int64_t acct = make_account("Validation checking");
    // Each case below changes or removes one key of this otherwise valid body.
    const Json good = {
        {"date", "2026-02-01"}, {"account_id", acct}, {"description", "Rent"}, {"amount", 900}};
    struct Case {
        const char* key;
        Json value;  // "missing" removes the key
        int status;
        const char* error;
    } cases[] = {
        {"date", "missing", 400, "date is required"},
        {"account_id", nullptr, 400, "account_id is required"},
        {"description", "", 400, "description is required"},
        {"amount", "missing", 400, "amount is required"},
        {"date", "2026-02-30", 400, "date, account_id, and amount must be valid"},
        {"account_id", "seven", 400, "date, account_id, and amount must be valid"},
        {"amount", "12,50", 400, "date, account_id, and amount must be valid"},
        {"amount", "inf", 400, "date, account_id, and amount must be valid"},
        {"category", nullptr, 500, "Internal error (logged)"},
        {"posted_date", "02/01/2026", 500, "Internal error (logged)"},
    };
    // Counted once so the check after the loop proves that no case, including the 500 ones, stored
    // a row.
    const std::int64_t before = count_rows("transactions");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json body = good;
        // The text "missing" stands for removing the key; any other value, null included, replaces
        // it.
        if (c.value == "missing")
            body.erase(c.key);
        else
            body[c.key] = c.value;
        auto a = live().post_json("/api/transactions", body);
        EXPECT_EQ(a.status, c.status);
        // The 500 cases answer the generic "Internal error (logged)" rather than naming the bad
        // field.
        EXPECT_EQ(a.json()["error"], c.error);
    }
    EXPECT_EQ(count_rows("transactions"), before);
    // The same valid body sent as text/plain is refused before its content is read.
    auto form = live().send("POST", "/api/transactions", dump_json(good), "text/plain");
    EXPECT_EQ(form.status, 400);
    EXPECT_EQ(form.json()["error"], "Content-Type must be application/json");
}

TEST(Transactions, ListFiltersOrdersAndPages) {
    std::int64_t acct = make_account("List checking");
    std::int64_t other_acct = make_account("List savings");
    // Every row has amount 10, so the filters and order are checked only on date, description,
    // type, cleared state, category and account.
    auto add = [&](const char* date, const char* desc, const char* type, bool cleared,
                   const char* category, std::int64_t account) {
        return create({{"date", date},
                       {"account_id", account},
                       {"description", desc},
                       {"amount", 10},
                       {"type", type},
                       {"cleared", cleared},
                       {"category", category}})["id"]
            .get<std::int64_t>();
    };
    // b and c share a date, so their order shows the tie broken by id; the fifth row sits in the
    // other account and must never appear.
    std::int64_t a = add("2026-03-01", "Grocery OUTLET", "debit", true, "Groceries", acct);
    std::int64_t b = add("2026-03-02", "Payroll", "credit", false, "Other", acct);
    std::int64_t c = add("2026-03-02", "Corner grocery", "debit", false, "Groceries", acct);
    std::int64_t d = add("2026-03-03", "100% juice", "debit", false, "Dining Out", acct);
    add("2026-03-02", "Elsewhere", "debit", false, "Groceries", other_acct);
    // Links b so the list can be checked for a linked debt entry id on that row only.
    link_debt_entry(b);

    // Every query is limited to this account, keeping rows left by other tests out of the results.
    const std::string in = "account_id=" + std::to_string(acct);
    // The cases show that only "true" selects cleared rows while empty or "True" select uncleared
    // ones, search ignores case and treats "%" as a wildcard, and category compares with case.
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {in, {d, c, b, a}},  // newest first; same date: higher id first
        {in + "&cleared=", {d, c, b}},
        {in + "&cleared=true", {a}},
        {in + "&cleared=True", {d, c, b}},
        {in + "&search=GROCERY", {c, a}},
        {in + "&search=grocery&per_page=1&page=2", {a}},
        {in + "&search=grocery&per_page=1&page=3", {}},
        {in + "&search=100%25", {d}},
        {in + "&search=%25", {d, c, b, a}},  // "%" is a wildcard
        {in + "&category=Groceries", {c, a}},
        {in + "&category=groceries", {}},
        {in + "&type=credit", {b}},
        {in + "&from_date=2026-03-02&to_date=2026-03-02", {c, b}},
        {in + "&from_date=&to_date=", {d, c, b, a}},
        {in + "&per_page=2", {d, c}},
        {in + "&per_page=2&page=2", {b, a}},
        {in + "&per_page=2&page=3", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.query);
        Json answer = list(k.query);
        EXPECT_EQ(ids_of(answer["data"]), k.ids);
    }

    // A page past the end still reports the full total and echoes the page and per_page that were
    // asked for.
    Json page3 = list(in + "&per_page=2&page=3");
    EXPECT_EQ(page3["total"], 4);
    EXPECT_EQ(page3["page"], 3);
    EXPECT_EQ(page3["per_page"], 2);
    // total counts every match of the search, not just the rows on the page.
    EXPECT_EQ(list(in + "&search=grocery&per_page=1&page=3")["total"], 2);
    Json all = list(in);
    // In the order d, c, b, a the third row is b, the linked one; c beside it has no link.
    EXPECT_EQ(all["data"][2]["linked_debt_entry_id"].is_number_integer(), true);
    EXPECT_EQ(all["data"][1]["linked_debt_entry_id"], nullptr);

    // Malformed filter values answer 500, not 400.
    for (const char* bad : {"account_id=abc", "from_date=03/01/2026", "to_date=2026-13-01"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(live().get(std::string("/api/transactions?") + bad).status, 500);
    }
}

TEST(Transactions, EveryPageIsItsSliceOfTheWholeOrder) {
    // Many rows on few dates, so that most ties are broken by id: each page, whatever its size
    // or depth, is exactly its slice of the ledger ordered newest first.
    std::int64_t acct = make_account("Slices checking");
    // Five dates out of order, so the expected order cannot come from insertion order.
    const char* dates[] = {"2026-05-03", "2026-05-01", "2026-05-04", "2026-05-02", "2026-05-05"};
    std::vector<std::pair<std::string, std::int64_t>> rows;  // (date, id)
    for (int i = 0; i < 37; ++i) {
        // 3 and 5 share no factor, so i * 3 % 5 runs 0, 3, 1, 4, 2 and repeats; 37 rows give eight
        // each to the first and fourth dates and seven to the rest.
        const char* date = dates[(i * 3) % 5];
        rows.emplace_back(date, create({{"date", date},
                                        {"account_id", acct},
                                        {"description", "slice"},
                                        {"amount", 1}})["id"]);
    }
    // Pairs sort by date text, which orders ISO dates, then by id, so descending order is newest
    // first with the higher id first on a tie.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::vector<std::int64_t> whole;
    for (const auto& r : rows) whole.push_back(r.second);

    const std::string in = "account_id=" + std::to_string(acct);
    // Each paging is run unfiltered and with a search every row matches, so both list paths must
    // give the same slices.
    for (const std::string filter : {"", "&search=slice"}) {
        // Sizes of one, odd sizes, one below the row count, exactly the row count and more than
        // it.
        for (int per_page : {1, 5, 7, 36, 37, 50}) {
            // Rounds up: per_page 7 gives (37 + 6) / 7 = 6 pages, and the loop also asks for page
            // 7, which must be empty.
            const int pages = (37 + per_page - 1) / per_page;
            for (int page = 1; page <= pages + 1; ++page) {
                SCOPED_TRACE(filter + " per_page " + std::to_string(per_page) + " page " +
                             std::to_string(page));
                // Clamped to 37: for per_page 7, page 7 gives 6 × 7 = 42, so first and last are
                // both 37 and the slice is empty.
                const size_t first =
                    std::min<size_t>(37, static_cast<size_t>((page - 1) * per_page));
                const size_t last = std::min<size_t>(37, first + static_cast<size_t>(per_page));
                Json answer = list(in + filter + "&per_page=" + std::to_string(per_page) +
                                   "&page=" + std::to_string(page));
                EXPECT_EQ(ids_of(answer["data"]),
                          std::vector<std::int64_t>(whole.begin() + static_cast<long>(first),
                                                    whole.begin() + static_cast<long>(last)));
                // The total stays 37 whatever the page or size.
                EXPECT_EQ(answer["total"], 37);
            }
        }
    }
}

TEST(Transactions, EditAppliesPresentKeysOrNothing) {
    std::int64_t acct = make_account("Edit checking");
    std::int64_t id = create({{"date", "2026-04-01"},
                              {"account_id", acct},
                              {"description", "Hardware"},
                              {"amount", 40}})["id"];
    // Several keys at once, including a category that does not exist yet, a type the server does
    // not take and a field it does not edit.
    auto a = patch(id, {{"category", "Home Projects 2026"},
                        {"amount", -55.5},
                        {"type", "transfer"},
                        {"check_number", "1042"},
                        {"cleared", 1},
                        {"posted_date", "2026-04-09"}});
    ASSERT_EQ(a.status, 200) << a.body;
    Json t = a.json()["data"];
    EXPECT_EQ(t["category"], "Home Projects 2026");  // created on edit
    EXPECT_EQ(t["amount"], 55.5);
    EXPECT_EQ(t["type"], "debit");  // "transfer" is ignored
    EXPECT_EQ(t["check_number"], "1042");
    EXPECT_EQ(t["cleared"], true);
    EXPECT_EQ(t["posted_date"], nullptr);  // not editable
    // The same category name in lower case maps to the existing category id rather than creating
    // another one.
    EXPECT_EQ(patch(id, {{"category", "home projects 2026"}}).json()["data"]["category_id"],
              t["category_id"]);

    // A malformed value after a good one: the request fails and neither is stored.
    auto bad = patch(id, {{"description", "Changed"}, {"date", "yesterday"}});
    // The bad date comes after a good description; the failed request leaves the description as it
    // was, so the edit is all or nothing.
    EXPECT_EQ(bad.status, 500);
    // Row 0 is the only transaction in this account.
    EXPECT_EQ(live()
                  .get("/api/transactions?account_id=" + std::to_string(acct))
                  .json()["data"][0]["description"],
              "Hardware");
    // A null category is refused with 500.
    EXPECT_EQ(patch(id, {{"category", nullptr}}).status, 500);
    EXPECT_EQ(patch(999999, {{"memo", "x"}}).status, 404);
    EXPECT_EQ(patch(999999, {{"memo", "x"}}).json()["error"], "Transaction not found");
}

TEST(Transactions, DeleteKeepsTheLinkedDebtEntry) {
    std::int64_t acct = make_account("Delete checking");
    std::int64_t id = create({{"date", "2026-05-01"},
                              {"account_id", acct},
                              {"description", "Card payment"},
                              {"amount", 50}})["id"];
    std::int64_t entry = link_debt_entry(id);
    // DELETE is sent with an empty body and content type; the route needs neither.
    auto a = live().send("DELETE", "/api/transactions/" + std::to_string(id), "", "");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["data"], Json({{"deleted", id}}));
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT linked_checking_transaction_id, amount FROM debt_ledger_entries WHERE id = ?");
    st.bind(1, entry);
    ASSERT_TRUE(st.step());
    // The debt entry survives with its transaction link cleared and its amount kept.
    EXPECT_TRUE(st.is_null(0));
    EXPECT_EQ(st.col_double(1), 50.0);
    st.reset();
    EXPECT_EQ(count_rows("checking_transaction_links WHERE checking_transaction_id = " +
                         std::to_string(id)),
              0);
    // A second delete of the same id finds nothing.
    EXPECT_EQ(live().send("DELETE", "/api/transactions/" + std::to_string(id), "", "").status, 404);
}

TEST(Transactions, DeleteAllNeedsItsSafetyBackup) {
    std::int64_t acct = make_account("Wipe checking");
    for (int i = 0; i < 3; ++i)
        create({{"date", "2026-06-0" + std::to_string(i + 1)},
                {"account_id", acct},
                {"description", "row"},
                {"amount", 1}});
    // Counts the whole table, rows from other tests included, because delete-all removes every
    // transaction.
    const std::int64_t rows = count_rows("transactions");
    link_debt_entry(create({{"date", "2026-06-09"},
                            {"account_id", acct},
                            {"description", "linked"},
                            {"amount", 1}})["id"]);
    // A custom folder that cannot be created: the default folder is used instead.
    fs::path blocker = db::DATA_DIR() / "not-a-folder";
    // A file stands where the custom folder's parent should be, so the backups folder under it
    // cannot be created.
    test::write_file(blocker, "x");
    {
        db::SessionScope s;
        db::put_setting(*s, "backup_dir", (blocker / "backups").string());
        s->commit();
    }
    // When even the default folder cannot take the copy, nothing is deleted.
    fs::path backups = db::DATA_DIR() / "backups";
    // The default folder is replaced by a file too, so the fallback also fails and the delete must
    // refuse.
    fs::remove_all(backups);
    test::write_file(backups, "in the way");
    auto refused = live().send("DELETE", "/api/transactions", "", "");
    EXPECT_EQ(refused.status, 500);
    EXPECT_TRUE(refused.json()["error"].get<std::string>().starts_with(
        "Could not create a safety backup, aborting (nothing was deleted): "))
        << refused.body;
    EXPECT_EQ(count_rows("transactions"), rows + 1);

    // Removing the file lets the default folder be created for the next attempt.
    fs::remove(backups);
    // The clock is fixed so the backup name is predictable: 2026-06-10T08:09:07 gives
    // 20260610_080907.
    clock::set_fixed_now("2026-06-10T08:09:07");
    auto a = live().send("DELETE", "/api/transactions", "", "");
    // Reset before the assertions, since a failing ASSERT returns early and would otherwise leave
    // the clock fixed for later tests.
    clock::set_fixed_now(std::nullopt);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["data"],
              Json({{"deleted", rows + 1},
                    {"backup_filename", "tillhaven_backup_pre-delete-all_20260610_080907.db"}}));
    EXPECT_TRUE(fs::exists(backups / "tillhaven_backup_pre-delete-all_20260610_080907.db"));
    EXPECT_EQ(count_rows("transactions"), 0);
    // Delete-all also removes the link rows and clears the link column of debt entries, while the
    // accounts stay.
    EXPECT_EQ(count_rows("checking_transaction_links"), 0);
    EXPECT_EQ(count_rows("debt_ledger_entries WHERE linked_checking_transaction_id IS NOT NULL"),
              0);
    EXPECT_EQ(count_rows("accounts WHERE name = 'Wipe checking'"), 1);
}

TEST(Transactions, BulkClearSetsTheMark) {
    std::int64_t acct = make_account("Bulk checking");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(create({{"date", "2026-07-01"},
                              {"account_id", acct},
                              {"description", "row"},
                              {"amount", 1}})["id"]);
    auto bulk = [](const Json& body) {
        return live().post_json("/api/transactions/bulk-clear", body).json()["data"]["updated"];
    };
    // The unknown id and the repeated ids[0] add nothing, so two distinct rows are updated.
    EXPECT_EQ(bulk({{"ids", {ids[0], ids[1], 999999, ids[0]}}}), 2);
    // An empty list and a missing ids key both update nothing.
    EXPECT_EQ(bulk({{"ids", Json::array()}}), 0);
    EXPECT_EQ(bulk(Json::object()), 0);
    // The rows share a date, so newest first means the higher id first.
    EXPECT_EQ(ids_of(list("account_id=" + std::to_string(acct) + "&cleared=true")["data"]),
              (std::vector<std::int64_t>{ids[1], ids[0]}));
    // cleared false removes the mark, while a request without cleared sets it.
    EXPECT_EQ(bulk({{"ids", {ids[1]}}, {"cleared", false}}), 1);
    EXPECT_EQ(ids_of(list("account_id=" + std::to_string(acct) + "&cleared=true")["data"]),
              (std::vector<std::int64_t>{ids[0]}));
}

TEST(Transactions, PagingNumbersNeverOverflow) {
    std::int64_t acct = make_account("Paging extremes");
    std::vector<std::int64_t> ids;
    // Each id goes to the front, so ids ends newest first, in the list's order.
    for (const char* date : {"2026-08-01", "2026-08-02", "2026-08-03"})
        ids.insert(ids.begin(), create({{"date", date},
                                        {"account_id", acct},
                                        {"description", "pagecheck"},
                                        {"amount", 1}})["id"]
                                    .get<std::int64_t>());
    const std::string in = "account_id=" + std::to_string(acct);
    const std::string big = "4611686018427387904";  // 2^62: page + per_page overflows
    const std::string max = "9223372036854775807";
    const std::string min = "-9223372036854775808";
    // first is an offset into ids and count the number of rows, so {1, 2} means the two oldest
    // rows.
    struct Case {
        std::string paging;
        size_t first, count;  // the slice of ids expected
    } cases[] = {
        {"page=2&per_page=" + big, 0, 0},
        {"page=1&per_page=" + big, 0, 3},
        {"page=2&per_page=" + max, 0, 0},
        {"page=" + max + "&per_page=" + max, 0, 0},
        {"page=" + max + "&per_page=2", 0, 0},
        {"page=" + min + "&per_page=2", 0, 2},  // before the first page: from the start
        {"page=" + min + "&per_page=" + max, 0, 3},
        {"page=" + min + "&per_page=" + min, 0, 0},
        {"page=" + max + "&per_page=" + min, 0, 3},  // negative: no limit
        {"page=1&per_page=-1", 0, 3},
        {"page=0&per_page=-1", 1, 2},  // (0 - 1) × -1 skips one row
        {"page=2&per_page=0", 0, 0},
        {"page=99999999999999999999&per_page=2", 0, 0},  // beyond 64 bits: still past the end
        {"page=1&per_page=99999999999999999999", 0, 3},
    };
    // The same paging through the SQL path and through the search path, with 3, 1 and 0 matches.
    for (const std::string filter : {"", "&search=pagecheck"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(filter + " " + c.paging);
            Json answer = list(in + filter + "&" + c.paging);
            EXPECT_EQ(
                ids_of(answer["data"]),
                std::vector<std::int64_t>(ids.begin() + static_cast<long>(c.first),
                                          ids.begin() + static_cast<long>(c.first + c.count)));
            // total stays 3 whatever the paging.
            EXPECT_EQ(answer["total"], 3);
        }
    }
    // One search matches nothing and the other, from 2026-08-03 on, matches one row; page 2 with a
    // huge per_page must be empty for both.
    for (const std::string search : {"&search=nomatch", "&search=pagecheck&from_date=2026-08-03"}) {
        SCOPED_TRACE(search);
        for (const std::string& paging : {"page=2&per_page=" + big, "page=2&per_page=" + max}) {
            EXPECT_EQ(list(in + search + "&" + paging)["data"], Json::array());
        }
    }
    // One past the largest 64-bit value gives 400 with a range message, while malformed text such
    // as "abc" gives 500.
    auto far = live().get("/api/transactions?account_id=9223372036854775808");
    EXPECT_EQ(far.status, 400);
    EXPECT_EQ(far.json()["error"], "account_id is outside the range of whole numbers");
}

TEST(Transactions, NumbersThatCannotBeStoredAreRefused) {
    std::int64_t acct = make_account("Finite checking");
    // Built as raw JSON text so the cases can insert literals the Json builder cannot express,
    // such as 1e400 or 2^64 − 1.
    const std::string good = R"("date": "2026-09-01", "account_id": )" + std::to_string(acct) +
                             R"(, "description": "Fuel", "amount": 5)";
    struct Case {
        std::string extra;
        const char* error;
    } cases[] = {
        {R"("running_balance": 1e400)", "Failed to decode JSON object"},  // the parser refuses it
        {R"("running_balance": "1e400")", "running_balance must be a finite number"},
        {R"("running_balance": "-inf")", "running_balance must be a finite number"},
        {R"("memo": 18446744073709551615)", "memo is outside the range of whole numbers"},
        {R"("amount": "1e400")", "date, account_id, and amount must be valid"},
        {R"("account_id": 9223372036854775808)", "date, account_id, and amount must be valid"},
    };
    const std::int64_t before = count_rows("transactions");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        auto a = live().send("POST", "/api/transactions", "{" + good + ", " + c.extra + "}",
                             "application/json");
        // Every case is refused with 400 and its own message, and the count check below shows none
        // was stored.
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], c.error);
    }
    EXPECT_EQ(count_rows("transactions"), before);
    // Text that is not a number is stored as given.
    EXPECT_EQ(live()
                  .send("POST", "/api/transactions", "{" + good + R"(, "running_balance": "n/a"})",
                        "application/json")
                  .status,
              201);

    std::int64_t id = create({{"date", "2026-09-02"},
                              {"account_id", acct},
                              {"description", "Kept"},
                              {"amount", 7}})["id"];
    struct Edit {
        std::string body;
        const char* error;
    } edits[] = {
        {R"({"amount": "Infinity"})", "amount must be a finite number"},
        {R"({"amount": "-1e400"})", "amount must be a finite number"},
        {R"({"account_id": "9223372036854775808"})",
         "account_id is outside the range of whole numbers"},
        {R"({"description": 9223372036854775808})",
         "'9223372036854775808' is outside the range of whole numbers"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.body);
        auto a = live().send("PATCH", "/api/transactions/" + std::to_string(id), e.body,
                             "application/json");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], e.error);
    }
    // The transaction is read back after all the refused edits, through a temporary session.
    Json kept = *ledger::load_transaction(*db::SessionScope(), id);
    EXPECT_EQ(kept["description"], "Kept");
    EXPECT_EQ(kept["amount"], 7.0);
    EXPECT_EQ(kept["account_id"], acct);

    // An id past the 64-bit range matches nothing, as any unknown id.
    auto bulk = live().send("POST", "/api/transactions/bulk-clear",
                            "{\"ids\": [18446744073709551615, " + std::to_string(id) + "]}",
                            "application/json");
    // Only the known id is updated; the id past the 64-bit range is not an error.
    EXPECT_EQ(bulk.json()["data"]["updated"], 1);
}
