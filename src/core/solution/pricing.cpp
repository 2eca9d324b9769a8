// Pricing a decision: the one-time and monthly solvers, the save-first plan and the do-nothing
// note.
#include "core/solution/pricing.h"

#include <algorithm>
#include <cmath>

#include "common/money.h"
#include "common/text.h"

namespace tillhaven::solution {

using consequence::Cleared;
using consequence::PayoffResult;

namespace {

// Everything a solver passes on to each simulation.
struct Setting {
    // Each member is a reference to a solver argument, so a Setting must not outlive the call that
    // builds it; both solvers build one at the top and use it only inside the call.
    const std::vector<Card>& cards;
    double budget;
    const std::string& strategy;
    const std::optional<std::string>& today_key;
    const std::optional<std::string>& start_month;

    // Prices a change at the Setting's own budget by forwarding to impact_at.
    Impact impact(double monthly_delta, double one_time_cost) const {
        return impact_at(budget, monthly_delta, one_time_cost);
    }
    // Timing paths call this one directly with a raised budget, keeping cards, strategy and dates
    // the same.
    Impact impact_at(double at_budget, double monthly_delta, double one_time_cost) const {
        return consequence::decision_impact(cards, at_budget, monthly_delta, one_time_cost,
                                            strategy, today_key, start_month);
    }
};

// Only the exact text "avalanche" maps to "snowball"; any other strategy string, including an
// unexpected one, maps to "avalanche".
std::string other_strategy(const std::string& strategy) {
    return strategy == "avalanche" ? "snowball" : "avalanche";
}

// Suffix for month counts: 1 gives "", while 0, 2 and negative counts all give "s".
std::string plural(int n) {
    return n == 1 ? "" : "s";
}

// The debts that clear before the last one, in the order they clear (ties keep the recorded
// order): waiting for the last one frees nothing before the date.
std::vector<std::pair<std::string, Cleared>> clearing_before_end(const PayoffResult& base) {
    // Works on a copy, so the caller's cleared_at keeps its order; stable_sort keeps recorded
    // order among debts that clear in the same month.
    auto entries = base.cleared_at;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second.month < b.second.month; });
    // Drops every debt that clears in or after the final payoff month. For example, with months 12
    // and debts clearing at 5, 12 and 12, only the month-5 debt is kept.
    std::erase_if(entries, [&](const auto& e) { return e.second.month >= base.months; });
    return entries;
}

// Compares every field, so a pool entry is treated as chosen only when all of them match;
// duplicates of a chosen candidate in the pool are excluded too.
bool same_candidate(const Candidate& a, const Candidate& b) {
    return a.kind == b.kind && a.name == b.name && a.monthly == b.monthly &&
           a.budgeted == b.budgeted && a.worst == b.worst &&
           a.months_observed == b.months_observed && a.category == b.category;
}

// Up to four candidates of the pool that the path did not choose.
std::vector<Candidate> alternatives(const std::vector<Candidate>& pool,
                                    const std::vector<Candidate>& chosen) {
    std::vector<Candidate> out;
    // Walks the pool in its own order and stops as soon as four alternatives are collected.
    for (const Candidate& c : pool) {
        if (out.size() == 4) break;
        bool taken = std::any_of(chosen.begin(), chosen.end(),
                                 [&](const Candidate& x) { return same_candidate(c, x); });
        if (!taken) out.push_back(c);
    }
    return out;
}

std::vector<std::string> names_of(const std::vector<Candidate>& items) {
    std::vector<std::string> out;
    for (const Candidate& c : items) out.push_back(c.name);
    return out;
}

// The shared shape of a named-money path; the caller sets its texts and requires_cut.
Path named_path(const char* kind, const NamedSet& set, const std::vector<Candidate>& pool) {
    Path p;
    p.kind = kind;
    // Reads months_delta without a check, so any NamedSet passed here must carry one. A delta of 0
    // or less counts as closing the gap.
    p.closes = *set.impact.months_delta <= 0;
    p.cost_months = set.impact.months_delta;
    p.frees_monthly = set.freed;
    p.items = set.chosen;
    // The pool passed in is the one the set was picked from, so alternatives come from the same
    // kind of money.
    p.alternatives = alternatives(pool, set.chosen);
    return p;
}

