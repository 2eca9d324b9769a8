// Ledger routes over real HTTP on a database of 100,000 transactions in 5 accounts. GET /api/ping
// on the same server is the baseline: the ratios say what the ledger work adds to a request.
// `ledger_bench --plans` prints the query plans of the list queries instead.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "bench_server.h"
#include "common/json.h"
#include "core/database/database.h"
#include "server/app.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kAccounts = 5;
constexpr int kRows = 100000;

const char* const kMerchants[] = {
    "POS PURCHASE KROGER #0423 COLUMBUS OH", "AMAZON MKTPLACE PMTS AMZN.COM/BILL WA",
    "SHELL OIL 57444851200 DUBLIN OH",       "NETFLIX.COM 866-579-7172 CA",
    "PAYROLL ACME CORP DIRECT DEP",          "CHECK #1042",
    "STARBUCKS STORE 08127 COLUMBUS OH",     "ATM WITHDRAWAL 1200 E BROAD ST",
    "ONLINE TRANSFER TO SAVINGS XXXX4821",   "TARGET T-1234 GROVE CITY OH"};

// Points the data directory at the benchmark's folder, builds the schema, then writes five
// accounts and 100,000 transactions through one session, committed once at the end.
void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    // Each account gets its number as its sort_order, so accounts 1 to 5 keep their insertion
    // order.
    for (int a = 1; a <= kAccounts; ++a) {
        auto st = s->prepare(
            "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, "
            "is_active, minimum_balance) VALUES (?, 'checking', 'Bank', 'USD', 0, ?, 1, 0)");
        st.bind(1, "Account " + std::to_string(a)).bind(2, a);
        st.run();
    }
    // A fixed seed gives every run the same amounts, merchants, categories and cleared flags, so
    // figures from different runs compare like for like.
    std::mt19937 rng(42);
    auto st = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, category_id, account_id, "
        "cleared, import_id, merchant, posted_date, running_balance, source) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, 'csv')");
    // Indexed by account id, so slot 0 is unused and the array needs kAccounts + 1 entries; every
    // account opens at 5000.
    double balance[kAccounts + 1] = {0, 5000, 5000, 5000, 5000, 5000};
    for (int i = 0; i < kRows; ++i) {
        // Rows go round-robin over the accounts, so each of the five holds 20,000 rows.
        int account = 1 + i % kAccounts;
        // About 11 rows a day per account: 20,000 rows span five years.
        long day = 19000 + (i / kAccounts) / 11;
        char date[11];
        std::time_t t = day * 86400;
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&t));
        // About one row in seven is a credit.
        bool credit = rng() % 7 == 0;
        // Amounts run from 0.00 to 199.99 in whole cents.
        double amount = static_cast<double>(rng() % 20000) / 100.0;
        balance[account] += credit ? amount : -amount;
        st.bind(1, date)
            .bind(2, kMerchants[rng() % 10])
            .bind(3, amount)
            .bind(4, credit ? "credit" : "debit")
            .bind(5, static_cast<std::int64_t>(1 + rng() % 80))
            .bind(6, account)
            .bind(7, rng() % 2 == 0)
            .bind(8, "FIT" + std::to_string(i))
            .bind(9, date)
            .bind(10, balance[account]);
        st.run();
        st.reset();
    }
    s->commit();
}

using bench::served;

using bench::get;

void BM_Ping(benchmark::State& st) {
    get(st, "/api/ping");
}
void BM_ListFirstPage(benchmark::State& st) {
    get(st, "/api/transactions?per_page=100");
}
void BM_ListSearch(benchmark::State& st) {
    get(st, "/api/transactions?per_page=100&search=kroger");
}
void BM_ListAccountDateRange(benchmark::State& st) {
    get(st, "/api/transactions?per_page=100&account_id=3&from_date=2022-01-01&to_date=2022-06-30");
}
void BM_AccountsWithBalances(benchmark::State& st) {
    get(st, "/api/accounts/with-balances");
}
// Posts a recalculation for account 2, one of the 20,000-row accounts, with the session token the
// write route needs.
void BM_Recalculate20k(benchmark::State& state) {
    httplib::Client cli("127.0.0.1", served().port);
    httplib::Headers h = {{"X-QX-Token", server::session_token()}};
    for (auto _ : state) {
        auto r = cli.Post("/api/accounts/2/recalculate-balances", h,
                          R"({"anchor_balance": 1234.56, "anchor_date": "2030-01-01"})",
                          "application/json");
        // Any transport failure or non-200 answer marks the benchmark as failed rather than timing
        // an error path.
        if (!r || r->status != 200) state.SkipWithError("request failed");
    }
}

// MinTime keeps each read route running for at least a second, so short requests get many samples.
BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListSearch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListAccountDateRange)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AccountsWithBalances)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Recalculation rewrites a whole account, so it runs a fixed ten times instead.
BENCHMARK(BM_Recalculate20k)->Unit(benchmark::kMillisecond)->Iterations(10);

// The list of SQL statements handed to run_http_bench along with seed.
const std::vector<const char*> kPlans = {
    "SELECT id FROM transactions ORDER BY date DESC, id DESC LIMIT 100 OFFSET 0",
    "SELECT count(*) FROM transactions",
    "SELECT date, id FROM transactions WHERE description LIKE '%kroger%'",
    "SELECT id FROM transactions WHERE account_id = 3 AND date >= '2022-01-01' AND date <= "
    "'2022-06-30' ORDER BY date DESC, id DESC LIMIT 100 OFFSET 0",
    "SELECT count(*) FROM transactions WHERE account_id = 3 AND date >= '2022-01-01' AND "
    "date <= '2022-06-30'",
    "SELECT account_id, amount, type, date FROM transactions NOT INDEXED WHERE account_id IS "
    "NOT NULL ORDER BY id",
    "SELECT date FROM transactions WHERE account_id = 3 AND running_balance IS NOT NULL AND "
    "running_balance != 0 ORDER BY date DESC LIMIT 1",
    "SELECT id, date, amount, type, running_balance FROM transactions WHERE account_id = 3 "
    "AND date = '2026-12-31' AND running_balance IS NOT NULL AND running_balance != 0 ORDER "
    "BY id",
    "SELECT l.debt_ledger_entry_id FROM checking_transaction_links l WHERE "
    "l.checking_transaction_id = 5 ORDER BY l.id LIMIT 1",
};

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans);
}
