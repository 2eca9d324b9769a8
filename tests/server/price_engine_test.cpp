// Price lookups against a fake quote host on 127.0.0.1: what is written into the price cache, the
// prices set by hand that stay, the staleness of held tickers, failures that only leave a ticker
// unpriced, and the ticker check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.h"
#include "core/database/database.h"
#include "core/invest/price_engine.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using test::FixedClock;
using test::live;
using test::scalar;
using test::ScopedEnv;
using test::sql;

namespace {

// Fixed wall-clock reading given to FixedClock, so staleness cut-offs and the stamps written to
// the cache are the same on every run.
constexpr const char* NOW = "2026-06-15T10:00:00";

// Answers per symbol: a handful of named failures and odd answers; any other symbol is a
// security priced 150.25 after a close of 148.
struct FakeQuoteServer {
    httplib::Server svr;
    // Set by bind_to_any_port to the loopback port actually bound; the fixture builds the quote
    // origin from it.
    int port = 0;
    std::thread thread;
    std::mutex mu;
    std::vector<std::string> paths;  // path and query of every request, in order
    // One entry per request, in step with paths, holding the User-Agent header as received.
    std::vector<std::string> user_agents;

    FakeQuoteServer() {
        // The capture group takes everything after the chart prefix as the symbol, which answer()
        // dispatches on.
        svr.Get(R"(/v8/finance/chart/(.*))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    {
                        std::lock_guard lk(mu);
                        std::string query;
                        // Only parameter names are kept, e.g. params range and interval give
                        // "?range&interval"; the tests expect bare paths, so any query at all
                        // shows up as a mismatch.
                        for (const auto& [k, v] : req.params)
                            query += (query.empty() ? "?" : "&") + k;
                        paths.push_back(req.path + query);
                        user_agents.push_back(req.get_header_value("User-Agent"));
                    }
                    // Answered outside the lock, so SLOW's sleep does not hold back the recording
                    // of other requests.
                    answer(req.matches[1].str(), res);
                });
        port = svr.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server stops, so it runs on its own thread.
        thread = std::thread([this] { svr.listen_after_bind(); });
    }

    static void answer(const std::string& symbol, httplib::Response& res) {
        // Wraps one meta object in the envelope chart.result[0].meta with a null error, the shape
        // a normal answer has.
        auto chart = [](const std::string& meta) {
            return R"({"chart":{"result":[{"meta":)" + meta + R"(}],"error":null}})";
        };
        std::string body;
        // Set before the chain below; OK203 matches no branch there, so it gets the ordinary
        // priced body with status 203.
        if (symbol == "OK203") res.status = 203;  // a success other than 200 (a proxy's), priced
        // Each named symbol covers one case: NOPREV has chartPreviousClose but no previousClose,
        // NOCLOSE has only a price, NOSUCH has a null result with an error, NOPRICE has no price,
        // BADJSON is cut off mid-object, ERR500 is a bare 500, and SLOW sleeps 600 ms, past the
        // 0.2 s timeout the tests set.
        if (symbol == "NOPREV")
            body = chart(R"({"regularMarketPrice":55,"chartPreviousClose":50,"symbol":"NOPREV"})");
        else if (symbol == "NOCLOSE")
            body = chart(R"({"regularMarketPrice":12.5})");
        else if (symbol == "NOSUCH")
            body = R"({"chart":{"result":null,"error":{"code":"Not Found"}}})";
        else if (symbol == "NOPRICE")
            body = chart(R"({"previousClose":10,"symbol":"NOPRICE"})");
        else if (symbol == "BADJSON")
            body = R"({"chart":{"result":[{"meta":)";
        else if (symbol == "ERR500")
            res.status = 500;
        else if (symbol == "SLOW")
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        else
            body = chart(R"({"regularMarketPrice":150.25,"previousClose":148,)"
                         R"("chartPreviousClose":140,"symbol":")" +
                         symbol + R"(","currency":"USD","marketState":"REGULAR"})");
        // httplib leaves the status at -1 until a handler sets one; this defaults it to 200 while
        // keeping the 203 and 500 set above.
        if (res.status == -1) res.status = 200;
        // An empty body on a 200 becomes an empty result list rather than an unreadable body; a
        // 500 keeps its empty body.
        res.set_content(body.empty() && res.status == 200 ? R"({"chart":{"result":[]}})" : body,
                        "application/json");
    }

    // Returns the recorded paths and clears them in one locked step, so each check sees only the
    // requests made since the previous call.
    std::vector<std::string> take_paths() {
        std::lock_guard lk(mu);
        return std::exchange(paths, {});
    }
};