Path reallocation_path(const NamedSet& set, const std::vector<Candidate>& room) {
    Path p = named_path("reallocation", set, room);
    // Example label: "shift $120/mo from Dining, Travel", with the freed total and the chosen
    // names joined.
    p.label = strfmt("shift $%s/mo from %s", _dollars(set.freed).c_str(),
                     _join(names_of(set.chosen)).c_str());
    std::string detail;
    // One reallocation sentence per chosen candidate, separated by "; ", in chosen order.
    for (const Candidate& c : set.chosen) {
        if (!detail.empty()) detail += "; ";
        detail += _reallocation_sentence(c);
    }
    p.detail = detail;
    // Moving money between categories is not counted as a cut, unlike trim_path below.
    p.requires_cut = false;
    return p;
}

Path trim_path(const NamedSet& set, const std::vector<Candidate>& cuts) {
    Path p = named_path("trim", set, cuts);
    const std::string names = _join(names_of(set.chosen));
    p.label = "cut " + names;
    // One item quotes its own monthly price; several items quote the combined freed amount
    // instead.
    p.detail =
        set.chosen.size() == 1
            ? strfmt("%s costs $%s/mo", names.c_str(), _dollars(set.chosen[0].monthly).c_str())
            : strfmt("%s cost $%s/mo between them", names.c_str(), _dollars(set.freed).c_str());
    p.requires_cut = true;
    return p;
}

// Waiting for a debt to clear, priced by `at_raised(budget raised by its minimum)`.
template <class Evaluate>
void add_timing_paths(std::vector<Path>& paths, const PayoffResult& base, int gap,
                      const Evaluate& at_raised) {
    // Each debt that clears early is priced as if the budget rose by the minimum it frees.
    for (const auto& [name, cleared] : clearing_before_end(base)) {
        const Impact waited = at_raised(cleared.frees_monthly);
        // Skipped when the raised-budget simulation fails or does not beat the gap. For example,
        // with gap 3, a waited delta of 3 is dropped and a delta of 2 is kept.
        if (!waited.months_delta || *waited.months_delta >= gap) continue;
        Path p;
        p.kind = "timing";
        p.label = "wait for " + name;
        p.detail = strfmt("%s %s in month %d, freeing $%s/mo", name.c_str(),
                          cleared.forgiven ? "is forgiven" : "clears", cleared.month,
                          _dollars(cleared.frees_monthly).c_str());
        p.closes = *waited.months_delta <= 0;
        p.cost_months = waited.months_delta;
        p.requires_cut = false;
        p.frees_monthly = cleared.frees_monthly;
        // The month the debt clears, so the path only applies from then on.
        p.available_in_months = cleared.month;
        paths.push_back(std::move(p));
    }
}

void add_payoff_order_path(std::vector<Path>& paths, const std::string& other, const Impact& alt,
                           int gap) {
    // Offered only when the other order gives a known delta strictly below the gap.
    if (!alt.months_delta || *alt.months_delta >= gap) return;
    Path p;
    p.kind = "payoff_order";
    p.label = "pay in " + other + " order";
    // For example, gap 5 and alt delta 2 give "absorbs 3 of the 5 months".
    p.detail = strfmt("%s order absorbs %d of the %d month%s", other.c_str(),
                      gap - *alt.months_delta, gap, plural(gap).c_str());
    p.closes = *alt.months_delta <= 0;
    p.cost_months = alt.months_delta;
    p.requires_cut = false;
    paths.push_back(std::move(p));
}

// The substitution targets: half the gap (rounded down) and none, once each, largest first.
std::vector<int> rung_targets(int gap) {
    // Examples: gap 1 gives {0}; gap 2 gives {1, 0}; gap 5 gives {2, 0}.
    const int half = gap / 2;
    return half == 0 ? std::vector<int>{0} : std::vector<int>{half, 0};
}

// A cheaper version of the decision; `unit` follows each price ("" or "/mo").
Path substitution_path(std::vector<Rung> rungs, int gap, const char* unit) {
    Path p;
    p.kind = "substitution";
    // front() needs at least one rung; both solvers call this only when rungs is non-empty.
    const Rung& head = rungs.front();
    p.label = strfmt("a version at $%s%s", _dollars_grouped(head.price).c_str(), unit);
    std::string detail;
    for (const Rung& r : rungs) {
        if (!detail.empty()) detail += "; ";
        const std::string price = _dollars_grouped(r.price);
        // A rung that still costs months is compared with the full gap; a rung of 0 months gets
        // its own wording.
        detail += r.months_delta != 0
                      ? strfmt("$%s%s costs %d month%s instead of %d", price.c_str(), unit,
                               r.months_delta, plural(r.months_delta).c_str(), gap)
                      : strfmt("$%s%s does not move the date at all", price.c_str(), unit);
    }
    p.detail = detail;
    // The head is the largest target kept. With gap 5 it targets 2 months and does not close,
    // unless that rung was dropped and the 0-month rung leads.
    p.closes = head.months_delta == 0;
    p.cost_months = head.months_delta;
    p.requires_cut = true;
    p.reversible = true;
    p.amount = head.price;
    p.rungs = std::move(rungs);
    return p;
}

