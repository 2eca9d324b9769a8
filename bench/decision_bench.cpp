// The decision and budget readings over real HTTP on a household's five years of ledger: 100,000
// transactions (daily spending over 20 budgeted categories, monthly and weekly subscriptions),
// 10 debts and 20 budget lines. Each route is asked many times on one kept-alive connection and
// every request is timed; the median and the 99th percentile are printed beside GET /api/ping on
// the same server, the baseline: once for repeated requests (figures derived from the ledger may be
// kept between them) and once with a ledger commit before each request (nothing can be kept).
// `decision_bench --plans` prints the plans of the ledger scans.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_server.h"
#include "common/clock.h"
#include "common/dates.h"
#include "core/database/database.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100000;
constexpr int kDays = 5 * 365;
constexpr int kRequests = 300;

const char* const kCategories[20] = {"Groceries",   "Dining Out", "Entertainment", "Shopping",
                                     "Gas / Fuel",  "Utilities",  "Phone",         "Internet",
                                     "Health Care", "Pharmacy",   "Clothing",      "Gifts",
                                     "Travel",      "Hobbies",    "Pets",          "Personal Care",
                                     "Home",        "Books",      "Coffee",        "Subscriptions"};

std::string date_days_ago(long n) {
    return format_iso_date(add_days(today(), -n));
}

void seed(const fs::path& dir) {
    setenv("TILLHAVEN_DATA_DIR", dir.c_str(), 1);
    db::use_default_database();
    db::init_db();
    db::SessionScope s;
    std::vector<std::int64_t> category_ids;
    for (const char* name : kCategories) {
        auto find = s->prepare("SELECT id FROM categories WHERE name = ?");
        find.bind(1, name);
        if (find.step()) {
            category_ids.push_back(find.col_int(0));
            continue;
        }
        auto add = s->prepare(
            "INSERT INTO categories (name, type, is_system, is_enabled, sort_order) "
            "VALUES (?, 'expense', 0, 1, 999)");
        add.bind(1, name);
        add.run();
        category_ids.push_back(s->last_insert_rowid());
    }
    for (int i = 0; i < 20; ++i) {
        auto st = s->prepare(
            "INSERT INTO budget_items (name, category, amount, type, sort_order, is_active) "
            "VALUES (?, ?, ?, 'expense', ?, 1)");
        st.bind(1, kCategories[i]).bind(2, kCategories[i]).bind(3, 150.0 + 25 * i).bind(4, i);
        st.run();
    }
    for (int d = 0; d < 10; ++d) {
        auto st = s->prepare(
            "INSERT INTO debt_accounts (name, begin_balance, current_balance, interest_rate, "
            "minimum_payment, is_active, debt_type) VALUES (?, ?, ?, ?, ?, 1, ?)");
        const double balance = 2000.0 + 3000.0 * d;
        st.bind(1, "Debt " + std::to_string(d + 1))
            .bind(2, balance)
            .bind(3, balance)
            .bind(4, 4.0 + 2.0 * d)
            .bind(5, 40.0 + balance / 60.0)
            .bind(6, d == 9 ? "auto" : "credit");
        st.run();
    }
    db::put_setting(*s, "monthly_budget", "3200");
    s->prepare(
         "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, "
         "is_active, minimum_balance) VALUES ('Checking', 'checking', 'Bank', 'USD', 0, 1, 1, 0)")
        .run();

    // Subscriptions: monthly ones at a fixed price, two weekly ones; the rest is daily spending at
    // 400 merchants whose amounts vary.
    std::mt19937 rng(11);
    auto st = s->prepare(
        "INSERT INTO transactions (date, description, amount, type, account_id, category_id, "
        "merchant, cleared, source) VALUES (?, ?, ?, ?, 1, ?, ?, 0, 'csv')");
    int rows = 0;
    auto add = [&](const std::string& date, const std::string& merchant, double amount,
                   const char* type, std::optional<std::int64_t> category) {
        st.bind(1, date)
            .bind(2, "POS " + merchant)
            .bind(3, amount)
            .bind(4, type)
            .bind(5, category)
            .bind(6, merchant);
        st.run();
        st.reset();
        ++rows;
    };
    for (int sub = 0; sub < 12; ++sub)
        for (int m = 0; m < 60; ++m)
            add(date_days_ago(m * 30 + sub), "Streaming " + std::to_string(sub), 9.99 + sub,
                "debit", category_ids[19]);
    for (int w = 0; w < kDays / 7; ++w) {
        add(date_days_ago(w * 7), "Weekly Box", 16.00, "debit", category_ids[0]);
        add(date_days_ago(w * 7 + 3), "Gym Weekly", 12.50, "debit", category_ids[13]);
    }
    for (int m = 0; m < 60; ++m)
        add(date_days_ago(m * 30 + 1), "Employer", 4200, "credit", std::nullopt);
    while (rows < kRows) {
        const int c = static_cast<int>(rng() % 19);
        const int merchant = static_cast<int>(rng() % 400);
        add(date_days_ago(static_cast<long>(rng() % kDays)),
            std::string(kCategories[c]) + " Shop " + std::to_string(merchant),
            5.0 + static_cast<double>(rng() % 15000) / 100.0, "debit", category_ids[c]);
    }
    s->commit();
}

