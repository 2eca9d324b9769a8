// The portfolio routes through the real server, with holdings made by recording transactions and
// quotes from a fake quote host on 127.0.0.1: positions and their summary, prices typed by hand
// that refreshes leave alone, the refresh routes with the allocation-drift events they log, the
// ticker check and the price cache, realized gains and tax years, and the user's asset classes
// and expense ratios.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "core/database/database.h"
#include "core/invest/portfolio.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using test::Answer;
using test::live;
using test::scalar;
using test::ScopedEnv;
using test::sql;

namespace {

// Every investment route path starts with this prefix.
const std::string BASE = "/api/investments";

// Symbols priced from a table the test fills; HTTPERR, BADJSON and SLOW fail in their own way, and
// any other symbol names no security.
struct FakeQuotes {
    httplib::Server svr;
    int port = 0;
    std::thread thread;
    // Guards asked and known, which the server's handler thread and the test thread both touch.
    std::mutex mu;
    std::vector<std::string> asked;                          // symbols, in request order
    std::map<std::string, std::pair<double, double>> known;  // symbol → (price, previous close)

    FakeQuotes() {
        // The last part of the chart path is the symbol. The lock is held only to log the symbol
        // and copy its quote, and answer() runs outside it, so SLOW's sleep does not block another
        // request's logging.
        svr.Get(R"(/v8/finance/chart/(.*))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    const std::string symbol = req.matches[1].str();
                    std::optional<std::pair<double, double>> quote;
                    {
                        std::lock_guard lk(mu);
                        asked.push_back(symbol);
                        if (auto it = known.find(symbol); it != known.end()) quote = it->second;
                    }
                    answer(symbol, quote, res);
                });
        // bind_to_any_port picks a free loopback port, and the listener thread runs for the rest
        // of the process.
        port = svr.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr.listen_after_bind(); });
    }

    // HTTPERR gets a 500 and BADJSON a cut-off body. SLOW gets a 600 ms delay before its normal
    // answer. A symbol missing from known gets a null result with an error.
    static void answer(const std::string& symbol, std::optional<std::pair<double, double>> quote,
                       httplib::Response& res) {
        if (symbol == "HTTPERR") {
            res.status = 500;
            res.set_content("{}", "application/json");
            return;
        }
        if (symbol == "BADJSON") {
            res.set_content(R"({"chart":{"result":[{"meta":)", "application/json");
            return;
        }
        // The 0.2 set as TILLHAVEN_QUOTES_TIMEOUT in the named-refresh test is shorter than this
        // delay, and that test counts SLOW among the errors.
        if (symbol == "SLOW") std::this_thread::sleep_for(std::chrono::milliseconds(600));
        if (!quote) {
            res.set_content(R"({"chart":{"result":null,"error":{"code":"Not Found"}}})",
                            "application/json");
            return;
        }
        // A found quote is sent as one chart result whose meta carries the price, previous close,
        // symbol, currency and market state, but no company name.
        const Json meta = {{"regularMarketPrice", quote->first},
                           {"previousClose", quote->second},
                           {"symbol", symbol},
                           {"currency", "USD"},
                           {"marketState", "REGULAR"}};
        res.set_content(dump_json({{"chart", {{"result", Json::array({{{"meta", meta}}})}}}}),
                        "application/json");
    }

    // Sets or replaces a symbol's quote; later requests for that symbol are answered with it.
    void price(const std::string& symbol, double p, double previous_close) {
        std::lock_guard lk(mu);
        known[symbol] = {p, previous_close};
    }

    // Returns the request log and empties it, so each check sees only the requests made since the
    // previous one.
    std::vector<std::string> take_asked() {
        std::lock_guard lk(mu);
        return std::exchange(asked, {});
    }

    // Empties both the log and the quotes, so no price from an earlier test is served.
    void reset() {
        std::lock_guard lk(mu);
        asked.clear();
        known.clear();
    }
};

FakeQuotes& quotes() {
    static FakeQuotes* f = new FakeQuotes;  // lives for the whole test process
    return *f;
}

// Removes everything the portfolio routes read or write: lots, transactions, cached prices, drift
// events, and the settings for asset classes, both expense ratio forms, the target allocation and
// every key starting with cost_basis_method_.
void no_portfolio() {
    sql("DELETE FROM investment_lots");
    sql("DELETE FROM investment_transactions");
    sql("DELETE FROM price_cache");
    sql("DELETE FROM historian_entries WHERE event_category = 'investment_allocation_drift'");
    sql("DELETE FROM app_settings WHERE key IN ('inv_asset_classes_json', "
        "'inv_expense_ratios_pct_json', 'inv_expense_ratios_json', 'inv_target_alloc') "
        "OR key LIKE 'cost_basis_method_%'");
}

class PortfolioRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        // Calling live() first makes sure the shared server and its application exist before any
        // request.
        live();
        // The quote server is made once, so this address is the same on every SetUp.
        setenv("TILLHAVEN_QUOTES_SERVER",
               ("http://127.0.0.1:" + std::to_string(quotes().port)).c_str(), 1);
        no_portfolio();
        quotes().reset();
    }
    // Later tests of other groups find no held tickers or prices left behind.
    void TearDown() override { no_portfolio(); }
};

// Checks the status (200 unless told otherwise), prints the body on a mismatch, and returns the
// data member.
Json data_of(const Answer& a, int status = 200) {
    EXPECT_EQ(a.status, status) << a.body;
    return a.json()["data"];
}

Json get(const std::string& path) {
    return data_of(live().get(BASE + path));
}

Answer patch(const std::string& path, const Json& body) {
    return live().send("PATCH", BASE + path, dump_json(body), "application/json");
}

Answer refresh(const Json& body) {
    return live().post_json(BASE + "/prices/refresh", body);
}

Json transaction(const Json& body) {
    return data_of(live().post_json(BASE + "/transactions", body), 201);
}

// The account is 1 unless given; price_per_share gives the lot its cost basis.
void buy(const char* ticker, const char* date, double shares, double price,
         std::int64_t account = 1) {
    transaction({{"ticker", ticker},
                 {"date", date},
                 {"shares", shares},
                 {"price_per_share", price},
                 {"account_id", account}});
}

