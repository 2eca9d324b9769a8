#pragma once
// The monthly residential price of natural gas and of electricity for the household's home state,
// from the EIA open-data API, so the budget can set its gas and electric lines beside a
// benchmark. Only the two-letter state leaves the machine. A state the series does not publish
// is answered with the national figure, labelled as such. A failure never raises into the
// request: the answer falls back to the last cached price, even a stale one, or to a fixed,
// labelled estimate.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"
#include "core/trips/outside.h"

namespace tillhaven::trips::utility_price {

// Seconds allowed for one request.
inline constexpr double REQUEST_TIMEOUT = 6.0;
// The series are monthly: a cached price younger than a week is answered without asking.
inline constexpr int STALE_HOURS = 168;
// Dollars per thousand cubic feet, the unit on a gas bill.
inline constexpr double NATURAL_GAS_FALLBACK = 14.0;
// Cents per kilowatt-hour.
inline constexpr double ELECTRICITY_FALLBACK = 16.5;
// How many of the newest rows are asked for: a series may leave its latest months empty.
inline constexpr int ROWS_ASKED = 6;

enum class Series { kNaturalGas, kElectricity };

// Natural gas names areas by EIA's duoarea ("S" and the state, "NUS" for the nation);
// electricity by the bare state ("US" for the nation). An empty state is the nation.
std::string area_code(Series series, std::string_view state);
std::string national_code(Series series);
// "utility_price_ng_SOH", "utility_price_elec_US".
std::string cache_key(Series series, std::string_view area);
// The series' path and query after the key, the area percent-encoded.
std::string series_path(Series series);
std::string series_query(Series series, std::string_view area);

struct UtilityPrice {
    double price = 0;
    std::string period;
    std::string area_name;
    bool live = false;
    std::string source = SOURCE_ESTIMATE;
    // The state's area code, when the national figure stands in for it.
    std::optional<std::string> national_fallback;
};

// {"price", "period", "area_name", "live", "source"} and "national_fallback" when it is set.
Json utility_price_json(const UtilityPrice& p);

// Reads a series' answer: of the first ROWS_ASKED rows, the first whose value field ("value" for
// natural gas, "price" for electricity) is present and not blank, rounded to 2 decimals, with its
// period and area name. None is no price without being unreadable.
PriceReading read_utility_answer(std::string_view body, Series series);

// The household's home state as the benchmarks use it: the `home_state` setting trimmed,
// upper-cased, its first two characters; empty when unset or unreadable.
std::string home_state(db::Session& session);

// The price of the state's area (the nation when `state` is empty) by the tiers; when that is the
// estimate, the national price by the same tiers, marked as standing in for the state. A fetched
// price is cached (the session is committed). A failed request is logged on
// `tillhaven.utility_price`, without the key.
UtilityPrice get_utility_price(db::Session& session, Series series, std::string_view api_key,
                               std::string_view state = {});
UtilityPrice get_natural_gas_price(db::Session& session, std::string_view api_key,
                                   std::string_view state = {});
UtilityPrice get_electricity_price(db::Session& session, std::string_view api_key,
                                   std::string_view state = {});

}  // namespace tillhaven::trips::utility_price
