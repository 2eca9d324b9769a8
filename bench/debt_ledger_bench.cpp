// A debt's ledger over real HTTP: one debt with 5,000 lines (charges, fees, interest and payments
// over fourteen years, some linked to checking transactions, some drafts and skipped occurrences)
// beside 20 other debts with 200 lines each. Every request is timed alone on one kept-alive
// connection; the median and the 99th percentile are printed beside GET /api/ping on the same
// server, the baseline. `debt_ledger_bench --plans` prints the plan of the ledger query.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_server.h"
#include "common/dates.h"
#include "common/json_writer.h"
#include "core/database/database.h"
#include "core/debt/debt_ledger.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

// Debt 1 gets kLines ledger lines, the kOtherDebts debts after it get kOtherLines each, and
// kRequests timed requests are made for each route.
constexpr int kLines = 5000;
constexpr int kOtherDebts = 20;
constexpr int kOtherLines = 200;
constexpr int kRequests = 300;

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    s->prepare(
         "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, "
         "is_active, minimum_balance) VALUES ('Checking', 'checking', 'Bank', 'USD', 0, 1, 1, 0)")
        .run();
    // The loop runs from 0 to kOtherDebts inclusive, so it makes 21 debts, "Debt 1" to "Debt 21":
    // the long ledger plus 20 others.
    for (int d = 0; d <= kOtherDebts; ++d) {
        auto st = s->prepare(
            "INSERT INTO debt_accounts (name, begin_balance, current_balance, interest_rate, "
            "minimum_payment, due_day, is_active, debt_type) "
            "VALUES (?, 9000, 8000, 19.99, 120, 15, 1, 'credit')");
        st.bind(1, "Debt " + std::to_string(d + 1));
        st.run();
    }
    // Every payment line below names this recurring payment (id 1), including payments on the
    // other debts.
    s->prepare(
         "INSERT INTO recurring_debt_payments (debt_account_id, scheduled_date_of_month, amount, "
         "frequency, is_active, is_auto_confirm, created_at) "
         "VALUES (1, 15, 735, 'monthly', 1, 0, '2020-01-01 00:00:00.000000')")
        .run();
    std::mt19937 rng(11);
    // Charge appears three times in six, so rng() % 6 picks a charge half the time, and a fee,
    // interest or a payment one time in six each.
    const char* const types[] = {"charge", "charge", "charge", "fee", "interest", "payment"};
    auto line = s->prepare(
        "INSERT INTO debt_ledger_entries (debt_account_id, entry_type, amount, entry_date, "
        "description, category, merchant, linked_checking_transaction_id, source_type, "
        "linked_recurring_payment_id, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, 'Shopping', ?, NULL, ?, ?, ?, ?)");
    auto txn = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, account_id, cleared, "
        "merchant, source) VALUES (?, 'CARD PAYMENT', ?, 'debit', 1, 1, '', 'csv')");
    auto link = s->prepare(
        "INSERT INTO checking_transaction_links (checking_transaction_id, debt_ledger_entry_id, "
        "link_indicator, created_at, user_confirmed_at) VALUES (?, ?, 'payment_to_card', "
        "'2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000')");
    auto mark = s->prepare(
        "UPDATE debt_ledger_entries SET linked_checking_transaction_id = ? WHERE id = ?");
    const Date start{2012, 1, 1};
    auto add = [&](int debt, int i, int count) {
        // Lines spread evenly over 5110 days from 2012-01-01: for 5,000 lines, i = 2500 lands
        // 2,555 days after the start; for 200 lines, each step is about 25 days.
        const std::string date = format_iso_date(add_days(start, i * 5110L / count));
        const char* type = types[rng() % 6];
        const bool payment = std::string(type) == "payment";
        // Amounts run from 5.00 to 504.99.
        const double amount = static_cast<double>(500 + rng() % 50000) / 100.0;
        // Only payments can be drafts or skipped; the 7 test comes first, so i = 77 is a draft and
        // not skipped.
        const char* source = !payment      ? "manual"
                             : i % 7 == 0  ? "draft"
                             : i % 11 == 0 ? "skipped"
                                           : "manual";
        line.bind(1, debt).bind(2, type).bind(3, amount).bind(4, date);
        line.bind(5, payment ? "Recurring payment" : "Card purchase at the hardware store");
        line.bind(6, payment ? "" : "Hardware Store").bind(7, source);
        if (payment)
            line.bind(8, 1);
        else
            line.bind(8, nullptr);
        line.bind(9, date + " 12:00:00.000000").bind(10, date + " 12:00:00.000000");
        line.run();
        line.reset();
        // The entry's id is read right after its insert, before the transaction insert below
        // changes last_insert_rowid.
        const std::int64_t entry = s->last_insert_rowid();
        // Only manual payments at even i get a checking transaction: a debit of the negated amount
        // on account 1, a link row, and then the entry's linked_checking_transaction_id. The entry
        // was inserted with NULL there because the transaction did not exist yet.
        if (payment && std::string(source) == "manual" && i % 2 == 0) {
            txn.bind(1, date).bind(2, -amount);
            txn.run();
            txn.reset();
            const std::int64_t t = s->last_insert_rowid();
            link.bind(1, t).bind(2, entry);
            link.run();
            link.reset();
            mark.bind(1, t).bind(2, entry);
            mark.run();
            mark.reset();
        }
    };
    // The long ledger is written first; the shared rng keeps running across all 9,000 lines, so
    // the seed data is the same on every run.
    for (int i = 0; i < kLines; ++i) add(1, i, kLines);
    for (int d = 2; d <= kOtherDebts + 1; ++d)
        for (int i = 0; i < kOtherLines; ++i) add(d, i, kOtherLines);
    s->commit();
}