void sell(const char* ticker, const char* date, double shares, double price,
          std::int64_t account = 1) {
    transaction({{"type", "sell"},
                 {"ticker", ticker},
                 {"date", date},
                 {"shares", shares},
                 {"price_per_share", price},
                 {"account_id", account}});
}

// Types a price by hand through PATCH /price and expects a 200.
void manual_price(const char* ticker, double price) {
    data_of(patch("/price", {{"ticker", ticker}, {"price", price}}));
}

// Positions default to skip_refresh=true, so no quote is requested unless a test passes another
// query.
Json positions(const std::string& query = "?skip_refresh=true") {
    return get("/positions" + query);
}

// The position of a ticker (in account 1 unless told).
Json position(const Json& p, const std::string& ticker, std::int64_t account = 1) {
    // Matches both ticker and account. With no match it records a failure and returns null, so the
    // test goes on.
    for (const Json& pos : p["positions"])
        if (pos["ticker"] == ticker && pos["account_id"] == account) return pos;
    ADD_FAILURE() << "no position " << ticker << " in " << dump_json(p);
    return nullptr;
}

// Tickers in the order the route lists its positions, one entry per position, so a ticker held in
// two accounts shows twice.
std::vector<std::string> tickers_of(const Json& p) {
    std::vector<std::string> out;
    for (const Json& pos : p["positions"]) out.push_back(pos["ticker"]);
    return out;
}

// The whole cache row as JSON, or null when the ticker has no row.
Json cache_row(const std::string& ticker) {
    db::SessionScope s;
    auto st = s->prepare("SELECT * FROM price_cache WHERE ticker = ?");
    st.bind(1, ticker);
    return st.step() ? st.row_json() : Json(nullptr);
}

std::optional<std::string> setting(const char* key) {
    db::SessionScope s;
    return db::setting_value(*s, key);
}

// The write is committed before the session closes, so the server's own sessions read it.
void put_setting(const char* key, const std::string& value) {
    db::SessionScope s;
    db::put_setting(*s, key, value);
    s->commit();
}

// Keys in the object's own order, so comparing two lists checks both the same keys and the same
// order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// The first ten characters of clock::db_now(), its date part.
std::string today_utc() {
    return clock::db_now().substr(0, 10);
}

// How often the application log holds `record` (a record's level, logger and message, and what
// follows them).
std::size_t times_logged(const std::string& record) {
    // Counts matches across the whole log, overlapping ones included, because each search restarts
    // one past the last match. Tests compare counts taken before and after, so older lines do not
    // matter.
    const std::string log = test::read_file(logging::log_file_path());
    std::size_t n = 0;
    for (auto at = log.find(record); at != std::string::npos; at = log.find(record, at + 1)) ++n;
    return n;
}

}  // namespace

// The Part's own cases together: a holding without a price, a lot without basis beside one with
// basis, a two-for-one split after the purchase, and a price typed by hand.
TEST_F(PortfolioRoutes, PositionsValueHoldingsWithSplitsUnpricedAndNoBasisLots) {
    // 10 shares at 100 make a lot with a cost basis of 1000.
    buy("VTI", "2025-01-10", 10, 100);
    transaction({{"ticker", "VTI"}, {"date", "2025-02-10"}, {"shares", 5}});  // no basis
    buy("AAPL", "2025-01-15", 2, 100);
    buy("SPLT", "2025-01-10", 10, 100);
    // A two-for-one split after the purchase. The ratio travels in meta.
    transaction(
        {{"type", "split"}, {"ticker", "SPLT"}, {"date", "2025-06-01"}, {"meta", {{"ratio", 2}}}});
    quotes().price("VTI", 150, 148);
    // The ticker is given in lower case; the refresh stores VTI at 150 with a previous close of
    // 148.
    data_of(refresh({{"tickers", Json::array({"vti"})}}));
    // SPLT is priced by hand at 60, with no quote behind it.
    manual_price("SPLT", 60);

    const Json p = positions();
    // The priced positions come first, VTI (2250) before SPLT (1200), then the unpriced AAPL.
    EXPECT_EQ(tickers_of(p), (std::vector<std::string>{"VTI", "SPLT", "AAPL"}));
    // The route writes the same objects, key for key, as the serializers.
    const Json position_form = invest::serialize_position({});
    const Json summary_form = invest::serialize_portfolio_summary({});
    EXPECT_EQ(keys_of(p["positions"][0]), keys_of(position_form));
    EXPECT_EQ(keys_of(p["summary"]), keys_of(summary_form));

    const Json vti = position(p, "VTI");
    // 10 + 5 = 15 shares, but only the first lot has a cost: 1000, and 1000 / 15 = 66.6667. Value
    // is 15 × 150 = 2250. The gain counts only the 10 shares with basis: 1500 - 1000 = 500, which
    // is 50% of the 1000 gain basis. Day change is 150 - 148 = 2, and 2 / 148 = 1.35%.
    EXPECT_EQ(vti["total_shares"], 15.0);
    EXPECT_EQ(vti["total_cost"], 1000.0);
    EXPECT_EQ(vti["avg_cost_basis"], 66.6667);
    EXPECT_EQ(vti["current_price"], 150.0);
    EXPECT_EQ(vti["market_value"], 2250.0);
    EXPECT_EQ(vti["unrealized_gain"], 500.0);
    EXPECT_EQ(vti["unrealized_pct"], 50.0);
    EXPECT_EQ(vti["gain_basis"], 1000.0);
    EXPECT_EQ(vti["no_basis_shares"], 5.0);
    EXPECT_EQ(vti["day_change"], 2.0);
    EXPECT_EQ(vti["day_change_pct"], 1.35);
    EXPECT_EQ(vti["priced"], true);
    EXPECT_EQ(vti["price_stale"], false);
    EXPECT_EQ(vti["price_manual"], false);
    EXPECT_EQ(vti["price_date"], today_utc());
    EXPECT_EQ(vti["security_type"], "stock");
    EXPECT_EQ(vti["asset_class"], nullptr);
    // No ratio was set for VTI, so a default one applies.
    EXPECT_EQ(vti["expense_ratio"], 0.0003);
    EXPECT_EQ(vti["expense_ratio_source"], "default");
    EXPECT_EQ(vti["lots"].size(), 2u);

    // The split shows on the position and on its lot, which still holds 10 stored shares.
    const Json splt = position(p, "SPLT");
    // 10 × 2 = 20 shares at 1000 / 20 = 50 each. Value is 20 × 60 = 1200, so the gain is 200.
    EXPECT_EQ(splt["total_shares"], 20.0);
    EXPECT_EQ(splt["avg_cost_basis"], 50.0);
    EXPECT_EQ(splt["market_value"], 1200.0);
    EXPECT_EQ(splt["unrealized_gain"], 200.0);
    EXPECT_EQ(splt["price_manual"], true);
    ASSERT_EQ(splt["lots"].size(), 1u);
    EXPECT_EQ(splt["lots"][0]["shares"], 20.0);
    EXPECT_EQ(splt["lots"][0]["cost_basis"], 50.0);
    EXPECT_EQ(splt["lots"][0]["purchase_date"], "2025-01-10");
    EXPECT_EQ(scalar("SELECT shares_remaining FROM investment_lots WHERE ticker = 'SPLT'"), 10);

    const Json aapl = position(p, "AAPL");
    // With no price, every price-derived field is null rather than zero, while the day change
    // reads 0.
    for (const char* key : {"current_price", "market_value", "unrealized_gain", "unrealized_pct",
                            "gain_basis", "price_date"})
        EXPECT_EQ(aapl[key], nullptr) << key;
    EXPECT_EQ(aapl["priced"], false);
    EXPECT_EQ(aapl["price_stale"], true);
    EXPECT_EQ(aapl["day_change"], 0.0);

    // Cost 1000 + 200 + 1000 = 2200 includes the unpriced AAPL. Value 2250 + 1200 = 3450 leaves it
    // out. Gain 500 + 200 = 700 on a basis of 1000 + 1000 = 2000, which is 35%. AAPL is listed as
    // unpriced, VTI's 5 shares as without basis, and SPLT as the manual price.
    EXPECT_EQ(dump_json(p["summary"]),
              R"({"total_cost":2200.0,"total_market_value":3450.0,"total_gain":700.0,)"
              R"("total_gain_pct":35.0,"gain_basis":2000.0,"position_count":3,)"
              R"("unpriced":[{"ticker":"AAPL","shares":2.0,"account_id":1}],)"
              R"("no_basis":[{"ticker":"VTI","shares":5.0}],"prices_from":")" +
                  today_utc() + R"(","prices_to":")" + today_utc() +
                  R"(","manual_prices":["SPLT"]})");
}

