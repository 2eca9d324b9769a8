// Investment transactions through the real server: the transaction object, lots opened by
// purchases and relieved by sales under each cost-basis method or by the lots a sale names, the
// refusals (an oversell stores nothing), splits read over unchanged lots, and delete.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/log.h"
#include "core/invest/investments.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using test::Answer;
using test::live;
using test::scalar;
using test::sql;

namespace {

constexpr const char* PATH = "/api/investments/transactions";

// Each test starts from an empty investment state: lots, transactions, and every per-account
// cost-basis setting. Without this, an earlier test's method or leftover lots would steer a later
// sale.
void no_investments() {
    sql("DELETE FROM investment_lots");
    sql("DELETE FROM investment_transactions");
    sql("DELETE FROM app_settings WHERE key LIKE 'cost_basis_method_%'");
}

// Returns the raw answer without checking the status, so callers can assert refusals and their
// error text.
Answer post(const Json& body) {
    return live().post_json(PATH, body);
}

// Expects 201 and returns only the `data` object. If the status is wrong, the expectation fails
// but the test goes on with whatever `data` holds.
Json created(const Json& body) {
    const Answer a = post(body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json()["data"];
}

// Sends no `type`; the lots checked by later tests show the server treats this as a purchase.
// Returns the transaction id, not the id of the lot it opened.
std::int64_t buy(const char* date, double shares, double price, const char* ticker = "VTI",
                 std::int64_t account = 1) {
    return created({{"ticker", ticker},
                    {"date", date},
                    {"shares", shares},
                    {"price_per_share", price},
                    {"account_id", account}})["id"];
}

// Always sells VTI with no `account_id`, so the server's default account applies (1, as the
// reinvested dividend shows). `meta` is where a sale names its lots under `lot_ids`.
Answer sell(const char* date, double shares, double price, const Json& meta = Json::object()) {
    return post({{"type", "sell"},
                 {"ticker", "VTI"},
                 {"date", date},
                 {"shares", shares},
                 {"price_per_share", price},
                 {"meta", meta}});
}

// The query is appended as given, so it must start with '?' or be empty.
Json list(const std::string& query = "") {
    const Answer a = live().get(PATH + query);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
}

// DELETE on the item path with an empty body; `id` is a transaction id.
Answer remove(std::int64_t id) {
    std::string path = PATH;
    path.append("/").append(std::to_string(id));
    return live().send("DELETE", path, "", "application/json");
}

// The lot a transaction opened, as stored.
Json lot_of(std::int64_t txn_id) {
    // Reads the database directly rather than through the API, so it sees exactly what the server
    // stored.
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT id, shares_original, shares_remaining, cost_basis_per_share, purchase_date, "
        "is_closed, closed_date, sell_price_per_share, realized_gain, realized_gain_pct, "
        "holding_period_days FROM investment_lots WHERE source_transaction_id = ?");
    st.bind(1, txn_id);
    // The row's keys are the column names selected above, which is why the tests compare against
    // those keys. A transaction that opened no lot yields JSON null.
    return st.step() ? st.row_json() : Json(nullptr);
}

std::int64_t count(const char* table) {
    // The table name is concatenated into the SQL, so only fixed names are passed.
    return scalar(std::string("SELECT COUNT(*) FROM ") + table);
}

// The whole log file is read; tests search it for a substring because output from earlier tests
// stays in it.
std::string log_text() {
    return test::read_file(logging::log_file_path());
}

}  // namespace