Path monthly_path(double monthly) {
    Path p;
    p.kind = "monthly";
    p.label = "put more toward debt";
    p.detail = strfmt("$%s/mo more holds the date where it is", _dollars(monthly).c_str());
    // The amount given is the one that offsets the decision, so the path closes at zero months by
    // construction.
    p.closes = true;
    p.cost_months = 0;
    p.requires_cut = true;
    return p;
}

void rank(std::vector<Path>& paths) {
    // The sort is stable, so paths with equal rank keys keep their push order: reallocation,
    // timing, payoff order, trim, substitution, monthly.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const Path& a, const Path& b) { return _rank_key(a) < _rank_key(b); });
}

double total_monthly(const std::vector<Candidate>& pool) {
    double total = 0.0;
    for (const Candidate& c : pool) total += c.monthly;
    return total;
}

}  // namespace

OneTimeSolution solve_one_time_cost(const std::vector<Card>& cards, double budget,
                                    double one_time_cost, const std::string& strategy,
                                    const std::optional<std::string>& today_key,
                                    const std::optional<std::string>& start_month,
                                    const std::vector<Category>& categories,
                                    const std::vector<Recurring>& recurring) {
    // References the arguments of this call; see Setting.
    const Setting at{cards, budget, strategy, today_key, start_month};
    const Impact impact = at.impact(0.0, one_time_cost);
    OneTimeSolution out;
    out.gap_months = impact.months_delta;
    // No simulated delta: gap_months stays null and the reason explains it, with no paths.
    if (!impact.months_delta) {
        out.reason = "the payoff cannot be simulated from what is recorded";
        return out;
    }
    const int gap = *impact.months_delta;
    // A gap of 0 or less means the purchase does not push the date back.
    if (gap <= 0) {
        out.reason = "nothing to close";
        return out;
    }

    // The lever is computed without the extra cap argument that target_of and the honest no pass
    // below.
    const std::optional<double> lever = consequence::offsetting_monthly_delta(
        cards, budget, one_time_cost, strategy, today_key, start_month);
    const std::vector<Candidate> room = _headroom(categories);
    const std::vector<Candidate> cuts = _trims(recurring);

    // Named money is real money: without a lever within the budget, its ceiling is the sum of
    // the things that exist.
    auto target_of = [&](const std::vector<Candidate>& pool) -> std::optional<double> {
        // When a lever exists, both pools aim at it. Otherwise the search is capped by the pool's
        // total: a pool summing to $120/mo is searched up to 120, and an empty or zero pool gives
        // no target.
        if (lever) return lever;
        const double total = total_monthly(pool);
        if (total <= 0) return std::nullopt;
        return consequence::offsetting_monthly_delta(cards, budget, one_time_cost, strategy,
                                                     today_key, start_month, total);
    };
    // Freed money enters as a positive monthly delta alongside the unchanged one-time cost.
    auto evaluate = [&](double freed) { return at.impact(freed, one_time_cost); };

    std::vector<Path>& paths = out.paths;
    // Push order matters: it breaks ties once rank() runs its stable sort.
    if (auto set = _best_named(room, target_of(room), evaluate, gap))
        paths.push_back(reallocation_path(*set, room));

    // Timing holds the monthly delta at 0 and raises only the budget by the freed minimum.
    add_timing_paths(paths, *impact.base, gap, [&](double frees) {
        return at.impact_at(budget + frees, 0.0, one_time_cost);
    });

    const std::string other = other_strategy(strategy);
    // Same budget and cost, priced under the other strategy.
    add_payoff_order_path(paths, other,
                          consequence::decision_impact(cards, budget, 0.0, one_time_cost, other,
                                                       today_key, start_month),
                          gap);

    if (auto set = _best_named(cuts, target_of(cuts), evaluate, gap))
        paths.push_back(trim_path(*set, cuts));

    std::vector<Rung> rungs;
    // For example, with a $2,000 purchase and gap 5, the targets are 2 and 0 months. A price is
    // kept only if it exists, is nonzero and is below $2,000.
    for (int target : rung_targets(gap)) {
        const std::optional<double> price = consequence::affordable_one_time(
            cards, budget, one_time_cost, strategy, today_key, start_month, target);
        if (price && *price != 0 && *price < one_time_cost)
            rungs.push_back(Rung{target, *price, std::nullopt});
    }
    if (!rungs.empty()) paths.push_back(substitution_path(std::move(rungs), gap, ""));

    // The monthly path is added only when a nonzero lever exists, so a failed lever never turns
    // into a closing path.
    if (lever && *lever != 0) paths.push_back(monthly_path(*lever));

    rank(paths);

    // A substitution changes the decision, so it does not stand in for a path that holds it.
    const bool held = std::any_of(paths.begin(), paths.end(), [](const Path& p) {
        return p.closes && p.kind != "substitution";
    });
    if (!held) {
        // Summed in this order: the bisection's midpoints, and so its cents, depend on it.
        double balances = 0.0;
        for (const Card& c : cards) balances += c.balance;
        // For example, balances of 5000 and 3000 with a 1200 cost give a ceiling of 9201.
        const double ceiling = balances + one_time_cost + 1.0;
        OneTimeHonestNo no;
        no.gap_months = gap;
        // A fact, not an offer, which is why the cap is this wide.
        no.nearest_monthly = consequence::offsetting_monthly_delta(
            cards, budget, one_time_cost, strategy, today_key, start_month, ceiling);
        // Reachable exactly when the wide-cap search returned a figure.
        no.reachable = no.nearest_monthly.has_value();
        // Headroom comes before trims, and only the first six of the combined list are reported.
        std::vector<Candidate> named = room;
        named.insert(named.end(), cuts.begin(), cuts.end());
        for (size_t i = 0; i < named.size() && i < 6; ++i) no.named_sources.push_back(named[i]);
        // Set whenever any named source exists, even if they sum to 0, and rounded to cents.
        if (!named.empty()) no.named_total = round_to(total_monthly(named), 2);
        out.honest_no = std::move(no);
    }
    return out;
}

