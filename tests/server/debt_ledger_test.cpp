// A debt's own ledger through real HTTP: lines and their effect on the balance, links to checking
// transactions from either side, unlinking and deleting either side; recurring payments, the
// drafts they propose under a fixed clock, confirming and skipping them.
#include <gtest/gtest.h>

#include <cmath>

#include "common/money.h"
#include "core/historian/confidence.h"
#include "server/live_app.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::FixedClock;
using tillhaven::test::live;
using tillhaven::test::scalar;
using tillhaven::test::sql;

namespace {

// Sends a request to the shared live app. GET goes through get and every other method through
// send, with the body serialized as JSON. A null body, the default, is sent as an empty string,
// which is how the DELETE calls here go out with nothing attached.
Answer call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    if (method == "GET") return live().get(path);
    return live().send(method, path, body.is_null() ? "" : dump_json(body), "application/json");
}

// The status is checked with EXPECT, not ASSERT, so a wrong status is reported along with the
// response body and the caller still gets the "data" member to inspect. Most reads expect 200;
// creations pass 201.
Json data(const Answer& a, int status = 200) {
    EXPECT_EQ(a.status, status) << a.body;
    return a.json()["data"];
}

std::string id_text(std::int64_t id) {
    return std::to_string(id);
}

// Runs one parameterized insert in its own session, commits it and returns the new row id.
// params[i] is bound to placeholder i+1 because placeholders are numbered from 1. The row id is
// read before the commit, from the same session that made the insert.
std::int64_t insert_row(const std::string& text, const std::vector<Json>& params) {
    // live() is called only for its effect, before the session is opened; balance_of and event_for
    // open the same way.
    live();
    db::SessionScope s;
    auto st = s->prepare(text);
    for (size_t i = 0; i < params.size(); ++i) st.bind_json(static_cast<int>(i) + 1, params[i]);
    st.run();
    const std::int64_t id = s->last_insert_rowid();
    s->commit();
    return id;
}

// A debt with its own (empty) linked account, whose rows are the linkable candidates.
struct Debt {
    // id is the debt_accounts row. account is the 'credit' accounts row the debt links to, where
    // tests add the checking transactions that can be linked.
    std::int64_t id = 0, account = 0;
    std::string name;
};
// Builds a fresh debt and its linked account directly in the database. balance may be null, which
// gives a debt whose balance is unknown. The static counter makes every name in one run distinct:
// "Ledger test card 1", then "Ledger test card 2", and so on.
Debt make_debt(const Json& balance) {
    static int n = 0;
    const std::string name = "Ledger test card " + std::to_string(++n);
    Debt d;
    d.name = name;
    d.account =
        insert_row("INSERT INTO accounts (name, type, is_active) VALUES (?, 'credit', 1)", {name});
    // An id reused after another test's restore may still have rows of its own.
    sql("DELETE FROM transactions WHERE account_id = ?", {d.account});
    // begin_balance and current_balance start equal, so only the ledger's lines move
    // current_balance afterwards.
    d.id = insert_row(
        "INSERT INTO debt_accounts (name, current_balance, begin_balance, is_active, "
        "linked_account_id) VALUES (?, ?, ?, 1, ?)",
        {name, balance, balance, d.account});
    // Other suites leave ledger lines and patterns under debt ids that are gone.
    sql("DELETE FROM debt_ledger_entries WHERE debt_account_id = ?", {d.id});
    // Cleared for the same reason as the ledger lines, so pending drafts and the recurring list
    // show only the patterns a test makes itself.
    sql("DELETE FROM recurring_debt_payments WHERE debt_account_id = ?", {d.id});
    return d;
}

// Amount and type are stored exactly as given. Tests pass a positive amount with the default
// "debit" for card charges, and a negative amount with "credit" for payments.
std::int64_t add_transaction(std::int64_t account, const char* date, double amount,
                             const char* type = "debit") {
    return insert_row(
        "INSERT INTO transactions (date, description, amount, type, account_id, merchant) "
        "VALUES (?, 'CARD PAYMENT', ?, ?, ?, '')",
        {date, amount, type, account});
}

// Reads the stored balance as JSON rather than as a double, so an unknown (null) balance comes
// back as null and can be told apart from zero. The result of step is not checked, so the debt
// must exist.
Json balance_of(std::int64_t debt_id) {
    live();
    db::SessionScope s;
    auto st = s->prepare("SELECT current_balance FROM debt_accounts WHERE id = ?");
    st.bind(1, debt_id);
    st.step();
    return st.col_json(0);
}

// Returns the ledger in the order the API gives it, which the ordering test checks: newest
// entry_date first, then highest id.
Json ledger(std::int64_t debt_id) {
    return data(live().get("/api/debt/" + id_text(debt_id) + "/ledger"));
}

Answer add_line(std::int64_t debt_id, const Json& body) {
    return call("POST", "/api/debt/" + id_text(debt_id) + "/ledger", body);
}

// A line that is added answers 201; this wrapper checks that and returns the stored line.
Json add_line_ok(std::int64_t debt_id, const Json& body) {
    return data(add_line(debt_id, body), 201);
}

// Links from the checking side. The transaction goes in the path and the debt in the body.
Answer link_debt(std::int64_t txn, const Json& body) {
    return call("POST", "/api/transactions/" + id_text(txn) + "/link-debt", body);
}

// Keeps the ids in the order the endpoint returns them, so comparing against a vector checks order
// as well as membership.
std::vector<std::int64_t> linkable_ids(std::int64_t debt_id) {
    std::vector<std::int64_t> ids;
    for (const Json& t :
         data(live().get("/api/debt/" + id_text(debt_id) + "/linkable-transactions")))
        ids.push_back(t["id"]);
    return ids;
}

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The linked_debt_entry_id the transaction list shows for a transaction.
Json listed_link(std::int64_t account, std::int64_t txn) {
    // Scans the account's transaction list and returns the link it shows for the transaction. If
    // the transaction is absent, the test is marked failed and null is returned, so any later
    // comparison with a line id also fails.
    for (const Json& t : data(live().get("/api/transactions?account_id=" + id_text(account))))
        if (t["id"] == txn) return t["linked_debt_entry_id"];
    ADD_FAILURE() << "transaction " << txn << " is not listed";
    return nullptr;
}