FakeQuoteServer& fake() {
    // Made on first use and shared by every test; it is never deleted, so the joinable listening
    // thread is never destroyed, which would call std::terminate.
    static FakeQuoteServer* f = new FakeQuoteServer;  // lives for the whole test process
    return *f;
}

// The path a request for this symbol is expected to record, with no query.
std::string chart(const char* symbol) {
    return std::string("/v8/finance/chart/") + symbol;
}

Json cache_row(const std::string& ticker) {
    // A separate session, so only committed rows are seen; an absent row gives a null Json.
    db::SessionScope s;
    auto st = s->prepare("SELECT * FROM price_cache WHERE ticker = ?");
    st.bind(1, ticker);
    return st.step() ? st.row_json() : Json(nullptr);
}

// The stored form of the UTC time `minutes` before the (fixed) clock.
std::string utc_minutes_ago(int minutes) {
    // The fixed local time is converted to UTC before formatting, so these stamps compare against
    // the engine's own UTC stamps.
    return format_db_datetime(clock::to_utc(clock::now() - std::chrono::minutes(minutes)));
}

void cache(const std::string& ticker, double price, const std::string& last_updated, bool manual) {
    // Only five columns are set; the source follows the manual flag.
    sql("INSERT INTO price_cache (ticker, price, last_updated, is_manual, source) "
        "VALUES (?, ?, ?, ?, ?)",
        {ticker, price, last_updated, manual, manual ? "manual" : "yahoo"});
}

void lot(const std::string& ticker, bool closed = false) {
    // An open lot holds 10 shares; a closed one has 0 remaining and is_closed set, so its ticker
    // does not count as held.
    sql("INSERT INTO investment_lots (ticker, shares_original, shares_remaining, purchase_date, "
        "is_closed) VALUES (?, 10, ?, '2026-01-05', ?)",
        {ticker, closed ? 0 : 10, closed});
}

class PriceEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // Starts the server, which opens the database the sql helper writes to.
        live();
        // A trailing slash on the configured origin must not double the path's.
        setenv("TILLHAVEN_QUOTES_SERVER",
               ("http://127.0.0.1:" + std::to_string(fake().port) + "/").c_str(), 1);
        sql("DELETE FROM price_cache");
        sql("DELETE FROM investment_lots");
        // Drops requests left over from earlier tests so each test's path checks start empty.
        fake().take_paths();
    }
    // Later tests of other groups find no held tickers or prices left behind.
    void TearDown() override {
        sql("DELETE FROM price_cache");
        sql("DELETE FROM investment_lots");
    }
};

// Keeps the engine's result order, which the tests compare against.
std::vector<std::string> tickers_of(const std::vector<invest::PricedTicker>& priced) {
    std::vector<std::string> out;
    for (const auto& p : priced) out.push_back(p.ticker);
    return out;
}

}  // namespace