MonthlySolution solve_monthly_cost(const std::vector<Card>& cards, double budget,
                                   double monthly_cost, double replaces_monthly,
                                   const std::string& strategy,
                                   const std::optional<std::string>& today_key,
                                   const std::optional<std::string>& start_month,
                                   const std::vector<Category>& categories,
                                   const std::vector<Recurring>& recurring) {
    const Setting at{cards, budget, strategy, today_key, start_month};
    const double gross = monthly_cost;
    const double replaces = replaces_monthly;
    // For example, a gross of 80 replacing 30 gives a net of 50. Only the net moves the date.
    const double net = gross - replaces;
    MonthlySolution out;
    out.net_monthly = round_to(net, 2);
    // A net of 0 or less ends the answer with gap 0 and no paths.
    if (net <= 0) {
        out.gap_months = 0;
        out.reason = "the replacement costs no more than what it replaces";
        return out;
    }

    // The net cost enters as a negative monthly delta with no one-time cost.
    const Impact impact = at.impact(-net, 0.0);
    out.gap_months = impact.months_delta;
    if (!impact.months_delta) {
        // Not a longer delay but a different answer: the minimums would go uncovered.
        const std::optional<double> payable = consequence::affordable_monthly(
            cards, budget, gross, strategy, today_key, start_month, consequence::MAX_MONTHS);
        MonthlyHonestNo no;
        // The replaced amount is added back, so the figure is gross: a payable 40 with replaces 30
        // reports 70.
        if (payable) no.max_payable_monthly = round_to(*payable + replaces, 2);
        no.replaces_monthly = round_to(replaces, 2);
        // If the base plan cannot be simulated, after_waiting stays null.
        if (auto base = consequence::simulate_payoff(cards, budget, strategy, 0.0, today_key,
                                                     start_month)) {
            for (const auto& [name, cleared] : clearing_before_end(*base)) {
                const std::optional<double> after = consequence::affordable_monthly(
                    cards, budget + cleared.frees_monthly, gross, strategy, today_key, start_month,
                    consequence::MAX_MONTHS);
                // Skipped when nothing is payable after waiting, or when it is no more than now.
                // The first qualifying debt in clearing order wins.
                if (!after || (payable && *after <= *payable)) continue;
                no.after_waiting = AfterWaiting{name, cleared.month, cleared.frees_monthly,
                                                round_to(*after + replaces, 2), *after >= net};
                break;
            }
        }
        out.honest_no = std::move(no);
        out.reason = "this payment would leave the minimum payments uncovered";
        return out;
    }
    const int gap = *impact.months_delta;
    if (gap <= 0) {
        out.reason = "nothing to close";
        return out;
    }

    const std::vector<Candidate> room = _headroom(categories);
    const std::vector<Candidate> cuts = _trims(recurring);
    // Freed money offsets the net: freeing exactly the net gives a monthly delta of 0.
    auto evaluate = [&](double freed) { return at.impact(freed - net, 0.0); };

    std::vector<Path>& paths = out.paths;
    // The target here is the net itself, not a lever as in the one-time solver.
    if (auto set = _best_named(room, net, evaluate, gap))
        paths.push_back(reallocation_path(*set, room));

    // Timing paths need a base plan; without one they are skipped.
    if (impact.base)
        add_timing_paths(paths, *impact.base, gap,
                         [&](double frees) { return at.impact_at(budget + frees, -net, 0.0); });

    const std::string other = other_strategy(strategy);
    add_payoff_order_path(
        paths, other,
        consequence::decision_impact(cards, budget, -net, 0.0, other, today_key, start_month), gap);

    if (auto set = _best_named(cuts, net, evaluate, gap)) paths.push_back(trim_path(*set, cuts));

    std::vector<Rung> rungs;
    for (int target : rung_targets(gap)) {
        // A ceiling is kept only below the net. The rung price is gross (ceiling plus replaces,
        // rounded), and the raw ceiling is stored alongside it.
        const std::optional<double> ceiling = consequence::affordable_monthly(
            cards, budget, net, strategy, today_key, start_month, target);
        // A ceiling of 0 still names a version: the replaced commitment at its old price.
        if (ceiling && *ceiling < net)
            rungs.push_back(Rung{target, round_to(*ceiling + replaces, 2), *ceiling});
    }
    if (!rungs.empty()) paths.push_back(substitution_path(std::move(rungs), gap, "/mo"));

    // The net cost itself always holds the date, so no honest no is due once the gap is positive.
    paths.push_back(monthly_path(net));

    rank(paths);
    return out;
}