// The ledger read for debt 1, newest first, with ties on the date broken by id.
const std::vector<const char*> kPlans = {
    "SELECT id, debt_account_id, entry_type, amount, entry_date, description, category, "
    "merchant, linked_checking_transaction_id, source_type, linked_recurring_payment_id, "
    "created_at, updated_at FROM debt_ledger_entries WHERE debt_account_id = 1 "
    "ORDER BY entry_date DESC, id DESC",
};

// A table of its own: each request's median and 99th percentile beside ping.
void measure() {
    // The last column divides each median by ping's median; for example, 6.0 ms against 0.2 ms
    // prints 30.0.
    std::printf("%-48s %10s %10s %12s\n", "request", "median ms", "p99 ms", "median/ping");
    double ping = 0;
    // Ping comes first, so its median is set before any ratio is printed; the ping == 0 test sets
    // it only once.
    for (const char* path : {"/api/ping", "/api/debt/1/ledger", "/api/debt/2/ledger"}) {
        // Each call opens its own kept-alive connection, sends ten warm-up requests, then times
        // kRequests requests and returns them sorted.
        const auto ms = bench::latencies("GET", path, "", kRequests);
        if (ping == 0) ping = bench::percentile(ms, 0.5);
        std::string name = std::string("GET ") + path;
        if (std::string(path) == "/api/debt/1/ledger") name += " (5,000 lines)";
        if (std::string(path) == "/api/debt/2/ledger") name += " (200 lines)";
        std::printf("%-48s %10.3f %10.3f %12.1f\n", name.c_str(), bench::percentile(ms, 0.5),
                    bench::percentile(ms, 0.99), bench::percentile(ms, 0.5) / ping);
    }
    // The two halves of the long answer's work, in process: reading the lines, writing the text.
    std::vector<double> reading, writing;
    size_t bytes = 0;
    // Each round opens its session before t0, so opening it is not timed. It then times collecting
    // debt 1's lines into a vector (t0 to t1) apart from writing them as a JSON array (t1 to t2).
    for (int i = 0; i < kRequests; ++i) {
        db::SessionScope s;
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<debt::DebtLedgerEntry> lines;
        debt::for_each_debt_ledger_entry(*s, 1, [&](const auto& e) { lines.push_back(e); });
        const auto t1 = std::chrono::steady_clock::now();
        JsonWriter w;
        // The writer is sized up front at 64 bytes plus 512 per line, which is 2,560,064 bytes for
        // 5,000 lines.
        w.reserve(64 + lines.size() * 512);
        w.begin_array();
        for (const auto& e : lines) {
            w.begin_object();
            debt::write_ledger_entry_members(w, e);
            w.end_object();
        }
        w.end_array();
        // Only the size of the last round's text is kept for the closing line.
        bytes = w.take().size();
        const auto t2 = std::chrono::steady_clock::now();
        reading.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        writing.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // Both lists are sorted because percentile picks a rank from sorted figures.
    std::sort(reading.begin(), reading.end());
    std::sort(writing.begin(), writing.end());
    // The same columns as the HTTP rows, so the in-process medians are also divided by the HTTP
    // ping.
    for (const auto& [name, ms] : {std::pair{"read 5,000 lines (in process)", &reading},
                                   std::pair{"write them as JSON (in process)", &writing}})
        std::printf("%-48s %10.3f %10.3f %12.1f\n", name, bench::percentile(*ms, 0.5),
                    bench::percentile(*ms, 0.99), bench::percentile(*ms, 0.5) / ping);
    // MB here is 1e6 bytes.
    std::printf("answer of the 5,000-line ledger: %.2f MB\n", static_cast<double>(bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    // With measure given, a run without --plans prints this table instead of running registered
    // benchmarks, and the data folder is removed afterwards unless BENCH_KEEP_DATA is set.
    return bench::run_http_bench(argc, argv, seed, kPlans, measure);
}