TEST_F(PriceEngine, FetchWritesEachQuoteWithOneTimeAndDropsEveryFailure) {
    FixedClock at(NOW);
    // 0.2 s is shorter than SLOW's 600 ms sleep, so that request fails.
    ScopedEnv timeout("TILLHAVEN_QUOTES_TIMEOUT", "0.2");
    // A stale automatic row, so the test shows fetch_prices replaces it rather than adding a
    // second row.
    cache("GOOD", 1, "2020-01-01 00:00:00.000000", false);
    std::vector<invest::PricedTicker> priced;
    {
        db::SessionScope s;
        // " good" and "Good" both come out as GOOD and are fetched once; "" and "  " are dropped
        // without a request; results keep first-seen order.
        priced = invest::fetch_prices(
            {" good", "noprev", "NOCLOSE", "", "  ", "NOSUCH", "ERR500", "BADJSON", "SLOW", "Good"},
            *s);
    }
    EXPECT_EQ(tickers_of(priced), (std::vector<std::string>{"GOOD", "NOPREV", "NOCLOSE"}));
    // NOPREV has no previousClose, so chartPreviousClose 50 is used: 55 - 50 = 5, and 5 / 50 =
    // 10%; currency falls back to USD and market state to empty.
    EXPECT_EQ(dump_json(invest::prices_json(priced)["NOPREV"]),
              R"({"price":55.0,"previous_close":50.0,"day_change":5.0,"day_change_pct":10.0,)"
              R"("company_name":"NOPREV","currency":"USD","market_state":""})");

    // One request per ticker, once each, no query, the browser's User-Agent.
    EXPECT_EQ(
        fake().take_paths(),
        (std::vector<std::string>{chart("GOOD"), chart("NOPREV"), chart("NOCLOSE"), chart("NOSUCH"),
                                  chart("ERR500"), chart("BADJSON"), chart("SLOW")}));
    {
        // Locked because handler threads append to user_agents.
        std::lock_guard lk(fake().mu);
        EXPECT_EQ(fake().user_agents.back(), invest::QUOTE_USER_AGENT);
    }

    // Committed: read back through another session.
    const std::string stamp = clock::db_now();
    Json good = cache_row("GOOD");
    // previousClose 148 wins over chartPreviousClose 140: 150.25 - 148 = 2.25, and 2.25 / 148 *
    // 100 = 1.52027..., stored as 1.5203.
    EXPECT_EQ(dump_json(good),
              R"({"ticker":"GOOD","price":150.25,"previous_close":148.0,"day_change":2.25,)"
              R"("day_change_pct":1.5203,"company_name":"GOOD","currency":"USD",)"
              R"("market_state":"REGULAR","last_updated":")" +
                  stamp + R"(","is_manual":0,"source":"yahoo"})");
    Json noclose = cache_row("NOCLOSE");
    // With neither close given, the price 12.5 stands in as the previous close, so both changes
    // are 0; the name falls back to the ticker since meta has no symbol.
    EXPECT_EQ(noclose["previous_close"], 12.5);
    EXPECT_EQ(noclose["day_change"], 0.0);
    EXPECT_EQ(noclose["day_change_pct"], 0.0);
    EXPECT_EQ(noclose["company_name"], "NOCLOSE");
    EXPECT_EQ(noclose["last_updated"], stamp);
    // Three rows: GOOD's old row was replaced, not duplicated, and no failure left a row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM price_cache"), 3);
}

// A failed request or an answer that cannot be read is logged; an answer that names no security
// or no price is an ordinary outcome and is not.
TEST_F(PriceEngine, FailuresAreLoggedAtInfoOnTheEngineLogger) {
    ScopedEnv timeout("TILLHAVEN_QUOTES_TIMEOUT", "0.2");
    {
        db::SessionScope s;
        // NOPRICE names a security but gives no price, so it stays unpriced; OK203 is priced
        // despite the non-200 success code.
        EXPECT_EQ(tickers_of(invest::fetch_prices(
                      {"ERR500", "BADJSON", "SLOW", "NOSUCH", "NOPRICE", "OK203"}, *s)),
                  std::vector<std::string>{"OK203"});
    }
    std::string log = test::read_file(db::DATA_DIR() / "tillhaven.log");
    struct Case {
        const char* symbol;
        const char* why;  // nullptr: not logged at all
    } cases[] = {
        {"ERR500", "HTTP Error 500"},
        {"BADJSON", "invalid JSON"},
        {"SLOW", ""},  // the transport's own words for the timeout
        {"NOSUCH", nullptr},
        {"NOPRICE", nullptr},
        {"OK203", nullptr},
    };
    // A logged failure is an INFO line on the engine logger naming symbol and reason; for SLOW
    // only the prefix is checked, and for a nullptr reason the prefix must not appear anywhere.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        std::string line(" INFO tillhaven.price_engine: price_engine: quote failed for ");
        line.append(c.symbol).append(": ");
        if (c.why)
            EXPECT_NE(log.find(std::string(line).append(c.why)), std::string::npos) << log;
        else
            EXPECT_EQ(log.find(line), std::string::npos) << log;
    }
}