TEST_F(PortfolioRoutes, PositionsPerAccountAndTickerWithTheAccountFilter) {
    buy("VTI", "2025-01-10", 10, 100, 1);
    buy("VTI", "2025-03-10", 4, 110, 1);
    buy("VTI", "2025-02-10", 3, 90, 2);
    buy("BND", "2025-01-10", 1, 50, 2);
    buy("DUST", "2025-01-10", 0.000005, 10, 2);  // too little to be a position

    const Json all = positions();
    // Three positions: VTI in account 1, VTI in account 2, and BND; DUST does not count.
    EXPECT_EQ(all["summary"]["position_count"], 3);
    const Json mine = position(all, "VTI", 1);
    EXPECT_EQ(mine["total_shares"], 14.0);
    // 10 × 100 + 4 × 110 = 1440.
    EXPECT_EQ(mine["total_cost"], 1440.0);
    ASSERT_EQ(mine["lots"].size(), 2u);
    // Lots are listed by purchase date, oldest first, not in the order they were recorded.
    EXPECT_EQ(mine["lots"][0]["purchase_date"], "2025-01-10");
    EXPECT_EQ(mine["lots"][1]["purchase_date"], "2025-03-10");
    EXPECT_EQ(position(all, "VTI", 2)["total_shares"], 3.0);
    // Unpriced positions in ticker order.
    EXPECT_EQ(tickers_of(all), (std::vector<std::string>{"BND", "VTI", "VTI"}));

    const Json second = positions("?account_id=2&skip_refresh=true");
    EXPECT_EQ(tickers_of(second), (std::vector<std::string>{"BND", "VTI"}));
    // Account 2: 3 × 90 + 1 × 50 = 320.
    EXPECT_EQ(second["summary"]["total_cost"], 320.0);
    // An account with nothing gives an empty list, not an error.
    EXPECT_EQ(tickers_of(positions("?account_id=9&skip_refresh=true")), std::vector<std::string>{});

    // A non-numeric account id gets no 400. It fails inside the route and gets the generic 500
    // body.
    const Answer bad = live().get(BASE + "/positions?account_id=two&skip_refresh=true");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.json(), Json({{"ok", false}, {"error", "Internal error (logged)"}}));
}

TEST_F(PortfolioRoutes, PositionsRefreshStalePricesUnlessToldToSkip) {
    buy("VTI", "2025-01-10", 10, 100);
    quotes().price("VTI", 150, 150);
    // Any case of "true" skips the refresh, so the held, stale VTI stays unpriced.
    for (const char* skip : {"?skip_refresh=TRUE", "?skip_refresh=true", "?skip_refresh=True"}) {
        SCOPED_TRACE(skip);
        EXPECT_EQ(position(positions(skip), "VTI")["priced"], false);
    }
    // None of those reads requested a quote.
    EXPECT_TRUE(quotes().take_asked().empty());

    // Anything else refreshes: the stale ticker is asked for once, then it is fresh.
    EXPECT_EQ(position(positions("?skip_refresh=no"), "VTI")["market_value"], 1500.0);
    // With the refresh, the value is 10 × 150 = 1500, and the stale ticker was requested once.
    EXPECT_EQ(quotes().take_asked(), std::vector<std::string>{"VTI"});
    // An empty query also refreshes, but VTI, priced a moment ago, is no longer stale, so nothing
    // is requested.
    EXPECT_EQ(position(positions(""), "VTI")["market_value"], 1500.0);
    EXPECT_TRUE(quotes().take_asked().empty());
}

