/*
 * Fetches market quotes over HTTP from a chart server, reads each JSON answer into a Quote, and
 * stores the quotes in price_cache. A refresh runs in this order: refresh_stale_prices collects
 * the tickers of open lots, and refresh_held_tickers picks the ones that are due. fetch_prices
 * then requests each due ticker before writing any of them, and saves them all in one transaction
 * that it commits itself. Rows whose price was set by hand are never overwritten. validate_ticker
 * reuses the same fetch for one symbol, and the *_json functions turn the results into answer
 * objects.
 */
#include "core/invest/price_engine.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>

#include "common/clock.h"
#include "common/dates.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/money.h"
#include "common/text.h"

namespace tillhaven::invest {

namespace {

// A chart answer of a day is a few kilobytes; anything past this is not one.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// Column widths of the cache: outside text is cut to them.
constexpr size_t kCompanyNameChars = 120;
constexpr size_t kCurrencyChars = 3;
constexpr size_t kMarketStateChars = 20;

const Logger& logger() {
    return get_logger("tillhaven.price_engine");
}

// The environment variable wins only when it is set and non-empty. Trailing slashes are stripped
// because chart_path starts with '/': a server ending in "/" would otherwise give "//v8/...".
std::string quotes_server() {
    const char* v = std::getenv("TILLHAVEN_QUOTES_SERVER");
    std::string server = v && *v ? v : DEFAULT_QUOTES_SERVER;
    while (server.ends_with('/')) server.pop_back();
    return server;
}

// The whole value must read as a number strictly between 0 and 3600. "2.5" gives 2.5, while "2.5s"
// (strtod stops at 's'), "0" or "-1" fall back to REQUEST_TIMEOUT.
double request_timeout() {
    if (const char* v = std::getenv("TILLHAVEN_QUOTES_TIMEOUT"); v && *v) {
        char* end = nullptr;
        double t = std::strtod(v, &end);
        if (end && *end == '\0' && t > 0 && t < 3600) return t;
    }
    return REQUEST_TIMEOUT;
}

// " vti " becomes "VTI". Cache keys and requests all use this form, so lookups are exact matches.
std::string normalize(std::string_view symbol) {
    return to_upper(trim(symbol));
}

// A member that is a number other than 0 (0 counts as absent).
std::optional<double> nonzero_number(const Json& meta, const char* key) {
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    return v != 0 ? std::optional<double>(v) : std::nullopt;
}

// A text member that is not empty, cut to `width` characters, else the fallback.
std::string text_or(const Json& meta, const char* key, std::string fallback, size_t width) {
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return fallback;
    return first_chars(it->get<std::string>(), width);
}

// Keeps the first-seen order and drops blanks and repeats that differ only by case or spaces:
// {"vti", " VTI ", ""} gives {"VTI"}.
std::vector<std::string> normalized_unique(const std::vector<std::string>& tickers) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& t : tickers) {
        std::string n = normalize(t);
        if (!n.empty() && seen.insert(n).second) out.push_back(std::move(n));
    }
    return out;
}

// Seconds since the epoch of a UTC date-time.
double epoch_seconds(const DateTime& t) {
    // No time zone is applied, so both sides of a comparison must be UTC. 1970-01-02 00:00:01
    // gives 1 * 86400 + 1 = 86401.
    return static_cast<double>(days_from_civil({t.year, t.month, t.day})) * 86400.0 +
           t.hour * 3600.0 + t.minute * 60.0 + t.second + t.micros / 1e6;
}

// Whether a cached price stamped `last_updated` (stored UTC text) is due at `now` (UTC). A stamp
// that is missing or does not read as a date-time is due.
bool is_stale(const std::optional<std::string>& last_updated, const DateTime& now) {
    if (!last_updated) return true;
    std::optional<DateTime> at = parse_iso_datetime(trim(*last_updated));
    if (!at) return true;
    // A price becomes due only once its age is strictly greater than STALE_MINUTES. A stamp in the
    // future gives a negative age, so it is never due.
    return epoch_seconds(now) - epoch_seconds(*at) > STALE_MINUTES * 60.0;
}

}  // namespace