TEST_F(PriceEngine, AManualPriceIsAnsweredButNeverOverwritten) {
    FixedClock at(NOW);
    // Ten hours old, far past any staleness limit, yet the manual row must still stay.
    const std::string typed_at = utc_minutes_ago(600);
    cache("MAN", 42, typed_at, true);
    Json before = cache_row("MAN");
    std::vector<invest::PricedTicker> priced;
    {
        db::SessionScope s;
        // The host is still asked and its 150.25 answered, but the manual row is not written.
        priced = invest::fetch_prices({"MAN"}, *s);
    }
    ASSERT_EQ(priced.size(), 1u);
    EXPECT_EQ(priced[0].quote.price, 150.25);
    EXPECT_EQ(cache_row("MAN"), before);

    // The refresh of held tickers does not even ask for it, forced or not.
    lot("MAN");
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        db::SessionScope s;
        EXPECT_EQ(dump_json(invest::refresh_result_json(invest::refresh_stale_prices(*s, force))),
                  R"({"refreshed":[],"skipped":["MAN"],"errors":0})");
    }
    // Only fetch_prices' single request; neither refresh asked for MAN.
    EXPECT_EQ(fake().take_paths(), std::vector<std::string>{chart("MAN")});
    EXPECT_EQ(cache_row("MAN"), before);
}

TEST_F(PriceEngine, RefreshTakesHeldTickersThatAreMissingOrOlderThanThirtyMinutes) {
    FixedClock at(NOW);
    // FRESH twice counts as one held ticker; lower-case "mixed" matches the MIXED row; NEW and
    // NOSUCH have no row at all, so both are due.
    for (const char* t : {"FRESH", "FRESH", "EDGE", "STALE", "mixed", "NEW", "NOSUCH", "MAN"})
        lot(t);
    lot("SOLD", true);
    // 29 minutes is fresh, exactly 30 is not yet due, 31 is due: only an age over 30 minutes
    // counts.
    cache("FRESH", 10, utc_minutes_ago(29), false);
    cache("EDGE", 10, utc_minutes_ago(30), false);
    cache("STALE", 10, utc_minutes_ago(31), false);
    cache("MIXED", 10, "", false);  // a stamp that does not read as a time is due
    cache("MAN", 10, utc_minutes_ago(60 * 24), true);
    // Stale, but SOLD's only lot is closed, so it is never refreshed.
    cache("SOLD", 10, utc_minutes_ago(60 * 24), false);

    auto refresh = [](bool force) {
        db::SessionScope s;
        return dump_json(invest::refresh_result_json(invest::refresh_stale_prices(*s, force)));
    };
    // Both lists are sorted; NOSUCH fails, so it is in neither list and is counted once in errors.
    EXPECT_EQ(
        refresh(false),
        R"({"refreshed":["MIXED","NEW","STALE"],"skipped":["EDGE","FRESH","MAN"],"errors":1})");
    // Requests also go out in sorted order, the failing NOSUCH included.
    EXPECT_EQ(fake().take_paths(), (std::vector<std::string>{chart("MIXED"), chart("NEW"),
                                                             chart("NOSUCH"), chart("STALE")}));
    EXPECT_EQ(cache_row("STALE")["last_updated"], clock::db_now());
    EXPECT_EQ(cache_row("SOLD")["price"], 10.0);

    // Now only the unpriceable one is due; forced, every held ticker but the manual one.
    EXPECT_EQ(
        refresh(false),
        R"({"refreshed":[],"skipped":["EDGE","FRESH","MAN","MIXED","NEW","STALE"],"errors":1})");
    EXPECT_EQ(fake().take_paths(), std::vector<std::string>{chart("NOSUCH")});
    // Forcing skips the age check, so every held non-manual ticker is requested: five priced plus
    // NOSUCH make the six requests below.
    EXPECT_EQ(
        refresh(true),
        R"({"refreshed":["EDGE","FRESH","MIXED","NEW","STALE"],"skipped":["MAN"],"errors":1})");
    EXPECT_EQ(fake().take_paths().size(), 6u);
}

