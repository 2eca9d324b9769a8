// Debts through real HTTP: the debt object and its figure rules, edits, hiding, the permanent
// delete behind its safety backup, the balance derived from a linked account, the monthly balance
// history and the diagnostic bootstrap.
#include <gtest/gtest.h>

#include <set>

#include "core/database/database.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;
namespace fs = std::filesystem;

namespace {

// Names of this file's debts and accounts: the database is shared with every other test.
std::string unique(const std::string& stem) {
    // The counter is shared by every call in the run, so each name differs from the one before:
    // the first call `unique("Visa")` gives "Debt test Visa 1" and the next call with any stem
    // ends in " 2".
    static int n = 0;
    return "Debt test " + stem + " " + std::to_string(++n);
}

// A null body is sent as an empty string rather than as "null". The content type is always
// application/json, so tests that need another content type call `live().send` directly.
Answer send(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return live().send(method, path, body.is_null() ? "" : dump_json(body), "application/json");
}

// Builds the path for one debt, for example id 42 gives "/api/debt/42". The permanent delete
// appends "/permanent" to it.
std::string debt_path(std::int64_t id) {
    return "/api/debt/" + std::to_string(id);
}

// The debt as GET /api/debt lists it, or null when it is not listed.
Json listed(std::int64_t id) {
    // Fetches the whole list on every call and scans it for a matching id. A hidden debt is not
    // listed, so this is also how the tests check whether a debt is still shown.
    Json all = live().get("/api/debt").json();
    for (const auto& d : all["data"])
        if (d["id"] == id) return d;
    return nullptr;
}

// Rows that other tests stored under an account id no account had at the time (a restore can take
// an account away while rows for it keep arriving) would count for a new account given that id.
void forget_rows_before(std::int64_t new_account) {
    // Removes every transaction stored under that account id, including any the calling test added
    // itself. It must therefore run right after the account is made and before the test adds rows
    // of its own.
    db::SessionScope s;
    s->prepare("DELETE FROM transactions WHERE account_id = ?").bind(1, new_account).run();
    s->commit();
}

// Uses `EXPECT_EQ` rather than `ASSERT_EQ`, so a refused create marks the test failed but lets it
// go on with whatever "data" the answer held.
Json create(const Json& body) {
    Answer a = live().post_json("/api/debt", body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json()["data"];
}

// A debt whose linked account was just made for it and holds no rows.
Json create_with_new_account(const Json& body) {
    // The order matters: the debt is created first to learn its account id, the stray rows are
    // deleted next, and the debt is re-read last. This way `linked_txn_count` and
    // `calculated_balance` reflect the emptied account rather than the figures in the create
    // answer.
    Json d = create(body);
    forget_rows_before(d["linked_account_id"]);
    return listed(d["id"]);
}

// Goes through `send`, so the body is labelled as JSON. It expects 200 and returns the debt as it
// stands after the edit.
Json patch(std::int64_t id, const Json& body) {
    Answer a = send("PATCH", debt_path(id), body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
}

// Returns the stored monthly rows of one debt. As `ReadsNewestMonthFirst` shows, they come newest
// month first, and the list is empty for an id with no rows.
Json history(std::int64_t id) {
    return live().get("/api/debt/history/" + std::to_string(id)).json()["data"];
}

// Returns the whole answer rather than its data, so callers can check the status and the error
// text.
Answer save_history(const Json& body) {
    return live().post_json("/api/debt/history", body);
}

// Builds one element of the "snapshots" array. It carries no `interest_charged` or
// `statement_period_end` key, so tests that need those add them afterwards, and leaving them out
// is itself a case `SaveKeepsOneRowPerMonth` relies on.
Json snapshot(std::int64_t debt_id, double balance, double payment = 0, double min_payment = 0,
              const Json& apr = nullptr) {
    return {{"debt_id", debt_id},
            {"balance", balance},
            {"payment", payment},
            {"min_payment", min_payment},
            {"apr", apr}};
}

// Builds the full expected shape of one history row with all seven keys. Comparing a whole row
// against it therefore also fails if the server adds or drops a key.
Json history_row(const char* month, double balance, double payment, double min_payment,
                 const Json& apr, const Json& interest, const Json& period_end) {
    return {{"month", month},
            {"balance", balance},
            {"payment", payment},
            {"min_payment", min_payment},
            {"apr", apr},
            {"interest_charged", interest},
            {"statement_period_end", period_end}};
}

// Table and column names cannot be bound as parameters, so they are spliced into the text and only
// the id is bound. A single step reads the one row that `count(*)` yields.
std::int64_t count_for(const char* table, const char* column, std::int64_t id) {
    db::SessionScope s;
    auto st =
        s->prepare(std::string("SELECT count(*) FROM ") + table + " WHERE " + column + " = ?");
    st.bind(1, id);
    st.step();
    return st.col_int(0);
}

// Collecting names into a set lets two listings be compared regardless of order, so any file added
// between them shows up as a difference.
std::set<std::string> backup_names() {
    std::set<std::string> names;
    Json list = live().get("/api/backup/list").json();
    for (const auto& f : list["data"]) names.insert(f["filename"]);
    return names;
}

Json add_transaction(std::int64_t account, const char* date, double amount, const char* type,
                     const Json& running_balance = nullptr) {
    // The description is fixed because no test reads it; the date, amount and type drive the
    // debt's balance.
    Json body = {{"date", date},
                 {"account_id", account},
                 {"description", "card row"},
                 {"amount", amount},
                 {"type", type}};
    // The key is only sent when a value is given, so such rows carry no bank-reported balance and
    // the debt's balance must come from the activity.
    if (!running_balance.is_null()) body["running_balance"] = running_balance;
    Answer a = live().post_json("/api/transactions", body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json()["data"];
}

}  // namespace

// Iterating the answer collects its keys in the order they arrive. The expected list is not
// alphabetical, so this check depends on the Json type keeping insertion order.
TEST(Debt, CreateAnswersEveryKeyInOrder) {
    const std::string name = unique("Visa");
    // `current_balance` is sent as the string "1234.5" and reads back as the number 1234.5. The
    // impossible `start_date` comes back null while the valid `end_date` is kept.
    Json made = create({{"name", name},
                        {"begin_balance", 1500},
                        {"current_balance", "1234.5"},
                        {"interest_rate", 22.99},
                        {"interest_rate_source", "calculated"},
                        {"minimum_payment", 35},
                        {"due_day", 14},
                        {"start_date", "2024-02-30"},  // no such day: dropped
                        {"end_date", "2029-06-01"}});
    std::vector<std::string> keys;
    for (auto it = made.begin(); it != made.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "name",
                                              "begin_balance",
                                              "current_balance",
                                              "calculated_balance",
                                              "balance_basis",
                                              "linked_txn_count",
                                              "linked_account_id",
                                              "linked_account_name",
                                              "debt_type",
                                              "start_date",
                                              "end_date",
                                              "interest_rate",
                                              "minimum_payment",
                                              "due_day",
                                              "credit_limit",
                                              "is_active",
                                              "paid_off_at",
                                              "interest_rate_source",
                                              "minimum_payment_source",
                                              "statement_as_of"}));
    // The create answer is compared for its keys only. Its values are checked on the re-read made
    // after the account is emptied, so `linked_txn_count` of 0 does not depend on rows other tests
    // left under a reused id.
    forget_rows_before(made["linked_account_id"]);
    Json d = listed(made["id"]);
    EXPECT_EQ(d["name"], name);
    EXPECT_EQ(d["begin_balance"], 1500.0);
    EXPECT_EQ(d["current_balance"], 1234.5);
    // With no rows on the linked account there is nothing to derive a balance from, so both the
    // figure and its basis are null.
    EXPECT_EQ(d["calculated_balance"], nullptr);
    EXPECT_EQ(d["balance_basis"], nullptr);
    EXPECT_EQ(d["linked_txn_count"], 0);
    EXPECT_TRUE(d["linked_account_id"].is_number_integer());
    EXPECT_EQ(d["linked_account_name"], name);
    EXPECT_EQ(d["debt_type"], "credit");
    EXPECT_EQ(d["start_date"], nullptr);
    EXPECT_EQ(d["end_date"], "2029-06-01");
    EXPECT_EQ(d["interest_rate"], 22.99);
    EXPECT_EQ(d["minimum_payment"], 35.0);
    EXPECT_EQ(d["due_day"], 14);
    EXPECT_EQ(d["credit_limit"], nullptr);
    EXPECT_EQ(d["is_active"], true);
    EXPECT_EQ(d["paid_off_at"], nullptr);
    EXPECT_EQ(d["interest_rate_source"], "calculated");
    // A minimum payment sent without a source is stored as the user's figure. The interest rate
    // keeps the "calculated" source that was sent with it.
    EXPECT_EQ(d["minimum_payment_source"], "user");
    EXPECT_EQ(d["statement_as_of"], nullptr);
    // Equal sizes plus the per-key checks above mean the list entry has exactly the keys of the
    // create answer.
    EXPECT_EQ(made.size(), d.size());

    // The account made for it: the card itself, active.
    db::SessionScope s;
    // Reads the accounts table directly because the debt answer exposes only the account's id and
    // name, not its type, institution or active flag.
    auto st = s->prepare("SELECT name, type, institution, is_active FROM accounts WHERE id = ?");
    st.bind(1, d["linked_account_id"].get<std::int64_t>());
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.col_text(0), name);
    EXPECT_EQ(st.col_text(1), "credit");
    EXPECT_EQ(st.col_text(2), "");
    EXPECT_EQ(st.col_int(3), 1);
}