std::optional<SaveFirstPlan> save_first_plan(const std::vector<Card>& cards, double budget,
                                             double price, const std::string& strategy,
                                             const std::optional<std::string>& today_key,
                                             const std::optional<std::string>& start_month) {
    // A price of 0 or less yields no plan.
    if (price <= 0) return std::nullopt;
    const auto base =
        consequence::simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    const Impact cash =
        consequence::decision_impact(cards, budget, 0.0, price, strategy, today_key, start_month);
    // Both the base plan and the pay-cash delta must simulate, or there is no plan.
    if (!base || !cash.months_delta) return std::nullopt;
    SaveFirstPlan plan;
    plan.price = round_to(price, 2);
    plan.monthly = consequence::extra_above_minimums(cards, budget);
    // Months to save are set only for a positive extra: price 1000 at 300/mo gives ceil(3.33) = 4.
    if (plan.monthly && *plan.monthly > 0)
        plan.months_to_save = static_cast<int>(std::ceil(price / *plan.monthly));
    plan.months_delta = *cash.months_delta;
    // A missing interest delta is reported as 0.
    plan.interest_paying_cash = cash.interest_delta.value_or(0);
    return plan;
}

std::optional<DoNothingNote> do_nothing_note(const std::vector<Card>& cards, double budget,
                                             double one_time_cost, const std::string& strategy,
                                             const std::optional<std::string>& today_key,
                                             const std::optional<std::string>& start_month,
                                             double monthly_delta) {
    const auto base =
        consequence::simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    if (!base) return std::nullopt;
    const Impact impact = consequence::decision_impact(cards, budget, monthly_delta, one_time_cost,
                                                       strategy, today_key, start_month);
    DoNothingNote note;
    // False when the delta could not be simulated, not just when it is positive.
    note.moves_nothing = impact.months_delta && *impact.months_delta <= 0;
    note.interest_cost = impact.interest_delta;
    note.free_from_months = base->months;

    // With fewer than two debts that take extra, the two orders are the same thing.
    const auto payable = std::count_if(cards.begin(), cards.end(), [](const Card& c) {
        // Counts non-lease, non-PSLF debts with a positive balance.
        return !c.is_lease && !c.is_pslf && c.balance > 0;
    });
    if (payable < 2) return note;
    const std::string other = other_strategy(strategy);
    const auto alt =
        consequence::simulate_payoff(cards, budget, other, 0.0, today_key, start_month);
    if (!alt) return note;
    // Alt months minus base months: base 30 and alt 34 give 4. A tie (0) still produces a note;
    // interest_better is alt interest minus base interest.
    const int months_better = alt->months - base->months;
    // The other order is faster: the payoff-order path already offers it.
    if (months_better < 0) return note;
    note.optimal_order =
        OptimalOrder{strategy, other, months_better, alt->total_interest - base->total_interest};
    return note;
}