TEST_F(PriceEngine, RefreshWithNothingDueMakesNoRequest) {
    FixedClock at(NOW);
    db::SessionScope s;
    // With nothing held, even a forced refresh answers empty lists and asks nothing.
    EXPECT_EQ(dump_json(invest::refresh_result_json(invest::refresh_stale_prices(*s, true))),
              R"({"refreshed":[],"skipped":[],"errors":0})");
    lot("FRESH");
    lot("SOLD", true);
    cache("FRESH", 10, utc_minutes_ago(1), false);
    // One minute old is fresh; SOLD is not held, so it appears in neither list.
    EXPECT_EQ(dump_json(invest::refresh_result_json(invest::refresh_stale_prices(*s))),
              R"({"refreshed":[],"skipped":["FRESH"],"errors":0})");
    EXPECT_TRUE(fake().take_paths().empty());
}

TEST_F(PriceEngine, ARefreshThatCannotWriteCountsEveryDueTickerAsAnError) {
    FixedClock at(NOW);
    lot("AAA");
    lot("BBB");
    cache("BBB", 10, utc_minutes_ago(90), false);
    // The trigger blocks only updates, so BBB's update fails while AAA's insert alone would not.
    sql("CREATE TRIGGER no_price_writes BEFORE UPDATE ON price_cache "
        "BEGIN SELECT RAISE(ABORT, 'cache is read-only'); END");
    invest::RefreshResult r;
    {
        db::SessionScope s;
        r = invest::refresh_stale_prices(*s);
    }
    // Dropped before asserting so a failed check does not leave the cache unwritable for later
    // tests.
    sql("DROP TRIGGER no_price_writes");
    // Each due ticker counts as an error and none as refreshed, since the writes succeed or fail
    // together; the AAA row that could be inserted is rolled back with them.
    EXPECT_EQ(dump_json(invest::refresh_result_json(r)),
              R"({"refreshed":[],"skipped":[],"errors":2})");
    // Nothing of the half-made write stays.
    EXPECT_EQ(cache_row("AAA"), Json(nullptr));
    EXPECT_EQ(cache_row("BBB")["price"], 10.0);
    std::string log = test::read_file(db::DATA_DIR() / "tillhaven.log");
    EXPECT_NE(log.find(" WARNING tillhaven.price_engine: price_engine: refresh_stale_prices "
                       "failed: cache is read-only"),
              std::string::npos)
        << log;
}

TEST_F(PriceEngine, TickerCheckAnswersValidOnlyForASymbolThatHasAQuote) {
    struct Case {
        const char* symbol;
        const char* answer;
    } cases[] = {
        {" acme ",
         R"({"valid":true,"symbol":"ACME","name":"ACME","price":150.25,"currency":"USD"})"},
        {"nosuch", R"({"valid":false,"symbol":"NOSUCH"})"},
        {"ERR500", R"({"valid":false,"symbol":"ERR500"})"},
        {" ", R"({"valid":false,"symbol":"","error":"empty symbol"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        // Symbols are trimmed and upper-cased, and the name comes from the quote's symbol; a
        // symbol that is blank after trimming is answered "empty symbol" without a request.
        EXPECT_EQ(dump_json(invest::ticker_check_json(invest::validate_ticker(c.symbol))),
                  c.answer);
    }
    // Three requests for four cases, since the blank one never reaches the host.
    EXPECT_EQ(fake().take_paths().size(), 3u);
    // Checking a ticker never writes to the price cache.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM price_cache"), 0);
}