TEST(Debt, CreateFigureRules) {
    // Each case sends the same value for all four figures and the same source for both sources.
    const Json absent = "<absent>";
    struct Case {
        Json value;
        Json source_sent;
        Json figure;
        Json source;
    } cases[] = {
        {absent, absent, 0.0, nullptr},  // older clients never send the figures
        {"", absent, nullptr, nullptr},
        {"   ", absent, nullptr, nullptr},
        {nullptr, "user", nullptr, nullptr},
        {0, absent, 0.0, "user"},
        {"12.5", absent, 12.5, "user"},
        {"abc", "user", nullptr, nullptr},
        {40, "calculated", 40.0, "calculated"},
        {40, "statement", 40.0, "user"},  // clients cannot claim a statement
        {40, "", 40.0, "user"},
    };
    // Reading the table: `{"12.5", absent}` stores 12.5 with source "user" because a figure came
    // without a source. `{nullptr, "user"}` stores null, and the source is dropped with it. `{0,
    // absent}` stores 0.0 with source "user", since zero is a real figure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump() + " with source " + c.source_sent.dump());
        Json body = {{"name", unique("figures")}};
        // All four figures get the same value, and a key is sent only when the case does not use
        // the marker.
        for (const char* k :
             {"begin_balance", "current_balance", "interest_rate", "minimum_payment"})
            if (c.value != absent) body[k] = c.value;
        for (const char* k : {"interest_rate_source", "minimum_payment_source"})
            if (c.source_sent != absent) body[k] = c.source_sent;
        Json d = create(body);
        for (const char* k :
             {"begin_balance", "current_balance", "interest_rate", "minimum_payment"}) {
            EXPECT_EQ(d[k], c.figure) << k;
            // Even when a whole number is sent, as with 0 or 40, the figure must read back as a
            // float, so clients always see 40.0 rather than 40.
            if (c.figure.is_number()) {
                EXPECT_TRUE(d[k].is_number_float()) << k;
            }
        }
        EXPECT_EQ(d["interest_rate_source"], c.source);
        EXPECT_EQ(d["minimum_payment_source"], c.source);
    }
}

