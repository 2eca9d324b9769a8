// The debt list over real HTTP: 50 debts, 20 of them linked to accounts that hold 100,000
// transactions in all (half of the accounts carry the bank's running balances, half only their
// activity). GET /api/ping on the same server is the baseline. The list is measured as read again
// without a change in between (the linked figures are kept) and right after commits. `debt_bench
// --plans` prints the plans of the linked-balance queries instead.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <ctime>
#include <filesystem>
#include <random>

#include "bench_server.h"
#include "core/database/database.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kDebts = 50;
constexpr int kLinked = 20;
constexpr int kRows = 100000;

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    for (int a = 1; a <= kLinked; ++a) {
        auto st = s->prepare(
            "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, "
            "is_active, minimum_balance) VALUES (?, 'credit', 'Bank', 'USD', 0, ?, 1, 0)");
        st.bind(1, "Card " + std::to_string(a)).bind(2, a);
        st.run();
    }
    for (int d = 1; d <= kDebts; ++d) {
        auto st = s->prepare(
            "INSERT INTO debt_accounts (name, begin_balance, current_balance, interest_rate, "
            "minimum_payment, due_day, is_active, linked_account_id, debt_type) "
            "VALUES (?, 5000, 4000, 19.99, 120, 15, 1, ?, 'credit')");
        st.bind(1, "Debt " + std::to_string(d));
        if (d <= kLinked)
            st.bind(2, d);
        else
            st.bind(2, nullptr);
        st.run();
    }
    std::mt19937 rng(7);
    auto st = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, account_id, cleared, "
        "import_id, merchant, running_balance, source) "
        "VALUES (?, 'CARD PURCHASE', ?, ?, ?, 0, ?, '', ?, 'csv')");
    double balance[kLinked + 1] = {};
    for (int i = 0; i < kRows; ++i) {
        const int account = 1 + i % kLinked;
        const long day = 19000 + (i / kLinked) / 3;  // about 3 rows a day per account
        char date[11];
        std::time_t t = day * 86400;
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&t));
        const bool payment = rng() % 6 == 0;
        const double amount = static_cast<double>(rng() % 20000) / 100.0;
        balance[account] += payment ? -amount : amount;
        st.bind(1, date)
            .bind(2, amount)
            .bind(3, payment ? "credit" : "debit")
            .bind(4, account)
            .bind(5, "FIT" + std::to_string(i));
        if (account % 2 == 0)
            st.bind(6, balance[account]);
        else
            st.bind(6, nullptr);
        st.run();
        st.reset();
    }
    s->commit();
}

using bench::get;

void BM_Ping(benchmark::State& st) {
    get(st, "/api/ping");
}
void BM_DebtList(benchmark::State& st) {
    get(st, "/api/debt");
}
// The list right after a commit: one that leaves the ledger alone (a setting), and one that adds a
// transaction to a linked account, after which every linked account's figures are read again.
void list_after(benchmark::State& state, bool ledger) {
    httplib::Client cli("127.0.0.1", bench::served().port);
    cli.set_keep_alive(true);
    httplib::Headers h = {{"X-QX-Token", server::session_token()}};
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            db::SessionScope s;
            if (ledger)
                s->prepare(
                     "INSERT INTO transactions (date, description, amount, type, account_id) "
                     "VALUES ('2020-01-01', 'BENCH', 1.0, 'debit', 3)")
                    .run();
            else
                db::put_setting(*s, "bench_marker", std::to_string(++n));
            s->commit();
        }
        state.ResumeTiming();
        auto r = cli.Get("/api/debt", h);
        if (!r || r->status != 200) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(r->body.size());
    }
}

void BM_DebtListAfterASettingCommit(benchmark::State& st) {
    list_after(st, false);
}
void BM_DebtListAfterALedgerCommit(benchmark::State& st) {
    list_after(st, true);
}

BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DebtList)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DebtListAfterASettingCommit)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DebtListAfterALedgerCommit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const std::vector<const char*> kPlans = {
    "SELECT name FROM accounts WHERE id = 4",
    "SELECT count(*), total(CASE WHEN type = 'debit' THEN amount ELSE -amount END), "
    "max(CASE WHEN running_balance IS NOT NULL AND running_balance != 0 THEN date END) "
    "FROM transactions WHERE account_id = 4",
    "SELECT id, date, amount, type, running_balance FROM transactions WHERE account_id = 4 AND "
    "date = '2026-12-31' AND running_balance IS NOT NULL AND running_balance != 0 ORDER BY id",
    "SELECT statement_period_end FROM debt_balance_history WHERE debt_id = 4 AND "
    "statement_period_end IS NOT NULL ORDER BY statement_period_end DESC LIMIT 1",
};

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans);
}
