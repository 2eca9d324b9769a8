// The health route over real HTTP on a database of 1,000,000 transactions. GET /api/ping on the
// same server is the baseline. Also: the time from the server's start to its first health answer,
// and a snapshot write and read while eight clients loop on the health route.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "core/database/database.h"
#include "core/database/integrity.h"
#include "server/app.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 1000000;

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    s->exec(
        "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, is_active, "
        "minimum_balance) VALUES ('Checking', 'checking', 'Bank', 'USD', 0, 1, 1, 0)");
    auto st = s->prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO transactions (date, description, amount, type, category_id, account_id, "
        "cleared, import_id, merchant, posted_date, running_balance, source) "
        "SELECT date(19000 * 86400 + (i / 30) * 86400, 'unixepoch'), "
        "'POS PURCHASE KROGER #' || (i % 997) || ' COLUMBUS OH', (i % 20000) / 100.0, "
        "CASE WHEN i % 7 = 0 THEN 'credit' ELSE 'debit' END, 1 + i % 80, 1, i % 2, 'FIT' || i, "
        "'', date(19000 * 86400 + (i / 30) * 86400, 'unixepoch'), i / 10.0, 'csv' FROM n");
    st.bind(1, kRows);
    st.run();
    s->commit();
}

using bench::served;

httplib::Headers token() {
    return {{"X-QX-Token", server::session_token()}};
}

// From the application's creation to its first 200 on the health route (the launcher's wait).
void BM_StartToFirstHealth(benchmark::State& state) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        httplib::Client cli("127.0.0.1", served().port);
        while (true) {
            auto r = cli.Get("/api/health");
            if (r && r->status == 200) break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// The full integrity check that start-up leaves running in the background, until it finishes.
// The benchmarks after it run with the check done.
void BM_BackgroundIntegrityCheck(benchmark::State& state) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        db::wait_for_integrity_check();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["db_ok"] = db::last_integrity_result().value_or(false);
}

void get(benchmark::State& state, const char* path) {
    httplib::Client cli("127.0.0.1", served().port);
    cli.set_keep_alive(true);
    for (auto _ : state) {
        auto r = cli.Get(path);
        if (!r || r->status != 200) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(r->body.size());
    }
}

void BM_Ping(benchmark::State& st) {
    get(st, "/api/ping");
}
void BM_Health(benchmark::State& st) {
    get(st, "/api/health");
}

// One snapshot save and one load, with `loops` clients asking for health all the while.
void write_read(benchmark::State& state, int loops) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int i = 0; i < loops; ++i)
        pollers.emplace_back([&] {
            httplib::Client cli("127.0.0.1", served().port);
            cli.set_keep_alive(true);
            while (!stop) cli.Get("/api/health");
        });
    httplib::Client cli("127.0.0.1", served().port);
    cli.set_keep_alive(true);
    for (auto _ : state) {
        auto w = cli.Post("/api/save", token(), R"({"page":"budget"})", "application/json");
        auto r = cli.Get("/api/load", token());
        if (!w || w->status != 200 || !r || r->status != 200) state.SkipWithError("failed");
    }
    stop = true;
    for (auto& t : pollers) t.join();
}

void BM_WriteRead(benchmark::State& st) {
    write_read(st, 0);
}
void BM_WriteReadUnderHealthLoops(benchmark::State& st) {
    write_read(st, 8);
}

BENCHMARK(BM_StartToFirstHealth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BackgroundIntegrityCheck)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Health)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteRead)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WriteReadUnderHealthLoops)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, {});
}