// Each body is refused with 400 and the exact error text. The last case has a valid name but is
// labelled text/plain, so the content type alone causes the refusal.
TEST(Debt, CreateRefusals) {
    struct Case {
        Json body;
        std::string content_type;
        std::string error;
    } cases[] = {
        {{{"current_balance", 10}}, "application/json", "name is required"},
        {{{"name", nullptr}}, "application/json", "name is required"},
        {{{"name", "  "}}, "application/json", "name is required"},
        {{{"name", unique("plain text")}}, "text/plain", "Content-Type must be application/json"},
    };
    // Counting the listed debts before and after shows that none of the refused requests created a
    // debt.
    const std::size_t before = live().get("/api/debt").json()["data"].size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump() + " as " + c.content_type);
        // Calls `live().send` directly so that each case can carry its own content type.
        Answer a = live().send("POST", "/api/debt", dump_json(c.body), c.content_type);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], c.error);
    }
    EXPECT_EQ(live().get("/api/debt").json()["data"].size(), before);
}

TEST(Debt, CreateLinksToTheAccountOfTheTrimmedName) {
    // A trailing blank stays in the debt's name; the account has the trimmed name, and a second
    // debt of that name finds the same account.
    const std::string name = unique("Store card");
    // A non-default `debt_type` given at creation is kept as sent.
    Json first = create({{"name", name + " "}, {"debt_type", "installment"}});
    EXPECT_EQ(first["name"], name + " ");
    EXPECT_EQ(first["linked_account_name"], name);
    EXPECT_EQ(first["debt_type"], "installment");
    // No trailing blank this time, yet the lookup by trimmed name finds the account the first debt
    // made, so both debts share one account.
    Json second = create({{"name", name}});
    EXPECT_EQ(second["linked_account_id"], first["linked_account_id"]);

    // An archived account of that name is linked rather than duplicated.
    const std::string old_name = unique("Closed card");
    // An account is created through the accounts API and then archived with DELETE, so that a debt
    // of the same name can find it.
    Answer acct = live().post_json("/api/accounts", {{"name", old_name}});
    ASSERT_EQ(acct.status, 201) << acct.body;
    const std::int64_t acct_id = acct.json()["data"]["id"];
    ASSERT_EQ(send("DELETE", "/api/accounts/" + std::to_string(acct_id)).status, 200);
    // The leading blanks are trimmed before the lookup, so the debt links to the archived
    // account's id and reports its name.
    Json linked = create({{"name", "  " + old_name}});
    EXPECT_EQ(linked["linked_account_id"], acct_id);
    EXPECT_EQ(linked["linked_account_name"], old_name);
}