// A split whose ratio cannot be read is passed over, and each time the positions read it a
// warning with its trace says so.
TEST_F(PortfolioRoutes, AnUnreadableSplitIsPassedOverWithAWarning) {
    buy("VTI", "2025-01-10", 10, 100);
    sql("INSERT INTO investment_transactions (account_id, date, ticker, type, shares, meta) "
        "VALUES (1, '2025-06-01', 'VTI', 'split', 0, '{\"ratio\": \"half\"}')");
    const std::string record =
        "WARNING tillhaven: corrupt split meta on txn — ratio ignored\n"
        "Traceback (most recent call first):\n";
    // Counted first, so warnings from earlier tests do not matter.
    const std::size_t logged = times_logged(record);
    const Json vti = position(positions(), "VTI");
    // The split is ignored: the shares and the cost per share stay as bought.
    EXPECT_EQ(vti["total_shares"], 10.0);
    EXPECT_EQ(vti["avg_cost_basis"], 100.0);
    // One positions read logs the warning exactly once.
    EXPECT_EQ(times_logged(record), logged + 1);
}

TEST_F(PortfolioRoutes, ManualPriceRefusalsWriteNothing) {
    // A missing, empty or blank ticker, and a price that is zero, negative or missing, all meet
    // the same message.
    const std::vector<Json> bodies = {
        {{"ticker", ""}, {"price", 5}},    {{"ticker", "  "}, {"price", 5}},   {{"price", 5}},
        {{"ticker", "VTI"}, {"price", 0}}, {{"ticker", "VTI"}, {"price", -1}}, {{"ticker", "VTI"}},
    };
    for (const Json& body : bodies) {
        SCOPED_TRACE(dump_json(body));
        const Answer a = patch("/price", body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json(), Json({{"ok", false}, {"error", "ticker and price > 0 required"}}));
    }
    // No refusal reached the cache.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM price_cache"), 0);
}

// A price typed over a quote is measured against the quote's previous close and keeps the row's
// source; no refresh replaces it afterwards.
TEST_F(PortfolioRoutes, ManualPriceOverACachedQuoteStaysThroughRefreshes) {
    // The ticker is trimmed and upper-cased. With no cached row, the typed price makes one whose
    // source is manual.
    const Answer fresh = patch("/price", {{"ticker", " vxus "}, {"price", 55.5}});
    EXPECT_EQ(data_of(fresh), Json({{"ticker", "VXUS"}, {"price", 55.5}, {"manual", true}}));
    Json row = cache_row("VXUS");
    EXPECT_EQ(row["source"], "manual");
    EXPECT_EQ(row["is_manual"], 1);
    EXPECT_EQ(row["price"], 55.5);

    buy("ACME", "2025-01-10", 10, 90);
    // The quote is 105, with a previous close of 100.
    quotes().price("ACME", 105, 100);
    data_of(refresh({{"tickers", Json::array({"ACME"})}}));
    EXPECT_EQ(cache_row("ACME")["source"], "yahoo");
    // The typed 110 replaces the price but keeps the quote's previous close and source: change 110
    // - 100 = 10, which is 10%.
    manual_price("acme", 110);
    row = cache_row("ACME");
    EXPECT_EQ(row["price"], 110.0);
    EXPECT_EQ(row["previous_close"], 100.0);
    EXPECT_EQ(row["day_change"], 10.0);
    EXPECT_EQ(row["day_change_pct"], 10.0);
    EXPECT_EQ(row["is_manual"], 1);
    EXPECT_EQ(row["source"], "yahoo");

    // Asked for by name, the quote is answered but the row is not changed.
    const Json named = data_of(refresh({{"tickers", Json::array({"ACME"})}}));
    // The answer carries the quote, 105, while the stored row keeps the typed 110.
    EXPECT_EQ(named["prices"]["ACME"]["price"], 105.0);
    // A forced refresh of the held tickers lists the manually priced ACME as skipped and refreshes
    // nothing.
    EXPECT_EQ(
        data_of(refresh({{"force", true}})),
        Json({{"refreshed", Json::array()}, {"skipped", Json::array({"ACME"})}, {"errors", 0}}));
    // The empty query would refresh stale prices, yet the position still shows the typed price and
    // its change.
    const Json acme = position(positions(""), "ACME");
    EXPECT_EQ(acme["current_price"], 110.0);
    EXPECT_EQ(acme["day_change"], 10.0);
    EXPECT_EQ(acme["day_change_pct"], 10.0);
    EXPECT_EQ(acme["price_manual"], true);
    EXPECT_EQ(positions("")["summary"]["manual_prices"], Json::array({"ACME"}));
    EXPECT_EQ(cache_row("ACME")["price"], 110.0);
}

// The day change of a typed price is measured against the row's previous close; without a usable
// one (none, or 0) there is no change to report.
TEST_F(PortfolioRoutes, ManualPriceDayChangeAgainstThePreviousClose) {
    // For 97: 110 - 97 = 13, and 13 / 97 = 13.4021%. NULL and 0 give a change of 0 and a percent
    // of 0.
    struct Case {
        const char* previous_close;
        double change;
        double pct;
    } cases[] = {{"100", 10, 10}, {"97", 13, 13.4021}, {"NULL", 0, 0}, {"0", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previous_close);
        sql("DELETE FROM price_cache");
        // The previous close is pasted into the SQL as text, so "NULL" becomes a real SQL NULL.
        sql(std::string("INSERT INTO price_cache (ticker, price, previous_close, source) "
                        "VALUES ('ACME', 105, ") +
            c.previous_close + ", 'yahoo')");
        manual_price("ACME", 110);
        const Json row = cache_row("ACME");
        EXPECT_EQ(row["day_change"], c.change);
        EXPECT_EQ(row["day_change_pct"], c.pct);
        EXPECT_EQ(row["price"], 110.0);
    }
}