// The latest historian event of a category for an entry: {expected, actual, variance_pct}, or
// null when there is none.
Json event_for(const char* category, std::int64_t entry_id) {
    live();
    db::SessionScope s;
    // Takes the newest matching row (highest id), so when an entry has several events only the
    // latest is compared. context_json is parsed so tests can compare it as one object.
    auto st = s->prepare(
        "SELECT expected_value, actual_value, variance_pct, context_json, debt_account_id "
        "FROM historian_entries WHERE event_category = ? AND "
        "json_extract(context_json, '$.entry_id') = ? ORDER BY id DESC LIMIT 1");
    st.bind(1, category).bind(2, entry_id);
    // No row means no event of that category was recorded for the entry.
    if (!st.step()) return nullptr;
    return {{"expected", st.col_json(0)},
            {"actual", st.col_json(1)},
            {"variance_pct", st.col_json(2)},
            {"context", parse_json(st.col_text(3)).value()},
            {"debt", st.col_json(4)}};
}

// The ledger, its links, the transactions and the debt's balance agree: the balance is the start
// moved by every real line and nothing else; every link names a live transaction and a line that
// names it back, and the transaction list shows it; no line names a transaction that is gone.
void expect_consistent(const Debt& d, double start) {
    // Tags every failure below with the debt id, because these checks run several times in one
    // test.
    SCOPED_TRACE("debt " + id_text(d.id));
    double expected = start;
    for (const Json& e : ledger(d.id)) {
        // Only manual lines move the balance; drafts and skipped lines do not. A payment subtracts
        // and every other type adds. From a start of 2000, a 35 fee and a 150 payment give 2000 +
        // 35 − 150 = 1885.
        if (e["source_type"] == "manual")
            expected += e["entry_type"] == "payment" ? -e["amount"].get<double>()
                                                     : e["amount"].get<double>();
        // For a linked line, the link table must hold exactly one row pairing this transaction
        // with this line, and the transaction list must show this line's id for the transaction.
        if (!e["linked_checking_transaction_id"].is_null()) {
            const std::int64_t txn = e["linked_checking_transaction_id"];
            EXPECT_EQ(scalar("SELECT count(*) FROM checking_transaction_links WHERE "
                             "checking_transaction_id = ? AND debt_ledger_entry_id = ?",
                             {txn, e["id"]}),
                      1);
            EXPECT_EQ(listed_link(d.account, txn), e["id"]);
        }
    }
    // The running sum is rounded to cents before the exact comparison, so floating-point error in
    // adding doubles cannot fail it.
    EXPECT_EQ(balance_of(d.id), round_to(expected, 2));
    // Counts, across all debts, the links whose transaction no longer exists or whose line does
    // not name that same transaction back; there must be none.
    EXPECT_EQ(scalar("SELECT count(*) FROM checking_transaction_links l WHERE NOT EXISTS (SELECT 1 "
                     "FROM transactions t WHERE t.id = l.checking_transaction_id) OR NOT EXISTS "
                     "(SELECT 1 FROM debt_ledger_entries e WHERE e.id = l.debt_ledger_entry_id "
                     "AND e.linked_checking_transaction_id = l.checking_transaction_id)"),
              0);
    // Checks the reverse direction: no line may name a transaction unless a link row exists for
    // it.
    EXPECT_EQ(scalar("SELECT count(*) FROM debt_ledger_entries e WHERE "
                     "linked_checking_transaction_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
                     "checking_transaction_links l WHERE l.debt_ledger_entry_id = e.id)"),
              0);
}

// ---- Ledger lines ----

TEST(DebtLedger, LinesMoveTheBalanceAndDeletingReversesThem) {
    // Start at 1000. The 50 charge makes 1050, the 200 payment makes 850, and deleting the charge
    // later leaves 800.
    const Debt d = make_debt(1000.0);
    const Json charge = add_line_ok(d.id, {{"entry_type", "charge"},
                                           {"amount", 50},
                                           {"entry_date", "2026-03-01"},
                                           {"merchant", "  Hardware Store "},
                                           {"description", "Drill"}});
    EXPECT_EQ(balance_of(d.id), 1050.0);
    // The amount is sent as the string "200" and is still accepted as a number.
    const Json payment = add_line_ok(
        d.id, {{"entry_type", "payment"}, {"amount", "200"}, {"entry_date", "2026-03-05"}});
    EXPECT_EQ(balance_of(d.id), 850.0);

    EXPECT_EQ(charge["debt_account_id"], d.id);
    EXPECT_EQ(charge["entry_type"], "charge");
    EXPECT_EQ(charge["amount"], 50.0);
    EXPECT_EQ(charge["entry_date"], "2026-03-01");
    // The merchant is stored without its surrounding spaces, and a category that was never sent is
    // stored as an empty string.
    EXPECT_EQ(charge["merchant"], "Hardware Store");
    EXPECT_EQ(charge["category"], "");
    EXPECT_EQ(charge["source_type"], "manual");
    EXPECT_TRUE(charge["linked_checking_transaction_id"].is_null());
    EXPECT_TRUE(charge["created_at"].is_string());
    EXPECT_EQ(data(live().get("/api/debt/ledger/" + id_text(charge["id"]))), charge);
    // Both lines are dated in March and the payment's date is later, so the payment is listed
    // first.
    EXPECT_EQ(ledger(d.id), Json::array({payment, charge}));

    // Only the charge is observed, with its merchant and entry.
    const Json seen = event_for("charge_observation", charge["id"]);
    ASSERT_FALSE(seen.is_null());
    EXPECT_EQ(seen["actual"], 50.0);
    EXPECT_TRUE(seen["expected"].is_null());
    EXPECT_EQ(seen["debt"], d.id);
    EXPECT_EQ(seen["context"], Json({{"merchant", "Hardware Store"}, {"entry_id", charge["id"]}}));
    // A payment line records no charge_observation event.
    EXPECT_TRUE(event_for("charge_observation", payment["id"]).is_null());

    // Deleting answers with the deleted id and reverses the charge's 50 on the balance. A second
    // GET or DELETE of that id then answers 404.
    EXPECT_EQ(data(call("DELETE", "/api/debt/ledger/" + id_text(charge["id"]))),
              Json({{"deleted", charge["id"]}}));
    EXPECT_EQ(balance_of(d.id), 800.0);
    EXPECT_EQ(call("GET", "/api/debt/ledger/" + id_text(charge["id"])).status, 404);
    EXPECT_EQ(call("DELETE", "/api/debt/ledger/" + id_text(charge["id"])).status, 404);
    // The start passed is 1000, the balance make_debt was given; 800 + 200 adds back the payment
    // that remains.
    expect_consistent(d, 800.0 + 200.0);
}

