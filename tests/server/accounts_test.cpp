// Accounts through real HTTP: create and re-activation, edits, archiving, the summary, the
// bank-anchored balance list and the recalculation of running balances.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "core/database/database.h"
#include "core/ledger/transactions.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;

namespace {

// Shorthand for a JSON POST to the running app. The tests all use one live() server and don't
// clean up, so each test gives its accounts distinct names.
Answer post(const std::string& path, const Json& body) {
    return live().post_json(path, body);
}

// A null body, the default, is sent as an empty string rather than the text null, so DELETE
// requests carry no body. Any other body is serialized with dump_json.
Answer send(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return live().send(method, path, body.is_null() ? "" : dump_json(body), "application/json");
}

// Creates an account with only a name and returns data.id. Every other field takes the server's
// defaults, which the first test shows as checking and USD.
std::int64_t make_account(const std::string& name) {
    return post("/api/accounts", {{"name", name}}).json()["data"]["id"];
}

// One transaction as a test wants it stored. The date is plain text, so a malformed date such as
// "March 5th" can be stored as written.
struct Row {
    const char* date;
    double amount;
    const char* type;
    // std::nullopt is stored as JSON null, meaning no bank balance for the row; a value is the
    // balance reported after this row.
    std::optional<double> running_balance;
};

// Rows stored as an import stores them, in the order given.
std::vector<std::int64_t> store(std::int64_t account, const std::vector<Row>& rows) {
    // Inserts directly through ledger::insert_transaction rather than an HTTP route, all in one
    // session. The ids come back in the same order as `rows`, which lets tests name the row
    // expected to become the anchor.
    db::SessionScope s;
    std::vector<std::int64_t> ids;
    for (const auto& r : rows)
        ids.push_back(ledger::insert_transaction(
            *s, {{"date", r.date},
                 {"account_id", account},
                 {"description", "row"},
                 {"amount", r.amount},
                 {"type", r.type},
                 {"running_balance", r.running_balance ? Json(*r.running_balance) : Json()}}));
    // Commit runs only after every insert has returned, so the rows are committed in one step.
    s->commit();
    return ids;
}

// Looks up one account in the with-balances list by id and returns JSON null when it is absent;
// that is how a test checks that an account was left out of the list.
Json element(std::int64_t id) {
    Json data = live().get("/api/accounts/with-balances").json()["data"];
    for (const auto& a : data)
        if (a["id"] == id) return a;
    return nullptr;
}

// Reads running_balance straight from the database, ordered by date and then id, which is the
// order the expectations are written in. NULL becomes std::nullopt, so an untouched row can be
// told apart from a zero balance.
std::vector<std::optional<double>> balances(std::int64_t account) {
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT running_balance FROM transactions WHERE account_id = ? ORDER BY date, id");
    st.bind(1, account);
    std::vector<std::optional<double>> out;
    while (st.step()) out.push_back(st.col_opt_double(0));
    return out;
}

}  // namespace

