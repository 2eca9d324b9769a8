/*
 * Simulates paying off debts month by month and answers what-if questions about a payoff. prepare
 * normalizes the input cards. simulate_traced is the one engine behind simulate_payoff, and
 * decision_impact and the three searches call it repeatedly. The searches bisect on a cost or a
 * budget change and compare each result with one base run through months_delta. minimums_only runs
 * its own separate loop with issuer-style payments. A thread-local counter counts the engine runs.
 */
#include "core/consequence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/money.h"

namespace tillhaven::consequence {

namespace {

// Cards copied for the run: balances and rates not below 0, a missing minimum as 25 and any
// minimum at least 1, an empty name as "Card"; cards with nothing owed dropped.
std::vector<Card> prepare(const std::vector<Card>& cards) {
    // For example, a minimum of 0 becomes 25, 0.4 becomes 1 and -5 becomes 1, and a balance of -10
    // becomes 0, so that card is dropped.
    std::vector<Card> out;
    out.reserve(cards.size());
    for (const Card& c : cards) {
        Card p = c;
        p.balance = std::max(0.0, c.balance);
        p.rate = std::max(0.0, c.rate);
        p.minimum = std::max(1.0, c.minimum == 0.0 ? 25.0 : c.minimum);
        if (p.name.empty()) p.name = "Card";
        if (p.balance > 0) out.push_back(std::move(p));
    }
    return out;
}

double total_minimums(const std::vector<Card>& cards) {
    double total = 0.0;
    for (const Card& c : cards) total += c.minimum;
    return total;
}

// Some balance is still above one cent.
bool any_open(const std::vector<double>& balance) {
    // Any balance above SETTLED keeps the simulation running.
    return std::any_of(balance.begin(), balance.end(), [](double b) { return b > SETTLED; });
}

std::int64_t whole_dollars(double x) {
    // Totals are reported in whole dollars, for example 1234.5 becomes 1234 and 1235.5 becomes
    // 1236.
    return static_cast<std::int64_t>(std::nearbyint(x));  // ties to even
}

// A card with forgive_after_months 12 counts as forgiven in month 12 and every month after.
bool forgiven_by(const Card& c, int month) {
    return c.forgive_after_months && *c.forgive_after_months <= month;
}

// A positive delta means the decided case finishes later than the base, and a negative one means
// it finishes sooner.
std::optional<int> months_delta(const std::optional<PayoffResult>& base,
                                const std::optional<PayoffResult>& after) {
    if (!base || !after) return std::nullopt;
    return after->months - base->months;
}

// The largest cost in [0, ceiling] whose delay stays within the target, in whole dollars
// (rounded down: a rounded-up price would not hold to the target). `decided(x)` simulates the
// decided case at cost x; null when even the base cannot be simulated.
template <class Decided>
std::optional<double> largest_affordable(std::optional<PayoffResult> base, double ceiling,
                                         double max_delay_months, Decided decided) {
    // Only whole months of delay count, so 2.7 allows 2, and a negative allowance allows 0.
    const double target = std::max(0.0, std::trunc(max_delay_months));
    auto fits = [&](double x) {
        auto d = months_delta(base, decided(x));
        return d && *d <= target;
    };
    // If the base run or the zero-cost run has no result, no price can be judged.
    if (!months_delta(base, decided(0.0))) return std::nullopt;
    if (ceiling <= 0) return 0.0;
    // When the whole ceiling fits it is returned to the cent and not truncated, unlike the
    // bisected result.
    if (fits(ceiling)) return round_to(ceiling, 2);
    double lo = 0.0, hi = ceiling;
    // In these callers decided(0) is the base case, so lo starts as a cost that fits and hi as one
    // that does not. The loop halves that bracket until it is narrower than a dollar, or for at
    // most 40 steps.
    for (int i = 0; i < 40; ++i) {
        double mid = (lo + hi) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid;
        if (hi - lo < 1.0) break;
    }
    // For example, a final lo of 437.80 returns 437.
    return std::trunc(lo);
}

}  // namespace

// Worked example: start "2024-11" and offset 3 give m = 13, then q = 1, which yields "2025-01".
// Start "2024-01" and offset -1 give m = -1, then q = -1, which yields "2023-11".
std::optional<std::string> _month_key(const std::optional<std::string>& start_month, int offset) {
    if (!start_month || start_month->empty()) return std::nullopt;
    const std::string& s = *start_month;
    auto number = [&](size_t pos, size_t len) {
        // A string that is too short, or a non-digit in the year or month digits, throws. The
        // character between the two fields is not examined.
        if (s.size() < pos + len) throw std::invalid_argument("malformed month key: " + s);
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') throw std::invalid_argument("malformed month key: " + s);
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    long y = number(0, 4);
    long m = number(5, 2) + offset - 1;
    // Floor division and a modulus that is never negative.
    long q = (m - 1) >= 0 ? (m - 1) / 12 : -((-(m - 1) + 11) / 12);
    y += q;
    m = (m - 1) - q * 12 + 1;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld", y, m);
    return std::string(buf);
}

std::optional<PayoffResult> simulate_payoff(const std::vector<Card>& cards, double budget,
                                            const std::string& strategy, double one_time_cost,
                                            const std::optional<std::string>& today_key,
                                            const std::optional<std::string>& start_month,
                                            double one_time_extra) {
    return detail::simulate_traced(cards, budget, strategy, one_time_cost, today_key, start_month,
                                   one_time_extra, nullptr);
}

namespace {
// This counter is per thread. Each engine run adds one and nothing here resets it.
thread_local std::uint64_t t_simulations = 0;
}  // namespace

std::uint64_t detail::simulations_run() {
    return t_simulations;
}

std::optional<PayoffResult> detail::simulate_traced(
    const std::vector<Card>& input, double budget, const std::string& strategy,
    double one_time_cost, const std::optional<std::string>& today_key,
    const std::optional<std::string>& start_month, double one_time_extra,
    std::vector<std::vector<double>>* month_end_balances) {
    // The run is counted even when it returns null below.
    ++t_simulations;
    std::vector<Card> cards = prepare(input);
    // A lease whose last month came before today is dropped, and comparing "YYYY-MM" texts orders
    // them by calendar month.
    if (today_key) {
        std::erase_if(cards, [&](const Card& c) {
            return c.is_lease && c.end_month && *c.end_month < *today_key;
        });
    }
    if (cards.empty()) return std::nullopt;
    // A budget that cannot meet every minimum has no payoff.
    if (budget < total_minimums(cards)) return std::nullopt;

    // The payoff order is fixed once: only debts that take extra, stable on ties.
    std::vector<size_t> order;
    for (size_t i = 0; i < cards.size(); ++i)
        if (!cards[i].is_lease && !cards[i].is_pslf) order.push_back(i);
    // Snowball pays the smallest balance first, and any other strategy name pays the highest rate
    // first. Leases and forgiveness-programme debts receive only their minimums.
    if (strategy == "snowball")
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return cards[a].balance < cards[b].balance; });
    else
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return cards[a].rate > cards[b].rate; });

    // A card with forgive_after_months at or below 0 starts out already cleared.
    std::vector<double> balance(cards.size());
    for (size_t i = 0; i < cards.size(); ++i)
        balance[i] = cards[i].forgive_after_months && *cards[i].forgive_after_months <= 0
                         ? 0.0
                         : cards[i].balance;

    PayoffResult r;
    std::vector<bool> settled(cards.size(), false);
    double remaining_cost = one_time_cost;
    double interest_total = 0.0;
    int month = 0;
    while (month < MAX_MONTHS && any_open(balance)) {
        ++month;
        // The month's calendar key matters only to leases that end; it is formed on first use.
        std::optional<std::optional<std::string>> key;
        auto month_key = [&]() -> const std::optional<std::string>& {
            if (!key) key = _month_key(start_month, month);
            return *key;
        };
        // The whole budget, plus any one-time extra in month 1, is what gets spent this month.
        // Each minimum is taken out of it, and the rest is the extra.
        double extra = budget + (month == 1 ? one_time_extra : 0.0);
        for (size_t i = 0; i < cards.size(); ++i) {
            if (!(balance[i] > 0)) continue;
            const Card& c = cards[i];
            // For example, a lease that ends "2024-06" is zeroed in the month whose key is
            // "2024-07".
            if (c.is_lease && c.end_month && month_key() && *month_key() > *c.end_month) {
                balance[i] = 0.0;  // the lease has ended: no interest, no minimum
                continue;
            }
            // For example, a 1000 balance at 24 percent accrues 20 in interest this month.
            double interest = balance[i] * (c.rate / 100 / 12);
            balance[i] = balance[i] + interest;
            interest_total = interest_total + interest;
            // A minimum larger than what is owed only pays off the balance, and the unused part
            // stays in the extra.
            double payment = std::min(c.minimum, balance[i]);
            balance[i] = std::max(0.0, balance[i] - payment);
            extra = extra - payment;
        }
        // Forgiveness applies after that month's interest and minimum, so those still count toward
        // the totals.
        for (size_t i = 0; i < cards.size(); ++i)
            if (forgiven_by(cards[i], month)) balance[i] = 0.0;
        // The one-time cost takes the leftover before any extra payment. A cost larger than one
        // month's leftover keeps draining later months until it is fully paid.
        if (remaining_cost > 0 && extra > 0) {
            double taken = std::min(remaining_cost, extra);
            extra -= taken;
            remaining_cost -= taken;
        }
        // The extra goes down the fixed order, and whatever clears one debt flows on to the next.
        for (size_t i : order) {
            if (extra <= SETTLED) break;
            if (balance[i] <= 0) continue;
            double applied = std::min(extra, balance[i]);
            balance[i] = std::max(0.0, balance[i] - applied);
            extra = extra - applied;
        }
        // Each card is recorded in the month its balance first falls to one cent or less.
        for (size_t i = 0; i < cards.size(); ++i) {
            // Once a card's name is a key of cleared_at it stays one: the card is settled.
            if (settled[i] || balance[i] > SETTLED) continue;
            settled[i] = true;
            const Card& c = cards[i];
            bool known = std::any_of(r.cleared_at.begin(), r.cleared_at.end(),
                                     [&](const auto& e) { return e.first == c.name; });
            // When several cards share a name, only the first of them to clear is recorded.
            if (known) continue;
            r.cleared_at.push_back({c.name, {month, c.minimum, forgiven_by(c, month)}});
            if (!r.first_cleared_month) {
                r.first_cleared_month = month;
                r.first_cleared_name = c.name;
            }
        }
        // The snapshot is taken after all of the month's payments.
        if (month_end_balances) month_end_balances->push_back(balance);
    }
    // If the loop stops at MAX_MONTHS with debt still open, months reads 360.
    r.months = month;
    r.total_interest = whole_dollars(interest_total);
    for (const Card& c : cards) {
        // A forgiveness-programme debt with no date is listed, and that makes covers_all_debt
        // false.
        if (c.is_pslf && !c.forgive_after_months) r.undated_forgiveness.push_back(c.name);
        if (c.forgive_after_months) r.conditional_on_certification = true;
    }
    r.covers_all_debt = r.undated_forgiveness.empty();
    return r;
}

