// College funds and gift seasons and occasions: contributions and spending logged against the
// plans the page keeps in settings.
//
// The page owns these records (JSON arrays in three settings) and their balances; the server only
// reads the plan from the stored record, never from the request, and logs how the real figure
// compared with it. The one exception is the occasion spend, which the server records into the
// occasion so that the page sees it on its next load.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/dates.h"
#include "common/json.h"
#include "core/database/database.h"
#include "core/historian/confidence.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

constexpr const char* kCollegeFunds = "college_funds_json";
constexpr const char* kGiftSeasons = "gift_seasons_json";
constexpr const char* kGiftPeople = "gift_people_json";

// A setting that holds a JSON array; absent, unreadable or any other JSON reads as empty.
Json settings_array(db::Session& s, const char* key) {
    const auto text = db::setting_value(s, key);
    if (!text) return Json::array();
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_array()) return Json::array();
    return std::move(*parsed);
}

// The first object of `records` whose id, as text, is `id`; nullptr when none.
Json* find_record(Json& records, std::string_view id) {
    if (!records.is_array()) return nullptr;
    for (Json& r : records) {
        if (!r.is_object()) continue;
        auto it = r.find("id");
        if (historian::id_as_text(it == r.end() ? Json() : *it) == id) return &r;
    }
    return nullptr;
}

// A figure of a stored record: 0 when missing or cleared. The page's own record is not the
// client's request, so a figure it cannot read is treated like a missing one: the comparison is
// skipped, never the contribution.
double record_number(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !truthy(*it)) return 0.0;
    try {
        return number_value(*it);
    } catch (const std::invalid_argument&) {
        return 0.0;
    }
}

Response contribute_college(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    const double amount = body_number(body, "amount");
    if (amount <= 0.0) return err("Amount must be positive", 400);
    const std::string& fund_id = req.param("fund_id");
    Json funds = settings_array(s, kCollegeFunds);
    const Json* fund = find_record(funds, fund_id);
    if (!fund) return err("Fund not found", 404);
    // Without a planned monthly contribution there is nothing to compare with; the hook skips it.
    historian::_log_college_fund_contribution_variance(
        s, Json(fund_id), record_number(*fund, "monthlyContrib"), amount);
    s.commit();
    return ok({{"logged", true}});
}

Response college_confidence(const Request& req, db::Session& s) {
    return ok(historian::get_college_fund_confidence(s, req.param("fund_id")));
}

Response contribute_season(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    const double amount = body_number(body, "amount");
    if (amount <= 0.0) return err("Amount must be positive", 400);
    const std::string& season_id = req.param("season_id");
    Json seasons = settings_array(s, kGiftSeasons);
    const Json* season = find_record(seasons, season_id);
    if (!season) return err("Season not found", 404);
    // `saved` is the balance before this deposit: the page adds the deposit after it is logged.
    std::optional<std::string> deadline;
    if (auto it = season->find("deadline"); it != season->end() && it->is_string())
        deadline = it->get<std::string>();
    historian::_log_gift_season_contribution_variance(
        s, Json(season_id), record_number(*season, "target"), record_number(*season, "saved"),
        deadline ? std::optional<std::string_view>(*deadline) : std::nullopt, amount);
    s.commit();
    return ok({{"logged", true}});
}

Response season_confidence(const Request& req, db::Session& s) {
    return ok(historian::get_gift_season_confidence(s, req.param("season_id")));
}

Response spend_occasion(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    auto sent = body.find("actual_spent");
    if (sent == body.end() || sent->is_null()) return err("actual_spent is required", 400);
    const double spent = number_value(*sent, "actual_spent");
    const std::string& person_id = req.param("person_id");
    const std::string& occasion_id = req.param("occasion_id");
    // Read and write back in one write transaction, so that two spends recorded at once on the
    // same list cannot drop one another.
    s.begin_write();
    Json people = settings_array(s, kGiftPeople);
    Json* person = find_record(people, person_id);
    Json* occasion = nullptr;
    if (person) {
        auto occasions = person->find("occasions");
        if (occasions != person->end()) occasion = find_record(*occasions, occasion_id);
    }
    if (!occasion) return err("Occasion not found", 404);
    const double budget = record_number(*occasion, "budget");
    const DateTime now = clock::utc_now();
    // Members already there keep their place; every other member is left as the page wrote it.
    (*occasion)["actual_spent"] = spent;
    (*occasion)["spent_at"] = format_iso_date(Date{now.year, now.month, now.day});
    db::put_setting(s, kGiftPeople, dump_json(people));
    // An unbudgeted gift has no plan to compare with; the hook skips it.
    historian::_log_gift_occasion_variance(s, Json(person_id), Json(occasion_id), budget, spent);
    s.commit();
    return ok({{"logged", true}, {"actual_spent", spent}});
}

}  // namespace

void register_college_funds_routes(Router::Group g) {
    g.post("/<fund_id>/contribute", contribute_college, kRequireJson);
    g.get("/<fund_id>/confidence", college_confidence);
}

void register_gift_routes(Router::Group g) {
    g.post("/seasons/<season_id>/contribute", contribute_season, kRequireJson);
    g.get("/seasons/<season_id>/confidence", season_confidence);
    g.post("/occasions/<person_id>/<occasion_id>/spend", spend_occasion, kRequireJson);
}

}  // namespace tillhaven::server