Json to_json(const OneTimeHonestNo& h) {
    Json j = Json::object();
    j["gap_months"] = h.gap_months;
    // Absent optionals serialize as JSON null rather than being omitted, in every to_json here.
    j["nearest_monthly"] = h.nearest_monthly ? Json(*h.nearest_monthly) : Json(nullptr);
    j["reachable"] = h.reachable;
    Json sources = Json::array();
    for (const Candidate& c : h.named_sources) sources.push_back(to_json(c));
    j["named_sources"] = std::move(sources);
    j["named_total"] = h.named_total ? Json(*h.named_total) : Json(nullptr);
    return j;
}

namespace {

Json paths_json(const std::vector<Path>& paths) {
    // Keeps the ranked order set by rank().
    Json a = Json::array();
    for (const Path& p : paths) a.push_back(to_json(p));
    return a;
}

// An early answer says why it stopped; a full one says which necessity floor produced it.
void end_answer(Json& j, const std::optional<std::string>& reason) {
    // Exactly one of reason and floor_version appears in each answer.
    if (reason)
        j["reason"] = *reason;
    else
        j["floor_version"] = std::string(NECESSITY_FLOOR_VERSION);
}

}  // namespace

Json to_json(const OneTimeSolution& s) {
    Json j = Json::object();
    // Null when the payoff could not be simulated.
    j["gap_months"] = s.gap_months ? Json(*s.gap_months) : Json(nullptr);
    j["paths"] = paths_json(s.paths);
    j["honest_no"] = s.honest_no ? to_json(*s.honest_no) : Json(nullptr);
    end_answer(j, s.reason);
    return j;
}

Json to_json(const AfterWaiting& a) {
    Json j = Json::object();
    j["name"] = a.name;
    j["available_in_months"] = a.available_in_months;
    j["frees_monthly"] = a.frees_monthly;
    j["max_payable_monthly"] = a.max_payable_monthly;
    j["enough"] = a.enough;
    return j;
}

Json to_json(const MonthlyHonestNo& h) {
    Json j = Json::object();
    // Always true: the struct exists only for a commitment that leaves minimums uncovered.
    j["unaffordable"] = true;
    j["max_payable_monthly"] = h.max_payable_monthly ? Json(*h.max_payable_monthly) : Json(nullptr);
    j["replaces_monthly"] = h.replaces_monthly;
    j["after_waiting"] = h.after_waiting ? to_json(*h.after_waiting) : Json(nullptr);
    return j;
}

Json to_json(const MonthlySolution& s) {
    Json j = Json::object();
    j["net_monthly"] = s.net_monthly;
    j["gap_months"] = s.gap_months ? Json(*s.gap_months) : Json(nullptr);
    j["paths"] = paths_json(s.paths);
    j["honest_no"] = s.honest_no ? to_json(*s.honest_no) : Json(nullptr);
    end_answer(j, s.reason);
    return j;
}

Json to_json(const SaveFirstPlan& p) {
    Json j = Json::object();
    j["price"] = p.price;
    j["monthly"] = p.monthly ? Json(*p.monthly) : Json(nullptr);
    // Null when the extra above minimums was absent or not positive.
    j["months_to_save"] = p.months_to_save ? Json(*p.months_to_save) : Json(nullptr);
    j["months_delta"] = p.months_delta;
    j["interest_paying_cash"] = p.interest_paying_cash;
    return j;
}

Json to_json(const OptimalOrder& o) {
    Json j = Json::object();
    j["strategy"] = o.strategy;
    j["alternative"] = o.alternative;
    j["months_better"] = o.months_better;
    j["interest_better"] = o.interest_better;
    return j;
}

Json to_json(const DoNothingNote& n) {
    Json j = Json::object();
    j["moves_nothing"] = n.moves_nothing;
    j["interest_cost"] = n.interest_cost ? Json(*n.interest_cost) : Json(nullptr);
    j["free_from_months"] = n.free_from_months;
    j["optimal_order"] = n.optimal_order ? to_json(*n.optimal_order) : Json(nullptr);
    return j;
}

}  // namespace tillhaven::solution