TEST(DebtLedger, AnUnknownBalanceStaysUnknown) {
    // A null balance stays null through a charge, a payment, an interest line and a deletion. The
    // ledger never turns an unknown balance into a number.
    const Debt d = make_debt(nullptr);
    const Json charge = add_line_ok(d.id, {{"entry_type", "charge"}, {"amount", 50}});
    add_line_ok(d.id, {{"entry_type", "payment"}, {"amount", 20}});
    add_line_ok(d.id, {{"entry_type", "interest"}, {"amount", 3.5}});
    data(call("DELETE", "/api/debt/ledger/" + id_text(charge["id"])));
    EXPECT_TRUE(balance_of(d.id).is_null());
}

TEST(DebtLedger, NewestDateFirstThenHighestIdAndTodayByDefault) {
    // The default entry_date follows the local date, 2026-04-10, not the UTC date.
    const FixedClock fixed("2026-04-10T23:30:00");  // already the 11th in UTC
    const Debt d = make_debt(500.0);
    // Lines a and c share a date, so only their ids can order them. The line dated today is later
    // and must lead.
    const std::int64_t a = add_line_ok(
        d.id, {{"entry_type", "fee"}, {"amount", 5}, {"entry_date", "2026-04-01"}})["id"];
    // Blank values are left out: today's date, and no link.
    const Json today = add_line_ok(d.id, {{"entry_type", "fee"},
                                          {"amount", 6},
                                          {"entry_date", ""},
                                          {"linked_checking_transaction_id", ""}});
    const std::int64_t c = add_line_ok(
        d.id, {{"entry_type", "fee"}, {"amount", 7}, {"entry_date", "2026-04-01"}})["id"];
    EXPECT_EQ(today["entry_date"], "2026-04-10");
    EXPECT_TRUE(today["linked_checking_transaction_id"].is_null());
    std::vector<std::int64_t> order;
    for (const Json& e : ledger(d.id)) order.push_back(e["id"]);
    // The expected order is today's line (2026-04-10), then c before a: both are dated 2026-04-01
    // and c has the higher id.
    EXPECT_EQ(order, (std::vector<std::int64_t>{today["id"], c, a}));
}

TEST(DebtLedger, RefusedLinesStoreNothing) {
    const Debt d = make_debt(1000.0);
    // A 10 payment linked to txn brings the balance to 990 and makes txn already linked, for the
    // duplicate case below.
    const std::int64_t txn = add_transaction(d.account, "2026-03-02", 80);
    add_line_ok(
        d.id, {{"entry_type", "payment"}, {"amount", 10}, {"linked_checking_transaction_id", txn}});
    // These counts cover every debt and are taken after the setup line; none may change after any
    // of the refused requests.
    const std::int64_t lines = scalar("SELECT count(*) FROM debt_ledger_entries");
    const std::int64_t links = scalar("SELECT count(*) FROM checking_transaction_links");
    const std::int64_t events = scalar("SELECT count(*) FROM historian_entries");
    const std::string types = "entry_type must be one of ['charge', 'fee', 'interest', 'payment']";
    // Each case pairs a body with the status and error text it must get. 400 marks a malformed
    // field; 404 marks a link target that does not resolve.
    struct Case {
        Json body;
        int status;
        std::string message;
    } cases[] = {
        {{{"amount", 5}}, 400, types},
        {{{"entry_type", "refund"}, {"amount", 5}}, 400, types},
        {{{"entry_type", "charge"}}, 400, "amount must be a number"},
        {{{"entry_type", "charge"}, {"amount", "lots"}}, 400, "amount must be a number"},
        {{{"entry_type", "charge"}, {"amount", nullptr}}, 400, "amount must be a number"},
        {{{"entry_type", "charge"}, {"amount", 0}}, 400, "amount must be greater than 0"},
        {{{"entry_type", "charge"}, {"amount", -3}}, 400, "amount must be greater than 0"},
        {{{"entry_type", "charge"}, {"amount", 5}, {"entry_date", "03/01/2026"}},
         400,
         "entry_date must be YYYY-MM-DD"},
        {{{"entry_type", "charge"}, {"amount", 5}, {"entry_date", "2026-02-30"}},
         400,
         "entry_date must be YYYY-MM-DD"},
        {{{"entry_type", "charge"}, {"amount", 5}, {"linked_checking_transaction_id", 999999999}},
         404,
         "linked_checking_transaction_id not found"},
        {{{"entry_type", "charge"}, {"amount", 5}, {"linked_checking_transaction_id", txn}},
         400,
         "That checking transaction is already linked to a debt entry"},
        // Read as whole numbers these would name the transaction already linked, or row 1.
        {{{"entry_type", "charge"}, {"amount", 5}, {"linked_checking_transaction_id", txn + 0.5}},
         404,
         "linked_checking_transaction_id not found"},
        {{{"entry_type", "charge"}, {"amount", 5}, {"linked_checking_transaction_id", true}},
         404,
         "linked_checking_transaction_id not found"},
        {{{"entry_type", "charge"}, {"amount", 5}, {"linked_checking_transaction_id", "abc"}},
         404,
         "linked_checking_transaction_id not found"},
    };
    // Every case is sent to the same existing debt, and the body is printed with a failure to show
    // which case broke.
    for (const Case& c : cases) {
        const Answer a = add_line(d.id, c.body);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.json()["error"], c.message) << c.body;
    }
    // A missing debt is answered before the transaction is looked at.
    for (const Json& link : {Json(), Json(999999999), Json("abc")}) {
        const Answer missing = add_line(
            999999999,
            {{"entry_type", "charge"}, {"amount", 5}, {"linked_checking_transaction_id", link}});
        EXPECT_EQ(missing.status, 404) << link;
        EXPECT_EQ(missing.json()["error"], "Not found") << link;
    }
    // The body here is a JSON string ("text" in quotes), not an object, and is refused with 400.
    EXPECT_EQ(call("POST", "/api/debt/" + id_text(d.id) + "/ledger", "text").status, 400);

    // None of the refused requests stored a line, a link or a historian event, and the balance is
    // still 1000 − 10.
    EXPECT_EQ(scalar("SELECT count(*) FROM debt_ledger_entries"), lines);
    EXPECT_EQ(scalar("SELECT count(*) FROM checking_transaction_links"), links);
    EXPECT_EQ(scalar("SELECT count(*) FROM historian_entries"), events);
    EXPECT_EQ(balance_of(d.id), 990.0);
    // Every per-debt read answers "Not found" for a debt that does not exist.
    for (const char* path : {"/ledger", "/linkable-transactions", "/recurring", "/confidence"})
        EXPECT_EQ(live().get("/api/debt/999999999" + std::string(path)).json()["error"],
                  "Not found")
            << path;
}

