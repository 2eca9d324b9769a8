#pragma once
// Household facts: the few answers about the household that estimates and views rely on. Every
// change is appended to the history (household_facts), which is authoritative; the current value
// is mirrored into the settings store under the fact's key, where the readers look. The one write
// path is set_household_fact, which writes both in the caller's unit of work.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::household {

struct Fact {
    std::string_view key;
    std::string_view asks;  // the question shown
    std::vector<std::string_view> values;
};

// The catalogue, in display order: home_state, pay_frequency, surplus_goal.
const std::vector<Fact>& FACTS();
// The 51 state codes (District of Columbia included), alphabetical by the state's name.
const std::vector<std::string_view>& STATES();
// Who may record an answer. "carried_over" is written by the migration's carry-over only.
const std::vector<std::string_view>& SOURCES();
// The sources the page may use.
const std::vector<std::string_view>& PAGE_SOURCES();
inline constexpr std::string_view CARRIED_OVER = "carried_over";

// An unknown fact, source or value. The message is shown to the user as it is.
class FactError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A row of household_facts. Rows are never changed or deleted.
struct HouseholdFact {
    std::int64_t id = 0;
    std::string key;
    std::optional<std::string> value;        // null records a withdrawal
    std::optional<std::string> answered_at;  // null only for carried-over rows
    std::string source;
    std::string recorded_at;
};

// {"value", "answered_at" (ISO 8601 or null), "source"}: one entry of a fact's history.
Json serialize_household_fact(const HouseholdFact& row);

// None of these commits: the caller owns the unit of work.

// The mirror setting's value; nullopt when the setting is absent or empty.
std::optional<std::string> current(db::Session& session, std::string_view key);
// The fact's latest history row (highest id).
std::optional<HouseholdFact> latest(db::Session& session, std::string_view key);
// The fact's history, oldest first, serialized.
Json history(db::Session& session, std::string_view key);

// Records an answer (nullopt or empty text withdraws it). True when a row was written, false when
// the value equals the current one. Throws FactError for an unknown key, source or value.
bool set_household_fact(db::Session& session, std::string_view key,
                        std::optional<std::string> value, std::string_view source);

// For each fact with a current value but no history at all, appends a carried-over row (no
// answer time). Returns how many rows were written; repeating it writes nothing.
int carry_over(db::Session& session);

struct Inconsistency {
    std::string key;
    std::optional<std::string> current;
    // The latest history value (nullopt for a withdrawal), or "no history".
    std::optional<std::string> latest;
};
inline constexpr std::string_view NO_HISTORY = "no history";

// Every fact whose current value differs from its latest history value, in catalogue order.
std::vector<Inconsistency> inconsistencies(db::Session& session);

// {key: {"asks", "values", "value"}} for every fact, in catalogue order.
Json snapshot(db::Session& session);

}  // namespace tillhaven::household