TEST(Debt, EditChangesOnlyWhatIsSent) {
    Json d = create({{"name", unique("Loan")},
                     {"begin_balance", 9000},
                     {"current_balance", 8000},
                     {"interest_rate", 6.5},
                     {"minimum_payment", 35},
                     {"minimum_payment_source", "calculated"},
                     {"start_date", "2024-01-15"},
                     {"end_date", "2030-01-15"}});
    const std::int64_t id = d["id"];
    // The edit looks the debt up first, so an unknown id gives 404 with "Not found".
    Answer missing = send("PATCH", "/api/debt/999999999", {{"name", "x"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "Not found");
    // Calls `live().send` directly because `send` always labels the body as JSON; a text/plain
    // label is refused with 400.
    Answer text = live().send("PATCH", debt_path(id), R"({"name":"x"})", "text/plain");
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(text.json()["error"], "Content-Type must be application/json");

    // A figure within 1e-9 of the old one is the same figure: its source stays.
    Json e = patch(id, {{"minimum_payment", 35.0000000001}, {"minimum_payment_source", "user"}});
    // The new value itself is still stored, even though the source is kept.
    EXPECT_EQ(e["minimum_payment"], 35.0000000001);
    EXPECT_EQ(e["minimum_payment_source"], "calculated");
    EXPECT_EQ(e["interest_rate"], 6.5);  // absent keys untouched
    EXPECT_EQ(e["current_balance"], 8000.0);

    struct Case {
        Json body;
        Json minimum, source;
    } cases[] = {
        {{{"minimum_payment", 36}, {"minimum_payment_source", "statement"}}, 36.0, "user"},
        {{{"minimum_payment", "37"}, {"minimum_payment_source", "calculated"}}, 37.0, "calculated"},
        {{{"minimum_payment", 38}}, 38.0, "user"},
        {{{"minimum_payment", "n/a"}}, nullptr, nullptr},
        {{{"minimum_payment", 39}, {"minimum_payment_source", "calculated"}}, 39.0, "calculated"},
        {{{"minimum_payment", nullptr}}, nullptr, nullptr},
    };
    // Each row patches the state the previous row left, so the order matters. A "statement" source
    // is turned into "user", the string "37" is parsed, a figure without a source becomes "user",
    // and both the unparseable "n/a" and null clear the figure together with its source.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        e = patch(id, c.body);
        EXPECT_EQ(e["minimum_payment"], c.minimum);
        EXPECT_EQ(e["minimum_payment_source"], c.source);
    }

    // A statement's figure survives a resave of the same number.
    {
        // Written straight into the table because the API never accepts "statement" as a source
        // from a client.
        db::SessionScope s;
        s->prepare(
             "UPDATE debt_accounts SET interest_rate_source = 'statement', minimum_payment = 35, "
             "minimum_payment_source = 'statement' WHERE id = ?")
            .bind(1, id)
            .run();
        s->commit();
    }
    // "6.5" parses to the stored rate and 35 equals the stored minimum, so both count as the same
    // figures and keep their "statement" sources.
    e = patch(id, {{"interest_rate", "6.5"}, {"minimum_payment", 35}});
    EXPECT_EQ(e["interest_rate_source"], "statement");
    EXPECT_EQ(e["minimum_payment_source"], "statement");
    // An empty string clears the rate and its source, and null clears the current balance. The
    // minimum payment is not sent, so its "statement" source stays.
    e = patch(id, {{"interest_rate", ""}, {"current_balance", nullptr}});
    EXPECT_EQ(e["interest_rate"], nullptr);
    EXPECT_EQ(e["interest_rate_source"], nullptr);
    EXPECT_EQ(e["current_balance"], nullptr);
    EXPECT_EQ(e["minimum_payment_source"], "statement");

    // Dates: a value that does not parse leaves the field as it was; empty or null clears it.
    e = patch(id, {{"start_date", "2024-02-30"},
                   {"end_date", "someday"},
                   {"paid_off_at", "2026-03-01"},
                   {"name", "Renamed loan"},
                   {"debt_type", "student"},
                   {"credit_limit", 2500},
                   {"due_day", 3}});
    EXPECT_EQ(e["start_date"], "2024-01-15");
    EXPECT_EQ(e["end_date"], "2030-01-15");
    // A date-only value is stored as a date and time at midnight.
    EXPECT_EQ(e["paid_off_at"], "2026-03-01T00:00:00");
    EXPECT_EQ(e["name"], "Renamed loan");
    EXPECT_EQ(e["debt_type"], "student");
    EXPECT_EQ(e["credit_limit"], 2500.0);
    EXPECT_EQ(e["due_day"], 3);
    // An unparseable `paid_off_at` leaves the stored value, while an empty string and null both
    // clear a date.
    e = patch(id, {{"paid_off_at", "not yet"}, {"start_date", ""}, {"end_date", nullptr}});
    EXPECT_EQ(e["paid_off_at"], "2026-03-01T00:00:00");
    EXPECT_EQ(e["start_date"], nullptr);
    EXPECT_EQ(e["end_date"], nullptr);
    e = patch(id, {{"paid_off_at", ""}, {"debt_type", ""}});
    EXPECT_EQ(e["paid_off_at"], nullptr);
    EXPECT_EQ(e["debt_type"], "credit");  // empty reads as credit

    // Neither the first balance nor the active flag is edited here.
    e = patch(id, {{"begin_balance", 1}, {"is_active", false}});
    EXPECT_EQ(e["begin_balance"], 9000.0);
    EXPECT_EQ(e["is_active"], true);
    // The edit answer has the same shape and values as the list entry.
    EXPECT_EQ(listed(id), e);
}

TEST(Debt, EditRelinksToAnotherAccount) {
    Json d = create({{"name", unique("Relinked")}});
    const std::string other = unique("Other account");
    const std::int64_t acct =
        live().post_json("/api/accounts", {{"name", other}}).json()["data"]["id"];
    // The account is new, so its rows are wiped before the single debit is added; one row of 75
    // then gives a count of 1 and a balance of 75.
    forget_rows_before(acct);
    add_transaction(acct, "2026-02-01", 75, "debit");
    Json e = patch(d["id"], {{"linked_account_id", acct}});
    EXPECT_EQ(e["linked_account_id"], acct);
    EXPECT_EQ(e["linked_account_name"], other);
    EXPECT_EQ(e["linked_txn_count"], 1);
    EXPECT_EQ(e["calculated_balance"], 75.0);
    // A link to an account that does not exist: the linked keys keep their defaults.
    e = patch(d["id"], {{"linked_account_id", 999999999}});
    EXPECT_EQ(e["linked_account_id"], 999999999);
    EXPECT_EQ(e["linked_account_name"], nullptr);
    EXPECT_EQ(e["linked_txn_count"], 0);
    EXPECT_EQ(e["calculated_balance"], nullptr);
    EXPECT_EQ(e["balance_basis"], nullptr);
}

TEST(Debt, HideKeepsTheRowAndItsHistory) {
    Json d = create({{"name", unique("Hidden")}, {"current_balance", 300}});
    const std::int64_t id = d["id"];
    // A history row is saved first, so the test can show that hiding leaves it in place.
    ASSERT_EQ(save_history({{"month", "2026-01"}, {"snapshots", Json::array({snapshot(id, 300)})}})
                  .status,
              200);
    Answer missing = send("DELETE", "/api/debt/999999999");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "Not found");

    // DELETE without "/permanent" hides the debt. It answers with the id, drops the debt from the
    // list, and keeps its history.
    Answer hidden = send("DELETE", debt_path(id));
    ASSERT_EQ(hidden.status, 200) << hidden.body;
    EXPECT_EQ(hidden.json()["data"], Json({{"deleted", id}}));
    EXPECT_EQ(listed(id), nullptr);
    Json all = live().get("/api/debt/history/all").json()["data"];
    // The history map is keyed by the debt id as a string, hence `std::to_string`.
    ASSERT_TRUE(all.contains(std::to_string(id)));
    EXPECT_EQ(all[std::to_string(id)].size(), 1u);
    // Still there, and still editable.
    Json e = patch(id, {{"current_balance", 0}});
    EXPECT_EQ(e["is_active"], false);
    EXPECT_EQ(e["current_balance"], 0.0);
    EXPECT_EQ(e["paid_off_at"], nullptr);
}