TEST(Accounts, CreateArchiveAndReactivate) {
    // The name is trimmed on create, and the response fills in defaults for every field not sent.
    auto created =
        post("/api/accounts", {{"name", "  Joint Checking "}, {"institution", "Credit Union"}});
    ASSERT_EQ(created.status, 201);
    Json acct = created.json()["data"];
    EXPECT_EQ(acct, Json({{"id", acct["id"]},
                          {"name", "Joint Checking"},
                          {"type", "checking"},
                          {"institution", "Credit Union"},
                          {"currency", "USD"},
                          {"is_active", true},
                          {"sort_order", 0},
                          {"minimum_balance", 0.0}}));
    const std::string path = "/api/accounts/" + acct["id"].dump();

    // The duplicate check ignores case and compares against the trimmed stored name. The error
    // quotes the name as it was sent.
    auto dup = post("/api/accounts", {{"name", "joint checking"}});
    EXPECT_EQ(dup.status, 400);
    EXPECT_EQ(dup.json()["error"], "Account \"joint checking\" already exists");
    EXPECT_EQ(post("/api/accounts", {{"name", "   "}}).json()["error"], "name is required");
    EXPECT_EQ(post("/api/accounts", Json::object()).status, 400);

    // One row is stored first, so the DELETE archives the account and reports one transaction kept
    // instead of removing anything.
    store(acct["id"], {{"2026-01-02", 5, "debit", std::nullopt}});
    auto archived = send("DELETE", path);
    EXPECT_EQ(archived.json()["data"],
              Json({{"archived", acct["id"]}, {"transactions_preserved", 1}}));
    Json names = live().get("/api/accounts").json()["data"];
    for (const auto& a : names) EXPECT_NE(a["id"], acct["id"]);

    // Creating an account under an archived account's name, in any case, revives that account:
    // status 200 rather than 201, the new type applied, and the stored name and institution kept.
    auto back = post("/api/accounts", {{"name", "JOINT CHECKING"}, {"type", "savings"}});
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.json()["data"]["name"], "Joint Checking");  // the stored name stays
    EXPECT_EQ(back.json()["data"]["type"], "savings");
    EXPECT_EQ(back.json()["data"]["institution"], "Credit Union");
    EXPECT_EQ(back.json()["data"]["is_active"], true);
    EXPECT_EQ(send("DELETE", "/api/accounts/999999").status, 404);
}

TEST(Accounts, EditAppliesPresentKeysOrNothing) {
    std::int64_t id = make_account("Edit me");
    const std::string path = "/api/accounts/" + std::to_string(id);
    // The numbers arrive as strings and are converted. An empty currency is reported as USD, and a
    // null institution is reported as an empty string.
    auto a = send("PATCH", path,
                  {{"name", "  Renamed  "},
                   {"currency", ""},
                   {"sort_order", "3"},
                   {"minimum_balance", "250.5"},
                   {"institution", nullptr}});
    ASSERT_EQ(a.status, 200) << a.body;
    Json acct = a.json()["data"];
    EXPECT_EQ(acct["name"], "Renamed");
    EXPECT_EQ(acct["currency"], "USD");  // empty shows as USD
    EXPECT_EQ(acct["sort_order"], 3);
    EXPECT_EQ(acct["minimum_balance"], 250.5);
    EXPECT_EQ(acct["institution"], "");
    // A blank name leaves "Renamed" in place, while an empty minimum_balance resets it to 0. So
    // the reply should equal the earlier one with only that field zeroed.
    acct["minimum_balance"] = 0.0;
    EXPECT_EQ(send("PATCH", path, {{"name", " "}, {"minimum_balance", ""}}).json()["data"], acct);

    // An unparseable sort_order or minimum_balance makes the whole PATCH fail with 500, and the
    // name still reads Renamed afterwards.
    EXPECT_EQ(send("PATCH", path, {{"type", "credit"}, {"sort_order", "2nd"}}).status, 500);
    EXPECT_EQ(send("PATCH", path, {{"minimum_balance", "lots"}}).status, 500);
    EXPECT_EQ(live().get("/api/accounts/" + std::to_string(id) + "/summary").json()["data"]["name"],
              "Renamed");
    EXPECT_EQ(send("PATCH", path, {{"type", "checking"}}).json()["data"]["type"], "checking");
    EXPECT_EQ(send("PATCH", "/api/accounts/999999", {{"name", "x"}}).status, 404);
}