// Splits outcomes in two. A missing or null member at any level is "no quote", the well-formed
// answer to an unknown symbol. A member of the wrong type, or text that is not JSON, is
// "unreadable", which fetch_quote logs as a failure. Only the first element of chart.result is
// read.
QuoteReading read_quote(std::string_view body, std::string_view symbol) {
    auto unreadable = [](const char* why) { return QuoteReading{std::nullopt, why, true}; };
    auto no_quote = [](const char* why) { return QuoteReading{std::nullopt, why, false}; };
    std::optional<Json> doc = parse_json(body);
    if (!doc) return unreadable("invalid JSON");
    if (!doc->is_object()) return unreadable("answer is not a JSON object");
    auto chart = doc->find("chart");
    if (chart == doc->end() || chart->is_null()) return no_quote("no chart result");
    if (!chart->is_object()) return unreadable("chart is not an object");
    auto result = chart->find("result");
    if (result == chart->end() || result->is_null() || (result->is_array() && result->empty()))
        return no_quote("no chart result");
    if (!result->is_array()) return unreadable("chart result is not a list");
    const Json& first = (*result)[0];
    if (!first.is_object()) return unreadable("chart result is not an object");
    auto meta_it = first.find("meta");
    if (meta_it == first.end() || meta_it->is_null()) return no_quote("no regularMarketPrice");
    if (!meta_it->is_object()) return unreadable("chart meta is not an object");
    const Json& meta = *meta_it;
    auto price_it = meta.find("regularMarketPrice");
    if (price_it == meta.end() || price_it->is_null()) return no_quote("no regularMarketPrice");
    if (!price_it->is_number()) return unreadable("regularMarketPrice is not a number");

    Quote q;
    q.price = price_it->get<double>();
    // Zero counts as absent at each step: previousClose, then chartPreviousClose, then the price
    // itself. For price 101, previousClose 0 and chartPreviousClose 100, the change is 1 and the
    // percent is 1.0. With no usable close, the change is 0.
    q.previous_close = nonzero_number(meta, "previousClose")
                           .value_or(nonzero_number(meta, "chartPreviousClose").value_or(q.price));
    q.day_change = q.price - q.previous_close;
    // previous_close can still be 0 here only when the price itself is 0, so the guard keeps the
    // percent from dividing by zero.
    q.day_change_pct =
        q.previous_close != 0 ? round_to(q.day_change / q.previous_close * 100, 4) : 0.0;
    // The name comes from meta "symbol", else the requested symbol. Each text is cut to its cache
    // column width.
    q.company_name = text_or(meta, "symbol", std::string(symbol), kCompanyNameChars);
    q.currency = text_or(meta, "currency", "USD", kCurrencyChars);
    q.market_state = text_or(meta, "marketState", "", kMarketStateChars);
    return {q, {}};
}

// Percent-encodes every byte outside letters, digits and "-._~", so "^GSPC" becomes "%5EGSPC"
// (0x5E: high nibble 5, low nibble E). "BRK.B" passes through unchanged.
std::string chart_path(std::string_view symbol) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path = "/v8/finance/chart/";
    for (unsigned char c : symbol) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 15];
        }
    }
    return path;
}

Json quote_json(const Quote& q) {
    return {{"price", q.price},
            {"previous_close", q.previous_close},
            {"day_change", q.day_change},
            {"day_change_pct", q.day_change_pct},
            {"company_name", q.company_name},
            {"currency", q.currency},
            {"market_state", q.market_state}};
}

Json prices_json(const std::vector<PricedTicker>& prices) {
    Json out = Json::object();
    for (const auto& p : prices) out[p.ticker] = quote_json(p.quote);
    return out;
}

Json refresh_result_json(const RefreshResult& r) {
    return {{"refreshed", r.refreshed}, {"skipped", r.skipped}, {"errors", r.errors}};
}

// name, price and currency appear only for a valid check with a quote. error appears only when
// set, which validate_ticker does only for an empty symbol.
Json ticker_check_json(const TickerCheck& c) {
    Json out = {{"valid", c.valid}, {"symbol", c.symbol}};
    if (c.valid && c.quote) {
        out["name"] = c.quote->company_name;
        out["price"] = c.quote->price;
        out["currency"] = c.quote->currency;
    }
    if (!c.error.empty()) out["error"] = c.error;
    return out;
}

// Every failure ends here as nullopt: transport errors, statuses of 400 and above, unreadable
// bodies, and any exception thrown inside. Each is logged at info, so callers cannot tell a
// failure from an unknown symbol. Statuses below 400 are read as answers.
std::optional<Quote> fetch_quote(std::string_view symbol) {
    const std::string sym = normalize(symbol);
    try {
        HttpResult r =
            http_get(quotes_server() + chart_path(sym), {{"User-Agent", QUOTE_USER_AGENT}},
                     request_timeout(), kMaxAnswerBytes);
        if (!r.transport_ok) throw std::runtime_error(r.error);
        // Only an error status fails the request; any other answer is read for what it says.
        if (r.status >= 400) throw std::runtime_error(strfmt("HTTP Error %ld", r.status));
        QuoteReading reading = read_quote(r.body, sym);
        if (reading.unreadable) throw std::runtime_error(reading.failure);
        // A well-formed answer without a price (an unknown symbol) is not a failure: no log.
        return reading.quote;
    } catch (const std::exception& e) {
        logger().info(strfmt("price_engine: quote failed for %s: %s", sym.c_str(), e.what()));
        return std::nullopt;
    }
}

