// Import commit over real HTTP into an account that already holds 100,000 rows: 10,000 new
// records, then the same 10,000 again (all duplicates). Then N records of one day and one amount
// with varied descriptions into a fresh account (N = 2,000 to 20,000: the time per record must
// stay flat), with a manual transaction posted meanwhile (its longest wait is reported, and a
// failed one fails the benchmark). `import_bench --plans` prints the query plans of the duplicate
// test.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench_server.h"
#include "common/json.h"
#include "core/database/database.h"
#include "server/app.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kStored = 100000;
constexpr int kBatch = 10000;

std::string date_of(long day) {
    char buf[11];
    std::time_t t = day * 86400;
    std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
    return buf;
}

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    s->prepare("INSERT INTO accounts (name, type, is_active) VALUES ('Checking', 'checking', 1)")
        .run();
    auto st = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, account_id, cleared, "
        "import_id, source) VALUES (?, ?, ?, 'debit', 1, 1, ?, 'qfx')");
    for (int i = 0; i < kStored; ++i) {
        st.bind(1, date_of(17000 + i / 20))
            .bind(2, "POS PURCHASE MERCHANT " + std::to_string(i % 500))
            .bind(3, 1.0 + (i % 9000) / 100.0)
            .bind(4, "OLD" + std::to_string(i));
        st.run();
        st.reset();
    }
    s->commit();
}

using bench::served;

// 10,000 records on the same days as stored rows, new amounts and descriptions; `batch` makes
// each batch new.
std::string batch_body(int batch) {
    Json records = Json::array();
    for (int i = 0; i < kBatch; ++i) {
        records.push_back(
            {{"date", date_of(17000 + (i * 10) / 20)},
             {"description", "ONLINE ORDER " + std::to_string(batch) + "-" + std::to_string(i)},
             {"amount", 100.0 + batch + i / 100.0},
             {"type", "debit"},
             {"category", "Groceries"},
             {"fitid", "NEW" + std::to_string(batch) + "-" + std::to_string(i)}});
    }
    return dump_json({{"records", records}, {"account_id", 1}});
}

Json post(const std::string& body) {
    httplib::Client cli("127.0.0.1", served().port);
    cli.set_read_timeout(120, 0);
    auto r = cli.Post("/api/import/commit", {{"X-QX-Token", server::session_token()}}, body,
                      "application/json");
    if (!r || r->status != 200) return nullptr;
    return parse_json(r->body).value_or(Json());
}

void BM_CommitNew(benchmark::State& state) {
    static int batch = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string body = batch_body(++batch);
        state.ResumeTiming();
        Json r = post(body);
        if (r.is_null() || r["data"]["created"] != kBatch) state.SkipWithError("not all created");
    }
}

void BM_RecommitDuplicates(benchmark::State& state) {
    const std::string body = batch_body(1000);
    post(body);
    for (auto _ : state) {
        Json r = post(body);
        if (r.is_null() || r["data"]["duplicates"] != kBatch)
            state.SkipWithError("not all duplicates");
    }
}

// N records on one day, all of one amount, every description different (two thirds start with
// a shorter one under the 20-character floor, so the fuzzy rule has work to do), then half of
// them again as repeats.
std::string same_day_body(int n, const std::string& account) {
    Json records = Json::array();
    for (int i = 0; i < n; ++i) {
        std::string d = "HARDWARE " + std::to_string(i / 3);
        if (i % 3 == 1) d += " SPRINGFIELD IL";
        if (i % 3 == 2) d += " SPRINGFIELD OH";
        records.push_back({{"date", "2024-06-01"},
                           {"description", d},
                           {"amount", 42.5},
                           {"type", "debit"},
                           {"category", "Shopping"}});
    }
    for (int i = 0; i < n / 2; ++i) records.push_back(records[static_cast<size_t>(i) * 2]);
    return dump_json({{"records", records}, {"account_name", account}});
}

void BM_SameDaySameAmount(benchmark::State& state) {
    static int run = 0;
    const int n = static_cast<int>(state.range(0));
    double worst_wait_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string body = same_day_body(n, "Same day " + std::to_string(++run));
        std::atomic<bool> done{false};
        std::atomic<int> failed{0};
        // A manual transaction posted every 50 ms while the import runs.
        std::thread writer([&] {
            httplib::Client cli("127.0.0.1", served().port);
            cli.set_read_timeout(120, 0);
            const std::string txn = dump_json({{"date", "2024-06-02"},
                                               {"account_id", 1},
                                               {"description", "Coffee"},
                                               {"amount", 3.5}});
            while (!done) {
                auto t0 = std::chrono::steady_clock::now();
                auto r = cli.Post("/api/transactions", {{"X-QX-Token", server::session_token()}},
                                  txn, "application/json");
                std::chrono::duration<double, std::milli> waited =
                    std::chrono::steady_clock::now() - t0;
                if (!r || r->status != 201) ++failed;
                worst_wait_ms = std::max(worst_wait_ms, waited.count());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        state.ResumeTiming();
        Json r = post(body);
        state.PauseTiming();
        done = true;
        writer.join();
        state.ResumeTiming();
        if (r.is_null() || r["data"]["created"] != n || r["data"]["duplicates"] != n / 2)
            state.SkipWithError("unexpected counts");
        if (failed) state.SkipWithError("a manual transaction failed during the import");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (n + n / 2));
    state.counters["write_wait_ms"] = worst_wait_ms;
}

BENCHMARK(BM_CommitNew)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_RecommitDuplicates)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SameDaySameAmount)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

const std::vector<const char*> kPlans = {
    "SELECT 1 FROM transactions WHERE account_id = 1 AND import_id = 'X' LIMIT 1",
    "SELECT type, amount, description FROM transactions WHERE account_id = 1 AND "
    "date = '2020-01-01' AND typeof(type) = 'text' AND typeof(amount) IN ('integer', 'real') "
    "AND description IS NOT NULL",
};

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans);
}