TEST(InvestmentTransactions, CreateStoresTheObjectAndOpensALot) {
    no_investments();
    // No price: the basis is the total over the shares. Negative figures are stored positive.
    const Json t = created({{"type", "BUY"},
                            {"ticker", "  vti "},
                            {"date", "2025-01-10"},
                            {"shares", -10},
                            {"price_per_share", 0},
                            {"total_amount", -1000},
                            {"fees", -4.95},
                            {"note", "first"},
                            {"account_id", 7}});
    // The id is read back so the expected object below can contain it and the whole object can be
    // compared at once.
    const std::int64_t id = t["id"];
    EXPECT_EQ(t, Json({{"id", id},
                       {"account_id", 7},
                       {"type", "buy"},
                       {"ticker", "VTI"},
                       {"security_type", "stock"},
                       {"shares", 10.0},
                       {"price_per_share", 0.0},
                       {"total_amount", 1000.0},
                       {"fees", 4.95},
                       {"date", "2025-01-10"},
                       {"note", "first"}}));
    const Json lot = lot_of(id);
    EXPECT_EQ(lot["shares_original"], 10.0);
    EXPECT_EQ(lot["shares_remaining"], 10.0);
    // The basis comes from the total over the shares: 1000 / 10 = 100. The 4.95 fee does not enter
    // it.
    EXPECT_EQ(lot["cost_basis_per_share"], 100.0);
    EXPECT_EQ(lot["purchase_date"], "2025-01-10");
    EXPECT_EQ(lot["is_closed"], 0);
    // Both default when not sent: the import source is 'manual' and meta stays NULL.
    EXPECT_EQ(scalar("SELECT import_source = 'manual' AND meta IS NULL FROM "
                     "investment_transactions WHERE id = ?",
                     {id}),
              1);

    // The total is shares × price when absent; types other than the lot-opening ones store their
    // shares negative and open nothing; meta is kept as JSON text.
    const Json reinvested = created({{"type", "reinvested_dividend"},
                                     {"ticker", "VTI"},
                                     {"date", "2025-02-01"},
                                     {"shares", 0.5},
                                     {"price_per_share", 101}});
    // No total was sent, so it is 0.5 × 101 = 50.5.
    EXPECT_EQ(reinvested["total_amount"], 50.5);
    EXPECT_EQ(reinvested["fees"], 0.0);
    EXPECT_EQ(reinvested["account_id"], 1);
    // A reinvested dividend opens a lot at its own price, like a purchase.
    EXPECT_EQ(lot_of(reinvested["id"])["cost_basis_per_share"], 101.0);
    const Json dividend = created({{"type", "dividend"},
                                   {"ticker", "VTI"},
                                   {"date", "2025-03-01"},
                                   {"shares", 2},
                                   {"total_amount", 12.5},
                                   {"security_type", "etf"},
                                   {"meta", {{"source", "statement"}}}});
    // A dividend is not a lot-opening type, so its 2 shares are stored as -2.
    EXPECT_EQ(dividend["shares"], -2.0);
    EXPECT_EQ(dividend["security_type"], "etf");
    EXPECT_EQ(lot_of(dividend["id"]), nullptr);
    // The meta object is kept as compact JSON text with no spaces.
    EXPECT_EQ(scalar("SELECT meta = '{\"source\":\"statement\"}' FROM investment_transactions "
                     "WHERE id = ?",
                     {dividend["id"]}),
              1);
    // The purchase and the reinvested dividend each opened one lot; the dividend opened none.
    EXPECT_EQ(count("investment_lots"), 2);
}

TEST(InvestmentTransactions, ListNewestFirstWithFilters) {
    no_investments();
    const std::int64_t a = buy("2025-01-10", 1, 10);
    const std::int64_t b = buy("2025-03-10", 1, 10, "BND");
    const std::int64_t c = buy("2025-03-10", 1, 10, "VTI", 2);
    const std::int64_t d = buy("2024-12-31", 1, 10, "VTI", 2);
    // Collects only the ids, so each case compares order and membership.
    auto ids = [](const Json& rows) {
        std::vector<std::int64_t> out;
        for (const Json& r : rows) out.push_back(r["id"]);
        return out;
    };
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
    };
    // The ticker filter is case-insensitive, filters combine, and an empty parameter is treated as
    // no filter at all.
    for (const Case& k : std::vector<Case>{
             {"", {c, b, a, d}},  // same date: the later recorded first
             {"?ticker=vti", {c, a, d}},
             {"?account_id=2", {c, d}},
             {"?account_id=2&ticker=BND", {}},
             {"?account_id=&ticker=", {c, b, a, d}},
         })
        EXPECT_EQ(ids(list(k.query)), k.ids) << k.query;
    // A non-numeric account id is not validated; it surfaces as the frame's 500.
    EXPECT_EQ(live().get(std::string(PATH) + "?account_id=two").status, 500);
}