// Returns only the tickers that got a quote, so a due ticker missing from the result is one that
// failed. All rows written in one call share the same last_updated.
std::vector<PricedTicker> fetch_prices(const std::vector<std::string>& tickers,
                                       db::Session& session) {
    // Every request first: the write transaction is not held across the network.
    std::vector<PricedTicker> priced;
    for (const auto& t : normalized_unique(tickers))
        if (std::optional<Quote> q = fetch_quote(t)) priced.push_back({t, std::move(*q)});

    const std::string now = clock::db_now();
    // The conflict branch leaves a price set by hand exactly as it is.
    auto st = session.prepare(
        "INSERT INTO price_cache (ticker, price, previous_close, day_change, day_change_pct, "
        "company_name, currency, market_state, last_updated, is_manual, source) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 'yahoo') "
        "ON CONFLICT(ticker) DO UPDATE SET price = excluded.price, "
        "previous_close = excluded.previous_close, day_change = excluded.day_change, "
        "day_change_pct = excluded.day_change_pct, company_name = excluded.company_name, "
        "currency = excluded.currency, market_state = excluded.market_state, "
        "last_updated = excluded.last_updated, is_manual = 0, source = 'yahoo' "
        "WHERE COALESCE(price_cache.is_manual, 0) = 0");
    // One prepared statement serves every row. reset after each run is what allows it to be bound
    // and run again.
    for (const auto& [ticker, q] : priced) {
        st.bind(1, ticker)
            .bind(2, q.price)
            .bind(3, q.previous_close)
            .bind(4, q.day_change)
            .bind(5, q.day_change_pct)
            .bind(6, q.company_name)
            .bind(7, q.currency)
            .bind(8, q.market_state)
            .bind(9, now);
        st.run();
        st.reset();
    }
    // Commits even when nothing was priced. An exception from the writes escapes to the caller
    // before this point.
    session.commit();
    return priced;
}

// Lots with a null is_closed count as open. Tickers are trimmed and upper-cased in SQL, blanks are
// dropped, and the list comes back sorted and distinct.
std::vector<std::string> held_tickers(db::Session& session) {
    auto st = session.prepare(
        "SELECT DISTINCT UPPER(TRIM(ticker)) AS t FROM investment_lots "
        "WHERE COALESCE(is_closed, 0) = 0 AND UPPER(TRIM(ticker)) <> '' ORDER BY t");
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.col_text(0));
    return out;
}

RefreshResult refresh_stale_prices(db::Session& session, bool force) {
    return refresh_held_tickers(session, held_tickers(session), force);
}

// Expects `held` already normalized, since the cache lookup is an exact match. A hand-set price is
// skipped even when `force` is true. Other tickers are due when forced, absent from the cache, or
// stale.
RefreshResult refresh_held_tickers(db::Session& session, const std::vector<std::string>& held,
                                   bool force) {
    RefreshResult out;
    std::vector<std::string> due;
    {
        struct Cached {
            bool manual = false;
            std::optional<std::string> last_updated;
        };
        std::map<std::string, Cached, std::less<>> cache;
        auto st =
            session.prepare("SELECT ticker, COALESCE(is_manual, 0), last_updated FROM price_cache");
        while (st.step()) cache[st.col_text(0)] = {st.col_int(1) != 0, st.col_opt_text(2)};
        const DateTime now = clock::utc_now();
        for (const std::string& ticker : held) {
            auto c = cache.find(ticker);
            if (c != cache.end() && c->second.manual)
                out.skipped.push_back(ticker);
            else if (force || c == cache.end() || is_stale(c->second.last_updated, now))
                due.push_back(ticker);
            else
                out.skipped.push_back(ticker);
        }
    }
    // With nothing due, no request is made and no transaction is committed.
    if (due.empty()) return out;
    try {
        std::vector<PricedTicker> priced = fetch_prices(due, session);
        for (auto& p : priced) out.refreshed.push_back(std::move(p.ticker));
        // Due tickers that got no quote count as errors: 5 due with 3 priced gives 2.
        out.errors = static_cast<int>(due.size() - out.refreshed.size());
    } catch (const std::exception& e) {
        // Whatever part of the write was made goes: the cache stays as it was.
        session.rollback();
        logger().warning(strfmt("price_engine: refresh_stale_prices failed: %s", e.what()));
        out.refreshed.clear();
        out.errors = static_cast<int>(due.size());
    }
    return out;
}

// A symbol that is empty after trimming fails without a request. Otherwise the symbol is valid
// exactly when a quote came back. A network failure and an unknown symbol both read as invalid
// with no error text.
TickerCheck validate_ticker(std::string_view symbol) {
    TickerCheck c;
    c.symbol = normalize(symbol);
    if (c.symbol.empty()) {
        c.error = "empty symbol";
        return c;
    }
    c.quote = fetch_quote(c.symbol);
    c.valid = c.quote.has_value();
    return c;
}

}  // namespace tillhaven::invest
