#pragma once
// Market prices of held securities, looked up on a public chart endpoint (one symbol per request,
// no key) and kept in the price cache. Everything here is best effort: the endpoint is outside
// our control, so a failed lookup only leaves the ticker unpriced (or at its last price) and is
// logged; it never raises into a request. Prices typed by the user are never overwritten. Only
// ticker symbols leave the machine.
//
// Configuration, read at every call:
//   TILLHAVEN_QUOTES_SERVER   origin of the quote host ("https://host[:port]"), default
//                             DEFAULT_QUOTES_SERVER; tests point it at a fake on 127.0.0.1.
//   TILLHAVEN_QUOTES_TIMEOUT  for tests only: seconds per request in place of REQUEST_TIMEOUT
//                             (a positive number; anything else is ignored).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::invest {

// A cached price older than this is refreshed.
inline constexpr int STALE_MINUTES = 30;
// Seconds allowed for one quote request.
inline constexpr double REQUEST_TIMEOUT = 6.0;
inline constexpr const char* DEFAULT_QUOTES_SERVER = "https://query1.finance.yahoo.com";
// The endpoint refuses requests that do not look like a browser's.
inline constexpr const char* QUOTE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";

struct Quote {
    double price = 0;
    double previous_close = 0;
    double day_change = 0;
    double day_change_pct = 0;
    std::string company_name;
    std::string currency;
    std::string market_state;
};

// A quote of one ticker (upper case).
struct PricedTicker {
    std::string ticker;
    Quote quote;
};

struct RefreshResult {
    std::vector<std::string> refreshed;
    std::vector<std::string> skipped;
    int errors = 0;
};

struct TickerCheck {
    bool valid = false;
    std::string symbol;
    std::optional<Quote> quote;  // when valid
    std::string error;           // "empty symbol" for an empty symbol, otherwise empty
};

// ---- Reading an answer (pure) ----

// What one chart answer says: a quote, or why there is none.
struct QuoteReading {
    std::optional<Quote> quote;
    std::string failure;
    // The answer could not be read (not JSON, or members of the wrong kind): a failure worth
    // logging. False when it is well formed but names no security or no price, which is an
    // ordinary answer for an unknown symbol.
    bool unreadable = false;
};

// Reads the chart answer's text for `symbol` (upper case: the company name when the answer names
// none). No quote when the text is not JSON, has no result, or its price is missing or not a
// number.
QuoteReading read_quote(std::string_view body, std::string_view symbol);

// "/v8/finance/chart/" and the symbol, percent-encoded (every byte but letters, digits and
// "-._~"): a symbol can never reach another path or add a query.
std::string chart_path(std::string_view symbol);

// ---- Serializers ----

Json quote_json(const Quote& q);
// Ticker → quote, in the order given.
Json prices_json(const std::vector<PricedTicker>& prices);
Json refresh_result_json(const RefreshResult& r);
Json ticker_check_json(const TickerCheck& c);

// ---- Lookups ----

// The quote of one symbol (trimmed and upper-cased here), or none. A failed request (no answer in
// time, an error status) or an answer that cannot be read is logged; an answer naming no security
// is not.
std::optional<Quote> fetch_quote(std::string_view symbol);

// Looks up each ticker (trimmed, upper-cased, empty and repeated ones dropped), one request after
// another, and writes every quote into the cache with one UTC time, except over a price set by
// hand (its quote is still answered). Commits the session. A ticker missing from the answer could
// not be priced this time.
std::vector<PricedTicker> fetch_prices(const std::vector<std::string>& tickers,
                                       db::Session& session);

// Refreshes every held ticker (open lots) whose cached price is missing or older than
// STALE_MINUTES (every held one with `force`); prices set by hand are skipped. When nothing is
// stale this is one read and no request.
RefreshResult refresh_stale_prices(db::Session& session, bool force = false);
// The tickers of the open lots, trimmed and upper-cased, distinct and sorted.
std::vector<std::string> held_tickers(db::Session& session);
// refresh_stale_prices over `held` (the result of held_tickers, or the same list taken from lots
// the caller has already read), so the lots need not be read twice.
RefreshResult refresh_held_tickers(db::Session& session, const std::vector<std::string>& held,
                                   bool force = false);

// Whether the symbol resolves to a security. Writes nothing.
TickerCheck validate_ticker(std::string_view symbol);

}  // namespace tillhaven::invest
