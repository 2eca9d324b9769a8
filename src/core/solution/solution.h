#pragma once
// The solution engine's shared machinery: the necessity floor, the household's budget record
// turned into named money (reallocation and trim candidates), the smallest cover of a monthly
// need, the best named set for a lever, and the ranking of paths. Pure functions over the
// payoff simulator; nothing here reads the database, the clock or the settings.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "core/consequence.h"

namespace tillhaven::solution {

using consequence::Card;
using consequence::Impact;

// Fewer observed months and a category is not a candidate.
inline constexpr int MIN_MONTHS_OBSERVED = 3;
// A candidate that frees less than this a month is not offered.
inline constexpr double MIN_MATERIAL_MONTHLY = 5.0;
// Words that mark a category as a necessity, never proposed for cuts. Matching is loose on
// purpose: over-protecting costs one lever, under-protecting would propose cutting the rent.
inline constexpr std::array<std::string_view, 36> NECESSITY_FLOOR = {
    "housing",       "rent",       "mortgage",     "utilities",   "electric",    "gas / electric",
    "water",         "groceries",  "food",         "insurance",   "transport",   "transportation",
    "fuel",          "gas / fuel", "childcare",    "kids",        "health care", "healthcare",
    "medical",       "medication", "prescription", "pharmacy",    "doctor",      "clinic",
    "hospital",      "dental",     "dentist",      "vision care", "copay",       "co-pay",
    "mental health", "therapy",    "counseling",   "counselling", "psychiatry",  "psychologist"};
// Returned with every full answer so that a stored answer says which floor produced it.
inline constexpr std::string_view NECESSITY_FLOOR_VERSION = "2";

// A budgeted expense category as the ledger measured it (the reallocation raw material).
// An empty name means none; a missing figure is nullopt; a missing month count reads as 0.
struct Category {
    std::string name;
    std::optional<double> budgeted;
    std::optional<double> max_observed;
    std::optional<double> min_observed;
    int months_observed = 0;
};

// A recurring merchant, its cost per month, and its category (nullopt when its transactions
// carry none). The trim raw material.
struct Recurring {
    std::string name;
    std::optional<double> monthly;
    std::optional<std::string> category;
};

enum class CandidateKind { reallocation, trim };
std::string_view kind_name(CandidateKind k);

// Named money: one category's unspent room, or one recurring charge that could be cancelled.
struct Candidate {
    CandidateKind kind = CandidateKind::reallocation;
    std::string name;
    double monthly = 0.0;  // rounded to cents
    // reallocation only
    double budgeted = 0.0;
    double worst = 0.0;  // the category's highest month
    int months_observed = 0;
    // trim only
    std::string category;
};

// The chosen candidates and what they free together (rounded to cents).
struct Cover {
    std::vector<Candidate> chosen;
    double total = 0.0;
};

struct NamedSet {
    std::vector<Candidate> chosen;
    double freed = 0.0;
    Impact impact;
};

// An empty or missing name is not protected; otherwise the trimmed, lower-cased name is
// protected when it contains a floor word or a floor word contains it (so a blank name is).
bool is_protected(std::string_view category_name);
bool is_protected(const std::optional<std::string>& category_name);
// Exact overloads, so that a text or a literal does not have to choose between the two above.
inline bool is_protected(const std::string& category_name) {
    return is_protected(std::string_view(category_name));
}
inline bool is_protected(const char* category_name) {
    return is_protected(std::string_view(category_name));
}

// Candidates, largest `monthly` first (stable).
std::vector<Candidate> _headroom(const std::vector<Category>& categories);
std::vector<Candidate> _trims(const std::vector<Recurring>& recurring);

// The fewest candidates (from the first `pool`, at most `max_items`) that cover `needed`, and
// among those the cheapest; nullopt when none does or there is nothing to cover.
std::optional<Cover> _smallest_cover(const std::vector<Candidate>& candidates,
                                     std::optional<double> needed, int max_items = 3, int pool = 8);

// The smallest cover of `target` from the pool, or else its largest candidate alone, evaluated
// by `evaluate(freed)`; nullopt when the pool is empty or the set does not reduce the delay
// below `gap`.
std::optional<NamedSet> _best_named(const std::vector<Candidate>& pool,
                                    std::optional<double> target,
                                    const std::function<Impact(double freed)>& evaluate, int gap);

// A substitution rung: a cheaper version of the decision and the delay it costs. `net_price`
// is set by the monthly solver only.
struct Rung {
    int months_delta = 0;
    double price = 0.0;
    std::optional<double> net_price;
};

// One way to hold the date. `items` holds the chosen candidates; `rungs` the substitution rungs
// (both serialize as the path's "items").
struct Path {
    std::string kind;  // reallocation, timing, payoff_order, trim, substitution, monthly
    std::string label;
    std::string detail;
    bool closes = false;
    std::optional<int> cost_months;
    bool requires_cut = false;
    bool reversible = true;
    std::optional<double> frees_monthly;
    std::optional<int> available_in_months;
    std::vector<Candidate> items;
    std::vector<Rung> rungs;
    std::vector<Candidate> alternatives;
    std::optional<double> amount;
};

// Ascending, false before true: requires_cut, not reversible, not closes, available_in_months
// (null as 0), cost_months (null as 0). Sort stably.
using RankKey = std::tuple<bool, bool, bool, int, int>;
RankKey _rank_key(const Path& path);

// Texts. "{x:.0f}": whole dollars, ties to even, no grouping; "{x:,.0f}": the same with commas
// between thousands. Names: "A", "A and B", "A, B and C".
std::string _dollars(double x);
std::string _dollars_grouped(double x);
std::string _join(const std::vector<std::string>& names);
// "{name} is budgeted at ${budgeted}/mo and never went over ${worst} in {n} months"
std::string _reallocation_sentence(const Candidate& c);

// JSON forms (key orders as the API answers them).
Json to_json(const Candidate& c);
Json to_json(const Rung& r);
Json to_json(const Path& p);
// Null entries of the array are dropped; a value of the wrong kind throws std::invalid_argument.
std::vector<Category> categories_from_json(const Json& j);
std::vector<Recurring> recurring_from_json(const Json& j);

}  // namespace tillhaven::solution
