// Energy price benchmarks for the household's home state: the residential price of natural gas
// and of electricity, beside which the budget sets its utility lines.
#include "core/database/database.h"
#include "core/trips/utility_price.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

namespace up = trips::utility_price;

Response benchmark(up::Series series, db::Session& s) {
    return ok(up::utility_price_json(
        up::get_utility_price(s, series, db::_get_config_value("EIA_API_KEY"), up::home_state(s))));
}

}  // namespace

void register_utility_routes(Router::Group g) {
    g.get("/natural-gas-price",
          [](const Request&, db::Session& s) { return benchmark(up::Series::kNaturalGas, s); });
    g.get("/electricity-price",
          [](const Request&, db::Session& s) { return benchmark(up::Series::kElectricity, s); });
}

}  // namespace tillhaven::server
