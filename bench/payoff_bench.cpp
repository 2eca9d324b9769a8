// The payoff simulator on 10 debts that take about ten years to clear, and the two searches that
// run dozens of simulations each. Nothing is cached between calls.
#include <benchmark/benchmark.h>

#include "core/consequence.h"

using namespace tillhaven::consequence;

namespace {

struct Portfolio {
    std::vector<Card> cards;
    double budget = 0;
};

const Portfolio& portfolio() {
    static const Portfolio p = [] {
        Portfolio out;
        double minimums = 0;
        for (int i = 0; i < 10; ++i) {
            Card c;
            c.balance = 2000.0 + 1000.0 * i;
            c.rate = 5.0 + 2.0 * i;
            c.minimum = c.balance * 0.01;
            c.name = "Debt " + std::to_string(i + 1);
            minimums += c.minimum;
            out.cards.push_back(c);
        }
        // The smallest whole-dollar budget that clears everything within ten years.
        out.budget = minimums;
        while (simulate_payoff(out.cards, out.budget)->months > 120) out.budget += 1;
        return out;
    }();
    return p;
}

void BM_SimulatePayoff(benchmark::State& state) {
    const auto& p = portfolio();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            simulate_payoff(p.cards, p.budget, "avalanche", 0, "2026-01", "2026-01"));
    state.counters["months"] = simulate_payoff(p.cards, p.budget)->months;
}

void BM_AffordableOneTime(benchmark::State& state) {
    const auto& p = portfolio();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            affordable_one_time(p.cards, p.budget, 5000, "avalanche", "2026-01", "2026-01", 1));
}

void BM_OffsettingMonthlyDelta(benchmark::State& state) {
    const auto& p = portfolio();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            offsetting_monthly_delta(p.cards, p.budget, 5000, "avalanche", "2026-01", "2026-01"));
}

BENCHMARK(BM_SimulatePayoff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AffordableOneTime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OffsettingMonthlyDelta)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