TEST_F(PortfolioRoutes, RefreshOfNamedTickersCountsEveryUnpricedOneAsAnError) {
    // ScopedEnv sets the quote timeout for this test's scope, short enough that SLOW's 600 ms
    // answer arrives too late.
    ScopedEnv timeout("TILLHAVEN_QUOTES_TIMEOUT", "0.2");
    quotes().price("GOOD", 150, 148);
    // Only GOOD is priced; HTTPERR, SLOW, BADJSON and NOSUCH each count one error, 4 in all.
    const Json r = data_of(
        refresh({{"tickers", Json::array({"good", "HTTPERR", "SLOW", "BADJSON", "NOSUCH"})}}));
    // The percent change is 2 / 148 = 1.3514%. The company name falls back to the symbol, since
    // the fake meta sends no name.
    EXPECT_EQ(dump_json(r),
              R"({"refreshed":["GOOD"],"skipped":[],"errors":4,"prices":{"GOOD":{"price":150.0,)"
              R"("previous_close":148.0,"day_change":2.0,"day_change_pct":1.3514,)"
              R"("company_name":"GOOD","currency":"USD","market_state":"REGULAR"}}})");
    // Requested in the order given, upper-cased.
    EXPECT_EQ(quotes().take_asked(),
              (std::vector<std::string>{"GOOD", "HTTPERR", "SLOW", "BADJSON", "NOSUCH"}));
    EXPECT_EQ(cache_row("GOOD")["price"], 150.0);
    // Only GOOD is cached; the failures write no row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM price_cache"), 1);
}

TEST_F(PortfolioRoutes, RefreshWithoutTickersTakesStaleHeldOnesOrAllWhenForced) {
    buy("VTI", "2025-01-10", 10, 100);
    buy("BND", "2025-01-10", 10, 50);
    buy("GONE", "2025-01-10", 1, 5);
    sell("GONE", "2025-02-10", 1, 6);  // no longer held
    quotes().price("VTI", 150, 148);
    quotes().price("BND", 40, 41);
    quotes().price("GONE", 7, 7);

    // Without tickers, only held, stale tickers are refreshed, in ticker order; GONE, sold out, is
    // not requested.
    EXPECT_EQ(data_of(refresh(Json::object())), Json({{"refreshed", Json::array({"BND", "VTI"})},
                                                      {"skipped", Json::array()},
                                                      {"errors", 0}}));
    EXPECT_EQ(quotes().take_asked(), (std::vector<std::string>{"BND", "VTI"}));
    // Just refreshed, both are fresh, so force false skips them and requests nothing.
    EXPECT_EQ(data_of(refresh({{"force", false}})), Json({{"refreshed", Json::array()},
                                                          {"skipped", Json::array({"BND", "VTI"})},
                                                          {"errors", 0}}));
    EXPECT_TRUE(quotes().take_asked().empty());
    // force true refreshes them although they are fresh.
    EXPECT_EQ(data_of(refresh({{"force", true}})), Json({{"refreshed", Json::array({"BND", "VTI"})},
                                                         {"skipped", Json::array()},
                                                         {"errors", 0}}));
    EXPECT_EQ(quotes().take_asked().size(), 2u);
}

TEST_F(PortfolioRoutes, RefreshRefusalsAskForNothingAndWriteNothing) {
    buy("VTI", "2025-01-10", 10, 100);
    quotes().price("VTI", 150, 148);
    // The same refusal for a string and for a list holding a number.
    const Json not_a_list = {{"ok", false}, {"error", "tickers must be a list of ticker symbols"}};
    struct Case {
        const char* body;
        const char* type;
        int status;
        Json answer;
    } cases[] = {
        {"{}", "text/plain", 415, {{"error", "Content-Type must be application/json"}}},
        {R"({"tickers": "VTI"})", "application/json", 400, not_a_list},
        {R"({"tickers": ["VTI", 5]})", "application/json", 400, not_a_list},
    };
    // A wrong content type gets 415 with only an error field, without the ok field the 400
    // refusals carry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Answer a = live().send("POST", BASE + "/prices/refresh", c.body, c.type);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.json(), c.answer);
    }
    // No refusal requested a quote or wrote the cache.
    EXPECT_TRUE(quotes().take_asked().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM price_cache"), 0);
}

// A refresh that fails after the quotes were stored answers 500 with the error's text and logs it
// with its trace; the drift events of the failed request are not kept.
TEST_F(PortfolioRoutes, AFailedRefreshAnswers500AndKeepsNoDrift) {
    // One class with a 100% target, so every refresh has a drift event to log.
    put_setting("inv_asset_classes_json", R"({"VTI": "us_equity"})");
    put_setting("inv_target_alloc", R"({"us_equity": 100})");
    buy("VTI", "2025-01-10", 10, 90);
    quotes().price("VTI", 100, 100);
    const std::string record = "ERROR tillhaven: Price refresh failed\n";
    // Both refresh forms: named tickers, and a forced refresh of the held ones.
    for (const Json& body : {Json({{"tickers", {"VTI"}}}), Json({{"force", true}})}) {
        SCOPED_TRACE(dump_json(body));
        const std::size_t logged = times_logged(record);
        // The trigger makes each insert into historian_entries abort, so drift logging fails. It
        // is dropped right after the request, so later steps can log again.
        sql("CREATE TRIGGER no_drift BEFORE INSERT ON historian_entries "
            "BEGIN SELECT RAISE(ABORT, 'historian closed'); END");
        const Answer a = refresh(body);
        sql("DROP TRIGGER no_drift");
        EXPECT_EQ(a.status, 500) << a.body;
        EXPECT_EQ(a.json()["ok"], false);
        const std::string error = a.json()["error"];
        // The error text is the fixed prefix followed by the database's message.
        EXPECT_TRUE(error.starts_with("Price refresh failed: ")) << error;
        EXPECT_NE(error.find("historian closed"), std::string::npos) << error;
        EXPECT_EQ(times_logged(record), logged + 1);
        // No drift row from the failed request was kept.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM historian_entries "
                         "WHERE event_category = 'investment_allocation_drift'"),
                  0);
    }
}

