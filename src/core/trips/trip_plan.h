#pragma once
// The trip planner's memory: the saved plan, the estimate and actual rows of past trips per
// region, the estimate corrected by a region's history, and the last oil change in the ledger.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::trips {

inline constexpr const char* TRIP_BUDGET_SETTING = "trip_budget";
// Trip labels are cut to the column's width.
inline constexpr std::size_t TRIP_LABEL_CHARS = 120;
// An oil change older than this many days is due.
inline constexpr std::int64_t OIL_CHANGE_DAYS = 90;
// How many of the newest ledger transactions the oil-change search reads.
inline constexpr int OIL_SEARCH_ROWS = 500;

// ---- Pure rules ----

// The region of a destination: the trimmed text after its last comma ("Denver, CO" → "CO"), or
// the whole trimmed text when it has none; nullopt for blank text.
std::optional<std::string> region_of(std::string_view destination);

// The base estimate corrected by a region's trip variance reading ({"variance_pct",
// "trip_count", ...}): `{"estimate", "adjustment_pct", "confidence", "trip_count"}`.
Json improved_estimate(double base_estimate, const Json& variance);

// Whether a transaction description names an oil change (a quick-lube chain or the words).
bool is_oil_change(std::string_view description);

// The oil-change object of a matching transaction, days counted to `today`.
Json oil_change_json(const std::optional<std::string>& date, const std::string& description,
                     const Json& amount, std::string_view today);

// ---- Storage ----

// The improved estimate for a destination's region (no region: the base unchanged).
Json forecast(db::Session& s, std::optional<std::string> region, double base_estimate);

// What a past trip really cost, as the user applies it to the plan in hand.
struct LearnedActual {
    std::optional<std::string> region;
    std::string label;
    std::optional<double> actual_total;
    Json hotel_per_night;
    Json dining_per_person_day;
    Json activities_per_person_day;
};
// A learned actual as a request body gives it: the region of `region_hint`, the label cut to
// TRIP_LABEL_CHARS, the total read as a number (a value that does not read throws), the
// per-category figures as sent.
LearnedActual read_learned_actual(const Json& body);
// Adds one actual row; its id. The caller commits.
std::int64_t add_learned_actual(db::Session& s, const LearnedActual& a);

// The newest oil change among the newest ledger transactions: `{"found": false}` or its object.
Json oil_check(db::Session& s);

// The saved plan: its JSON value, or nullopt when none is saved or the saved text is not JSON
// (logged as corrupt).
std::optional<Json> load_trip_budget(db::Session& s);

// Stores the plan as sent and records its estimate row (the same region and dates update the
// row already there); a date or total that does not read skips the row with a warning. The
// caller commits.
void save_trip_budget(db::Session& s, const Json& plan);

}  // namespace tillhaven::trips
