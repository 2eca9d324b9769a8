#pragma once
// Pricing a decision: the ways that close the delay a one-time purchase or a new monthly
// commitment puts on the debt-free date, ranked least disruption first; the save-first plan and
// the do-nothing note that stand beside them. When nothing closes the gap the answer says so
// and states the nearest true figure. No path ever proposes new income or new credit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/solution/solution.h"

namespace tillhaven::solution {

// The honest no of a one-time decision: what would hold the date (a fact, not an offer) and the
// named money the household has.
struct OneTimeHonestNo {
    int gap_months = 0;
    std::optional<double> nearest_monthly;
    bool reachable = false;
    std::vector<Candidate> named_sources;  // the first six
    std::optional<double> named_total;     // all named money; null when there is none
};

struct OneTimeSolution {
    std::optional<int> gap_months;
    std::vector<Path> paths;
    std::optional<OneTimeHonestNo> honest_no;
    std::optional<std::string> reason;  // set on an early answer, which has no floor_version
};

// The first clearing debt whose freed minimum lifts the largest payable commitment.
struct AfterWaiting {
    std::string name;
    int available_in_months = 0;
    double frees_monthly = 0.0;
    double max_payable_monthly = 0.0;
    bool enough = false;
};

// A commitment that would leave the minimums uncovered. The payable figures are gross.
struct MonthlyHonestNo {
    std::optional<double> max_payable_monthly;
    double replaces_monthly = 0.0;
    std::optional<AfterWaiting> after_waiting;
};

struct MonthlySolution {
    double net_monthly = 0.0;
    std::optional<int> gap_months;
    std::vector<Path> paths;
    std::optional<MonthlyHonestNo> honest_no;
    std::optional<std::string> reason;
};

struct SaveFirstPlan {
    double price = 0.0;
    std::optional<double> monthly;  // the extra above minimums it is saved out of
    std::optional<int> months_to_save;
    int months_delta = 0;
    std::int64_t interest_paying_cash = 0;
};

struct OptimalOrder {
    std::string strategy;
    std::string alternative;
    int months_better = 0;
    std::int64_t interest_better = 0;
};

struct DoNothingNote {
    bool moves_nothing = false;
    std::optional<std::int64_t> interest_cost;
    int free_from_months = 0;
    std::optional<OptimalOrder> optimal_order;
};

OneTimeSolution solve_one_time_cost(const std::vector<Card>& cards, double budget,
                                    double one_time_cost, const std::string& strategy = "avalanche",
                                    const std::optional<std::string>& today_key = {},
                                    const std::optional<std::string>& start_month = {},
                                    const std::vector<Category>& categories = {},
                                    const std::vector<Recurring>& recurring = {});

MonthlySolution solve_monthly_cost(const std::vector<Card>& cards, double budget,
                                   double monthly_cost, double replaces_monthly,
                                   const std::string& strategy = "avalanche",
                                   const std::optional<std::string>& today_key = {},
                                   const std::optional<std::string>& start_month = {},
                                   const std::vector<Category>& categories = {},
                                   const std::vector<Recurring>& recurring = {});

// Null when the price is 0 or less or the payoff cannot be simulated.
std::optional<SaveFirstPlan> save_first_plan(const std::vector<Card>& cards, double budget,
                                             double price,
                                             const std::string& strategy = "avalanche",
                                             const std::optional<std::string>& today_key = {},
                                             const std::optional<std::string>& start_month = {});

// Null when the payoff cannot be simulated.
std::optional<DoNothingNote> do_nothing_note(const std::vector<Card>& cards, double budget,
                                             double one_time_cost,
                                             const std::string& strategy = "avalanche",
                                             const std::optional<std::string>& today_key = {},
                                             const std::optional<std::string>& start_month = {},
                                             double monthly_delta = 0.0);

Json to_json(const OneTimeHonestNo& h);
Json to_json(const OneTimeSolution& s);
Json to_json(const AfterWaiting& a);
Json to_json(const MonthlyHonestNo& h);
Json to_json(const MonthlySolution& s);
Json to_json(const SaveFirstPlan& p);
Json to_json(const OptimalOrder& o);
Json to_json(const DoNothingNote& n);

}  // namespace tillhaven::solution
