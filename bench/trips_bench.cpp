// The trip planner's lookups over real HTTP: the forecast corrected by 300 past trips, the gas
// price and the driving distance. First with warm caches (a fresh gas price, both places
// geocoded); then with no cache and every outside host holding each request past the 6-second
// limit, an EIA key configured so the gas price is fetched. The planner must then answer within
// the limits the lookups allow (one gas request; two geocode requests one after the other), never
// more: the printed ratio is each latency against that bound.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "common/clock.h"
#include "core/database/database.h"
#include "core/trips/gas_price.h"
#include "core/trips/trip_distance.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kWarmRequests = 200;
constexpr int kColdRequests = 3;
constexpr int kHoldSeconds = 9;  // past the 6-second limit of every lookup

std::unique_ptr<httplib::Server> g_stalling;
std::thread g_stalling_thread;

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    // Both outside hosts are a local server that holds every request past the limit.
    g_stalling = std::make_unique<httplib::Server>();
    g_stalling->new_task_queue = [] { return new httplib::ThreadPool(8); };
    auto stall = [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(kHoldSeconds));
        res.set_content("[]", "application/json");
    };
    g_stalling->Get(".*", stall);
    const int port = g_stalling->bind_to_any_port("127.0.0.1");
    g_stalling_thread = std::thread([] { g_stalling->listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    setenv("TILLHAVEN_EIA_SERVER", origin.c_str(), 1);
    setenv("TILLHAVEN_GEOCODE_SERVER", origin.c_str(), 1);
    setenv("EIA_API_KEY", "bench-key", 1);

    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    auto trip = s->prepare(
        "INSERT INTO trip_history (trip_label, region, start_date, end_date, estimated_total, "
        "actual_total, created_at) VALUES (?, ?, '2025-06-01', '2025-06-07', ?, ?, ?)");
    const char* const regions[] = {"CO", "UT", "NM", "AZ", "WY", "MT"};
    for (int i = 0; i < 300; ++i) {
        trip.bind(1, std::string("Trip ").append(std::to_string(i))).bind(2, regions[i % 6]);
        if (i % 2 == 0)
            trip.bind(3, 1000.0 + i).bind(4, nullptr);
        else
            trip.bind(3, nullptr).bind(4, 1100.0 + i);
        trip.bind(5, clock::db_now());
        trip.run();
        trip.reset();
    }
    s->commit();
}

void warm_caches() {
    db::SessionScope s;
    const std::string now = format_iso_datetime(clock::utc_now());
    db::put_setting(*s, "gas_price_cache",
                    std::string(R"({"price": 3.129, "period": "2026-12-07", "fetched_at": ")")
                        .append(now)
                        .append("\"}"));
    db::put_setting(*s, "geocode_boulder, co", R"({"lat": 40.015, "lon": -105.2705})");
    db::put_setting(*s, "geocode_moab, ut", R"({"lat": 38.5733, "lon": -109.5498})");
    s->commit();
}

void clear_caches() {
    db::SessionScope s;
    s->prepare("DELETE FROM app_settings WHERE key = 'gas_price_cache' OR key LIKE 'geocode_%'")
        .run();
    s->commit();
}

// Each request timed alone on its own connection (the stalled ones take seconds).
std::vector<double> cold_latencies(const std::string& path, int requests) {
    httplib::Client cli("127.0.0.1", bench::served().port);
    cli.set_read_timeout(60, 0);
    httplib::Headers h = {{"X-QX-Token", server::session_token()}};
    std::vector<double> ms;
    for (int i = 0; i < requests; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = cli.Get(path.c_str(), h);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r || r->status != 200) {
            std::fprintf(stderr, "GET %s failed\n", path.c_str());
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

const std::vector<const char*> kPlans = {
    "SELECT estimated_total, actual_total FROM trip_history WHERE region = 'CO' ORDER BY id",
};

const char* const kForecast = "/api/trip/forecast?region=Boulder,%20CO&base_estimate=2000";
const char* const kGas = "/api/trip/gas-price";
const char* const kDistance = "/api/trip/distance?origin=Boulder,%20CO&destination=Moab,%20UT";

void measure() {
    warm_caches();
    std::printf("%-70s %10s %10s %12s\n", "warm caches", "median ms", "p99 ms", "median/ping");
    double ping = 0;
    for (const char* path : {"/api/ping", kForecast, kGas, kDistance}) {
        const auto ms = bench::latencies("GET", path, "", kWarmRequests);
        if (ping == 0) ping = bench::percentile(ms, 0.5);
        std::printf("%-70s %10.3f %10.3f %12.1f\n", std::string("GET ").append(path).c_str(),
                    bench::percentile(ms, 0.5), bench::percentile(ms, 0.99),
                    bench::percentile(ms, 0.5) / ping);
    }

    clear_caches();
    const double limit_ms = trips::gas_price::REQUEST_TIMEOUT * 1000;
    std::printf("\nno cache, every outside host holding requests for %d s (limit %.0f ms each)\n",
                kHoldSeconds, limit_ms);
    std::printf("%-70s %10s %10s %12s\n", "request", "median ms", "max ms", "max/bound");
    struct Cold {
        const char* path;
        double bound_ms;  // what the lookups may take at most
    };
    for (const Cold& c :
         {Cold{kForecast, 0}, Cold{kGas, limit_ms}, Cold{kDistance, 2 * limit_ms}}) {
        const auto ms = cold_latencies(c.path, kColdRequests);
        std::printf("%-70s %10.1f %10.1f %12s\n", std::string("GET ").append(c.path).c_str(),
                    bench::percentile(ms, 0.5), ms.back(),
                    c.bound_ms > 0 ? std::to_string(ms.back() / c.bound_ms).substr(0, 5).c_str()
                                   : "no lookup");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans, measure);
}