TEST(InvestmentTransactions, ASellLargerThanTheHoldingIsRefusedAndStoresNothing) {
    no_investments();
    buy("2025-01-10", 10, 100);
    // The holding is counted per account and ticker, so account 1 holds 10, not 14.
    buy("2025-01-10", 4, 100, "VTI", 2);  // another account's shares do not count
    const Answer a = sell("2025-06-01", 15, 130);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json(),
              Json({{"ok", false},
                    {"error",
                     "Sell of 15 exceeds shares held — this account has 10 open share(s) of VTI. "
                     "Adjust the quantity or record the missing purchase first."}}));
    // Only the two purchases exist: the refused sale wrote no transaction and relieved no lot.
    EXPECT_EQ(count("investment_transactions"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM investment_lots WHERE shares_remaining = "
                     "shares_original AND is_closed = 0"),
              2);

    // Fractions print as they are; no holding at all is 0.
    EXPECT_EQ(sell("2025-06-01", 10.25, 1).json()["error"],
              "Sell of 10.25 exceeds shares held — this account has 10 open share(s) of VTI. "
              "Adjust the quantity or record the missing purchase first.");
    // No price is given, the ticker is upper-cased in the message, and with no lots at all the
    // holding is 0.
    EXPECT_EQ(post({{"type", "sell"}, {"ticker", "qqq"}, {"date", "2025-06-01"}, {"shares", 2.5}})
                  .json()["error"],
              "Sell of 2.5 exceeds shares held — this account has 0 open share(s) of QQQ. "
              "Adjust the quantity or record the missing purchase first.");
    EXPECT_EQ(count("investment_transactions"), 2);

    // Within the tolerance the sale stands and closes the lot.
    const Json t = sell("2025-06-01", 10.000005, 130).json()["data"];
    // The sale is stored with exactly the shares sent, negated, even though the lot held only 10.
    EXPECT_EQ(t["shares"], -10.000005);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM investment_lots WHERE account_id = 1 AND is_closed = 1 "
                     "AND shares_remaining = 0"),
              1);
}

TEST(InvestmentTransactions, RacingSalesOfTheWholeHoldingLeaveOneStanding) {
    // Each sale checks the holding under the write lock, so of several sales of all 10 shares sent
    // at once exactly one passes and the lot is relieved once.
    for (int round = 0; round < 5; ++round) {
        no_investments();
        const std::int64_t bought = buy("2025-01-10", 10, 100);
        // Every thread spins on this flag, so the eight sales reach the server as close together
        // as possible.
        std::atomic<bool> go{false};
        std::atomic<int> stood{0}, refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                const int status = sell("2025-06-01", 10, 130).status;
                (status == 201 ? stood : refused)++;
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(stood, 1);
        EXPECT_EQ(refused, 7);
        EXPECT_EQ(count("investment_transactions"), 2);
        // One sale relieved the lot exactly once: (130 - 100) × 10 = 300.
        EXPECT_EQ(lot_of(bought)["realized_gain"], 300.0);
    }
}