TEST(Accounts, SummaryCountsActivity) {
    std::int64_t id = make_account("Summary");
    const std::string path = "/api/accounts/" + std::to_string(id) + "/summary";
    // With no transactions the dates are null and every total is 0.
    Json empty = live().get(path).json()["data"];
    EXPECT_EQ(empty, Json({{"id", id},
                           {"name", "Summary"},
                           {"balance", 0.0},
                           {"transaction_count", 0},
                           {"first_date", nullptr},
                           {"last_date", nullptr},
                           {"total_credits", 0.0},
                           {"total_debits", 0.0}}));
    // Balance is credits minus debits: 100.10 - 30.05 = 70.05. The transfer row counts toward
    // transaction_count and the date range but toward neither total. first_date is the earliest
    // date, whatever order the rows were inserted in.
    store(id, {{"2026-02-03", 100.10, "credit", std::nullopt},
               {"2026-01-15", 30.05, "debit", std::nullopt},
               {"2026-02-20", 99, "transfer", std::nullopt}});
    Json s = live().get(path).json()["data"];
    EXPECT_EQ(s["type"], "checking");
    EXPECT_EQ(s["institution"], "");
    EXPECT_EQ(s["balance"], 70.05);
    EXPECT_EQ(s["transaction_count"], 3);
    EXPECT_EQ(s["first_date"], "2026-01-15");
    EXPECT_EQ(s["last_date"], "2026-02-20");
    EXPECT_EQ(s["total_credits"], 100.1);
    EXPECT_EQ(s["total_debits"], 30.05);
    EXPECT_EQ(live().get("/api/accounts/999999/summary").status, 404);
}

TEST(Accounts, BalanceListAnchorsOnTheBanksBalance) {
    // The bank's order of the newest day: debit 100 → 900, credit 50 → 950, debit 25 → 925;
    // the file lists it newest first, so the 925 row has the lowest id.
    std::int64_t chained = make_account("Chained");
    // The 03-05 rows get ascending ids for 925, 950, 900. Their balances chain: 900 + 50 = 950,
    // then 950 - 25 = 925. That lets the server put them in order and take 925 as the day's close.
    // activity_net is -20 - 25 + 50 - 100 = -95.
    auto ids = store(chained, {{"2026-03-01", 20, "debit", 1000.0},
                               {"2026-03-05", 25, "debit", 925.0},
                               {"2026-03-05", 50, "credit", 950.0},
                               {"2026-03-05", 100, "debit", 900.0}});
    Json e = element(chained);
    EXPECT_EQ(e["balance"], 925.0);
    EXPECT_EQ(e["balance_basis"], "bank");
    EXPECT_EQ(e["balance_as_of"], "2026-03-05");
    EXPECT_EQ(e["activity_net"], -95.0);
    EXPECT_EQ(e["transaction_count"], 4);
    EXPECT_EQ(e["last_date"], "2026-03-05");
    EXPECT_EQ(e["total_credits"], 50.0);
    EXPECT_EQ(e["total_debits"], 145.0);
    EXPECT_EQ(e["currency"], "USD");

    std::int64_t loose = make_account("Unchained");
    // These balances cannot be linked through the amounts (925 to 700 is no +50), so the day's row
    // with the highest id is used and the basis says so. The 03-06 row's 0.0 counts as no balance,
    // so balance_as_of stays on 03-05 while last_date moves to 03-06.
    store(loose, {{"2026-03-05", 25, "debit", 925.0},
                  {"2026-03-05", 50, "credit", 700.0},
                  {"2026-03-05", 100, "debit", 300.0},
                  {"2026-03-06", 1, "debit", 0.0}});  // a zero balance is unknown
    e = element(loose);
    EXPECT_EQ(e["balance"], 300.0);  // the highest id of the day
    EXPECT_EQ(e["balance_basis"], "bank_unordered");
    EXPECT_EQ(e["balance_as_of"], "2026-03-05");
    EXPECT_EQ(e["last_date"], "2026-03-06");

    std::int64_t plain = make_account("Activity only");
    // With no usable bank balance the figure is activity only: 10.004 - 3 = 7.004, reported as
    // 7.0, so the sum is rounded to cents.
    store(plain, {{"2026-03-05", 10.004, "credit", std::nullopt}, {"2026-03-06", 3, "debit", 0.0}});
    e = element(plain);
    EXPECT_EQ(e["balance"], 7.0);
    EXPECT_EQ(e["balance_basis"], "activity");
    EXPECT_EQ(e["balance_as_of"], nullptr);

    // Archived with transactions: the list brings it back.
    send("DELETE", "/api/accounts/" + std::to_string(plain));
    EXPECT_EQ(element(plain)["is_active"], true);
    bool listed = false;
    // After the with-balances list has made the account active again, the plain account list
    // includes it too.
    for (const auto& a : live().get("/api/accounts").json()["data"].get<std::vector<Json>>())
        listed = listed || a["id"] == plain;
    EXPECT_TRUE(listed);
    // Archived without transactions: stays archived.
    std::int64_t empty = make_account("Empty archived");
    send("DELETE", "/api/accounts/" + std::to_string(empty));
    EXPECT_EQ(element(empty), nullptr);

    // One account's bad row fails that account only.
    std::int64_t broken = make_account("Broken");
    // An unparseable date gives that account's entry an error with zeroed figures, while other
    // accounts, such as chained, keep their computed balance.
    store(broken, {{"March 5th", 10, "debit", 5.0}});
    e = element(broken);
    EXPECT_EQ(e["name"], "Broken");
    EXPECT_TRUE(e.contains("error"));
    EXPECT_EQ(e["balance"], 0);
    EXPECT_EQ(e["transaction_count"], 0);
    EXPECT_EQ(element(chained)["balance"], 925.0);
    (void)ids;
}