TEST(Debt, PermanentDeleteOfAMissingDebtWritesNoBackup) {
    // An empty path selects the default backup folder, which the cleanup in
    // `PermanentDeleteWithoutABackupDeletesNothing` also relies on. This puts any backup where
    // `backup_names` can see it.
    live().post_json("/api/backup/location", {{"path", ""}});
    const auto before = backup_names();
    Answer a = send("DELETE", "/api/debt/999999999/permanent");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.json()["error"], "Not found");
    // An unchanged set of names shows the missing debt was found before any backup was written.
    EXPECT_EQ(backup_names(), before);
}

TEST(Debt, PermanentDeleteRemovesItsDataBehindABackup) {
    live().post_json("/api/backup/location", {{"path", ""}});
    Json d = create({{"name", unique("Mistake")}, {"current_balance", 50}});
    Json bystander = create({{"name", unique("Bystander")}});
    const std::int64_t id = d["id"], other = bystander["id"];
    const std::int64_t acct = d["linked_account_id"];
    // The debit gives the checking link below a real transaction id to point at.
    const std::int64_t txn = add_transaction(acct, "2026-01-05", 50, "debit")["id"];
    // The doomed debt gets two months of history and the bystander gets one, so the counts in the
    // answer and the survivor checks afterwards are distinct.
    ASSERT_EQ(save_history({{"month", "2026-01"},
                            {"snapshots", Json::array({snapshot(id, 50), snapshot(other, 10)})}})
                  .status,
              200);
    ASSERT_EQ(
        save_history({{"month", "2026-02"}, {"snapshots", Json::array({snapshot(id, 40)})}}).status,
        200);
    std::int64_t historian = 0;
    {
        db::SessionScope s;
        // Two ledger entries go in, to be matched by `"ledger_entries": 2` in the answer.
        for (int i = 0; i < 2; ++i)
            s->prepare(
                 "INSERT INTO debt_ledger_entries (debt_account_id, entry_type, amount, "
                 "entry_date, "
                 "source_type) VALUES (?, 'payment', 10, '2026-01-05', 'manual')")
                .bind(1, id)
                .run();
        s->prepare(
             "INSERT INTO checking_transaction_links (checking_transaction_id, "
             "debt_ledger_entry_id, link_indicator) VALUES (?, ?, 'user')")
            .bind(1, txn)
            .bind(2, s->last_insert_rowid())
            .run();
        s->prepare("INSERT INTO recurring_debt_payments (debt_account_id, amount) VALUES (?, 25)")
            .bind(1, id)
            .run();
        s->prepare(
             "INSERT INTO historian_entries (event_category, debt_account_id) VALUES ('payment', "
             "?)")
            .bind(1, id)
            .run();
        // The id is kept so the historian row can be found again after the delete clears its debt
        // id.
        historian = s->last_insert_rowid();
        s->commit();
    }

    Answer a = send("DELETE", debt_path(id) + "/permanent");
    ASSERT_EQ(a.status, 200) << a.body;
    Json data = a.json()["data"];
    // The file name is read from the answer itself because only its prefix can be predicted.
    // Comparing the whole object then still catches any extra or missing key.
    const std::string backup = data.value("backup", "");
    EXPECT_EQ(data, Json({{"deleted", id},
                          {"backup", backup},
                          {"balance_history", 2},
                          {"ledger_entries", 2},
                          {"checking_links", 1},
                          {"recurring_payments", 1},
                          {"historian_unlinked", 1}}));
    // For example, debt 42 gives the prefix "tillhaven_backup_pre-delete-debt-42_".
    const std::string prefix = "tillhaven_backup_pre-delete-debt-" + std::to_string(id) + "_";
    EXPECT_TRUE(backup.starts_with(prefix)) << backup;
    EXPECT_TRUE(backup.ends_with(".db")) << backup;
    EXPECT_TRUE(backup_names().count(backup));
    // The location was reset to the default above, so the file lands under the data folder's
    // "backups".
    const fs::path copy = db::DATA_DIR() / "backups" / backup;
    ASSERT_TRUE(fs::exists(copy));
    {
        // The copy was taken before anything went.
        db::Connection c(copy.string(), 1000);
        // The copy still holds both history rows of the debt, which shows it was written before
        // the delete ran.
        auto st = c.prepare("SELECT count(*) FROM debt_balance_history WHERE debt_id = ?");
        st.bind(1, id);
        st.step();
        EXPECT_EQ(st.col_int(0), 2);
    }
    // The copy is removed so that repeated runs do not pile files up in the shared folder.
    fs::remove(copy);

    EXPECT_EQ(count_for("debt_accounts", "id", id), 0);
    EXPECT_EQ(count_for("debt_ledger_entries", "debt_account_id", id), 0);
    EXPECT_EQ(count_for("checking_transaction_links", "checking_transaction_id", txn), 0);
    EXPECT_EQ(count_for("recurring_debt_payments", "debt_account_id", id), 0);
    // The historian row survives with its debt link cleared, while ledger entries, checking links
    // and recurring payments are removed.
    EXPECT_EQ(count_for("historian_entries", "id", historian), 1);  // kept, unlinked
    EXPECT_EQ(count_for("historian_entries", "debt_account_id", id), 0);
    // The linked account and its transaction belong to bank data and are left in place.
    EXPECT_EQ(count_for("accounts", "id", acct), 1);  // bank data stays
    EXPECT_EQ(count_for("transactions", "id", txn), 1);
    EXPECT_EQ(history(id), Json::array());
    EXPECT_FALSE(live().get("/api/debt/history/all").json()["data"].contains(std::to_string(id)));
    EXPECT_EQ(history(other).size(), 1u);
    EXPECT_NE(listed(other), nullptr);
    // Once deleted, the debt is unknown, so a second permanent delete gets 404.
    EXPECT_EQ(send("DELETE", debt_path(id) + "/permanent").status, 404);
}