TEST(InvestmentTransactions, ValidationMessages) {
    no_investments();
    buy("2025-01-10", 10, 100);
    const Json good = {{"ticker", "VTI"}, {"date", "2025-02-01"}, {"shares", 1}};
    // The marker value "(absent)" removes the key instead of setting it, so a case can test a
    // missing field.
    auto with = [&](const Json& changes) {
        Json body = good;
        for (const auto& [k, v] : changes.items()) {
            if (v == "(absent)")
                body.erase(k);
            else
                body[k] = v;
        }
        return body;
    };
    struct Case {
        Json changes;
        int status;
        std::string error;
    };
    // The cases show the order of checks. The ticker is checked before the date, a sale's quantity
    // after both, and the type is matched case-insensitively ("Sell").
    for (const Case& c : std::vector<Case>{
             {{{"ticker", "(absent)"}}, 400, "ticker is required"},
             {{{"ticker", "   "}}, 400, "ticker is required"},
             {{{"ticker", nullptr}, {"date", "bad"}}, 400, "ticker is required"},
             {{{"date", "(absent)"}}, 400, "valid date required (YYYY-MM-DD)"},
             {{{"date", "2025-02-30"}}, 400, "valid date required (YYYY-MM-DD)"},
             {{{"date", "02/01/2025"}}, 400, "valid date required (YYYY-MM-DD)"},
             {{{"date", 20250201}}, 400, "valid date required (YYYY-MM-DD)"},
             {{{"type", "sell"}, {"shares", 0}}, 400, "share quantity is required for a sell"},
             {{{"type", "Sell"}, {"shares", "(absent)"}},
              400,
              "share quantity is required for a sell"},
             // Unexpected input is the frame's 500.
             {{{"shares", "many"}}, 500, "Internal error (logged)"},
             {{{"price_per_share", {1}}}, 500, "Internal error (logged)"},
             {{{"type", 5}}, 500, "Internal error (logged)"},
             {{{"type", "sell"}, {"meta", {{"lot_ids", {"first"}}}}},
              500,
              "Internal error (logged)"},
             // The named lots are read only when the sale relieves lots: a malformed entry does
             // not hide a refusal.
             {{{"type", "sell"}, {"ticker", ""}, {"meta", {{"lot_ids", {"first"}}}}},
              400,
              "ticker is required"},
             {{{"type", "sell"}, {"shares", 0}, {"meta", {{"lot_ids", {"first"}}}}},
              400,
              "share quantity is required for a sell"},
             {{{"type", "sell"}, {"shares", 11}, {"meta", {{"lot_ids", {1, "first"}}}}},
              400,
              "Sell of 11 exceeds shares held — this account has 10 open share(s) of VTI. Adjust "
              "the quantity or record the missing purchase first."},
         }) {
        // Each case starts from the valid body, so only the listed changes can cause the refusal.
        const Answer a = post(with(c.changes));
        EXPECT_EQ(a.status, c.status) << c.changes.dump();
        EXPECT_EQ(a.json()["error"], c.error) << c.changes.dump();
    }
    // None of the cases stored a transaction or touched the one lot.
    EXPECT_EQ(count("investment_transactions"), 1);
    EXPECT_EQ(scalar("SELECT shares_remaining FROM investment_lots"), 10);
    // The same valid body sent as text/plain is refused with 400.
    EXPECT_EQ(live().send("POST", PATH, dump_json(good), "text/plain").status, 400);
}

TEST(InvestmentTransactions, FifoSalesRealizeGainsLotByLot) {
    no_investments();
    const std::int64_t jan = buy("2025-01-10", 10, 100);
    const std::int64_t mar = buy("2025-03-10", 10, 120);
    // With no setting, the earliest lot goes first. January is fully relieved (10), and March
    // gives the remaining 5.
    ASSERT_EQ(sell("2025-06-01", 15, 130).status, 201);
    // The lot id is taken from the stored row itself, since the API returns only transaction ids.
    // The gain is (130 - 100) × 10 = 300 and the percentage is 30 / 100 = 30. The holding period
    // runs from 2025-01-10 to 2025-06-01: 21 + 28 + 31 + 30 + 31 + 1 = 142 days.
    EXPECT_EQ(lot_of(jan), Json({{"id", lot_of(jan)["id"]},
                                 {"shares_original", 10.0},
                                 {"shares_remaining", 0.0},
                                 {"cost_basis_per_share", 100.0},
                                 {"purchase_date", "2025-01-10"},
                                 {"is_closed", 1},
                                 {"closed_date", "2025-06-01"},
                                 {"sell_price_per_share", 130.0},
                                 {"realized_gain", 300.0},
                                 {"realized_gain_pct", 30.0},
                                 {"holding_period_days", 142}}));
    EXPECT_EQ(lot_of(mar)["shares_remaining"], 5.0);
    // Five shares sold at 130 over a basis of 120: 5 × 10 = 50.
    EXPECT_EQ(lot_of(mar)["realized_gain"], 50.0);
    EXPECT_EQ(lot_of(mar)["is_closed"], 0);

    // The rest at 140, given as a total: the lot closes with both sales' gain.
    ASSERT_EQ(post({{"type", "sell"},
                    {"ticker", "VTI"},
                    {"date", "2025-07-01"},
                    {"shares", 5},
                    {"total_amount", 700}})
                  .status,
              201);
    EXPECT_EQ(lot_of(mar)["is_closed"], 1);
    // The gain accumulates across sales: 50 + (140 - 120) × 5 = 150. The percentage follows the
    // last sale price: (140 - 120) / 120 = 16.6667.
    EXPECT_EQ(lot_of(mar)["realized_gain"], 150.0);
    EXPECT_EQ(lot_of(mar)["realized_gain_pct"], 16.6667);
    EXPECT_EQ(lot_of(mar)["sell_price_per_share"], 140.0);
}

