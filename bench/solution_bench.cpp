// The solution engine on 10 debts that take about ten years to clear, with 20 budget categories
// and 15 recurring charges: both solvers and two readings, nothing cached between calls. Each
// benchmark reports how many payoff simulations one call runs.
#include <benchmark/benchmark.h>

#include "core/consequence.h"
#include "core/solution/pricing.h"
#include "core/solution/readings.h"

using namespace tillhaven;
using namespace tillhaven::solution;

namespace {

// Inputs shared by all four benchmarks, built once by household() and only read afterwards.
struct Household {
    std::vector<Card> cards;
    double budget = 0;
    std::vector<Category> categories;
    std::vector<Recurring> recurring;
    Json drivers;
};

// Balances 2,000 to 11,000 sum to 65,000, so the minimums, and the starting budget, come to 650;
// the budget then rises a dollar at a time until the payoff takes at most 120 months.
const Household& household() {
    static const Household h = [] {
        Household out;
        double minimums = 0;
        // Rates run from 5 to 23, and each minimum is 1% of its balance, from 20 to 110.
        for (int i = 0; i < 10; ++i) {
            Card c;
            c.balance = 2000.0 + 1000.0 * i;
            c.rate = 5.0 + 2.0 * i;
            c.minimum = c.balance * 0.01;
            c.name = "Debt " + std::to_string(i + 1);
            minimums += c.minimum;
            out.cards.push_back(c);
        }
        out.budget = minimums;
        while (consequence::simulate_payoff(out.cards, out.budget)->months > 120) out.budget += 1;
        const char* names[] = {"Dining",    "Clothing",  "Hobbies", "Travel",  "Gifts",
                               "Books",     "Games",     "Coffee",  "Pets",    "Garden",
                               "Music",     "Movies",    "Sports",  "Crafts",  "Beauty",
                               "Groceries", "Utilities", "Rent",    "Medical", "Insurance"};
        // Twenty categories with budgeted amounts from 100 to 290, each observed over six months.
        for (int i = 0; i < 20; ++i) {
            Category c;
            c.name = names[i];
            c.budgeted = 100.0 + 10.0 * i;
            c.max_observed = 60.0 + 7.0 * i;
            c.min_observed = 40.0 + 9.0 * i;
            c.months_observed = 6;
            out.categories.push_back(c);
        }
        // Fifteen charges of 6 to 48 a month; every third, five in all, is filed under Rent, the
        // rest under Subscriptions.
        for (int i = 0; i < 15; ++i)
            out.recurring.push_back({"Service " + std::to_string(i + 1), 6.0 + 3.0 * i,
                                     i % 3 == 0 ? std::optional<std::string>("Rent")
                                                : std::optional<std::string>("Subscriptions")});
        // Two deliberate recent charges, passed to green_light() as its drivers.
        out.drivers = Json::array(
            {{{"name", "Gym"}, {"monthly", 45}, {"deliberate", true}, {"months_ago", 1}},
             {{"name", "Music"}, {"monthly", 12}, {"deliberate", true}, {"months_ago", 2}}});
        return out;
    }();
    return h;
}

// Runs `call` under the benchmark and reports the simulations one call runs.
template <class Call>
void measure(benchmark::State& state, Call call) {
    // The simulation counter is read around one untimed call before the loop, so the figure covers
    // a single call and stays out of the timed iterations; it is exact only if every call runs the
    // same number.
    const auto before = consequence::detail::simulations_run();
    benchmark::DoNotOptimize(call());
    const auto per_call = consequence::detail::simulations_run() - before;
    for (auto _ : state) benchmark::DoNotOptimize(call());
    state.counters["simulations"] = static_cast<double>(per_call);
}

void BM_SolveOneTimeCost(benchmark::State& state) {
    const auto& h = household();
    measure(state, [&] {
        return solve_one_time_cost(h.cards, h.budget, 5000, "avalanche", "2026-01", "2026-01",
                                   h.categories, h.recurring);
    });
}

void BM_SolveMonthlyCost(benchmark::State& state) {
    const auto& h = household();
    measure(state, [&] {
        return solve_monthly_cost(h.cards, h.budget, 150, 0, "avalanche", "2026-01", "2026-01",
                                  h.categories, h.recurring);
    });
}

void BM_Accelerations(benchmark::State& state) {
    const auto& h = household();
    measure(state, [&] {
        return accelerations(h.cards, h.budget, h.categories, h.recurring, "avalanche", "2026-01",
                             "2026-01");
    });
}

void BM_GreenLight(benchmark::State& state) {
    const auto& h = household();
    measure(state, [&] {
        return green_light(h.cards, h.budget, h.drivers, "avalanche", "2026-01", "2026-01");
    });
}

// Reported in milliseconds; the library picks the iteration count for each benchmark.
BENCHMARK(BM_SolveOneTimeCost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveMonthlyCost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accelerations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreenLight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