// For example, minimums of 25 and 40 under a budget of 100 give 35.00.
std::optional<double> extra_above_minimums(const std::vector<Card>& input, double budget) {
    std::vector<Card> cards = prepare(input);
    if (cards.empty()) return std::nullopt;
    double total = total_minimums(cards);
    if (budget < total) return std::nullopt;
    return round_to(budget - total, 2);
}

Impact decision_impact(const std::vector<Card>& cards, double budget, double monthly_delta,
                       double one_time_cost, const std::string& strategy,
                       const std::optional<std::string>& today_key,
                       const std::optional<std::string>& start_month) {
    Impact i;
    // The base run has no cost. The after run uses the changed budget and carries the one-time
    // cost. Each delta is set only when both runs have a result.
    i.base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    i.after = simulate_payoff(cards, budget + monthly_delta, strategy, one_time_cost, today_key,
                              start_month);
    i.months_delta = months_delta(i.base, i.after);
    if (i.base && i.after) i.interest_delta = i.after->total_interest - i.base->total_interest;
    return i;
}

// The searches compare every decided case with the same base case; it is simulated once per
// search (a pure function of the same arguments), not once per step.
std::optional<double> affordable_one_time(const std::vector<Card>& cards, double budget,
                                          double one_time_cost, const std::string& strategy,
                                          const std::optional<std::string>& today_key,
                                          const std::optional<std::string>& start_month,
                                          double max_delay_months) {
    // The decided case pays a one-time cost x out of the same budget.
    return largest_affordable(simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month),
                              one_time_cost, max_delay_months, [&](double x) {
                                  return simulate_payoff(cards, budget, strategy, x, today_key,
                                                         start_month);
                              });
}