// Each refresh logs, per class of the target allocation, what the class would hold at its
// target beside what it holds; the allocation reading then reads those events.
TEST_F(PortfolioRoutes, RefreshLogsAllocationDriftThatTheReadingReads) {
    put_setting("inv_asset_classes_json", R"({"VTI": "us_equity"})");
    // Holdings are 10 × 100 + 10 × 50 = 1500. us_equity at 60% would hold 900 and holds VTI's
    // 1000. fixed_income at 40% would hold 600 and holds BND's 500, though BND is not in the class
    // map.
    put_setting("inv_target_alloc", R"({"us_equity": 60, "fixed_income": 40, "real_estate": 0})");
    buy("VTI", "2025-01-10", 10, 90);
    buy("BND", "2025-01-10", 10, 45);
    quotes().price("VTI", 100, 100);
    quotes().price("BND", 50, 50);
    data_of(refresh({{"tickers", Json::array({"VTI", "BND"})}}));

    std::vector<Json> events;
    {
        db::SessionScope s;
        auto st = s->prepare(
            "SELECT expected_value, actual_value, context_json FROM historian_entries "
            "WHERE event_category = 'investment_allocation_drift' ORDER BY id");
        while (st.step()) events.push_back(st.row_json());
    }
    // In the setting's order; a target of 0 logs nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["expected_value"], 900.0);
    EXPECT_EQ(events[0]["actual_value"], 1000.0);
    EXPECT_EQ(*parse_json(events[0]["context_json"].get<std::string>()),
              Json({{"asset_class", "us_equity"}}));
    EXPECT_EQ(events[1]["expected_value"], 600.0);
    EXPECT_EQ(events[1]["actual_value"], 500.0);
    EXPECT_EQ(*parse_json(events[1]["context_json"].get<std::string>()),
              Json({{"asset_class", "fixed_income"}}));

    // (1000 - 900) / 900 = 11.1%, above the target, so overweight.
    EXPECT_EQ(get("/allocation/us_equity/confidence"),
              Json({{"confidence_pct", 78},
                    {"trend", "overweight"},
                    {"avg_variance_pct", 11.1},
                    {"samples", 1},
                    {"reasoning", "1 refresh(es) tracked, overweight"}}));
    // 500 is below the 600 target.
    EXPECT_EQ(get("/allocation/fixed_income/confidence")["trend"], "underweight");
    EXPECT_EQ(get("/allocation/real_estate/confidence")["reasoning"],
              "No price-refresh history yet for this asset class.");

    // With a holding that has no price, the shares are unknown: nothing is logged, and the
    // writer itself asks for no quote.
    buy("ZZZ", "2025-01-10", 1, 10);
    // Drains the log, so the next check sees only this refresh's requests.
    quotes().take_asked();
    data_of(refresh({{"tickers", Json::array({"VTI"})}}));
    // Only the named VTI is requested; ZZZ stays without a price.
    EXPECT_EQ(quotes().take_asked(), std::vector<std::string>{"VTI"});
    // Still two events: this refresh logged none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM historian_entries "
                     "WHERE event_category = 'investment_allocation_drift'"),
              2);
}

TEST_F(PortfolioRoutes, TickerValidation) {
    quotes().price("GOOD", 150, 148);
    // No ticker, an empty one, or only spaces (%20 decoded): all refused alike.
    for (const char* q : {"", "?ticker=", "?ticker=%20%20"}) {
        SCOPED_TRACE(q);
        const Answer a = live().get(BASE + "/prices/validate" + q);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json(), Json({{"ok", false}, {"error", "ticker parameter required"}}));
    }
    // The leading space is trimmed and the symbol upper-cased; the name falls back to the symbol.
    EXPECT_EQ(get("/prices/validate?ticker=%20good"), Json({{"valid", true},
                                                            {"symbol", "GOOD"},
                                                            {"name", "GOOD"},
                                                            {"price", 150.0},
                                                            {"currency", "USD"}}));
    // An unknown symbol is an answer with valid false, not an error.
    EXPECT_EQ(get("/prices/validate?ticker=nosuch"),
              Json({{"valid", false}, {"symbol", "NOSUCH"}}));
    // Validation writes nothing to the cache.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM price_cache"), 0);
}