TEST(Accounts, RecalculationWalksFromTheStatedBalance) {
    std::int64_t id = make_account("Recalc");
    const std::string path = "/api/accounts/" + std::to_string(id) + "/recalculate-balances";
    // Sorted by date then id, the rows are +100 (04-02), -30.333 and -10 (04-03), and +0.1
    // (04-05); the last row's stored 9.0 gets overwritten. The anchor ids[2] gets 500. Walking
    // back: 500 + 10 = 510, then 510 + 30.333 = 540.333, rounded to 540.33. Walking forward: 500 +
    // 0.1 = 500.1.
    auto ids = store(id, {{"2026-04-02", 100, "credit", std::nullopt},
                          {"2026-04-03", 30.333, "debit", std::nullopt},
                          {"2026-04-03", 10, "debit", std::nullopt},
                          {"2026-04-05", 0.1, "credit", 9.0}});
    // Two rows on the anchor date: the later-inserted one holds the stated balance.
    auto a = send("POST", path, {{"anchor_balance", 500}, {"anchor_date", "2026-04-03"}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["data"],
              Json({{"updated", 4}, {"anchor_txn_id", ids[2]}, {"final_balance", 540.33}}));
    EXPECT_EQ(balances(id), (std::vector<std::optional<double>>{540.33, 510.0, 500.0, 500.1}));

    // An anchor date before the first row: the oldest row gets the balance; text body accepted.
    a = live().send(
        "POST", path,
        R"({"anchor_balance": "20", "anchor_date": "2026-01-01", "direction": "forward"})",
        "text/plain");
    EXPECT_EQ(a.json()["data"],
              Json({{"updated", 4}, {"anchor_txn_id", ids[0]}, {"final_balance", -20.23}}));
    EXPECT_EQ(balances(id), (std::vector<std::optional<double>>{20.0, -10.33, -20.33, -20.23}));

    // No date: today; every row is on or before it.
    clock::set_fixed_now("2026-04-30T12:00:00");
    a = send("POST", path, {{"anchor_balance", 1}});
    clock::set_fixed_now(std::nullopt);
    EXPECT_EQ(a.json()["data"]["anchor_txn_id"], ids[3]);

    EXPECT_EQ(send("POST", path, {{"anchor_date", "04/03/2026"}}).json()["error"],
              "Invalid anchor_date — use YYYY-MM-DD format");
    EXPECT_EQ(send("POST", path, {{"anchor_balance", nullptr}}).status, 500);
    // Neither refused request changed the balances, which still show the walk from 1 on ids[3]: 1
    // - 0.1 = 0.9, + 10 = 10.9, + 30.333 ≈ 41.23.
    EXPECT_EQ(balances(id), (std::vector<std::optional<double>>{41.23, 10.9, 0.9, 1.0}));

    std::int64_t empty = make_account("Recalc empty");
    // An account with no rows updates nothing, has no anchor, and returns the anchor value as
    // final_balance.
    EXPECT_EQ(send("POST", "/api/accounts/" + std::to_string(empty) + "/recalculate-balances",
                   {{"anchor_balance", 12.5}})
                  .json()["data"],
              Json({{"updated", 0}, {"anchor_txn_id", nullptr}, {"final_balance", 12.5}}));
}

TEST(Accounts, NumbersThatCannotBeStoredAreRefused) {
    std::int64_t id = make_account("Range checks");
    const std::string path = "/api/accounts/" + std::to_string(id);
    // An empty PATCH changes nothing and returns the current account, which serves as the snapshot
    // to compare with after the refused edits.
    const Json before = send("PATCH", path, Json::object()).json()["data"];
    struct Case {
        std::string body;  // raw, so that literals such as 1e400 reach the server as written
        const char* error;
    } cases[] = {
        {R"({"sort_order": 9223372036854775808})",
         "sort_order is outside the range of whole numbers"},
        {R"({"sort_order": "-9223372036854775809"})",
         "sort_order is outside the range of whole numbers"},
        {R"({"sort_order": 1e19})", "sort_order is outside the range of whole numbers"},
        {R"({"minimum_balance": "inf"})", "minimum_balance must be a finite number"},
        {R"({"minimum_balance": 1e400})", "Failed to decode JSON object"},  // the parser's refusal
        {R"({"name": "Kept?", "institution": 18446744073709551615})",
         "'18446744073709551615' is outside the range of whole numbers"},
    };
    // 9223372036854775808 is one past the largest signed 64-bit integer. A bare 1e400 exceeds the
    // range of a double, so the JSON parser rejects the whole body. Each body must be refused with
    // 400 and its own message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto a = live().send("PATCH", path, c.body, "application/json");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], c.error);
    }
    // The account is unchanged after every refusal, including the name "Kept?" that was sent
    // alongside the bad institution.
    EXPECT_EQ(send("PATCH", path, Json::object()).json()["data"], before);

    // Sent as a string, "1e400" reaches the number check and gets the finite-number message,
    // unlike the bare literal above, which fails at parsing.
    auto created = live().send("POST", "/api/accounts", R"({"name": "Far", "sort_order": "1e400"})",
                               "application/json");
    EXPECT_EQ(created.status, 400);
    EXPECT_EQ(created.json()["error"], "sort_order must be a finite number");
    EXPECT_EQ(post("/api/accounts", {{"name", "Far"}}).status,
              201);  // the refused one was not stored
}