std::optional<double> affordable_monthly(const std::vector<Card>& cards, double budget,
                                         double monthly_cost, const std::string& strategy,
                                         const std::optional<std::string>& today_key,
                                         const std::optional<std::string>& start_month,
                                         double max_delay_months) {
    return largest_affordable(simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month),
                              monthly_cost, max_delay_months, [&](double x) {
                                  // The decided case lowers the budget by x. Once that leaves the
                                  // minimums uncovered, the run is null, and that x does not fit.
                                  return simulate_payoff(cards, budget + -x, strategy, 0.0,
                                                         today_key, start_month);
                              });
}

std::optional<double> offsetting_monthly_delta(const std::vector<Card>& cards, double budget,
                                               double one_time_cost, const std::string& strategy,
                                               const std::optional<std::string>& today_key,
                                               const std::optional<std::string>& start_month,
                                               std::optional<double> cap) {
    // The method searches for the smallest monthly increase x for which the cost-bearing run
    // finishes no later than the base.
    const auto base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    auto delay = [&](double x) {
        return months_delta(base, simulate_payoff(cards, budget + x, strategy, one_time_cost,
                                                  today_key, start_month));
    };
    const auto baseline = delay(0.0);
    if (!baseline) return std::nullopt;
    // A cost that causes no delay needs no increase. A negative delay returns null.
    if (*baseline == 0) return 0.0;
    if (*baseline < 0) return std::nullopt;
    // Without a cap, the search goes up to the budget, or at least 1.
    const double ceiling = cap ? *cap : std::max(1.0, budget);
    auto at_ceiling = delay(ceiling);
    // When even the ceiling cannot undo the delay, there is no answer.
    if (!at_ceiling || *at_ceiling > 0) return std::nullopt;
    double lo = 0.0, hi = ceiling;
    // hi always holds an increase that offsets the delay. The loop narrows it until the bracket is
    // under 50 cents, and hi is returned rounded to the cent.
    for (int i = 0; i < 40; ++i) {
        double mid = (lo + hi) / 2;
        if (mid <= 0) break;
        auto d = delay(mid);
        if (d && *d <= 0)
            hi = mid;
        else
            lo = mid;
        if (hi - lo < 0.5) break;
    }
    return round_to(hi, 2);
}