TEST_F(PortfolioRoutes, CachedPricesByTickerWithoutARefresh) {
    buy("VTI", "2025-01-10", 10, 100);  // held and stale, yet listing prices asks for nothing
    // Two rows straight into the cache: one with every column, one with only ticker and price.
    sql("INSERT INTO price_cache (ticker, price, previous_close, day_change, day_change_pct, "
        "company_name, currency, market_state, last_updated, is_manual, source) VALUES "
        "('VTI', 150, 148, 2, 1.3514, 'Total Market', 'USD', 'CLOSED', "
        "'2026-03-01 14:05:06.123456', 0, 'yahoo'), "
        "('AAA', 5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    // A third row through the route, stamped by the server.
    manual_price("MMM", 12);
    const Json list = get("/prices");
    // Sorted by ticker: AAA, MMM, VTI.
    ASSERT_EQ(list.size(), 3u);
    // Columns left NULL come back null, and a NULL is_manual reads as false.
    EXPECT_EQ(dump_json(list[0]),
              R"({"ticker":"AAA","price":5.0,"previous_close":null,"day_change":null,)"
              R"("day_change_pct":null,"company_name":null,"currency":null,)"
              R"("market_state":null,"last_updated":null,"is_manual":false,"source":null})");
    EXPECT_EQ(list[1]["ticker"], "MMM");
    EXPECT_EQ(list[1]["is_manual"], true);
    EXPECT_EQ(list[1]["source"], "manual");
    // The stamp is the server's own date and time joined with a T, the same form the stored
    // "2026-03-01 14:05:06.123456" comes back in.
    EXPECT_EQ(list[1]["last_updated"].get<std::string>().substr(0, 11), today_utc() + "T");
    EXPECT_EQ(dump_json(list[2]),
              R"({"ticker":"VTI","price":150.0,"previous_close":148.0,"day_change":2.0,)"
              R"("day_change_pct":1.3514,"company_name":"Total Market","currency":"USD",)"
              R"("market_state":"CLOSED","last_updated":"2026-03-01T14:05:06.123456",)"
              R"("is_manual":false,"source":"yahoo"})");
    EXPECT_TRUE(quotes().take_asked().empty());
}

TEST_F(PortfolioRoutes, RealizedGainsWithFiltersAndTheTaxSummary) {
    // 2024 is a leap year: 2025-01-09 is 365 days after 2024-01-10, 2025-01-10 is 366.
    buy("VTI", "2024-01-10", 10, 100);
    sell("VTI", "2025-01-09", 10, 120);  // short-term, +200
    buy("BND", "2024-01-10", 10, 50);
    sell("BND", "2025-01-10", 10, 40);  // long-term, -100
    buy("VTI", "2023-03-01", 5, 10, 2);
    sell("VTI", "2023-06-01", 5, 20, 2);  // short-term, +50
    buy("QQQ", "2025-02-01", 10, 10);
    sell("QQQ", "2025-03-01", 4, 15);  // the lot stays open: nothing realized to report

    // Three closed lots. QQQ's lot is still open and is not listed.
    const Json all = get("/realized-gains");
    ASSERT_EQ(all["lots"].size(), 3u);
    // The latest sale comes first: BND on 2025-01-10, then VTI on 2025-01-09, then account 2's
    // 2023 sale.
    const Json& bnd = all["lots"][0];
    const Json row_form = invest::serialize_realized_lot({});
    EXPECT_EQ(keys_of(bnd), keys_of(row_form));
    EXPECT_EQ(bnd["ticker"], "BND");
    EXPECT_EQ(bnd["sell_date"], "2025-01-10");
    // 366 days counts as long-term, while the 365 days in the next row does not.
    EXPECT_EQ(bnd["holding_period_days"], 366);
    EXPECT_EQ(bnd["is_long_term"], true);
    EXPECT_EQ(bnd["term_label"], "Long-term");
    EXPECT_EQ(bnd["shares_sold"], 10.0);
    EXPECT_EQ(bnd["realized_gain"], -100.0);
    // (40 - 50) / 50 = -20%.
    EXPECT_EQ(bnd["realized_gain_pct"], -20.0);
    EXPECT_EQ(bnd["cost_basis_per_share"], 50.0);
    EXPECT_EQ(bnd["sell_price_per_share"], 40.0);
    EXPECT_EQ(bnd["purchase_date"], "2024-01-10");
    EXPECT_EQ(all["lots"][1]["holding_period_days"], 365);
    EXPECT_EQ(all["lots"][1]["term_label"], "Short-term");
    EXPECT_EQ(all["lots"][2]["account_id"], 2);
    // Total 200 - 100 + 50 = 150; short-term 200 + 50 = 250.
    EXPECT_EQ(dump_json(all["summary"]),
              R"({"total_gain":150.0,"short_term":250.0,"long_term":-100.0,"count":3})");

    // The ticker matches in any case, year is the year of the sale, term is read in any case, and
    // the filters combine. No sale falls in 2024.
    struct Case {
        const char* query;
        std::vector<std::string> sell_dates;
    } cases[] = {
        {"?account_id=2", {"2023-06-01"}},
        {"?ticker=vti", {"2025-01-09", "2023-06-01"}},
        {"?year=2025", {"2025-01-10", "2025-01-09"}},
        {"?year=2024", {}},
        {"?term=LONG", {"2025-01-10"}},
        {"?term=Short", {"2025-01-09", "2023-06-01"}},
        {"?ticker=VTI&year=2025&term=short&account_id=1", {"2025-01-09"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Json r = get(std::string("/realized-gains") + c.query);
        std::vector<std::string> dates;
        for (const Json& row : r["lots"]) dates.push_back(row["sell_date"]);
        EXPECT_EQ(dates, c.sell_dates);
        EXPECT_EQ(r["summary"]["count"], c.sell_dates.size());
    }
    // A filtered summary sums only the lots it keeps.
    EXPECT_EQ(get("/realized-gains?term=long")["summary"]["long_term"], -100.0);
    // An unreadable year or account id fails inside and gets the generic 500.
    for (const char* bad : {"/realized-gains?year=last", "/realized-gains?account_id=x",
                            "/tax-summary?account_id=x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(live().get(BASE + bad).status, 500);
    }

    // Tax years, newest first, each split by term: 2025 holds +200 short-term and -100 long-term.
    EXPECT_EQ(dump_json(get("/tax-summary")),
              R"([{"year":2025,"short_term":200.0,"long_term":-100.0,"total":100.0,"lots":2},)"
              R"({"year":2023,"short_term":50.0,"long_term":0.0,"total":50.0,"lots":1}])");
    EXPECT_EQ(dump_json(get("/tax-summary?account_id=2")),
              R"([{"year":2023,"short_term":50.0,"long_term":0.0,"total":50.0,"lots":1}])");
}

TEST_F(PortfolioRoutes, AssetClassesMapChanges) {
    EXPECT_EQ(get("/asset-classes"), Json::object());
    // Each patch is merged into the stored map. Keys are upper-cased, and an empty string, null, 0
    // or false removes an entry, so the last patch leaves only QQQ.
    struct Case {
        Json changes;
        Json map;
    } cases[] = {
        {{{"vti", "us_equity"}, {"Bnd", "bonds"}, {"gld", "gold"}},
         {{"VTI", "us_equity"}, {"BND", "bonds"}, {"GLD", "gold"}}},
        {{{"VTI", ""}, {"BND", nullptr}}, {{"BND", "bonds"}, {"GLD", "gold"}}},
        {{{"BND", 0}, {"GLD", false}}, Json::object()},
        {{{"qqq", "growth"}}, {{"QQQ", "growth"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dump_json(c.changes));
        EXPECT_EQ(data_of(patch("/asset-classes", c.changes)), c.map);
        EXPECT_EQ(get("/asset-classes"), c.map);
    }
    // A body that is not JSON changes nothing.
    for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
             {R"({"QQQ": ""})", "text/plain"}, {"{not json", "application/json"}}) {
        SCOPED_TRACE(body);
        const Answer a = live().send("PATCH", BASE + "/asset-classes", body, type);
        // Both bodies get a 200 with the map unchanged, not a refusal.
        EXPECT_EQ(data_of(a), Json({{"QQQ", "growth"}}));
    }
    buy("QQQ", "2025-01-10", 1, 100);
    // The position takes its class from this map.
    EXPECT_EQ(position(positions(), "QQQ")["asset_class"], "growth");
}

TEST_F(PortfolioRoutes, ExpenseRatiosInPercentReplacingOldEntries) {
    EXPECT_EQ(
        get("/expense-ratios"),
        Json({{"unit", "percent"}, {"ratios", Json::object()}, {"unconfirmed", Json::object()}}));
    // From the old unitless map, VTI's 0.02 shows only as unconfirmed, with no ratio. BND's 0.5 is
    // read as 0.5% and given as 0.005, with source yours.
    put_setting("inv_expense_ratios_json", R"({"VTI": 0.02, "BND": 0.5})");
    buy("VTI", "2025-01-10", 1, 100);
    buy("BND", "2025-01-10", 1, 50);
    EXPECT_EQ(get("/expense-ratios")["unconfirmed"], Json({{"VTI", 0.02}}));
    Json p = positions();
    EXPECT_EQ(position(p, "VTI")["expense_ratio"], nullptr);
    EXPECT_EQ(position(p, "VTI")["expense_ratio_source"], nullptr);
    EXPECT_EQ(position(p, "VTI")["expense_ratio_unconfirmed"], 0.02);
    EXPECT_EQ(position(p, "BND")["expense_ratio"], 0.005);
    EXPECT_EQ(position(p, "BND")["expense_ratio_source"], "yours");

    // The shape message covers a missing or wrong unit and ratios that are not an object.
    const std::string shape =
        R"(send {"unit": "percent", "ratios": {ticker: percent}} - e.g. 0.03 for a 0.03% fund)";
    struct Case {
        Json body;
        std::string message;
    } refusals[] = {
        {{{"ratios", {{"VTI", 0.03}}}}, shape},
        {{{"unit", "fraction"}, {"ratios", {{"VTI", 0.03}}}}, shape},
        {{{"unit", "percent"}, {"ratios", Json::array({0.03})}}, shape},
        {{{"unit", "percent"}, {"ratios", {{"VTI", 0.03}, {"BND", "cheap"}}}},
         "each expense ratio is a number, in percent"},
        {{{"unit", "percent"}, {"ratios", {{"VTI", 0.03}, {"BND", 101}}}},
         "an expense ratio is a percent between 0 and 100"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(dump_json(c.body));
        const Answer a = patch("/expense-ratios", c.body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json(), Json({{"ok", false}, {"error", c.message}}));
    }
    // The refusals wrote neither the percent setting nor a change to the old one.
    EXPECT_EQ(setting("inv_expense_ratios_pct_json"), std::nullopt);
    EXPECT_EQ(*parse_json(*setting("inv_expense_ratios_json")),
              Json({{"VTI", 0.02}, {"BND", 0.5}}));

    // Setting VTI in percent drops it from the old map and keeps BND there. On the position, 0.03%
    // becomes 0.0003, with source yours.
    EXPECT_EQ(data_of(patch("/expense-ratios", {{"unit", "percent"}, {"ratios", {{"vti", 0.03}}}})),
              Json({{"unit", "percent"}, {"ratios", {{"VTI", 0.03}}}}));
    EXPECT_EQ(*parse_json(*setting("inv_expense_ratios_json")), Json({{"BND", 0.5}}));
    EXPECT_EQ(
        get("/expense-ratios"),
        Json({{"unit", "percent"}, {"ratios", {{"VTI", 0.03}}}, {"unconfirmed", Json::object()}}));
    p = positions();
    EXPECT_EQ(position(p, "VTI")["expense_ratio"], 0.0003);
    EXPECT_EQ(position(p, "VTI")["expense_ratio_source"], "yours");
    EXPECT_EQ(position(p, "VTI")["expense_ratio_unconfirmed"], nullptr);

    // Merged into the percent map; the old setting, once there, is kept even when emptied.
    EXPECT_EQ(data_of(patch("/expense-ratios", {{"unit", "percent"}, {"ratios", {{"BND", 0.04}}}})),
              Json({{"unit", "percent"}, {"ratios", {{"VTI", 0.03}, {"BND", 0.04}}}}));
    // With BND gone too, the old map is an empty object, not deleted.
    EXPECT_EQ(*parse_json(*setting("inv_expense_ratios_json")), Json::object());

    // Without an old setting, none is made.
    sql("DELETE FROM app_settings WHERE key = 'inv_expense_ratios_json'");
    data_of(patch("/expense-ratios", {{"unit", "percent"}, {"ratios", {{"QQQ", 0.2}}}}));
    // The patch wrote only the percent map.
    EXPECT_EQ(setting("inv_expense_ratios_json"), std::nullopt);
}

TEST_F(PortfolioRoutes, InvestmentAccountsAreTheActiveOnesBySortOrderThenName) {
    // Clears any PF accounts left behind; other accounts may exist, so the names are filtered by
    // the prefix below.
    sql("DELETE FROM accounts WHERE name LIKE 'PF %'");
    auto create = [](const char* name, const char* type, int sort_order) {
        return data_of(
                   live().post_json("/api/accounts",
                                    {{"name", name}, {"type", type}, {"sort_order", sort_order}}),
                   201)["id"]
            .get<std::int64_t>();
    };
    create("PF Brokerage B", "investment", 2);
    create("PF Roth", "investment", 1);
    create("PF Brokerage A", "investment", 2);
    create("PF Checking", "checking", 0);
    // Created and then deleted, so it is left out; the checking account is not an investment
    // account.
    const std::int64_t closed = create("PF Old", "investment", 0);
    data_of(
        live().send("DELETE", "/api/accounts/" + std::to_string(closed), "", "application/json"));

    std::vector<std::string> names;
    for (const Json& a : get("/accounts")) {
        EXPECT_EQ(a["type"], "investment");
        const std::string name = a["name"];
        if (name.starts_with("PF ")) names.push_back(name);
    }
    // Sort order 1 first, then the two with order 2 by name.
    EXPECT_EQ(names, (std::vector<std::string>{"PF Roth", "PF Brokerage A", "PF Brokerage B"}));
    // Removes this test's accounts so other suites do not see them.
    sql("DELETE FROM accounts WHERE name LIKE 'PF %'");
}