TEST(InvestmentTransactions, TheAccountsMethodOrNamedLotsChooseWhatASaleRelieves) {
    struct Case {
        const char* method;  // nullptr: no setting
        bool march_first;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, false}, {"fifo", false}, {"lifo", true}, {"hifo", true}, {"LIFO", false}}) {
        no_investments();
        // The setting key carries the account id; these sales are in account 1.
        if (c.method)
            sql("INSERT INTO app_settings (key, value) VALUES ('cost_basis_method_1', ?)",
                {c.method});
        const std::int64_t jan = buy("2025-01-10", 10, 100);
        const std::int64_t mar = buy("2025-03-10", 10, 120);
        ASSERT_EQ(sell("2025-06-01", 15, 130).status, 201);
        const std::int64_t closed = c.march_first ? mar : jan;
        const std::int64_t open = c.march_first ? jan : mar;
        const char* label = c.method ? c.method : "(none)";
        EXPECT_EQ(lot_of(closed)["is_closed"], 1) << label;
        EXPECT_EQ(lot_of(open)["shares_remaining"], 5.0) << label;
    }

    // Named lots in the order named, whatever the method; a closed, missing, repeated or other
    // holding's lot is passed over.
    no_investments();
    // HIFO is set here to show that named lots override it: HIFO alone would have picked the 120
    // lot first.
    sql("INSERT INTO app_settings (key, value) VALUES ('cost_basis_method_1', 'hifo')");
    const std::int64_t a = buy("2025-01-10", 10, 100);
    const std::int64_t b = buy("2025-02-10", 10, 90);
    const std::int64_t c = buy("2025-03-10", 10, 120);
    const std::int64_t other = buy("2025-03-10", 10, 50, "BND");
    const auto lot_id = [](std::int64_t txn) { return lot_of(txn)["id"].get<std::int64_t>(); };
    // A sale of 10 at 100 taking exactly lot b closes it.
    ASSERT_EQ(sell("2025-04-01", 10, 100, {{"lot_ids", {lot_id(b)}}}).status, 201);
    EXPECT_EQ(lot_of(b)["is_closed"], 1);
    // The list holds b (now closed), a missing id, the BND lot, lot a as text, lot a again, and
    // then c. Only a and c give shares.
    ASSERT_EQ(
        sell(
            "2025-05-01", 12, 110,
            {{"lot_ids",
              {lot_id(b), 999999, lot_id(other), std::to_string(lot_id(a)), lot_id(a), lot_id(c)}}})
            .status,
        201);
    EXPECT_EQ(lot_of(a)["is_closed"], 1);
    // Lot a is relieved once, with all 10 shares: (110 - 100) × 10 = 100.
    EXPECT_EQ(lot_of(a)["realized_gain"], 100.0);
    EXPECT_EQ(lot_of(c)["shares_remaining"], 8.0);
    // The remaining 2 shares come from c: (110 - 120) × 2 = -20, leaving 8.
    EXPECT_EQ(lot_of(c)["realized_gain"], -20.0);
    EXPECT_EQ(lot_of(other)["shares_remaining"], 10.0);

    // Named lots holding too little: the sale stands and the shortfall is logged.
    ASSERT_EQ(sell("2025-06-01", 3, 110, {{"lot_ids", {lot_id(a)}}}).status, 201);
    EXPECT_NE(log_text().find("OVERSELL PAST GUARD: VTI (acct 1) exceeds open lots by 3.0000 "
                              "shares"),
              std::string::npos);
}