// ---- Checking links ----

TEST(DebtLedger, LinksFromEitherSideAndUnlinking) {
    const Debt d = make_debt(2000.0);
    // Three transactions on the linked account, on successive dates: a 35 debit, a −150 credit and
    // a 12 debit. The linkable list is newest first: free_txn, paid_txn, fee_txn.
    const std::int64_t fee_txn = add_transaction(d.account, "2026-05-01", 35);
    const std::int64_t paid_txn = add_transaction(d.account, "2026-05-03", -150, "credit");
    const std::int64_t free_txn = add_transaction(d.account, "2026-05-04", 12);
    EXPECT_EQ(linkable_ids(d.id), (std::vector<std::int64_t>{free_txn, paid_txn, fee_txn}));

    // From the debt's side: a fee is a charge from the card.
    const Json fee = add_line_ok(
        d.id, {{"entry_type", "fee"}, {"amount", 35}, {"linked_checking_transaction_id", fee_txn}});
    EXPECT_EQ(fee["linked_checking_transaction_id"], fee_txn);
    // A link made from the debt side is recorded as charge_from_card and is already
    // user-confirmed. The fee adds 35: 2000 becomes 2035.
    EXPECT_EQ(scalar("SELECT count(*) FROM checking_transaction_links WHERE "
                     "checking_transaction_id = ? AND link_indicator = 'charge_from_card' AND "
                     "user_confirmed_at IS NOT NULL",
                     {fee_txn}),
              1);
    EXPECT_EQ(balance_of(d.id), 2035.0);

    // From the checking side: a payment of the transaction's absolute amount on its date.
    const Json paid =
        data(link_debt(paid_txn, {{"debt_account_id", d.id}, {"description", " May "}}), 201);
    // The −150 credit becomes a payment of 150 with the transaction's date, and 2035 becomes 1885.
    // The description " May " is stored as "May".
    EXPECT_EQ(paid["entry_type"], "payment");
    EXPECT_EQ(paid["amount"], 150.0);
    EXPECT_EQ(paid["entry_date"], "2026-05-03");
    EXPECT_EQ(paid["description"], "May");
    EXPECT_EQ(paid["source_type"], "manual");
    EXPECT_EQ(paid["linked_checking_transaction_id"], paid_txn);
    EXPECT_EQ(scalar("SELECT count(*) FROM checking_transaction_links WHERE "
                     "checking_transaction_id = ? AND link_indicator = 'payment_to_card'",
                     {paid_txn}),
              1);
    EXPECT_EQ(balance_of(d.id), 1885.0);
    EXPECT_TRUE(event_for("charge_observation", paid["id"]).is_null());
    // Both linked transactions drop out of the linkable list, leaving only free_txn.
    EXPECT_EQ(linkable_ids(d.id), (std::vector<std::int64_t>{free_txn}));
    expect_consistent(d, 2000.0);

    // A second link of either transaction, from either side, is refused alike.
    const std::string twice = "That checking transaction is already linked to a debt entry";
    // Each transaction already linked is refused in the same way whether it comes as a new ledger
    // line or as a checking-side link: 400 with the same message.
    for (std::int64_t txn : {fee_txn, paid_txn}) {
        const Answer from_debt = add_line(
            d.id,
            {{"entry_type", "payment"}, {"amount", 1}, {"linked_checking_transaction_id", txn}});
        const Answer from_checking = link_debt(txn, {{"debt_account_id", d.id}});
        for (const Answer& a : {from_debt, from_checking}) {
            EXPECT_EQ(a.status, 400);
            EXPECT_EQ(a.json()["error"], twice);
        }
    }
    // On the checking side, a missing or null debt id gives 400. An unknown transaction gives "Not
    // found". An unknown, fractional or boolean debt id gives "debt_account_id not found".
    struct Refusal {
        std::int64_t txn;
        Json body;
        int status;
        const char* message;
    } refusals[] = {
        {free_txn, Json::object(), 400, "debt_account_id is required"},
        {free_txn, {{"debt_account_id", nullptr}}, 400, "debt_account_id is required"},
        {999999999, {{"debt_account_id", d.id}}, 404, "Not found"},
        {free_txn, {{"debt_account_id", 999999999}}, 404, "debt_account_id not found"},
        {free_txn, {{"debt_account_id", d.id + 0.5}}, 404, "debt_account_id not found"},
        {free_txn, {{"debt_account_id", true}}, 404, "debt_account_id not found"},
    };
    for (const Refusal& r : refusals) {
        const Answer a = link_debt(r.txn, r.body);
        EXPECT_EQ(a.status, r.status) << r.body;
        EXPECT_EQ(a.json()["error"], r.message) << r.body;
    }
    // None of the refusals added a line; only the fee and the payment remain.
    EXPECT_EQ(ledger(d.id).size(), 2u);

    // Unlinking keeps the line, its effect and the transaction; the transaction is linkable again.
    const Json unlinked = data(call("POST", "/api/debt/ledger/" + id_text(paid["id"]) + "/unlink"));
    EXPECT_TRUE(unlinked["linked_checking_transaction_id"].is_null());
    EXPECT_EQ(unlinked["amount"], 150.0);
    EXPECT_EQ(balance_of(d.id), 1885.0);
    EXPECT_TRUE(listed_link(d.account, paid_txn).is_null());
    EXPECT_TRUE(contains(linkable_ids(d.id), paid_txn));
    // Unlinking an unknown line answers 404.
    EXPECT_EQ(call("POST", "/api/debt/ledger/999999999/unlink").status, 404);
    expect_consistent(d, 2000.0);

    // Deleting a linked line removes its link too.
    data(call("DELETE", "/api/debt/ledger/" + id_text(fee["id"])));
    // Deleting the fee line reverses its 35 (1885 − 35 = 1850) and makes fee_txn linkable again.
    EXPECT_EQ(balance_of(d.id), 1850.0);
    EXPECT_TRUE(contains(linkable_ids(d.id), fee_txn));
    expect_consistent(d, 2000.0);
}

