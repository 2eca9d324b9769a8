// The portfolio over real HTTP: 200 securities held in three accounts (first-in-first-out,
// last-in-first-out, highest-basis-first) with 20,000 transactions over ten years (buys, sells,
// reinvested dividends and a few splits), every ticker priced in the cache. Each request is timed
// alone on one kept-alive connection; medians and 99th percentiles are printed beside GET
// /api/ping on the same server, the baseline. The positions load pays its staleness check (one
// read: every price is fresh). `portfolio_bench --plans` prints the plans of the lot queries.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_server.h"
#include "common/clock.h"
#include "common/dates.h"
#include "core/database/database.h"
#include "core/invest/investments.h"
#include "core/invest/portfolio.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kSecurities = 200;
constexpr int kTransactionsEach = 100;  // 20,000 in all
// Timed requests per path; the in-process breakdown at the end runs a quarter as many rounds,
// fifty.
constexpr int kRequests = 200;

// The seed inserts no lots itself; the lots counted at the end come out of
// record_investment_transaction.
void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    // Nothing here may reach a real quote host: a closed loopback port fails at once.
    setenv("TILLHAVEN_QUOTES_SERVER", "http://127.0.0.1:1", 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    // The three accounts are inserted in this order, and their ids are worked out below from the
    // last one.
    for (const char* name : {"Brokerage", "IRA", "Roth"}) {
        auto st = s->prepare(
            "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, "
            "is_active, minimum_balance) VALUES (?, 'investment', 'Broker', 'USD', 0, 1, 1, 0)");
        st.bind(1, name);
        st.run();
    }
    // Brokerage's id, two back from Roth's, which holds when the three ids are consecutive; IRA
    // gets lifo and Roth hifo, while Brokerage gets no setting. With ids 1 to 3, account_id=2 in
    // measure() is the IRA.
    const std::int64_t first = s->last_insert_rowid() - 2;
    db::put_setting(*s, "cost_basis_method_" + std::to_string(first + 1), "lifo");
    db::put_setting(*s, "cost_basis_method_" + std::to_string(first + 2), "hifo");

    std::mt19937 rng(7);
    const Date start{2016, 1, 4};
    int transactions = 0;
    for (int t = 0; t < kSecurities; ++t) {
        const std::string ticker = std::string("T").append(std::to_string(1000 + t));
        // Securities rotate through the accounts: T1000 to Brokerage, T1001 to IRA, T1002 to Roth,
        // T1003 to Brokerage again.
        const std::int64_t account = first + t % 3;
        double price = 20.0 + static_cast<double>(rng() % 20000) / 100.0;
        double held = 0;
        for (int i = 0; i < kTransactionsEach; ++i) {
            invest::NewInvestmentTransaction in;
            in.ticker = ticker;
            in.account_id = account;
            // Days advance by i * 3650 / 100 in integer division: i = 1 is 36 days after the
            // start, i = 99 is 3613.
            in.date = format_iso_date(add_days(start, i * 3650L / kTransactionsEach));
            // Each step multiplies by 0.97 to 1.0399, about 1.005 on average, so prices drift
            // slightly upward.
            price *= 0.97 + static_cast<double>(rng() % 700) / 10000.0;
            in.price_per_share = static_cast<double>(static_cast<long>(price * 100)) / 100.0;
            const unsigned kind = rng() % 10;
            // Eight securities, those with t a multiple of 25, split 2 for 1 halfway through; the
            // kind is drawn even then, so the random sequence does not shift.
            if (t % 25 == 0 && i == kTransactionsEach / 2) {
                in.type = "split";
                in.meta = R"({"ratio": 2})";
                in.price_per_share = 0;
            } else if (kind < 3 && held > 10) {
                in.type = "sell";
                in.shares = static_cast<double>(1 + rng() % static_cast<unsigned>(held / 2));
            } else if (kind == 3) {
                in.type = "reinvested_dividend";
                // Fractional dividends from 0.001 to 1.000 shares.
                in.shares = static_cast<double>(rng() % 1000) / 1000.0 + 0.001;
            } else {
                in.type = "buy";
                in.shares = static_cast<double>(1 + rng() % 40);
            }
            const auto outcome = invest::record_investment_transaction(*s, in);
            // A single refusal ends the process, so no measurement runs on a partial seed.
            if (!outcome.transaction) {
                std::fprintf(stderr, "seed refused: %s\n", outcome.refusal.c_str());
                std::exit(1);
            }
            // Sales are measured in the stored (pre-split) share counts.
            if (in.type == "sell")
                held -= in.shares;
            else if (in.type != "split")
                held += in.shares;
            ++transactions;
        }
        // Fresh prices for every ticker: the staleness check finds nothing due.
        auto st = s->prepare(
            "INSERT INTO price_cache (ticker, price, previous_close, day_change, day_change_pct, "
            "company_name, currency, market_state, last_updated, is_manual, source) "
            "VALUES (?, ?, ?, 1.25, 0.8, ?, 'USD', 'REGULAR', ?, ?, 'yahoo')");
        // The last walked price is cached, with previous_close 1.25 lower to match day_change;
        // last_updated is now, so no ticker is due a refresh.
        st.bind(1, ticker).bind(2, price).bind(3, price - 1.25);
        st.bind(4, std::string(ticker).append(" Holdings Inc."))
            .bind(5, clock::db_now())
            .bind(6, t % 40 == 0);
        st.run();
    }
    db::put_setting(*s, "inv_asset_classes_json", R"({"T1000": "us_equity", "T1001": "bonds"})");
    s->commit();
    // Counts lots matching a fixed condition, whose text is appended straight into the SQL.
    auto count = [&](const char* condition) {
        auto st = s->prepare(
            std::string("SELECT COUNT(*) FROM investment_lots WHERE ").append(condition));
        st.step();
        return static_cast<long long>(st.col_int(0));
    };
    // COALESCE counts lots with no is_closed value as open.
    std::printf("seeded %d transactions over %d securities; %lld open and %lld closed lots\n",
                transactions, kSecurities, count("COALESCE(is_closed, 0) = 0"),
                count("is_closed = 1"));
}

