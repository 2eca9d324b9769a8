// The confidence readings over 10,000 historian events: five years of a household's history with
// 10 debts paid monthly, charges on them, sinking fund credits, app starts and budget reviews.
// The payment-compliance reading is timed per call, both as the reader alone (one database block
// per call, as a request has) and over real HTTP at GET /api/debt/<id>/confidence beside GET
// /api/ping on the same server; the median of every call is reported as median_ms. A sinking
// fund's reading is timed the same way. `confidence_bench --plans` prints the readers' plans.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_server.h"
#include "common/clock.h"
#include "core/database/database.h"
#include "core/historian/confidence.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kEvents = 10000;
constexpr int kDebts = 10;
constexpr int kDays = 5 * 365;

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    for (int d = 1; d <= kDebts; ++d) {
        auto st = s->prepare(
            "INSERT INTO debt_accounts (name, begin_balance, current_balance, interest_rate, "
            "minimum_payment, due_day, is_active, debt_type) "
            "VALUES (?, 5000, 4000, 19.99, 120, 15, 1, 'credit')");
        st.bind(1, "Debt " + std::to_string(d));
        st.run();
    }
    std::mt19937 rng(11);
    auto st = s->prepare(
        "INSERT INTO historian_entries (event_category, debt_account_id, expected_value, "
        "actual_value, variance_pct, variance_amount, context_json, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    const auto now = clock::now();
    for (int i = 0; i < kEvents; ++i) {
        const auto when = now - std::chrono::minutes(static_cast<long>(rng() % (kDays * 1440)));
        const int kind = static_cast<int>(rng() % 10);
        const int debt = 1 + static_cast<int>(rng() % kDebts);
        const double planned = 200.0, paid = 180.0 + static_cast<double>(rng() % 40);
        st.bind(8, format_db_datetime(clock::to_utc(when)));
        if (kind < 4) {  // payments
            const double pct = (paid - planned) / planned * 100.0;
            st.bind(1, std::abs(pct) <= 5 ? historian::PAYMENT_CONFIRMED
                                          : historian::PAYMENT_AMOUNT_VARIANCE);
            st.bind(2, debt).bind(3, planned).bind(4, paid).bind(5, pct).bind(6, paid - planned);
            st.bind(7, R"({"recurring_payment_id": 1, "entry_id": 1})");
        } else if (kind < 6) {  // charges
            st.bind(1, historian::CHARGE_OBSERVATION).bind(2, debt).bind(3, nullptr);
            st.bind(4, paid).bind(5, nullptr).bind(6, nullptr).bind(7, R"({"merchant": "Shop"})");
        } else if (kind < 8) {  // sinking fund credits, five funds
            const double pct = (paid - planned) / planned * 100.0;
            st.bind(1, historian::SINKING_FUND_CONTRIBUTION_VARIANCE).bind(2, nullptr);
            st.bind(3, planned).bind(4, paid).bind(5, pct).bind(6, paid - planned);
            st.bind(7, "{\"sinking_fund_id\": " + std::to_string(1 + rng() % 5) + "}");
        } else {
            st.bind(1, kind == 8 ? historian::SESSION_START : historian::BUDGET_REVIEWED);
            for (int c = 2; c <= 7; ++c) st.bind(c, nullptr);
        }
        st.run();
        st.reset();
    }
    s->commit();
}

double median_ms(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1e3;
}

// Times every call of `call` and reports the median; a false result ends with an error.
template <class F>
void timed(benchmark::State& state, F&& call) {
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!call()) {
            state.SkipWithError("call failed");
            break;
        }
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["median_ms"] = median_ms(seconds);
}

void BM_PaymentComplianceReader(benchmark::State& state) {
    timed(state, [] {
        db::SessionScope s;
        Json r = historian::get_payment_compliance_confidence(*s, 3);
        benchmark::DoNotOptimize(r);
        return !r["confidence_pct"].is_null();
    });
}

void BM_SinkingFundReader(benchmark::State& state) {
    timed(state, [] {
        db::SessionScope s;
        Json r = historian::get_sinking_fund_confidence(*s, 2);
        benchmark::DoNotOptimize(r);
        return !r["confidence_pct"].is_null();
    });
}

void http_get(benchmark::State& state, const std::string& path) {
    httplib::Client cli("127.0.0.1", bench::served().port);
    cli.set_keep_alive(true);
    httplib::Headers h = {{"X-QX-Token", server::session_token()}};
    timed(state, [&] {
        auto r = cli.Get(path.c_str(), h);
        return r && r->status == 200;
    });
}

void BM_Ping(benchmark::State& state) {
    http_get(state, "/api/ping");
}
void BM_PaymentComplianceHttp(benchmark::State& state) {
    http_get(state, "/api/debt/3/confidence");
}

BENCHMARK(BM_PaymentComplianceReader)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SinkingFundReader)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Ping)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PaymentComplianceHttp)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const std::vector<const char*> kPlans = {
    "SELECT variance_pct FROM historian_entries WHERE debt_account_id = 3 AND "
    "created_at >= '2025-01-01' AND event_category IN ('payment_confirmed', "
    "'payment_amount_variance')",
    "SELECT variance_pct, actual_value, context_json, substr(created_at, 1, 10) FROM "
    "historian_entries WHERE event_category = 'sinking_fund_contribution_variance' AND "
    "created_at >= '2025-01-01' ORDER BY id",
};

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans);
}