TEST(DebtLedger, LinkableIsTheFiftyNewestWithoutALink) {
    // Transactions 0–25 are dated 1 January and 26–51 are dated 2 January, so the newest have the
    // highest ids. The amounts 1 + i keep them distinct.
    const Debt d = make_debt(100.0);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 52; ++i)
        ids.push_back(add_transaction(d.account, i < 26 ? "2026-01-01" : "2026-01-02", 1 + i));
    // The newest transaction, ids[51], is linked.
    data(link_debt(ids[51], {{"debt_account_id", d.id}}), 201);
    const std::vector<std::int64_t> got = linkable_ids(d.id);
    // The 50 newest are ids[51] .. ids[2] (date, then id, descending); the linked one is left out.
    std::vector<std::int64_t> want(ids.rbegin() + 1, ids.rbegin() + 50);
    EXPECT_EQ(got, want);

    // A debt without a linked account has no candidates; the list is empty rather than an error.
    const Debt unlinked = make_debt(100.0);
    sql("UPDATE debt_accounts SET linked_account_id = NULL WHERE id = ?", {unlinked.id});
    EXPECT_TRUE(linkable_ids(unlinked.id).empty());
}

// ---- Recurring payments and drafts ----

Json make_pattern(std::int64_t debt_id, const Json& body) {
    // Creating a pattern answers 201 and returns the stored pattern.
    return data(call("POST", "/api/debt/" + id_text(debt_id) + "/recurring", body), 201);
}

// The pending drafts of one debt (the list holds every debt's).
Json pending(std::int64_t debt_id) {
    // Keeps only this debt's drafts, in the list's order.
    Json mine = Json::array();
    for (const Json& e : data(live().get("/api/debt/drafts/pending")))
        if (e["debt_account_id"] == debt_id) mine.push_back(e);
    return mine;
}

std::vector<std::string> pending_dates(std::int64_t debt_id) {
    std::vector<std::string> dates;
    for (const Json& e : pending(debt_id)) dates.push_back(e["entry_date"]);
    return dates;
}

// The body may carry an amount and an entry_date for the confirmed line; an empty object confirms
// the draft as proposed.
Answer confirm(std::int64_t entry, const Json& body) {
    return call("POST", "/api/debt/drafts/" + id_text(entry) + "/confirm", body);
}

TEST(RecurringPayments, DraftsFallOnTheDueDayWithinTheLookAhead) {
    // Day 31 in February falls on the month's last day: the 28th in 2026 and the 29th in the leap
    // year 2028. A null day gives April's last day, the 30th. From 28 January, 2 February is five
    // days away and is proposed; from the 27th it is six days away and is not. The 10 March case
    // shows that a due date of today counts.
    struct Case {
        const char* now;
        Json day;
        std::vector<std::string> drafts;
    } cases[] = {
        {"2026-02-24T10:00:00", 31, {"2026-02-28"}},
        {"2028-02-25T10:00:00", 31, {"2028-02-29"}},
        {"2026-04-27T10:00:00", nullptr, {"2026-04-30"}},
        {"2026-01-28T10:00:00", 2, {"2026-02-02"}},
        {"2026-01-27T10:00:00", 2, {}},  // 2 February is six days away
        {"2026-03-10T10:00:00", 10, {"2026-03-10"}},
    };
    for (const Case& c : cases) {
        const FixedClock fixed(c.now);
        const Debt d = make_debt(5000.0);
        make_pattern(d.id, {{"amount", 735}, {"scheduled_date_of_month", c.day}});
        EXPECT_EQ(pending_dates(d.id), c.drafts) << c.now;
        // Read a second time: reading must not add a second draft for the same date.
        EXPECT_EQ(pending_dates(d.id), c.drafts) << c.now << ", read again";
        // Drafts are ledger lines, so the ledger holds exactly as many lines as there are drafts.
        EXPECT_EQ(ledger(d.id).size(), c.drafts.size()) << c.now;
    }
}

