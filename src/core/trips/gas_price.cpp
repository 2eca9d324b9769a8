/*
 * Answers the national regular-gasoline price through the shared tiers of outside.h.
 * get_national_gas_price hands price_by_tiers a fetch that builds the EIA URL, reads the answer
 * with read_gas_answer, and turns any failure into one log line and no row. The cached row never
 * carries an area name, and the fallback has no period.
 */
#include "core/trips/gas_price.h"

#include <exception>
#include <stdexcept>

#include "common/log.h"
#include "common/money.h"
#include "common/text.h"

namespace tillhaven::trips::gas_price {

namespace {

const Logger& logger() {
    return get_logger("tillhaven.gas_price");
}

std::optional<PriceRow> fetch(std::string_view api_key) {
    try {
        // The key is passed as the secret so that a transport error quoting the URL has it blanked
        // before it reaches the log.
        std::string body = fetch_text(eia_url(SERIES_PATH, api_key, SERIES_QUERY), {},
                                      request_timeout(REQUEST_TIMEOUT), api_key);
        PriceReading reading = read_gas_answer(body);
        // Thrown so that an unreadable answer and a failed request share the one log line below;
        // an answer that merely holds no price returns its empty row without logging.
        if (reading.unreadable) throw std::runtime_error(reading.failure);
        return reading.row;
    } catch (const std::exception& e) {
        logger().info(std::string("gas_price: EIA fetch failed: ").append(e.what()));
        return std::nullopt;
    }
}

}  // namespace

Json gas_price_json(const GasPrice& p) {
    return {{"price", p.price}, {"period", p.period}, {"live", p.live}, {"source", p.source}};
}

PriceReading read_gas_answer(std::string_view body) {
    auto unreadable = [](const char* why) { return PriceReading{std::nullopt, why, true}; };
    PriceReading failure;
    const std::optional<Json> data = eia_rows(body, failure);
    if (!data) return failure;
    if (data->empty()) return {std::nullopt, "no rows", false};
    const Json& first = (*data)[0];
    if (!first.is_object()) return unreadable("data row is not an object");
    auto value = first.find("value");
    if (value == first.end() || value->is_null()) return {std::nullopt, "no value", false};
    std::optional<double> price = number_member(*value);
    if (!price) return unreadable("value is not a number");
    // Only the first row is read, since the series query asks for a single row.
    return {PriceRow{round_to(*price, 3), text_member(first, "period"), {}}, {}, false};
}

GasPrice get_national_gas_price(db::Session& session, std::string_view api_key) {
    TieredPrice t = price_by_tiers(
        session, CACHE_KEY, STALE_HOURS, !api_key.empty(), false, PriceRow{FALLBACK_PRICE, {}, {}},
        [&] { return fetch(api_key); },
        [](const std::string& why) {
            logger().warning(std::string("gas_price: cache write failed: ").append(why));
        });
    return {t.row.price, std::move(t.row.period), t.live, std::move(t.source)};
}

}  // namespace tillhaven::trips::gas_price