// A write to the ledger before a request, so nothing derived from the ledger can be reused.
void commit_a_transaction() {
    db::SessionScope s;
    s->prepare(
         "INSERT INTO transactions (date, description, amount, type, account_id, merchant) "
         "VALUES ('2020-01-01', 'BENCH', 1.0, 'credit', 1, 'Bench')")
        .run();
    s->commit();
}

const std::vector<const char*> kPlans = {
    // recurring charges (detect-recurring, trim candidates)
    "SELECT id, merchant, date, amount, category_id FROM transactions WHERE type = 'debit' AND "
    "date >= '2026-06-18' AND (NULL IS NULL OR date < NULL) AND merchant IS NOT NULL AND "
    "merchant <> ''",
    // monthly spending per category (reallocation candidates, pressure)
    "SELECT category_id, substr(date, 1, 7), amount FROM transactions WHERE type = 'debit' AND "
    "date >= '2026-06-04' AND ('2026-12-01' IS NULL OR date < '2026-12-01')",
    // the merchant suggestion: every merchant is read, so a scan is the answer's own cost
    "SELECT c.name, m.n FROM (SELECT category_id, count(*) AS n FROM transactions WHERE "
    "category_id IS NOT NULL AND merchant LIKE '%coffee%' ESCAPE '\\' GROUP BY +category_id) m "
    "JOIN categories c ON c.id = m.category_id ORDER BY m.n DESC",
    // the large charge lesson
    "SELECT t.id, t.amount, t.date, t.merchant, t.description, c.name FROM transactions t LEFT "
    "JOIN categories c ON c.id = t.category_id WHERE t.type = 'debit' AND t.date >= '2026-10-16' "
    "ORDER BY t.amount DESC LIMIT 32",
};

// A table of its own: each request's median and 99th percentile beside ping.
void measure() {
    struct Route {
        const char* method;
        const char* path;
        const char* body;
    };
    const Route routes[] = {
        {"GET", "/api/ping", ""},
        {"POST", "/api/debt/decision-impact", R"({"one_time_cost": 1800})"},
        {"POST", "/api/debt/decision-impact",
         R"({"one_time_cost": 1800, "monthly_cost": 45, "replaces_monthly": 12})"},
        {"GET", "/api/budget/pressure", ""},
        {"GET", "/api/budget/detect-recurring", ""},
        {"GET", "/api/categories/suggest?merchant=coffee", ""},
    };
    std::printf("%-60s %22s %22s %12s\n", "request (100,000 transactions, 10 debts, 20 lines)",
                "repeated: median/p99", "after commit: med/p99", "median/ping");
    double ping = 0;
    for (const Route& r : routes) {
        const auto warm = bench::latencies(r.method, r.path, r.body, kRequests);
        const auto fresh =
            bench::latencies(r.method, r.path, r.body, kRequests, commit_a_transaction);
        if (ping == 0) ping = bench::percentile(warm, 0.5);
        const std::string name =
            std::string(r.method) + " " + r.path + (r.body[0] ? std::string(" ") + r.body : "");
        std::printf("%-60s %10.3f %10.3f  %10.3f %10.3f  %12.1f\n", name.c_str(),
                    bench::percentile(warm, 0.5), bench::percentile(warm, 0.99),
                    bench::percentile(fresh, 0.5), bench::percentile(fresh, 0.99),
                    bench::percentile(fresh, 0.5) / ping);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_http_bench(argc, argv, seed, kPlans, measure);
}
