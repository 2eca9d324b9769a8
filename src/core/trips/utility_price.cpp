/*
 * Gives the monthly residential price of gas or electricity for a state from the EIA API, through
 * tiers of cache before a fixed estimate. A state is cut to two letters and mapped to the series'
 * area code, which also names the cache row; by_tiers hands that key, the series' fallback price
 * and a fetch callback to price_by_tiers. fetch turns every request or reading failure into an
 * empty result after logging it. get_utility_price asks for the state first and, only when that
 * gives the estimate, for the nation, relabelling a national answer so it is not taken for the
 * state's.
 */
#include "core/trips/utility_price.h"

#include <exception>
#include <stdexcept>

#include "common/log.h"
#include "common/money.h"
#include "common/text.h"
#include "core/database/database.h"

namespace tillhaven::trips::utility_price {

namespace {

const Logger& logger() {
    return get_logger("tillhaven.utility_price");
}

bool is_gas(Series series) {
    return series == Series::kNaturalGas;
}

std::string normalized_state(std::string_view state) {
    // " ohio" reads as "OH"; a blank state becomes empty, which area_code maps to the nation.
    return first_chars(to_upper(trim(state)), 2);
}

std::optional<PriceRow> fetch(Series series, std::string_view api_key, const std::string& area) {
    try {
        std::string body =
            fetch_text(eia_url(series_path(series), api_key, series_query(series, area)), {},
                       request_timeout(REQUEST_TIMEOUT), api_key);
        PriceReading reading = read_utility_answer(body, series);
        // An unreadable answer is thrown so it is logged like a network failure; an answer with no
        // priced row returns an empty row without any log line.
        if (reading.unreadable) throw std::runtime_error(reading.failure);
        return reading.row;
    } catch (const std::exception& e) {
        logger().info(strfmt("utility_price: %s fetch failed (%s): %s",
                             is_gas(series) ? "natural gas" : "electricity", area.c_str(),
                             e.what()));
        return std::nullopt;
    }
}

UtilityPrice by_tiers(db::Session& session, Series series, std::string_view api_key,
                      const std::string& area) {
    // The fallback is in the series' own unit: dollars per thousand cubic feet for gas, cents per
    // kilowatt-hour for electricity.
    const double fallback = is_gas(series) ? NATURAL_GAS_FALLBACK : ELECTRICITY_FALLBACK;
    TieredPrice t = price_by_tiers(
        session, cache_key(series, area), STALE_HOURS, !api_key.empty(), true,
        PriceRow{fallback, {}, {}}, [&] { return fetch(series, api_key, area); },
        [&](const std::string& why) {
            logger().warning(
                strfmt("utility_price: cache write failed (%s): %s", area.c_str(), why.c_str()));
        });
    // national_fallback is always unset here; only get_utility_price fills it.
    return {t.row.price, std::move(t.row.period), std::move(t.row.area_name),
            t.live,      std::move(t.source),     std::nullopt};
}

}  // namespace

std::string area_code(Series series, std::string_view state) {
    const std::string s = normalized_state(state);
    if (s.empty()) return national_code(series);
    // For "OH", gas asks for "SOH" and electricity for "OH".
    return is_gas(series) ? std::string("S").append(s) : s;
}

std::string national_code(Series series) {
    return is_gas(series) ? "NUS" : "US";
}

std::string cache_key(Series series, std::string_view area) {
    return std::string("utility_price_")
        .append(is_gas(series) ? "ng" : "elec")
        .append("_")
        .append(area);
}

std::string series_path(Series series) {
    return is_gas(series) ? "/v2/natural-gas/pri/sum/data/" : "/v2/electricity/retail-sales/data/";
}

std::string series_query(Series series, std::string_view area) {
    const std::string a = percent_encode(area);
    if (is_gas(series))
        return std::string(
                   "&frequency=monthly&data[0]=value&facets[process][]=PRS&facets[duoarea][]=")
            .append(a)
            .append("&sort[0][column]=period&sort[0][direction]=desc&length=6");
    // Both queries sort by period, newest first, and ask for 6 rows; that literal and ROWS_ASKED,
    // which caps the loop in read_utility_answer, must change together.
    return std::string("&frequency=monthly&data[0]=price&facets[sectorid][]=RES&facets[stateid][]=")
        .append(a)
        .append("&sort[0][column]=period&sort[0][direction]=desc&length=6");
}

Json utility_price_json(const UtilityPrice& p) {
    Json out = {{"price", p.price},
                {"period", p.period},
                {"area_name", p.area_name},
                {"live", p.live},
                {"source", p.source}};
    // The member is absent, not null, when the nation does not stand in.
    if (p.national_fallback) out["national_fallback"] = *p.national_fallback;
    return out;
}

PriceReading read_utility_answer(std::string_view body, Series series) {
    auto unreadable = [](const char* why) { return PriceReading{std::nullopt, why, true}; };
    const char* field = is_gas(series) ? "value" : "price";
    const char* area_field = is_gas(series) ? "area-name" : "stateDescription";
    PriceReading failure;
    const std::optional<Json> data = eia_rows(body, failure);
    // eia_rows fills in the failure when the body gives no data list, and that reading is returned
    // as it is.
    if (!data) return failure;
    int seen = 0;
    for (const Json& row : *data) {
        // seen counts rows examined; with ROWS_ASKED at 6 the seventh row ends the loop before it
        // is read.
        if (seen++ == ROWS_ASKED) break;
        // One non-object row makes the whole answer unreadable, even when a later row has a price.
        if (!row.is_object()) return unreadable("data row is not an object");
        auto value = row.find(field);
        // Missing, null or blank values are skipped: rows holding null, "" and 15.236 give 15.24
        // from the third.
        if (value == row.end() || value->is_null()) continue;
        if (value->is_string() && trim(value->get_ref<const std::string&>()).empty()) continue;
        std::optional<double> price = number_member(*value);
        // A present value that is not a number is unreadable, not skipped.
        if (!price)
            return unreadable(is_gas(series) ? "value is not a number" : "price is not a number");
        return {
            PriceRow{round_to(*price, 2), text_member(row, "period"), text_member(row, area_field)},
            {},
            false};
    }
    // No price here is not unreadable, so fetch returns nothing without logging.
    return {std::nullopt, "no priced row", false};
}

std::string home_state(db::Session& session) {
    try {
        std::optional<std::string> v = db::setting_value(session, "home_state");
        return v ? normalized_state(*v) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

UtilityPrice get_utility_price(db::Session& session, Series series, std::string_view api_key,
                               std::string_view state) {
    const std::string area = area_code(series, state);
    const std::string national = national_code(series);
    UtilityPrice answer = by_tiers(session, series, api_key, area);
    // Any answer other than the estimate is kept, and a national area is never asked twice.
    if (answer.source != SOURCE_ESTIMATE || area == national) return answer;
    // Not published for the state (or not reachable): the nation's figure, never presented as
    // the state's own.
    UtilityPrice nation = by_tiers(session, series, api_key, national);
    // When the nation too gives only the estimate, the state's estimate is returned with its own
    // area name and no fallback marker.
    if (nation.source == SOURCE_ESTIMATE) return answer;
    nation.area_name = "U.S.";
    // The state's own code, such as "SOH", tells the caller which area the national figure stands
    // in for.
    nation.national_fallback = area;
    return nation;
}

UtilityPrice get_natural_gas_price(db::Session& session, std::string_view api_key,
                                   std::string_view state) {
    // An empty state asks for the nation directly.
    return get_utility_price(session, Series::kNaturalGas, api_key, state);
}

UtilityPrice get_electricity_price(db::Session& session, std::string_view api_key,
                                   std::string_view state) {
    return get_utility_price(session, Series::kElectricity, api_key, state);
}

}  // namespace tillhaven::trips::utility_price