TEST(InvestmentTransactions, SplitsApplyWhenLotsAreReadAndSalesCountStoredShares) {
    no_investments();
    const std::int64_t bought = buy("2025-01-10", 10, 100);
    const Json split = created(
        {{"type", "split"}, {"ticker", "vti"}, {"date", "2025-02-01"}, {"meta", {{"ratio", 2}}}});
    // A split moves no shares, so it is stored with 0.
    EXPECT_EQ(split["shares"], 0.0);
    const Json lot = lot_of(bought);
    // Recording the split leaves the stored lot at 10 shares.
    EXPECT_EQ(lot["shares_remaining"], 10.0);
    {
        db::SessionScope s;
        // The purchase predates the split, so ratio 2 gives 10 × 2 = 20 shares at 100 / 2 = 50.
        // The ticker matches regardless of case, and the result pair is (basis, shares).
        const auto [basis, shares] = invest::_apply_splits(*s, "vti", "2025-01-10", 100, 10);
        EXPECT_EQ(shares, 20.0);
        EXPECT_EQ(basis, 50.0);
        // Bought on the split day: already in the price.
        EXPECT_EQ(invest::_apply_splits(*s, "VTI", "2025-02-01", 100, 10),
                  std::make_pair(100.0, 10.0));
    }
    // The sale is measured against the stored 10, not the 20 the split shows.
    EXPECT_EQ(sell("2025-03-01", 15, 60).status, 400);

    // An unreadable ratio is passed over with a warning.
    created({{"type", "split"}, {"ticker", "VTI"}, {"date", "2025-02-15"}, {"meta", "2-for-1"}});
    {
        db::SessionScope s;
        // The unreadable split adds nothing; only the ratio-2 split still applies.
        EXPECT_EQ(invest::_apply_splits(*s, "VTI", "2025-01-10", 100, 10),
                  std::make_pair(50.0, 20.0));
    }
    EXPECT_NE(log_text().find("WARNING tillhaven: corrupt split meta on txn — ratio ignored"),
              std::string::npos);

    // A deleted split stops applying; the lot is untouched.
    ASSERT_EQ(remove(split["id"]).status, 200);
    db::SessionScope s;
    EXPECT_EQ(invest::_apply_splits(*s, "VTI", "2025-01-10", 100, 10), std::make_pair(100.0, 10.0));
    // Neither adding nor deleting the split wrote to the lot row.
    EXPECT_EQ(lot_of(bought), lot);
}

TEST(InvestmentTransactions, DeleteRemovesTheLotOfAPurchaseAndOnlyTheRowOtherwise) {
    no_investments();
    const std::int64_t jan = buy("2025-01-10", 10, 100);
    const std::int64_t mar = buy("2025-03-10", 10, 120);
    // FIFO closes January and leaves March with 5 shares and a gain of 50.
    const Answer sold = sell("2025-06-01", 15, 130);
    const std::int64_t sale = sold.json()["data"]["id"];

    // The partly sold lot goes with its purchase, gain and all; the sale stays.
    const Answer a = remove(mar);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json(), Json({{"ok", true}, {"data", {{"deleted", mar}}}}));
    EXPECT_EQ(lot_of(mar), nullptr);
    // The January purchase and the sale remain.
    EXPECT_EQ(count("investment_transactions"), 2);

    // Deleting the sale leaves the lot it closed as it is.
    const Json closed = lot_of(jan);
    ASSERT_EQ(remove(sale).status, 200);
    // The closed lot keeps its remaining shares, closing date and gain.
    EXPECT_EQ(lot_of(jan), closed);
    EXPECT_EQ(count("investment_transactions"), 1);

    const Answer missing = remove(sale);
    // A second delete of the same id finds nothing and answers 404 with an error body.
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), Json({{"ok", false}, {"error", "Transaction not found"}}));
}
