#pragma once
// Confidence readings: the historian's expected-against-actual events turned into a score from 0
// to 100 with a trend word and a one-line reason, and the writer hooks that log those events when
// something real happens. A reading without history carries a null score, never a guessed one.
//
// The readings themselves are pure (pace_reading, payment_compliance_reading, ...); the readers
// below only select and match rows and hand the variances over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dates.h"
#include "common/json.h"
#include "core/database/session.h"
#include "core/historian/historian.h"

namespace tillhaven::historian {

// ---- Pure readings ----

// The plans with a pace whose record becomes a pace (or allocation) reading.
enum class PaceMember { NetWorthMilestone, AssetClass, SinkingFund, CollegeFund, GiftSeason };

// How one member differs from the others: its events, how its id is matched, its score and words.
struct PaceMemberSpec {
    const char* event_category;
    const char* id_key;          // context key holding the member's id
    bool exact_text;             // the id must be a JSON text equal to the asked one
    bool sets_aside_empty_days;  // readings logged on a day of a snapshot without figures
    bool drift_costs_both_ways;  // score 100 - |avg| x 2 instead of 100 + min(0, avg) x 2
    const char* above_word;      // trend when avg > 5
    const char* below_word;      // trend when avg < -5
    const char* steady_word;     // trend otherwise
    const char* no_history;      // reasoning without any matched event
    const char* noun;            // "<samples> <noun> tracked, <trend>"
};
const PaceMemberSpec& pace_member(PaceMember member);

// The reading from the variance percents of the matched events (nullopt where an event has none),
// after `left_out` events were set aside. Keys: confidence_pct, trend, avg_variance_pct, samples,
// left_out (only for members that set readings aside), reasoning.
Json pace_reading(PaceMember member, const std::vector<std::optional<double>>& variances,
                  int left_out = 0);

// The score for a mean variance: rounded half to even, clamped to 0..100.
int pace_score(PaceMember member, double avg_variance_pct);

// {"on_time", "under_plan", "over_plan", "avg_variance_pct", "total_payments"} from the variance
// percents of a debt's confirmed payments (nullopt where unknown).
Json payment_variance_summary(const std::vector<std::optional<double>>& variances);
// {"confidence_pct", "reasoning"} from the same list.
Json payment_compliance_reading(const std::vector<std::optional<double>>& variances);

// {"avg_estimated", "avg_actual", "variance_pct", "trip_count"} from a region's estimated totals
// and actual totals (different trips; null figures already dropped).
Json trip_variance_reading(const std::vector<double>& estimated, const std::vector<double>& actual);

// The milestone's straight-line expectation at `month_key` ("YYYY-MM"), unrounded; nullopt when
// the milestone is not eligible (no id, start or target figures, empty or unreadable dates, a
// target month not after the start month). Not clamped outside the start and target months.
std::optional<double> milestone_pace(const Json& milestone, std::string_view month_key);

// The monthly pace a gift season needs from `today` to its deadline; nullopt when there is none
// to compare against (no deadline or not "YYYY-MM-DD", a zero target, no month left, nothing left
// to save).
std::optional<double> gift_season_pace(std::optional<double> target,
                                       std::optional<double> saved_before,
                                       std::optional<std::string_view> deadline, Date today);

// ---- Writer hooks: each adds to the caller's transaction and never commits ----

// One "net_worth_milestone_variance" event per eligible milestone of the setting "nw_goals_json";
// returns how many were written.
int _log_net_worth_milestone_variance(db::Session& session, std::string_view month_key,
                                      double net_worth);

// A position of the portfolio as the investments page values it: its asset class (nullopt when
// it has none) and its market value (nullopt when it has no price on record). The portfolio
// computation passes its positions in, so the drift is logged on the figures the page shows.
struct PositionValue {
    std::optional<std::string> asset_class;
    std::optional<double> market_value;
};

// One "investment_allocation_drift" event per class with a non-zero target in "inv_target_alloc",
// in the setting's order; nothing when any position is unpriced or the total is 0. Returns how
// many were written.
int _log_investment_allocation_drift(db::Session& session,
                                     const std::vector<PositionValue>& positions);

// A credit to a sinking fund against its planned monthly contribution (nothing without one).
std::optional<HistorianEntry> _log_sinking_fund_contribution_variance(
    db::Session& session, std::int64_t fund_id, std::optional<double> monthly_contribution,
    double actual_amount);

// A contribution to a college fund against its planned monthly contribution. The id goes into the
// context as it is given (the routes pass the path segment, as text).
std::optional<HistorianEntry> _log_college_fund_contribution_variance(
    db::Session& session, const Json& fund_id, std::optional<double> expected,
    double actual_amount);

// A contribution to a gift season against the monthly pace its deadline needs.
std::optional<HistorianEntry> _log_gift_season_contribution_variance(
    db::Session& session, const Json& season_id, std::optional<double> target,
    std::optional<double> saved_before, std::optional<std::string_view> deadline,
    double actual_amount);

// A gift occasion's actual spend against its budget.
std::optional<HistorianEntry> _log_gift_occasion_variance(db::Session& session,
                                                          const Json& person_id,
                                                          const Json& occasion_id,
                                                          std::optional<double> budget,
                                                          double actual_spent);

// A record id as text, the way records kept by the page are matched whatever JSON type it gave
// the id: 7 and "7" match, 7.0 reads "7.0", true "True", null "None".
std::string id_as_text(const Json& v);

// ---- Readers: events of the last 30 x `months` days ----

Json get_net_worth_milestone_confidence(db::Session& session, std::string_view milestone_id,
                                        int months = 12);
Json get_investment_allocation_confidence(db::Session& session, std::string_view asset_class,
                                          int months = 12);
Json get_sinking_fund_confidence(db::Session& session, std::int64_t fund_id, int months = 12);
Json get_college_fund_confidence(db::Session& session, std::string_view fund_id, int months = 12);
Json get_gift_season_confidence(db::Session& session, std::string_view season_id, int months = 12);

// {"on_time", "under_plan", "over_plan", "avg_variance_pct", "total_payments"} over the debt's
// confirmed payments of the last 30 x `months` days.
Json get_payment_variance_for_account(db::Session& session, std::int64_t debt_account_id,
                                      int months = 12);

// {"confidence_pct", "reasoning"}: the share of the debt's confirmed payments within 5 percent
// of plan over the last 360 days.
Json get_payment_compliance_confidence(db::Session& session, std::int64_t debt_account_id);

// The region's (exact text) trip history: mean estimate against mean actual.
Json get_trip_variance_by_region(db::Session& session, std::string_view region);

}  // namespace tillhaven::historian
