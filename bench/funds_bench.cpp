// Sinking funds over real HTTP: 30 funds fed by 10,000 deposits over the past year (their
// contribution events), beside a year of other historian events. The list, the pace (which reads
// every fund's observed feed) and one fund's confidence reading are each timed alone on one
// kept-alive connection; the median and 99th percentile are printed beside GET /api/ping on the
// same server, the baseline. `funds_bench --plans` prints the plan of the feed query.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_server.h"
#include "common/clock.h"
#include "core/database/database.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kFunds = 30;
constexpr int kDeposits = 10000;
constexpr int kOtherEvents = 5000;
constexpr int kRequests = 200;

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    auto fund = s->prepare(
        "INSERT INTO sinking_funds (name, target_amount, current_amount, deadline, "
        "monthly_contribution, note, is_active, last_contributed_month, created_at) "
        "VALUES (?, ?, ?, ?, ?, '', 1, '', '2025-12-01 00:00:00.000000')");
    for (int i = 0; i < kFunds; ++i) {
        fund.bind(1, "Fund " + std::to_string(i + 1)).bind(2, 1000.0 * (i + 5));
        fund.bind(3, 100.0 * i).bind(4, i % 3 == 0 ? "2027-06-01" : "2028-01-15");
        fund.bind(5, 50.0 + i);
        fund.run();
        fund.reset();
    }
    // Events as the deposits write them, spread over the last 350 days.
    auto event = s->prepare(
        "INSERT INTO historian_entries (event_category, expected_value, actual_value, "
        "variance_pct, context_json, created_at) VALUES (?, ?, ?, ?, ?, ?)");
    std::mt19937 rng(5);
    const auto now = clock::now();
    auto at = [&](int i, int count) {
        const auto back = std::chrono::minutes(static_cast<long>(350L * 24 * 60 * i / count));
        return format_db_datetime(clock::to_utc(now - back));
    };
    for (int i = 0; i < kDeposits; ++i) {
        const int f = static_cast<int>(rng() % kFunds) + 1;
        const double amount = static_cast<double>(1000 + rng() % 9000) / 100.0;
        event.bind(1, "sinking_fund_contribution_variance").bind(2, 50.0 + f - 1).bind(3, amount);
        event.bind(4, (amount - 50.0) / 50.0 * 100.0);
        event.bind(5, "{\"sinking_fund_id\":" + std::to_string(f) + "}").bind(6, at(i, kDeposits));
        event.run();
        event.reset();
    }
    for (int i = 0; i < kOtherEvents; ++i) {
        event.bind(1, "payment_confirmed").bind(2, 100.0).bind(3, 100.0).bind(4, 0.0);
        event.bind(5, "{}").bind(6, at(i, kOtherEvents));
        event.run();
        event.reset();
    }
    s->commit();
}

const std::vector<const char*> kPlans = {
    "SELECT actual_value, context_json, created_at FROM historian_entries "
    "WHERE event_category = 'sinking_fund_contribution_variance' AND created_at >= '2025-12-01' "
    "AND actual_value IS NOT NULL ORDER BY created_at, id",
};

void measure() {
    std::printf("%-48s %10s %10s %12s\n", "request", "median ms", "p99 ms", "median/ping");
    double ping = 0;
    for (const char* path : {"/api/ping", "/api/sinking-funds", "/api/sinking-funds/pace",
                             "/api/sinking-funds/7/confidence"}) {
        const auto ms = bench::latencies("GET", path, "", kRequests);
        if (ping == 0) ping = bench::percentile(ms, 0.5);
        std::printf("%-48s %10.3f %10.3f %12.1f\n", (std::string("GET ") + path).c_str(),
                    bench::percentile(ms, 0.5), bench::percentile(ms, 0.99),
                    bench::percentile(ms, 0.5) / ping);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans, measure);
}