TEST(Debt, PermanentDeleteWithoutABackupDeletesNothing) {
    Json d = create({{"name", unique("Unprotected")}});
    const std::int64_t id = d["id"];
    ASSERT_EQ(
        save_history({{"month", "2026-01"}, {"snapshots", Json::array({snapshot(id, 5)})}}).status,
        200);

    // The chosen folder is gone (a file stands in its place) and so is the default one, so no
    // copy can be written anywhere, whatever the user's rights.
    const fs::path drive = test::make_temp_dir("tillhaven-debt-drive");
    const fs::path custom = drive / "backups";
    // The location is accepted while its folder does not exist yet. The folder is then replaced by
    // a plain file, so writing a backup there fails.
    ASSERT_EQ(live().post_json("/api/backup/location", {{"path", custom.string()}}).status, 200);
    fs::remove_all(custom);
    test::write_file(custom, "not a folder");
    const fs::path def = db::DATA_DIR() / "backups";
    const fs::path aside = db::DATA_DIR() / "backups-aside-for-debt-test";
    const bool had_default = fs::exists(def);
    // Any real default folder is moved aside rather than deleted, and a file is written in its
    // place.
    if (had_default) fs::rename(def, aside);
    test::write_file(def, "not a folder");
    // The destructor runs even when an `ASSERT` returns early. It removes the file at the default
    // path before renaming the real folder back, because the rename needs that path free; it then
    // resets the location and deletes the temporary drive.
    struct PutBack {
        fs::path def, aside, drive;
        bool had_default;
        ~PutBack() {
            fs::remove(def);
            if (had_default) fs::rename(aside, def);
            live().post_json("/api/backup/location", {{"path", ""}});
            fs::remove_all(drive);
        }
    } put_back{def, aside, drive, had_default};

    Answer a = send("DELETE", debt_path(id) + "/permanent");
    // The answer is 500 with the fixed prefix followed by a non-empty reason.
    EXPECT_EQ(a.status, 500);
    const std::string error = a.json().value("error", "");
    const std::string prefix = "Could not create a safety backup, aborting (nothing was deleted): ";
    EXPECT_TRUE(error.starts_with(prefix)) << error;
    EXPECT_GT(error.size(), prefix.size()) << "the reason is missing";
    // The debt, its history and its list entry are all still there, as the error promises.
    EXPECT_EQ(count_for("debt_accounts", "id", id), 1);
    EXPECT_EQ(history(id).size(), 1u);
    EXPECT_NE(listed(id), nullptr);
}

TEST(Debt, BalanceFollowsTheLinkedAccount) {
    Json d = create_with_new_account({{"name", unique("Linked card")}});
    const std::int64_t id = d["id"], acct = d["linked_account_id"];
    // The lambda picks only the three derived keys, so each check compares just what the linked
    // account drives.
    auto reading = [&] {
        Json e = listed(id);
        return Json({{"calculated_balance", e["calculated_balance"]},
                     {"balance_basis", e["balance_basis"]},
                     {"linked_txn_count", e["linked_txn_count"]}});
    };
    auto expect = [](const Json& balance, const Json& basis, int count) {
        return Json({{"calculated_balance", balance},
                     {"balance_basis", basis},
                     {"linked_txn_count", count}});
    };

    // Charges raise what is owed, payments (any other type) lower it.
    add_transaction(acct, "2026-01-05", 100.004, "debit");
    const std::int64_t payment = add_transaction(acct, "2026-01-10", 30, "credit")["id"];
    add_transaction(acct, "2026-01-12", 0.5, "transfer");
    EXPECT_EQ(reading(), expect(69.5, "activity", 3));

    // Payments beyond the charges: no balance to report, the rows still count.
    Answer edited =
        send("PATCH", "/api/transactions/" + std::to_string(payment), {{"amount", 150}});
    ASSERT_EQ(edited.status, 200) << edited.body;
    EXPECT_EQ(reading(), expect(nullptr, nullptr, 3));
    // Without the payment, 100.004 - 0.5 = 99.504 is reported as 99.5 across 2 rows.
    ASSERT_EQ(send("DELETE", "/api/transactions/" + std::to_string(payment)).status, 200);
    EXPECT_EQ(reading(), expect(99.5, "activity", 2));

    // A bank-reported balance wins, as a positive amount owed.
    add_transaction(acct, "2026-01-20", 20, "debit", -512.3456);
    // This later row reports 0.0 and is passed over, so the earlier reported figure is still used;
    // the count becomes 4.
    add_transaction(acct, "2026-01-25", 5, "debit", 0.0);  // a zero balance is unknown
    EXPECT_EQ(reading(), expect(512.35, "bank", 4));
}