TEST(RecurringPayments, ADraftIsAPendingPaymentThatMovesNothing) {
    const FixedClock fixed("2026-01-28T10:00:00");
    const Debt d = make_debt(5000.0);
    // From 28 January a due day of 2 gives one draft, dated 2026-02-02.
    const Json pattern = make_pattern(d.id, {{"amount", 735}, {"scheduled_date_of_month", 2}});
    const Json weekly = make_pattern(d.id, {{"amount", 100}, {"frequency", "weekly"}});
    // Flags left null (a file written by hand or by an older version) read as the column
    // defaults: listed as an active monthly pattern, it proposes like one.
    sql("UPDATE recurring_debt_payments SET is_active = NULL, frequency = NULL WHERE id = ?",
        {pattern["id"]});
    // Patterns are listed newest first, so the monthly pattern, created before the weekly one, is
    // listed[1].
    const Json listed = data(live().get("/api/debt/" + id_text(d.id) + "/recurring"));
    EXPECT_EQ(listed[1]["is_active"], true);
    EXPECT_EQ(listed[1]["frequency"], "monthly");
    const Json drafts = pending(d.id);
    ASSERT_EQ(drafts.size(), 1u);  // never one of the weekly pattern
    const Json& draft = drafts[0];
    EXPECT_EQ(draft["entry_type"], "payment");
    EXPECT_EQ(draft["amount"], 735.0);
    EXPECT_EQ(draft["description"], "Recurring payment (draft)");
    EXPECT_EQ(draft["source_type"], "draft");
    EXPECT_EQ(draft["debt_account_name"], d.name);
    // The draft's line records which pattern proposed it.
    EXPECT_EQ(scalar("SELECT linked_recurring_payment_id FROM debt_ledger_entries WHERE id = ?",
                     {draft["id"]}),
              pattern["id"].get<std::int64_t>());
    // A draft is not a manual line, so the balance stays 5000.
    EXPECT_EQ(balance_of(d.id), 5000.0);
    (void)weekly;

    // Deleting a draft changes no balance and frees its date: it is proposed again.
    data(call("DELETE", "/api/debt/ledger/" + id_text(draft["id"])));
    EXPECT_EQ(balance_of(d.id), 5000.0);
    // The proposal is a new line and is now the only line in the ledger.
    const Json again = pending(d.id);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["entry_date"], "2026-02-02");
    EXPECT_EQ(ledger(d.id).size(), 1u);

    // Skipping keeps it out of the list for good, and changes no balance.
    const Json skipped =
        data(call("POST", "/api/debt/drafts/" + id_text(again[0]["id"]) + "/skip"));
    EXPECT_EQ(skipped["source_type"], "skipped");
    EXPECT_TRUE(pending(d.id).empty());
    EXPECT_TRUE(pending(d.id).empty());
    EXPECT_EQ(balance_of(d.id), 5000.0);
    // Skipping records a payment_skipped event, with the plan's 735 as expected and no actual
    // amount.
    const Json event = event_for("payment_skipped", again[0]["id"]);
    ASSERT_FALSE(event.is_null());
    EXPECT_EQ(event["expected"], 735.0);
    EXPECT_TRUE(event["actual"].is_null());
    EXPECT_EQ(event["context"],
              Json({{"recurring_payment_id", pattern["id"]}, {"entry_id", again[0]["id"]}}));
    // Skipping one occurrence leaves the pattern active.
    EXPECT_EQ(data(call("GET", "/api/debt/" + id_text(d.id) + "/recurring"))[1]["is_active"], true);

    // A skipped line is deleted without a balance change; a line that is not a draft is not one.
    EXPECT_EQ(call("POST", "/api/debt/drafts/" + id_text(again[0]["id"]) + "/skip").status, 404);
    EXPECT_EQ(confirm(again[0]["id"], Json::object()).status, 404);
    data(call("DELETE", "/api/debt/ledger/" + id_text(again[0]["id"])));
    EXPECT_EQ(balance_of(d.id), 5000.0);
}

// Each case confirms the same 735 draft, due 15 March, at a different amount. The variance is
// (paid − 735) / 735 in percent, to one decimal: 800 gives 65/735 = 8.8, 760 gives 3.4, 650 gives
// −11.6, and a null amount confirms the planned 735 at 0.0. The balance ends at 5000 − paid, for
// example 4200.
TEST(RecurringPayments, ConfirmingComparesThePaymentWithThePlan) {
    struct Case {
        Json amount;
        double paid;
        const char* event;
        double pct;
        double balance;
    } cases[] = {
        {800, 800, "payment_amount_variance", 8.8, 4200},
        {760, 760, "payment_confirmed", 3.4, 4240},
        {nullptr, 735, "payment_confirmed", 0.0, 4265},
        {"650", 650, "payment_amount_variance", -11.6, 4350},
    };
    for (const Case& c : cases) {
        const FixedClock fixed("2026-03-12T10:00:00");
        const Debt d = make_debt(5000.0);
        const Json pattern = make_pattern(d.id, {{"amount", 735}, {"scheduled_date_of_month", 15}});
        // From 12 March the 15th is three days ahead, so exactly one draft is pending.
        const Json draft = pending(d.id).at(0);
        const Json done = data(confirm(draft["id"], {{"amount", c.amount}}));
        // Confirming turns the draft into a manual line described as "Recurring payment", and it
        // keeps the due date as its entry_date.
        EXPECT_EQ(done["source_type"], "manual");
        EXPECT_EQ(done["description"], "Recurring payment");
        EXPECT_EQ(done["amount"], c.paid);
        EXPECT_EQ(done["entry_date"], "2026-03-15");
        EXPECT_EQ(balance_of(d.id), c.balance);
        const Json event = event_for(c.event, draft["id"]);
        ASSERT_FALSE(event.is_null()) << c.paid;
        EXPECT_EQ(event["expected"], 735.0);
        EXPECT_EQ(event["actual"], c.paid);
        EXPECT_EQ(event["variance_pct"], c.pct);
        EXPECT_EQ(event["context"],
                  Json({{"recurring_payment_id", pattern["id"]}, {"entry_id", draft["id"]}}));

        const Json listed = data(live().get("/api/debt/" + id_text(d.id) + "/recurring")).at(0);
        EXPECT_EQ(listed["last_confirmed_at"], "2026-03-12T15:00:00");  // UTC (daylight time)
        EXPECT_EQ(listed["last_executed_at"], listed["last_confirmed_at"]);
        EXPECT_EQ(listed["compliance"]["total"], 1);
        // on_time counts the confirmation only when the variance is within 5 % either way: 3.4 and
        // 0.0 count, 8.8 and −11.6 do not. With one confirmation, the average equals its own
        // variance.
        EXPECT_EQ(listed["compliance"]["on_time"], std::fabs(c.pct) <= 5 ? 1 : 0);
        EXPECT_EQ(listed["compliance"]["avg_variance_pct"], c.pct);
        // The confirmed occurrence is not proposed again.
        EXPECT_TRUE(pending(d.id).empty());
        expect_consistent(d, 5000.0);
    }
}

