// The net worth history over real HTTP: ten years of monthly snapshots (120, some months with a
// row without figures beside the real one, a few months recorded without figures only). GET
// /api/net-worth/snapshots?months=0 is timed alone on one kept-alive connection, request by
// request; the median and the 99th percentile are printed beside GET /api/ping on the same server,
// the baseline. `net_worth_bench --plans` prints the plan of the month-rows query.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_server.h"
#include "common/text.h"
#include "core/database/database.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kMonths = 120;
constexpr int kRequests = 300;

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    auto row = s->prepare(
        "INSERT INTO net_worth_snapshots (snapshot_date, net_worth, assets, liabilities, notes, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?)");
    for (int m = 0; m < kMonths; ++m) {
        const std::string month = strfmt("%d-%02d", 2016 + m / 12, m % 12 + 1);
        const std::string at = month + "-01 12:00:00.000000";
        const bool figures = m % 17 != 5;  // now and then a month recorded without figures
        if (m % 6 == 0 || !figures) {
            row.bind(1, month).bind(2, 0.0).bind(3, 0.0).bind(4, 0.0).bind(5, "").bind(6, at);
            row.run();
            row.reset();
        }
        if (!figures) continue;
        const double assets = 80000 + m * 1250.37, liabilities = 240000 - m * 1500.11;
        row.bind(1, month).bind(2, assets - liabilities).bind(3, assets).bind(4, liabilities);
        row.bind(5, "Bonus paid into savings; car loan refinanced.").bind(6, at);
        row.run();
        row.reset();
    }
    s->commit();
}

const std::vector<const char*> kPlans = {
    "SELECT id, snapshot_date, net_worth, assets, liabilities, notes, created_at "
    "FROM net_worth_snapshots ORDER BY snapshot_date, id",
};

void measure() {
    std::printf("%-48s %10s %10s %12s\n", "request", "median ms", "p99 ms", "median/ping");
    double ping = 0;
    for (const char* path : {"/api/ping", "/api/net-worth/snapshots?months=0"}) {
        const auto ms = bench::latencies("GET", path, "", kRequests);
        if (ping == 0) ping = bench::percentile(ms, 0.5);
        std::string name = std::string("GET ") + path;
        if (name.find("snapshots") != std::string::npos) name += " (120 months)";
        std::printf("%-48s %10.3f %10.3f %12.1f\n", name.c_str(), bench::percentile(ms, 0.5),
                    bench::percentile(ms, 0.99), bench::percentile(ms, 0.5) / ping);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans, measure);
}