TEST(Accounts, RecalculationRefusesBalancesThatAreNotFinite) {
    std::int64_t id = make_account("Recalc range");
    const std::string path = "/api/accounts/" + std::to_string(id) + "/recalculate-balances";
    store(id, {{"2026-05-01", 10, "credit", 7.0}, {"2026-05-02", 5, "debit", 2.0}});
    // Each quoted anchor is text that converts to infinity or NaN. All are refused before any row
    // is written, so 7.0 and 2.0 stay.
    for (const char* anchor :
         {R"("1e400")", R"("inf")", R"("Infinity")", R"("-1e400")", R"("nan")"}) {
        SCOPED_TRACE(anchor);
        auto a = live().send("POST", path, std::string(R"({"anchor_balance": )") + anchor + "}",
                             "application/json");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], "anchor_balance must be a finite number");
    }
    EXPECT_EQ(balances(id), (std::vector<std::optional<double>>{7.0, 2.0}));

    // Each amount is finite, but walking from the anchor passes the largest double.
    std::int64_t huge = make_account("Recalc overflow");
    store(huge, {{"2026-05-01", 1.5e308, "credit", std::nullopt},
                 {"2026-05-02", 1.5e308, "credit", std::nullopt}});
    // The anchor on 05-01 makes the oldest row 1e308. One step forward gives 1e308 + 1.5e308,
    // which passes the largest double (about 1.8e308). Nothing is written, so both balances stay
    // null.
    auto a = send("POST", "/api/accounts/" + std::to_string(huge) + "/recalculate-balances",
                  {{"anchor_balance", 1e308}, {"anchor_date", "2026-05-01"}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json()["error"], "running balances would exceed the range of numbers");
    EXPECT_EQ(balances(huge), (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
}