TEST(RecurringPayments, RefusedConfirmationsChangeNothing) {
    const FixedClock fixed("2026-03-12T10:00:00");
    const Debt d = make_debt(5000.0);
    // From 12 March a due day of 14 gives one draft.
    make_pattern(d.id, {{"amount", 735}, {"scheduled_date_of_month", 14}});
    const Json draft = pending(d.id).at(0);
    struct Case {
        Json body;
        const char* message;
    } cases[] = {
        {{{"amount", "x"}}, "amount must be a number"},
        {{{"amount", 0}}, "amount must be greater than 0"},
        {{{"entry_date", "14/03/2026"}}, "entry_date must be YYYY-MM-DD"},
        {{{"entry_date", 20260314}}, "entry_date must be YYYY-MM-DD"},
    };
    // Each bad amount or date answers 400. Even the number 20260314 is refused as an entry_date.
    for (const Case& c : cases) {
        const Answer a = confirm(draft["id"], c.body);
        EXPECT_EQ(a.status, 400) << c.body;
        EXPECT_EQ(a.json()["error"], c.message) << c.body;
    }
    EXPECT_EQ(confirm(999999999, Json::object()).json()["error"], "Not found");
    // The draft is still pending exactly as it was, the balance is unchanged and no confirmation
    // event was stored.
    EXPECT_EQ(pending(d.id), Json::array({draft}));
    EXPECT_EQ(balance_of(d.id), 5000.0);
    EXPECT_TRUE(event_for("payment_confirmed", draft["id"]).is_null());
}

// A payment confirmed on another day than it was due still covers its due date: the occurrence
// is not proposed again while that date is in the look-ahead window.
TEST(RecurringPayments, APaymentConfirmedOnAnotherDayKeepsItsOccurrence) {
    const Debt d = make_debt(5000.0);
    Json draft;
    {
        // Late in the evening: the UTC date is already the next day.
        const FixedClock fixed("2026-01-28T21:00:00");
        // From 28 January the 2nd falls inside the window, so a draft dated 2026-02-02 is
        // proposed.
        make_pattern(d.id, {{"amount", 735}, {"scheduled_date_of_month", 2}});
        draft = pending(d.id).at(0);
        EXPECT_EQ(draft["entry_date"], "2026-02-02");
        // Confirmed with a date four days before the one it was due.
        data(confirm(draft["id"], {{"entry_date", "2026-01-29"}}));
    }
    // From the next morning until just past the due date, the February occurrence is never
    // proposed again.
    for (const char* later :
         {"2026-01-29T08:00:00", "2026-02-01T23:59:00", "2026-02-02T00:30:00"}) {
        const FixedClock fixed(later);
        EXPECT_TRUE(pending(d.id).empty()) << later;
    }
    {
        const FixedClock fixed("2026-02-27T10:00:00");  // March's occurrence comes as usual
        EXPECT_EQ(pending_dates(d.id), std::vector<std::string>{"2026-03-02"});
    }
    // The ledger holds the confirmed payment and the March draft. Only the confirmed 735 moved the
    // balance: 5000 − 735 = 4265.
    EXPECT_EQ(ledger(d.id).size(), 2u);
    EXPECT_EQ(balance_of(d.id), 4265.0);
}

