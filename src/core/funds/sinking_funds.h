#pragma once
// Sinking funds: named savings targets the household feeds month by month. The money stays in the
// household's own accounts; a fund only tracks how much has been set aside for it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/dates.h"
#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::funds {

struct SinkingFund {
    std::int64_t id = 0;
    std::string name;
    double target_amount = 0;  // 0: no target (a null column reads as 0)
    double current_amount = 0;
    std::optional<std::string> deadline;  // as stored; may not be a date
    double monthly_contribution = 0;      // 0: the pace comes from the deadline
    std::string note;
    bool is_active = true;
    std::string last_contributed_month;  // "YYYY-MM" of the last automatic credit, or empty
};

// ---- Rules (pure) ----

// Calendar months from `today` to the deadline, days ignored (this month 0, past negative);
// nullopt without a deadline or when it is not an ISO date.
std::optional<int> deadline_months(const SinkingFund& f, const Date& today);
// The contribution needed per month: the planned one when it is not zero; otherwise, with a
// deadline, the remainder over the months left (at least one), to cents and never below 0.
double monthly_needed(const SinkingFund& f, const Date& today);
// This month's automatic credit, unrounded (0: nothing to credit).
double automatic_contribution(const SinkingFund& f, const Date& today);
// The balance after adding `amount`, never past a positive target.
double balance_after_credit(const SinkingFund& f, double amount);
// Whether the month's automatic credit is already done. A stamp later than this month (the clock
// was set back) counts as done too, so a month is never credited twice.
bool credited_for(const SinkingFund& f, std::string_view month);

// The fund object, the one serializer of a fund.
Json serialize_sinking_fund(const SinkingFund& f, const Date& today);

// ---- Storage ----

std::optional<SinkingFund> load_sinking_fund(db::Session& s, std::int64_t id);
// The active funds, in ascending id order.
std::vector<SinkingFund> list_active_sinking_funds(db::Session& s);
std::int64_t insert_sinking_fund(db::Session& s, const SinkingFund& f);
void save_sinking_fund(db::Session& s, const SinkingFund& f);
bool delete_sinking_fund(db::Session& s, std::int64_t id);

// A deposit of `amount` (positive): the balance grows toward the target and the contribution is
// logged against the plan. Nullopt when the fund does not exist.
std::optional<SinkingFund> deposit_to_fund(db::Session& s, std::int64_t id, double amount);
// Credits every active fund not yet credited this month, in the caller's write transaction; the
// number credited.
int auto_credit_funds(db::Session& s, const Date& today);

// What a fund is really fed per calendar month, from its contribution events of the last
// `months` 30-day months: the sum over the months since the first contribution on record, and
// the number of events (nullopt and 0 without any).
std::pair<std::optional<double>, int> fund_observed_monthly(db::Session& s, std::int64_t fund_id,
                                                            int months = 12);

// The same for every fund with events, by fund id as text, in one pass over the events.
std::map<std::string, std::pair<std::optional<double>, int>> observed_monthly_by_fund(
    db::Session& s, int months = 12);

// The pace of every active fund with a positive target: {"funds": [{"id", "name", "pace"}]}.
Json sinking_funds_pace(db::Session& s, const Date& today);

}  // namespace tillhaven::funds
