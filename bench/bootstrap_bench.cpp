// The start-up bundle over real HTTP with 20 budget lines, 15 debts (10 linked to card accounts
// holding 500 transactions each) and 50 achievements. GET /api/ping on the same server is the
// baseline. Each bundle also records its session_start event, so every call commits.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <ctime>
#include <filesystem>

#include "bench_server.h"
#include "core/database/database.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

// The data folder goes into the environment before the default database is chosen and initialised,
// so the schema and every row land in the temporary folder; all rows are committed once at the
// end.
void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    // Twenty budget lines with amounts 100 to 119; the first three (i < 3) are income and the rest
    // are expenses.
    for (int i = 0; i < 20; ++i) {
        auto st = s->prepare(
            "INSERT INTO budget_items (name, category, amount, type, sort_order, is_active) "
            "VALUES (?, 'Groceries', ?, ?, ?, 1)");
        st.bind(1, "Line " + std::to_string(i)).bind(2, 100.0 + i);
        st.bind(3, i < 3 ? "income" : "expense").bind(4, i);
        st.run();
    }
    // Debts 1 to 10 each get a credit card account first; debts 11 to 15 stay unlinked.
    for (int d = 1; d <= 15; ++d) {
        if (d <= 10) {
            auto acc = s->prepare(
                "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, "
                "is_active, minimum_balance) VALUES (?, 'credit', '', 'USD', 0, 0, 1, 0)");
            acc.bind(1, "Card " + std::to_string(d));
            acc.run();
        }
        auto st = s->prepare(
            "INSERT INTO debt_accounts (name, current_balance, interest_rate, minimum_payment, "
            "is_active, linked_account_id) VALUES (?, 2500, 21.9, 75, 1, ?)");
        st.bind(1, "Debt " + std::to_string(d));
        // The rowid is read before this debt's insert runs, so it is still the card inserted just
        // above.
        if (d <= 10)
            st.bind(2, s->last_insert_rowid());
        else
            st.bind(2, nullptr);
        st.run();
    }
    auto txn = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, account_id, cleared, source) "
        "VALUES (?, 'CARD PURCHASE', ?, ?, ?, 0, 'csv')");
    for (int i = 0; i < 5000; ++i) {
        char date[11];
        // Ten rows a day from day 19000 after the epoch: i = 0 gives 2022-01-08 and i = 4999 gives
        // 2023-05-22. gmtime keeps the date independent of the local zone, and the 11-byte buffer
        // holds the ten characters and the terminator.
        std::time_t t = (19000 + i / 10) * 86400L;
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&t));
        txn.bind(1, date).bind(2, 12.5 + i % 40).bind(3, i % 5 == 0 ? "credit" : "debit");
        // Account ids 1 to 10 in turn, 500 rows each; these are the cards when they are the first
        // accounts in the table.
        txn.bind(4, 1 + i % 10);
        txn.run();
        txn.reset();
    }
    for (int i = 0; i < 50; ++i) {
        auto st = s->prepare(
            "INSERT INTO achievements (achievement_id, section, earned_at, notified, extra_data) "
            "VALUES (?, 'general', '2026-01-01 00:00:00.000000', 0, '{}')");
        st.bind(1, "achievement_" + std::to_string(i));
        st.run();
    }
    s->commit();
}

using bench::get;

void BM_Ping(benchmark::State& st) {
    get(st, "/api/ping");
}
void BM_Bootstrap(benchmark::State& st) {
    get(st, "/api/settings/bootstrap");
}
// Each benchmark runs for at least one second and reports milliseconds.
BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Bootstrap)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    // No plans are passed, so --plans prints nothing before the folder is removed.
    return bench::run_http_bench(argc, argv, seed, {});
}
