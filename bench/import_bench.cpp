// Import commit over real HTTP into an account that already holds 100,000 rows: 10,000 new
// records, then the same 10,000 again (all duplicates). `import_bench --plans` prints the query
// plans of the duplicate test.
#include <benchmark/benchmark.h>
#include <httplib.h>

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

BENCHMARK(BM_CommitNew)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_RecommitDuplicates)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

const std::vector<const char*> kPlans = {
    "SELECT 1 FROM transactions WHERE account_id = 1 AND import_id = 'X' LIMIT 1",
    "SELECT description FROM transactions WHERE account_id = 1 AND date = '2020-01-01' AND "
    "type = 'debit' AND amount >= 1 AND amount <= 2",
};

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans);
}
