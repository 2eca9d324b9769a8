#pragma once
// Readings of the plan the household already has, on the payoff simulator and the same named
// money as the decision solvers: what moves the payoff date most, what each overspent category
// costs, what one charge cost, what savings could clear outright, when a fund lands at the pace
// it is really fed, what the household's own purchase decisions say, and what deliberate action
// has freed. Every figure is a counterfactual; nothing here is a verdict. Pure functions: no
// database, clock or settings.
//
// Records are JSON objects with their keys in a fixed order (they go to the screens as they
// are). A function documented as "or null" answers a JSON null.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/consequence.h"
#include "core/solution/solution.h"

namespace tillhaven::solution {

inline constexpr int MIN_DECISIONS = 3;        // fewer decisions and no rate is stated
inline constexpr int FRESH_CREDIT_MONTHS = 3;  // a credited change at most this old is fresh

// What moves the payoff date most: one entry per reallocation or trim candidate that shortens
// the payoff, plus the other payoff order when it is faster or cheaper; ranked by months saved,
// then interest saved (the only reading ranked by impact). At most `limit` entries.
Json accelerations(const std::vector<Card>& cards, double budget,
                   const std::vector<Category>& categories, const std::vector<Recurring>& recurring,
                   const std::string& strategy = "avalanche",
                   const std::optional<std::string>& today_key = {},
                   const std::optional<std::string>& start_month = {}, int limit = 5);

// Categories whose best month still spent at least 5 over budget, largest overspend first;
// necessity categories are included and flagged.
Json _overspend(const std::vector<Category>& categories);

// What bringing each of the first `limit` overspent categories back to budget would gain on the
// payoff date, and the reallocation that could fund it.
Json budget_pressure(const std::vector<Card>& cards, double budget,
                     const std::vector<Category>& categories,
                     const std::string& strategy = "avalanche",
                     const std::optional<std::string>& today_key = {},
                     const std::optional<std::string>& start_month = {}, int limit = 3);

// What one charge cost, priced as what the money would have done on the debt; or null.
Json past_charge_lesson(const std::vector<Card>& cards, double budget, std::optional<double> amount,
                        const std::string& strategy = "avalanche",
                        const std::optional<std::string>& today_key = {},
                        const std::optional<std::string>& start_month = {});

// The balances savings could clear outright while keeping one month of expenses, and what
// clearing each would gain.
Json capacity_unlocked(const std::vector<Card>& cards, double budget, std::optional<double> liquid,
                       std::optional<double> monthly_expenses,
                       const std::string& strategy = "avalanche",
                       const std::optional<std::string>& today_key = {},
                       const std::optional<std::string>& start_month = {});

// When a savings target lands at the pace it is really fed, and the named money that would
// close a shortfall against the deadline; null without a positive target.
Json fund_pace(std::optional<double> target, std::optional<double> current,
               std::optional<double> planned_monthly, std::optional<int> deadline_months,
               std::optional<double> observed_monthly, std::optional<int> samples,
               const std::vector<Category>& categories, const std::vector<Recurring>& recurring);

// Counts and estimate bias of before-you-buy decisions; each record is
// {"decision", "variance_pct"}.
Json decision_memory(const Json& records);

// What deliberate action freed, who is credited and how much sooner the payoff lands; drivers
// are {"name", "monthly", "deliberate", "months_ago"}. Null when nothing deliberate freed money.
Json green_light(const std::vector<Card>& cards, double budget, const Json& drivers,
                 const std::string& strategy = "avalanche",
                 const std::optional<std::string>& today_key = {},
                 const std::optional<std::string>& start_month = {});

}  // namespace tillhaven::solution