TEST(RecurringPayments, PatternsAreCreatedEditedAndRetired) {
    const FixedClock fixed("2026-06-01T09:00:00");
    const Debt d = make_debt(3000.0);
    // The amount is sent as the string "735" and stored as 735.0. The is_active false that was
    // sent is ignored.
    const Json first = make_pattern(d.id, {{"amount", "735"}, {"is_active", false}});
    EXPECT_EQ(first["debt_account_id"], d.id);
    EXPECT_EQ(first["amount"], 735.0);
    EXPECT_EQ(first["frequency"], "monthly");
    EXPECT_TRUE(first["scheduled_date_of_month"].is_null());
    EXPECT_EQ(first["is_active"], true);  // a new pattern is active whatever was sent
    EXPECT_EQ(first["is_auto_confirm"], false);
    // The fixed local 09:00 is stored as 14:00, in UTC.
    EXPECT_EQ(first["created_at"], "2026-06-01T14:00:00");
    EXPECT_TRUE(first["last_confirmed_at"].is_null());
    EXPECT_TRUE(first["created_from_transaction_id"].is_null());
    Json second;
    {
        // Created five minutes later, so the two patterns have distinct creation times for the
        // newest-first order.
        const FixedClock later("2026-06-01T09:05:00");
        second = make_pattern(
            d.id, {{"amount", 40}, {"frequency", "biweekly"}, {"scheduled_date_of_month", "9"}});
    }
    // The string "9" is stored as the integer 9.
    EXPECT_EQ(second["scheduled_date_of_month"], 9);

    const std::string path = "/api/debt/recurring/" + id_text(first["id"]);
    // A PATCH changes only the fields it sends; the frequency stays monthly.
    const Json edited =
        data(call("PATCH", path, {{"amount", 700}, {"scheduled_date_of_month", 20}}));
    EXPECT_EQ(edited["amount"], 700.0);
    EXPECT_EQ(edited["scheduled_date_of_month"], 20);
    EXPECT_EQ(edited["frequency"], "monthly");
    // One bad field refuses the whole edit.
    const Answer refused = call("PATCH", path, {{"amount", 1}, {"scheduled_date_of_month", 32}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "scheduled_date_of_month must be an integer 1-31");
    // A null day clears it, and every other field matches the edit before, so the refused PATCH
    // above also left its amount of 1 unapplied.
    EXPECT_EQ(data(call("PATCH", path, {{"scheduled_date_of_month", nullptr}})), [&] {
        Json j = edited;
        j["scheduled_date_of_month"] = nullptr;
        return j;
    }());

    const Json listed = data(live().get("/api/debt/" + id_text(d.id) + "/recurring"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], second["id"]);  // newest created first
    // A pattern with no confirmations reports zero counts and a null average.
    EXPECT_EQ(listed[1]["compliance"], Json({{"total", 0},
                                             {"on_time", 0},
                                             {"under_plan", 0},
                                             {"over_plan", 0},
                                             {"avg_variance_pct", nullptr}}));

    // Retiring marks it inactive; a draft it already proposed stays pending; no new one comes.
    {
        // On 16 June, with the day set to 20, the due date is four days ahead and inside the
        // window, so one draft is proposed before the pattern is retired.
        const FixedClock due_soon("2026-06-16T09:00:00");
        sql("UPDATE recurring_debt_payments SET scheduled_date_of_month = 20 WHERE id = ?",
            {first["id"]});
        ASSERT_EQ(pending(d.id).size(), 1u);
        // DELETE on a pattern retires it and answers with the pattern, now inactive.
        const Json retired = data(call("DELETE", path));
        EXPECT_EQ(retired["is_active"], false);
        EXPECT_EQ(pending(d.id).size(), 1u);
    }
    {
        const FixedClock next_month("2026-07-17T09:00:00");
        // In July the 20th is three days ahead, yet the only pending draft is still June's: a
        // retired pattern proposes nothing new.
        EXPECT_EQ(pending(d.id).size(), 1u);
    }
    // A PATCH of is_active 1 brings the pattern back, and the integer reads as true.
    EXPECT_EQ(data(call("PATCH", path, {{"is_active", 1}}))["is_active"], true);

    // Each unknown pattern or debt answers 404 "Not found", even with a valid body.
    for (const auto& [method, target] : {std::pair{"PATCH", "/api/debt/recurring/999999999"},
                                         std::pair{"DELETE", "/api/debt/recurring/999999999"},
                                         std::pair{"POST", "/api/debt/999999999/recurring"}}) {
        const Answer a = call(method, target, {{"amount", 5}});
        EXPECT_EQ(a.status, 404) << method << " " << target;
        EXPECT_EQ(a.json()["error"], "Not found");
    }
    // A pattern without an amount is refused, and the list still holds two patterns.
    const Answer no_amount =
        call("POST", "/api/debt/" + id_text(d.id) + "/recurring", {{"frequency", "monthly"}});
    EXPECT_EQ(no_amount.json()["error"], "amount is required");
    EXPECT_EQ(data(live().get("/api/debt/" + id_text(d.id) + "/recurring")).size(), 2u);
}

// A confirmed draft, its ledger line, a linked checking transaction and the debt's balance agree
// at every step: after the confirmation, after unlinking, and after the transaction is deleted.
TEST(RecurringPayments, ConfirmedDraftsLinksAndTheBalanceAgreeThroughUnlinkAndDelete) {
    const FixedClock fixed("2026-08-12T10:00:00");
    const Debt d = make_debt(5000.0);
    make_pattern(d.id, {{"amount", 735}, {"scheduled_date_of_month", 15}});
    // Due the 15th from 12 August, so there is one draft. It moves nothing, so consistency already
    // holds against the start of 5000.
    const Json draft = pending(d.id).at(0);
    expect_consistent(d, 5000.0);

    // Confirmed at 760 on the 14th: 5000 − 760 = 4240.
    const Json confirmed =
        data(confirm(draft["id"], {{"amount", 760}, {"entry_date", "2026-08-14"}}));
    EXPECT_EQ(balance_of(d.id), 4240.0);
    expect_consistent(d, 5000.0);

    // The bank shows the payment in the checking account; the debt side records the link.
    const std::int64_t txn = add_transaction(d.account, "2026-08-14", -150, "credit");
    // Linked from the checking side, the −150 credit becomes a 150 payment: 4240 − 150 = 4090.
    const Json linked = data(link_debt(txn, {{"debt_account_id", d.id}}), 201);
    EXPECT_EQ(balance_of(d.id), 4090.0);
    EXPECT_EQ(listed_link(d.account, txn), linked["id"]);
    expect_consistent(d, 5000.0);

    // Unlinking keeps the 150 payment, so the balance stays at 4090.
    data(call("POST", "/api/debt/ledger/" + id_text(linked["id"]) + "/unlink"));
    EXPECT_EQ(balance_of(d.id), 4090.0);
    expect_consistent(d, 5000.0);

    // Linked again, then the checking transaction is deleted: the line stays, unlinked, with its
    // effect; no link row is left behind.
    const std::int64_t again = add_transaction(d.account, "2026-08-16", -20, "credit");
    // This time the link is made from the debt side, as a 20 payment: 4090 − 20 = 4070.
    const Json relinked = data(add_line(d.id, {{"entry_type", "payment"},
                                               {"amount", 20},
                                               {"linked_checking_transaction_id", again}}),
                               201);
    EXPECT_EQ(balance_of(d.id), 4070.0);
    data(call("DELETE", "/api/transactions/" + id_text(again)));
    const Json kept = data(live().get("/api/debt/ledger/" + id_text(relinked["id"])));
    EXPECT_TRUE(kept["linked_checking_transaction_id"].is_null());
    EXPECT_EQ(kept["amount"], 20.0);
    EXPECT_EQ(scalar("SELECT count(*) FROM checking_transaction_links WHERE "
                     "checking_transaction_id = ?",
                     {again}),
              0);
    EXPECT_EQ(balance_of(d.id), 4070.0);
    expect_consistent(d, 5000.0);

    // None of this touched the confirmed line, and no new draft was proposed for its occurrence.
    const Json still = data(live().get("/api/debt/ledger/" + id_text(confirmed["id"])));
    EXPECT_EQ(still, confirmed);
    EXPECT_TRUE(pending(d.id).empty());
}

TEST(DebtLedger, ConfidenceIsThePaymentComplianceReading) {
    const FixedClock fixed("2026-03-12T10:00:00");
    const Debt d = make_debt(5000.0);
    make_pattern(d.id, {{"amount", 735}, {"scheduled_date_of_month", 15}});
    // Reads the same confidence straight from the historian, in a session of its own, so the
    // endpoint's answer can be compared with it.
    auto reading = [&] {
        db::SessionScope s;
        return historian::get_payment_compliance_confidence(*s, d.id);
    };
    const Json before = data(live().get("/api/debt/" + id_text(d.id) + "/confidence"));
    // Before any confirmation there is nothing to measure, so confidence_pct is null.
    EXPECT_TRUE(before["confidence_pct"].is_null());
    EXPECT_EQ(before, reading());
    // 740 against the planned 735 is about 0.7 % over, an on-time confirmation. As the only
    // confirmation, it gives a confidence of 100.
    data(confirm(pending(d.id).at(0)["id"], {{"amount", 740}}));
    const Json after = data(live().get("/api/debt/" + id_text(d.id) + "/confidence"));
    EXPECT_EQ(after["confidence_pct"], 100);
    EXPECT_EQ(after, reading());
}

}  // namespace
