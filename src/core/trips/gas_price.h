#pragma once
// The national weekly average price of regular gasoline, from the EIA open-data API, for the trip
// planner's fuel estimate. The query is fixed and carries no user data. A failure never raises
// into the request: the answer falls back to the last cached price, even a stale one, or to a
// fixed, labelled estimate; `live` and `source` say which.
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"
#include "core/trips/outside.h"

namespace tillhaven::trips::gas_price {

// Seconds allowed for the request.
inline constexpr double REQUEST_TIMEOUT = 6.0;
// The series is weekly: a cached price younger than a day is answered without asking.
inline constexpr int STALE_HOURS = 24;
// Dollars per gallon, answered when there is neither a price nor a cache.
inline constexpr double FALLBACK_PRICE = 3.4;
inline constexpr const char* CACHE_KEY = "gas_price_cache";

inline constexpr const char* SERIES_PATH = "/v2/petroleum/pri/gnd/data/";
inline constexpr const char* SERIES_QUERY =
    "&frequency=weekly&data[0]=value&facets[product][]=EPMR&facets[duoarea][]=NUS"
    "&sort[0][column]=period&sort[0][direction]=desc&length=1";

struct GasPrice {
    double price = FALLBACK_PRICE;
    std::string period;  // EIA's period text; empty for the estimate
    bool live = false;
    std::string source = SOURCE_ESTIMATE;
};

// {"price", "period", "live", "source"}.
Json gas_price_json(const GasPrice& p);

// Reads the series' answer: the first row's `value` (a number, or text holding one) rounded to
// 3 decimals, and its period. No row, or a null value, is no price without being unreadable.
PriceReading read_gas_answer(std::string_view body);

// The price by the tiers: a cache younger than STALE_HOURS, else a fetch when `api_key` is not
// empty, else the cache however old, else FALLBACK_PRICE. A fetched price is cached (the session
// is committed). A failed request is logged on `tillhaven.gas_price`, without the key.
GasPrice get_national_gas_price(db::Session& session, std::string_view api_key);

}  // namespace tillhaven::trips::gas_price
