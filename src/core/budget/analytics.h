#pragma once
// The budget against the ledger: how steady a budgeted category's spending is and what budget
// would suit it, which merchants charge about the same again and again, and the two raw
// materials of the solution engine's levers (each budgeted category's monthly record, and what
// each recurring charge costs a month). Windows count 30-day months back from today's local
// date; only debits count as spending; category names compare exactly.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"
#include "core/solution/solution.h"

namespace tillhaven::budget {

struct VarianceReading {
    std::string category;
    std::optional<double> budgeted;
    std::optional<double> avg_actual;  // rounded to cents
    std::optional<double> volatility;  // percent, rounded to 1 decimal
    std::optional<std::string> classification;
    int months_sampled = 0;
};

VarianceReading get_budget_variance_for_category(db::Session& s, const std::string& category,
                                                 int months = 6);

// Loosens a volatile budget by 15 percent, tightens a stable one by 5; otherwise unchanged.
double suggest_budget_adjustment(double proposed, std::optional<double> volatility_pct);

struct RecurringPattern {
    std::string merchant;
    double avg_amount = 0.0;  // rounded to cents
    int frequency = 0;
    double max_deviation_pct = 0.0;  // rounded to 1 decimal
};

// Most frequent first.
std::vector<RecurringPattern> detect_recurring_patterns(db::Session& s, int months = 6,
                                                        int min_occurrences = 3,
                                                        double tolerance_pct = 5.0);

// Each active expense line's category, month by month over the ledger months of the window (the
// current month left out).
std::vector<solution::Category> reallocation_candidates(db::Session& s, int months = 6);

// What each still-running recurring charge costs a month, and its usual category.
std::vector<solution::Recurring> trim_candidates(db::Session& s, int months = 6, int limit = 12);

Json to_json(const VarianceReading& r);
Json to_json(const RecurringPattern& p);

}  // namespace tillhaven::budget