// Each balance is copied as given, and a balance at or below 0 is never paid or charged.
std::optional<MinimumsOnlyResult> minimums_only(const std::vector<MinimumsOnlyDebt>& debts) {
    std::vector<double> balance;
    balance.reserve(debts.size());
    for (const auto& d : debts) balance.push_back(d.balance);
    double interest_total = 0.0;
    int month = 0;
    while (month < MAX_MONTHS && any_open(balance)) {
        ++month;
        for (size_t i = 0; i < debts.size(); ++i) {
            if (!(balance[i] > 0)) continue;
            const MinimumsOnlyDebt& d = debts[i];
            double interest = balance[i] * (d.rate / 100 / 12);
            // For example, a revolving 5000 balance at 18 percent accrues 75 in interest, so the
            // payment is max(25, 50 + 75) = 125.
            const bool revolving = d.debt_type.empty() || d.debt_type == "credit";
            double payment = revolving ? std::max(25.0, balance[i] * 0.01 + interest) : d.minimum;
            // A fixed payment that cannot beat the interest would never clear the debt, so the
            // whole result is null.
            if (!revolving && !(payment > interest)) return std::nullopt;
            balance[i] = balance[i] + interest;
            interest_total = interest_total + interest;
            balance[i] = std::max(0.0, balance[i] - std::min(payment, balance[i]));
        }
    }
    // capped is true when some balance is still open after MAX_MONTHS.
    return MinimumsOnlyResult{month, whole_dollars(interest_total), any_open(balance)};
}

}  // namespace tillhaven::consequence
