// The trip planner: the estimate corrected by past trips to the region, what a past trip really
// cost, the last oil change, the gas price and driving distance lookups, and the saved plan.
#include "core/trips/trip_plan.h"

#include <stdexcept>

#include "bank_importer/unicode_text.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/trips/gas_price.h"
#include "core/trips/trip_distance.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

Response forecast(const Request& req, db::Session& s) {
    double base = 0;
    if (req.has_query("base_estimate")) {
        try {
            base = number_from_text(req.query("base_estimate"));
        } catch (const std::invalid_argument&) {
            return err("base_estimate must be a number", 400);
        }
    }
    return ok(trips::forecast(s, trips::region_of(req.query("region")), base));
}

Response learned_actual(const Request& req, db::Session& s) {
    const std::int64_t id =
        trips::add_learned_actual(s, trips::read_learned_actual(req.json_object()));
    s.commit();
    return ok({{"saved", true}, {"id", id}});
}

Response oil_check(const Request&, db::Session& s) {
    return ok(trips::oil_check(s));
}

Response gas_price(const Request&, db::Session& s) {
    return ok(trips::gas_price::gas_price_json(
        trips::gas_price::get_national_gas_price(s, db::_get_config_value("EIA_API_KEY"))));
}

Response distance(const Request& req, db::Session& s) {
    // Blank by the geocoder's own rule (Unicode spaces too), so a place it would not look up is
    // refused here rather than answered with the estimate.
    const std::string destination = bank::strip(req.query("destination"));
    if (destination.empty()) return err("destination required", 400);
    return ok(trips::trip_distance::distance_json(trips::trip_distance::get_drive_distance(
        s, bank::strip(req.query("origin")), destination)));
}

Response get_budget(const Request&, db::Session& s) {
    auto plan = trips::load_trip_budget(s);
    return plan ? ok(*plan) : ok();
}

Response save_budget(const Request& req, db::Session& s) {
    trips::save_trip_budget(s, req.json());
    s.commit();
    return ok({{"saved", true}});
}

}  // namespace

void register_trip_routes(Router::Group g) {
    g.get("/forecast", forecast);
    g.post("/learned-actual", learned_actual, kRequireJson);
    g.get("/oil-check", oil_check);
    g.get("/gas-price", gas_price);
    g.get("/distance", distance);
    g.get("/budget", get_budget);
    g.post("/budget", save_budget, kRequireJson);
}

}  // namespace tillhaven::server