TEST(Debt, ImportIntoTheLinkedAccountUpdatesTheDebt) {
    Json d = create_with_new_account({{"name", unique("Imported card")},
                                      {"current_balance", 800},
                                      {"interest_rate", 19.9},
                                      {"minimum_payment", 40}});
    const std::int64_t id = d["id"];
    Json records = Json::array({{{"date", "2026-04-03"},
                                 {"description", "PAYMENT THANK YOU"},
                                 {"amount", 100},
                                 {"type", "credit"},
                                 {"category", "Other"}},
                                {{"date", "2026-04-12"},
                                 {"description", "HARDWARE STORE"},
                                 {"amount", 60},
                                 {"type", "debit"},
                                 {"category", "Other"},
                                 {"running_balance", 860.0}}});
    // Both records are imported into the debt's linked account: a 100 payment and a 60 charge that
    // reports a running balance of 860.
    Answer a = live().post_json("/api/import/commit",
                                {{"records", records}, {"account_id", d["linked_account_id"]}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["data"]["created"], 2);
    // The bank-reported 860 replaces the 800 given at creation, and the derived balance uses the
    // same figure.
    EXPECT_EQ(listed(id)["current_balance"], 860.0);
    EXPECT_EQ(listed(id)["calculated_balance"], 860.0);
    // The import writes the month's history row: balance 860, payment 100 from the credit, minimum
    // 40 and rate 19.9 from the debt, no interest charged, and the last record's date as the
    // period end.
    EXPECT_EQ(history(id),
              Json::array({history_row("2026-04", 860, 100, 40, 19.9, nullptr, "2026-04-12")}));
    EXPECT_EQ(listed(id)["statement_as_of"], "2026-04-12");
}

TEST(DebtHistory, SaveRefusesAnEmptyRequest) {
    // Debt id 1 is never stored, because every case is refused before any snapshot is read.
    const Json snaps = Json::array({snapshot(1, 1)});
    // The four cases are: month missing, month empty, snapshots missing, and snapshots empty. All
    // of them give the same 400 message.
    const Json cases[] = {
        {{"snapshots", snaps}},
        {{"month", ""}, {"snapshots", snaps}},
        {{"month", "2026-01"}},
        {{"month", "2026-01"}, {"snapshots", Json::array()}},
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body.dump());
        Answer a = save_history(body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], "month and snapshots required");
    }
    // A body that is not JSON is refused, even though the month is written in it.
    EXPECT_EQ(live().send("POST", "/api/debt/history", "month=2026-01", "text/plain").status, 400);
}

TEST(DebtHistory, SaveKeepsOneRowPerMonth) {
    const std::int64_t id = create({{"name", unique("History")}})["id"];
    // Read as JSON whatever the content type; debt id 0 is skipped but counted.
    Json first = snapshot(id, 500, 50, 25, 21.5);
    first["interest_charged"] = 8.75;
    first["statement_period_end"] = "2026-03-27";
    // Labelled text/plain but accepted, because the body is read as JSON whatever its label.
    Answer a = live().send(
        "POST", "/api/debt/history",
        dump_json({{"month", "2026-03"}, {"snapshots", Json::array({snapshot(0, 1), first})}}),
        "text/plain");
    ASSERT_EQ(a.status, 200) << a.body;
    // The snapshot with debt id 0 counts toward "saved": 2, yet `history(0)` stays empty.
    EXPECT_EQ(a.json()["data"], Json({{"saved", 2}}));
    EXPECT_EQ(history(0), Json::array());
    EXPECT_EQ(history(id),
              Json::array({history_row("2026-03", 500, 50, 25, 21.5, 8.75, "2026-03-27")}));
    EXPECT_EQ(listed(id)["statement_as_of"], "2026-03-27");

    // A budget save of the same month: new figures, the statement's interest and date kept.
    Json again = {{"debt_id", id}, {"balance", 480}};
    ASSERT_EQ(save_history({{"month", "2026-03"}, {"snapshots", Json::array({again})}}).status,
              200);
    EXPECT_EQ(history(id),
              Json::array({history_row("2026-03", 480, 0, 0, nullptr, 8.75, "2026-03-27")}));
    // Sending the two keys as explicit nulls clears them. With no period end left on record,
    // `statement_as_of` goes back to null.
    Json cleared = snapshot(id, 470, 60, 25, 21.5);
    cleared["interest_charged"] = nullptr;
    cleared["statement_period_end"] = nullptr;
    ASSERT_EQ(save_history({{"month", "2026-03"}, {"snapshots", Json::array({cleared})}}).status,
              200);
    EXPECT_EQ(history(id),
              Json::array({history_row("2026-03", 470, 60, 25, 21.5, nullptr, nullptr)}));
    EXPECT_EQ(listed(id)["statement_as_of"], nullptr);
}

TEST(DebtHistory, ReadsNewestMonthFirst) {
    const std::int64_t id = create({{"name", unique("Months")}})["id"];
    const std::int64_t other = create({{"name", unique("Months other")}})["id"];
    // The months are saved out of order and two debts are written in each request, so the read
    // order and the per-debt split are both tested.
    for (const char* month : {"2025-12", "2026-02", "2026-01"})
        ASSERT_EQ(
            save_history({{"month", month},
                          {"snapshots", Json::array({snapshot(id, 100), snapshot(other, 7)})}})
                .status,
            200);
    Json rows = history(id);
    std::vector<std::string> months;
    for (const auto& r : rows) months.push_back(r["month"]);
    EXPECT_EQ(months, (std::vector<std::string>{"2026-02", "2026-01", "2025-12"}));
    Json all = live().get("/api/debt/history/all").json()["data"];
    // The all-debts map holds, under each id, the same rows as the single-debt read.
    EXPECT_EQ(all[std::to_string(id)], rows);
    EXPECT_EQ(all[std::to_string(other)], history(other));
    EXPECT_EQ(history(other).size(), 3u);
}