const std::vector<const char*> kPlans = {
    "SELECT * FROM investment_lots WHERE COALESCE(is_closed, 0) = 0 "
    "ORDER BY ticker, purchase_date, id",
    "SELECT * FROM investment_lots WHERE is_closed = 1 ORDER BY closed_date DESC, id DESC",
    "SELECT id, date, meta, ticker FROM investment_transactions WHERE type = 'split' "
    "ORDER BY date, id",
};

void measure() {
    std::printf("%-52s %10s %10s %12s %10s\n", "request", "median ms", "p99 ms", "median/ping",
                "answer kB");
    double ping = 0;
    for (const char* path :
         {"/api/ping", "/api/investments/positions", "/api/investments/positions?skip_refresh=true",
          "/api/investments/positions?account_id=2&skip_refresh=true",
          "/api/investments/realized-gains", "/api/investments/realized-gains?year=2020&term=long",
          "/api/investments/tax-summary"}) {
        const auto ms = bench::latencies("GET", path, "", kRequests);
        // /api/ping comes first, so its median becomes the divisor for every row, and the ping row
        // itself reads 1.0.
        if (ping == 0) ping = bench::percentile(ms, 0.5);
        // One more untimed request, carrying the session token, measures the answer size in
        // kilobytes of 1000 bytes; a failed request prints 0.
        httplib::Client cli("127.0.0.1", bench::served().port);
        auto r = cli.Get(path, {{"X-QX-Token", server::session_token()}});
        std::printf("%-52s %10.3f %10.3f %12.1f %10.1f\n", std::string("GET ").append(path).c_str(),
                    bench::percentile(ms, 0.5), bench::percentile(ms, 0.99),
                    bench::percentile(ms, 0.5) / ping,
                    r ? static_cast<double>(r->body.size()) / 1e3 : 0.0);
    }
    // The parts of the two largest answers, in process: reading the lots, valuing, writing.
    std::vector<double> open_read, valued, closed_read, closed_written;
    // Each round opens its own session and times four steps back to back.
    for (int i = 0; i < kRequests / 4; ++i) {
        db::SessionScope s;
        const auto t0 = std::chrono::steady_clock::now();
        const auto open = invest::open_lots_for_positions(*s, std::nullopt);
        const auto t1 = std::chrono::steady_clock::now();
        const auto p = invest::_compute_portfolio_positions(*s, std::nullopt, true);
        const auto t2 = std::chrono::steady_clock::now();
        const auto closed = invest::closed_lots(*s, {});
        const auto t3 = std::chrono::steady_clock::now();
        JsonWriter w;
        invest::write_realized_gains(w, closed);
        // Taking the text and passing its size to DoNotOptimize keeps the serialization from being
        // discarded.
        benchmark::DoNotOptimize(w.take().size());
        const auto t4 = std::chrono::steady_clock::now();
        auto ms = [](auto a, auto b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        open_read.push_back(ms(t0, t1));
        valued.push_back(ms(t1, t2));
        closed_read.push_back(ms(t2, t3));
        closed_written.push_back(ms(t3, t4));
    }
    for (auto* v : {&open_read, &valued, &closed_read, &closed_written})
        std::sort(v->begin(), v->end());
    std::printf(
        "in process, median ms: read open lots %.3f, positions (read and valued) %.3f, "
        "read closed lots %.3f, write realized gains %.3f\n",
        bench::percentile(open_read, 0.5), bench::percentile(valued, 0.5),
        bench::percentile(closed_read, 0.5), bench::percentile(closed_written, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans, measure);
}
