/*
 * Keeps the trip planner's memory in the database: the saved plan in a setting, and rows in
 * trip_history that pair a trip's estimate with what it really cost. Saving a plan also upserts an
 * estimate row keyed by region and both dates, while a learned actual is inserted as a row of its
 * own without dates. The forecast scales a base estimate by the historian's variance reading for a
 * region, and the oil check scans the newest ledger rows for a known quick-lube name. Plan members
 * go through small helpers that turn absent or null into nothing and throw std::invalid_argument
 * on an unreadable date.
 */
#include "core/trips/trip_plan.h"

#include <array>
#include <exception>
#include <stdexcept>

#include "common/clock.h"
#include "common/dates.h"
#include "common/log.h"
#include "common/money.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/historian/confidence.h"

namespace tillhaven::trips {

namespace {

// A text member of a body; a value of another type is read as its JSON text, absent or null
// as nothing.
std::optional<std::string> text_of(const Json& plan, const char* key) {
    auto it = plan.find(key);
    if (it == plan.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // A number such as 5 comes back as the text "5", so a later parse sees its JSON form rather
    // than failing on the type.
    return dump_json(*it);
}

// A member as sent, null when absent.
Json member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// A plan date: none when absent or empty; text that is not an ISO date throws.
std::optional<std::string> plan_date(const Json& plan, const char* key) {
    const auto text = text_of(plan, key);
    // An empty string is no date rather than an error, so a half-filled plan quietly skips its
    // history row.
    if (!text || text->empty()) return std::nullopt;
    const auto d = parse_iso_date(*text);
    // save_trip_budget catches only std::invalid_argument, and this message, naming the member and
    // its text, is what its warning prints.
    if (!d) throw std::invalid_argument(std::string(key).append(" is not an ISO date: ") + *text);
    // Reformatting gives each stored date one canonical text, so the lookup by region and dates in
    // save_trip_budget compares exactly what was written before.
    return format_iso_date(*d);
}

}  // namespace

std::optional<std::string> region_of(std::string_view destination) {
    if (trim(destination).empty()) return std::nullopt;
    // The last comma wins: "Portland, Maine, US" gives "US". A trailing comma, as in "Denver,",
    // gives an empty region rather than nullopt.
    const auto comma = destination.rfind(',');
    if (comma == std::string_view::npos) return trim(destination);
    return trim(destination.substr(comma + 1));
}

Json improved_estimate(double base_estimate, const Json& variance) {
    const Json count = member(variance, "trip_count");
    const Json pct = member(variance, "variance_pct");
    // A trip count that is missing or not a number counts as zero trips.
    const std::int64_t trips = count.is_number() ? count.get<std::int64_t>() : 0;
    // With no trips or no usable percentage the base comes back unchanged, and trip_count is
    // reported as 0 even when the reading held a count.
    if (trips == 0 || !pct.is_number())
        return {{"estimate", base_estimate},
                {"adjustment_pct", 0},
                {"confidence", "none"},
                {"trip_count", 0}};
    const double v = pct.get<double>();
    // One trip gives low confidence, two or three medium, four or more high.
    const char* confidence = trips == 1 ? "low" : trips <= 3 ? "medium" : "high";
    // The percentage scales the base: 1000 with variance 10 gives 1000 × 1.10 = 1100, rounded to
    // cents.
    return {{"estimate", round_to(base_estimate * (1 + v / 100), 2)},
            {"adjustment_pct", v},
            {"confidence", confidence},
            {"trip_count", trips}};
}

bool is_oil_change(std::string_view description) {
    static constexpr std::array<std::string_view, 15> kNames = {
        "jiffy lube", "valvoline",  "firestone",  "goodyear", "midas",
        "pep boys",   "oil change", "quick lube", "take 5",   "express oil",
        "jiffy",      "meineke",    "monro",      "ntb ",     "sears auto"};
    // Matching is a substring search on the lower-cased text, so case does not matter and a name
    // anywhere counts; "ntb " keeps its space, so a description ending in "ntb" does not match.
    const std::string lower = to_lower(description);
    for (std::string_view name : kNames)
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

Json oil_change_json(const std::optional<std::string>& date, const std::string& description,
                     const Json& amount, std::string_view today) {
    // Only the first ten characters are parsed, so a stored value with a time after the date still
    // reads as its day.
    std::optional<Date> when = date ? parse_iso_date(date->substr(0, 10)) : std::nullopt;
    std::optional<Date> now = parse_iso_date(today);
    Json days_ago;
    bool overdue = false;
    // When either date does not parse, days_ago stays null and overdue stays false.
    if (when && now) {
        const long days = days_from_civil(*now) - days_from_civil(*when);
        days_ago = days;
        // Exactly OIL_CHANGE_DAYS (90) days is not yet overdue; 91 is.
        overdue = days > OIL_CHANGE_DAYS;
    }
    return {{"found", true},
            {"date", when ? Json(format_iso_date(*when)) : Json()},
            {"description", description},
            {"amount", amount},
            {"days_ago", days_ago},
            {"overdue", overdue}};
}

Json forecast(db::Session& s, std::optional<std::string> region, double base_estimate) {
    // A destination without a region has no history to learn from.
    const Json variance =
        region ? historian::get_trip_variance_by_region(s, *region) : Json::object();
    return improved_estimate(base_estimate, variance);
}

LearnedActual read_learned_actual(const Json& body) {
    LearnedActual a;
    // Without a region_hint the region stays empty, and a missing label becomes an empty one.
    if (auto hint = text_of(body, "region_hint")) a.region = region_of(*hint);
    a.label = first_chars(text_of(body, "label").value_or(""), TRIP_LABEL_CHARS);
    // An absent or null total leaves actual_total empty; any other value must read as a number or
    // number_value throws.
    if (const Json total = member(body, "actual_total"); !total.is_null())
        a.actual_total = number_value(total, "actual_total");
    a.hotel_per_night = member(body, "hotel_per_night");
    a.dining_per_person_day = member(body, "dining_per_person_day");
    a.activities_per_person_day = member(body, "activities_per_person_day");
    return a;
}

std::int64_t add_learned_actual(db::Session& s, const LearnedActual& a) {
    const Json by_category = {{"hotel_per_night", a.hotel_per_night},
                              {"dining_per_person_day", a.dining_per_person_day},
                              {"activities_per_person_day", a.activities_per_person_day}};
    const std::string now = clock::db_now();
    // These rows carry no dates and no estimate, so save_trip_budget's lookup by start_date and
    // end_date never matches them (a NULL never equals a bound value).
    auto st = s.prepare(
        "INSERT INTO trip_history (trip_label, region, actual_total, actual_by_category, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    st.bind(1, a.label).bind(2, a.region).bind(3, a.actual_total);
    st.bind(4, dump_json(by_category)).bind(5, now).bind(6, now);
    st.run();
    return s.last_insert_rowid();
}

Json oil_check(db::Session& s) {
    // Newest first, with id breaking ties within one date, so the first match is the latest oil
    // change; rows beyond OIL_SEARCH_ROWS are never read.
    auto st = s.prepare(
        "SELECT date, description, amount FROM transactions ORDER BY date DESC, id DESC "
        "LIMIT ?");
    st.bind(1, OIL_SEARCH_ROWS);
    while (st.step()) {
        const std::string description = st.col_text(1);
        if (!is_oil_change(description)) continue;
        // A null amount stays null in the answer rather than becoming zero.
        const Json amount = st.is_null(2) ? Json() : Json(st.col_double(2));
        return oil_change_json(st.col_opt_text(0), description, amount, clock::today_iso());
    }
    return {{"found", false}};
}

std::optional<Json> load_trip_budget(db::Session& s) {
    const auto text = db::setting_value(s, TRIP_BUDGET_SETTING);
    // An empty saved text counts as no plan, the same as an absent setting.
    if (!text || text->empty()) return std::nullopt;
    auto plan = parse_json(*text);
    if (!plan) {
        // Corrupt text is logged with a stack trace and then answered exactly like no saved plan.
        get_logger("tillhaven")
            .log(LogLevel::WARNING, "trip_budget setting is corrupt JSON", current_trace());
        return std::nullopt;
    }
    return plan;
}

void save_trip_budget(db::Session& s, const Json& plan) {
    // The plan is stored before anything is checked, so a plan that is not an object, or whose
    // history row is skipped, is still saved.
    db::put_setting(s, TRIP_BUDGET_SETTING, dump_json(plan));
    if (!plan.is_object()) return;
    // Only std::invalid_argument is caught; any other error, a database one included, reaches the
    // caller after the setting is already written.
    try {
        const auto dest = text_of(plan, "dest");
        const auto region = dest ? region_of(*dest) : std::nullopt;
        const auto start = plan_date(plan, "depart");
        const auto end = plan_date(plan, "ret");
        const Json total = member(plan, "total");
        // "Denver," names no region: an empty one is none.
        if (!region || region->empty() || !start || !end || total.is_null()) return;
        const double estimated = number_value(total, "total");
        const Json by_category = {{"transport", member(plan, "transport")},
                                  {"hotel", member(plan, "hotel")},
                                  {"dining", member(plan, "dining")},
                                  {"activities", member(plan, "activities")}};
        const std::string label = first_chars(*dest, TRIP_LABEL_CHARS);
        const std::string now = clock::db_now();
        std::optional<std::int64_t> row;  // the same trip saved before
        {
            // The oldest row wins when several share a region and dates; the enclosing block ends
            // this statement before the write is prepared on the same session.
            auto find = s.prepare(
                "SELECT id FROM trip_history WHERE region = ? AND start_date = ? AND "
                "end_date = ? ORDER BY id LIMIT 1");
            find.bind(1, *region).bind(2, *start).bind(3, *end);
            if (find.step()) row = find.col_int(0);
        }
        if (row) {
            // Only the label, the estimate figures and updated_at change, so the region, the
            // dates, created_at and any actual figures on the row stay as they were.
            auto st = s.prepare(
                "UPDATE trip_history SET trip_label = ?, estimated_total = ?, "
                "estimated_by_category = ?, updated_at = ? WHERE id = ?");
            st.bind(1, label).bind(2, estimated).bind(3, dump_json(by_category)).bind(4, now);
            st.bind(5, *row);
            st.run();
        } else {
            auto st = s.prepare(
                "INSERT INTO trip_history (trip_label, region, start_date, end_date, "
                "estimated_total, estimated_by_category, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            st.bind(1, label).bind(2, *region).bind(3, *start).bind(4, *end).bind(5, estimated);
            st.bind(6, dump_json(by_category)).bind(7, now).bind(8, now);
            st.run();
        }
    } catch (const std::invalid_argument& e) {
        // The setting stays saved; only the history row is left out.
        get_logger("tillhaven")
            .warning(strfmt("trip_history estimate write skipped: %s", e.what()));
    }
}

}  // namespace tillhaven::trips