TEST(DebtHistory, AnUnreadableSnapshotStoresNothing) {
    const std::int64_t id = create({{"name", unique("Atomic")}})["id"];
    // The cases are: a null balance, a non-numeric balance, a fractional id, and a string id.
    const Json bad_snapshots[] = {
        {{"debt_id", id}, {"balance", nullptr}, {"payment", 0}, {"min_payment", 0}},
        {{"debt_id", id}, {"balance", "lots"}},
        {{"debt_id", static_cast<double>(id) + 0.5}, {"balance", 1}},
        {{"debt_id", "first"}, {"balance", 1}},
    };
    for (const Json& bad : bad_snapshots) {
        SCOPED_TRACE(bad.dump());
        // The valid snapshot comes first in each request. An empty history afterwards shows it was
        // not kept either when a later snapshot failed.
        Answer a = save_history(
            {{"month", "2026-05"}, {"snapshots", Json::array({snapshot(id, 10), bad})}});
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(history(id), Json::array());
    }
}

TEST(DebtHistory, StatementDateIsTheLatestOnRecord) {
    const std::int64_t id = create({{"name", unique("Statements")}})["id"];
    auto save = [&](const char* month, const Json& period_end) {
        Json snap = snapshot(id, 100);
        snap["statement_period_end"] = period_end;
        ASSERT_EQ(save_history({{"month", month}, {"snapshots", Json::array({snap})}}).status, 200);
    };
    // March is saved before February, so the result must come from comparing the dates, not from
    // which save came last.
    save("2026-01", "2026-01-27");
    save("2026-03", "2026-03-27");
    save("2026-02", "2026-02-26");
    // April carries a null period end, and the latest date on record, 2026-03-27, is still
    // reported.
    save("2026-04", nullptr);  // a later month without a statement hides nothing
    EXPECT_EQ(listed(id)["statement_as_of"], "2026-03-27");
}

TEST(Debt, ImportingTheSameMonthAgainUpdatesItsRow) {
    Json d = create_with_new_account(
        {{"name", unique("Reimported card")}, {"current_balance", 500}, {"minimum_payment", 25}});
    const std::int64_t id = d["id"];
    auto import = [&](const Json& records) {
        Answer a = live().post_json("/api/import/commit",
                                    {{"records", records}, {"account_id", d["linked_account_id"]}});
        ASSERT_EQ(a.status, 200) << a.body;
    };
    import(Json::array(
        {{ {"date", "2026-06-05"},
           {"description", "INTEREST CHARGE ON PURCHASES"},
           {"amount", 9.5},
           {"type", "debit"},
           { "category",
             "Other" } }}));
    Json rows = history(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["interest_charged"], 9.5);
    EXPECT_EQ(listed(id)["current_balance"], 509.5);  // no bank balance: the activity is added

    // The second file of the month has no interest: the row is updated and keeps the first's.
    import(Json::array(
        {{ {"date", "2026-06-20"},
           {"description", "GROCER"},
           {"amount", 40},
           {"type", "debit"},
           { "category",
             "Other" } }}));
    rows = history(id);
    ASSERT_EQ(rows.size(), 1u);
    // The account was emptied, so the balance is 9.5 + 40 = 49.5. The payment is 0 because there
    // were no credits. The rate is 0.0 because none was given at creation, and absent figures read
    // 0.0. The interest of 9.5 from the first file is kept, and the second file's date becomes the
    // period end.
    EXPECT_EQ(rows[0], history_row("2026-06", 49.5, 0, 25, 0.0, 9.5, "2026-06-20"));
    // 509.5 + 40 = 549.5.
    EXPECT_EQ(listed(id)["current_balance"], 549.5);
}

TEST(Debt, DebugBootstrapReportsADebtThatCannotBeShown) {
    const std::int64_t id = create({{"name", unique("Damaged")}})["id"];
    {
        db::SessionScope s;
        // An impossible date is written straight into the table; through the API, a date that does
        // not parse is never stored.
        s->prepare("UPDATE debt_accounts SET start_date = 'someday' WHERE id = ?")
            .bind(1, id)
            .run();
        s->commit();
    }
    // One broken debt does not fail the whole report. The status stays "ok", and that debt's entry
    // carries an error that names the bad value, plus a traceback.
    Json b = live().get("/api/debug/bootstrap").json();
    EXPECT_EQ(b["status"], "ok");
    bool found = false;
    for (const auto& r : b["results"]) {
        if (r["id"] != id) continue;
        found = true;
        EXPECT_TRUE(r["name"].get<std::string>().starts_with("Debt test Damaged")) << r;
        EXPECT_TRUE(r.contains("ERROR") && r.contains("traceback")) << r;
        EXPECT_NE(r["ERROR"].get<std::string>().find("someday"), std::string::npos) << r;
    }
    EXPECT_TRUE(found);
    // Hiding the broken debt keeps it out of the active debts that
    // `DebugBootstrapSerializesTheActiveDebts` compares against.
    send("DELETE", debt_path(id));
}

TEST(Debt, DebugBootstrapSerializesTheActiveDebts) {
    create({{"name", unique("Bootstrap")}, {"current_balance", 12}});
    Json hidden = create({{"name", unique("Bootstrap hidden")}});
    // The hidden debt must not appear in the results. Comparing them with the active list checks
    // both what the results contain and their order, and the count must equal the list's size.
    send("DELETE", debt_path(hidden["id"]));
    Json b = live().get("/api/debug/bootstrap").json();
    EXPECT_EQ(b["status"], "ok");
    Json active = live().get("/api/debt").json()["data"];
    EXPECT_EQ(b["results"], active);
    EXPECT_EQ(b["debt_count"], active.size());
}
