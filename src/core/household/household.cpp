/*
 * Keeps household facts as an append-only history table, mirrored into app_settings under each
 * fact's key. set_household_fact checks the key, source and value against the catalogue and
 * compares the value with the mirror. Only when they differ does it append a history row and
 * update or delete the setting. carry_over seeds history for mirrored values that have no rows,
 * inconsistencies reports where the mirror and the latest row disagree, and snapshot and history
 * serialize facts for display. The catalogues are function-local statics, built on their first
 * call.
 */
#include "core/household/household.h"

#include <algorithm>

#include "common/clock.h"
#include "core/database/database.h"

namespace tillhaven::household {

namespace {

const Fact* _find_fact(std::string_view key) {
    for (const auto& f : FACTS())
        if (f.key == key) return &f;
    return nullptr;
}

bool _contains(const std::vector<std::string_view>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The column order must match kRowColumns: id, key, value, answered_at, source, recorded_at.
HouseholdFact _read_row(const db::Statement& st) {
    return HouseholdFact{st.col_int(0),      st.col_text(1), st.col_opt_text(2),
                         st.col_opt_text(3), st.col_text(4), st.col_text(5)};
}

// The trailing space lets a WHERE clause be appended directly. "key" is quoted as an identifier.
constexpr const char* kRowColumns =
    "SELECT id, \"key\", value, answered_at, source, recorded_at FROM household_facts ";

// Any row counts, a withdrawal included.
bool _has_history(db::Session& session, std::string_view key) {
    auto st = session.prepare("SELECT 1 FROM household_facts WHERE \"key\" = ? LIMIT 1");
    st.bind(1, key);
    return st.step();
}

// answered_at is nullopt only when called from carry_over.
void _append(db::Session& session, std::string_view key, const std::optional<std::string>& value,
             const std::optional<std::string>& answered_at, std::string_view source,
             const std::string& now) {
    auto st = session.prepare(
        "INSERT INTO household_facts (\"key\", value, answered_at, source, recorded_at) "
        "VALUES (?, ?, ?, ?, ?)");
    st.bind(1, key).bind(2, value).bind(3, answered_at).bind(4, source).bind(5, now);
    st.run();
}

}  // namespace

const std::vector<std::string_view>& STATES() {
    static const std::vector<std::string_view> states = {
        "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "DC", "FL", "GA", "HI", "ID",
        "IL", "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO",
        "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA",
        "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
    return states;
}

const std::vector<Fact>& FACTS() {
    static const std::vector<Fact> facts = {
        {"home_state", "Which state is your home in?", STATES()},
        {"pay_frequency",
         "How often are you paid?",
         {"weekly", "biweekly", "semimonthly", "monthly", "irregular"}},
        {"surplus_goal",
         "When you have money beyond your immediate needs, what would you most like it to "
         "accomplish?",
         {"debt", "savings", "goal", "invest", "unsure"}},
    };
    return facts;
}

const std::vector<std::string_view>& SOURCES() {
    static const std::vector<std::string_view> sources = {"onboarding", "settings", "inline_prompt",
                                                          CARRIED_OVER};
    return sources;
}

const std::vector<std::string_view>& PAGE_SOURCES() {
    static const std::vector<std::string_view> sources = {"onboarding", "settings",
                                                          "inline_prompt"};
    return sources;
}

// answered_at is reformatted as ISO 8601 when it parses; otherwise the stored text is passed
// through unchanged.
Json serialize_household_fact(const HouseholdFact& row) {
    Json answered = nullptr;
    if (row.answered_at) {
        auto dt = parse_iso_datetime(*row.answered_at);
        answered = dt ? format_iso_datetime(*dt) : *row.answered_at;
    }
    return {{"value", row.value ? Json(*row.value) : Json(nullptr)},
            {"answered_at", answered},
            {"source", row.source}};
}

// An empty setting counts as absent, so it compares equal to a withdrawal (nullopt).
std::optional<std::string> current(db::Session& session, std::string_view key) {
    auto v = db::setting_value(session, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::optional<HouseholdFact> latest(db::Session& session, std::string_view key) {
    auto st =
        session.prepare(std::string(kRowColumns) + "WHERE \"key\" = ? ORDER BY id DESC LIMIT 1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return _read_row(st);
}

Json history(db::Session& session, std::string_view key) {
    Json out = Json::array();
    auto st = session.prepare(std::string(kRowColumns) + "WHERE \"key\" = ? ORDER BY id");
    st.bind(1, key);
    while (st.step()) out.push_back(serialize_household_fact(_read_row(st)));
    return out;
}

bool set_household_fact(db::Session& session, std::string_view key,
                        std::optional<std::string> value, std::string_view source) {
    const Fact* fact = _find_fact(key);
    if (!fact) throw FactError("not a household fact: " + std::string(key));
    if (!_contains(SOURCES(), source)) throw FactError("not a source: " + std::string(source));
    // Empty text becomes a withdrawal and so skips the check against allowed values.
    if (value && value->empty()) value.reset();
    if (value && !_contains(fact->values, *value))
        throw FactError(std::string(key) + " cannot be '" + *value + "'");

    // The comparison with the current value and both writes form one step: a concurrent writer of
    // the same fact waits, then sees this answer as current.
    session.begin_write();
    // Example: the mirror holds "weekly" and the value is "weekly", so false is returned and
    // nothing is written. Withdrawing a fact with no setting also returns false. The write
    // transaction stays open for the caller.
    if (current(session, key) == value) return false;

    const std::string now = clock::db_now();
    // The same instant is used as both answered_at and recorded_at.
    _append(session, key, value, now, source, now);
    if (value) {
        db::put_setting(session, key, *value);
    } else {
        // A withdrawal deletes the mirror row, so current then returns nullopt.
        auto del = session.prepare("DELETE FROM app_settings WHERE \"key\" = ?");
        del.bind(1, key);
        del.run();
    }
    return true;
}

int carry_over(db::Session& session) {
    int written = 0;
    // All rows written in one call share a single timestamp.
    const std::string now = clock::db_now();
    for (const auto& f : FACTS()) {
        auto value = current(session, f.key);
        // A fact with any history, even a lone withdrawal, is skipped, which makes repeated calls
        // write nothing.
        if (!value || _has_history(session, f.key)) continue;
        _append(session, f.key, value, std::nullopt, CARRIED_OVER, now);
        ++written;
    }
    return written;
}

std::vector<Inconsistency> inconsistencies(db::Session& session) {
    std::vector<Inconsistency> out;
    for (const auto& f : FACTS()) {
        auto cur = current(session, f.key);
        auto last = latest(session, f.key);
        if (!last) {
            // Here latest carries the NO_HISTORY text. A fact with neither a value nor history is
            // not reported.
            if (cur) out.push_back({std::string(f.key), cur, std::string(NO_HISTORY)});
            continue;
        }
        std::optional<std::string> last_value = last->value;
        // An empty stored value is normalized to nullopt so it compares the way current does.
        if (last_value && last_value->empty()) last_value.reset();
        // Example: mirror "monthly" with a latest row of null (a withdrawal) is reported with
        // latest nullopt.
        if (last_value != cur) out.push_back({std::string(f.key), cur, last_value});
    }
    return out;
}

Json snapshot(db::Session& session) {
    Json out = Json::object();
    for (const auto& f : FACTS()) {
        Json values = Json::array();
        for (auto v : f.values) values.push_back(v);
        auto cur = current(session, f.key);
        out[std::string(f.key)] = {
            {"asks", f.asks}, {"values", values}, {"value", cur ? Json(*cur) : Json(nullptr)}};
    }
    return out;
}

}  // namespace tillhaven::household
