#pragma once
// The payoff simulator: when every debt is paid under a monthly debt budget and a payoff order,
// what a one-time cost or a monthly change does to that date, and the searches for the largest
// affordable cost and the smallest offsetting increase. Pure functions: no database, clock or
// settings, nothing cached between calls. The order of the arithmetic is part of the contract:
// other implementations of the same rules must agree to the month and the whole dollar.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tillhaven::consequence {

inline constexpr int MAX_MONTHS = 360;
inline constexpr double SETTLED = 0.01;  // a balance at or below one cent counts as paid

// One debt as the simulator sees it.
struct Card {
    double balance = 0.0;
    double rate = 0.0;     // annual percentage rate, in percent
    double minimum = 0.0;  // 0 means none given: simulated as 25 a month
    std::string name = "Card";
    bool is_lease = false;
    std::optional<std::string> end_month;  // "YYYY-MM", a lease's last month
    bool is_pslf = false;                  // on a forgiveness programme: minimum only
    std::optional<int> forgive_after_months;
};

struct Cleared {
    int month = 0;
    double frees_monthly = 0.0;
    bool forgiven = false;
};

struct PayoffResult {
    int months = 0;
    std::int64_t total_interest = 0;
    std::optional<int> first_cleared_month;
    std::optional<std::string> first_cleared_name;
    std::vector<std::pair<std::string, Cleared>> cleared_at;  // in the order recorded
    std::vector<std::string> undated_forgiveness;
    bool covers_all_debt = true;
    bool conditional_on_certification = false;
};

struct Impact {
    std::optional<PayoffResult> base, after;
    std::optional<int> months_delta;
    std::optional<std::int64_t> interest_delta;
};

struct MinimumsOnlyDebt {
    double balance = 0.0;
    double rate = 0.0;
    double minimum = 0.0;
    std::string debt_type = "credit";  // empty reads as "credit"
};

struct MinimumsOnlyResult {
    int months = 0;
    std::int64_t total_interest = 0;
    bool capped = false;
};

// "YYYY-MM" of simulated month `offset` (1 is start_month itself); nullopt without a start.
// A malformed start month throws std::invalid_argument.
std::optional<std::string> _month_key(const std::optional<std::string>& start_month, int offset);

// Null when nothing is left to simulate or the budget does not cover the minimums.
std::optional<PayoffResult> simulate_payoff(const std::vector<Card>& cards, double budget,
                                            const std::string& strategy = "avalanche",
                                            double one_time_cost = 0.0,
                                            const std::optional<std::string>& today_key = {},
                                            const std::optional<std::string>& start_month = {},
                                            double one_time_extra = 0.0);

namespace detail {
// simulate_payoff that also records every card's balance at the end of each month (the
// prepared cards, in input order), for tests of the month-by-month arithmetic.
std::optional<PayoffResult> simulate_traced(const std::vector<Card>& cards, double budget,
                                            const std::string& strategy, double one_time_cost,
                                            const std::optional<std::string>& today_key,
                                            const std::optional<std::string>& start_month,
                                            double one_time_extra,
                                            std::vector<std::vector<double>>* month_end_balances);
// How many simulations this thread has run: what a search or a solver costs, for benchmarks.
std::uint64_t simulations_run();
}  // namespace detail

std::optional<double> extra_above_minimums(const std::vector<Card>& cards, double budget);

Impact decision_impact(const std::vector<Card>& cards, double budget, double monthly_delta,
                       double one_time_cost, const std::string& strategy = "avalanche",
                       const std::optional<std::string>& today_key = {},
                       const std::optional<std::string>& start_month = {});

std::optional<double> affordable_one_time(const std::vector<Card>& cards, double budget,
                                          double one_time_cost,
                                          const std::string& strategy = "avalanche",
                                          const std::optional<std::string>& today_key = {},
                                          const std::optional<std::string>& start_month = {},
                                          double max_delay_months = 0);

std::optional<double> affordable_monthly(const std::vector<Card>& cards, double budget,
                                         double monthly_cost,
                                         const std::string& strategy = "avalanche",
                                         const std::optional<std::string>& today_key = {},
                                         const std::optional<std::string>& start_month = {},
                                         double max_delay_months = 0);

std::optional<double> offsetting_monthly_delta(const std::vector<Card>& cards, double budget,
                                               double one_time_cost,
                                               const std::string& strategy = "avalanche",
                                               const std::optional<std::string>& today_key = {},
                                               const std::optional<std::string>& start_month = {},
                                               std::optional<double> cap = std::nullopt);

// Only the issuers' minimums, recalculated monthly for revolving debts, nothing rolled over.
// Null when a fixed-payment debt's payment does not exceed its interest.
std::optional<MinimumsOnlyResult> minimums_only(const std::vector<MinimumsOnlyDebt>& debts);

// JSON forms, for the command line and the routes.
Json to_json(const PayoffResult& r);
Json to_json(const Impact& i);
Json to_json(const MinimumsOnlyResult& r);
// A card from its JSON object; missing numbers read as 0, a missing name as "Card". A value of
// the wrong kind throws std::invalid_argument.
Card card_from_json(const Json& j);
MinimumsOnlyDebt minimums_only_debt_from_json(const Json& j);

}  // namespace tillhaven::consequence
