// Schema migration figures: an older file holding 100,000 transactions brought to the current
// schema (median of 3, each on a fresh copy), against copying that file; and a start on a current
// file (the version check alone, connection opening included), against opening the file and
// reading one setting.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "core/database/session.h"
#include "core/database/sqlite.h"
#include "migrate/migrate.h"

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

constexpr int kTransactions = 100000;

// The first ledger's shape: no later column, no index beyond the keys.
void build_older_file(const fs::path& file) {
    // The older file is built on a raw connection, without the application's schema set-up.
    db::Connection c(file.string(), 15000);
    // The script ends with BEGIN, so all 100,000 inserts below fall in one transaction that the
    // COMMIT after the loop closes.
    c.exec(R"sql(
CREATE TABLE accounts (id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, type VARCHAR(40),
	institution VARCHAR(120), currency VARCHAR(3), balance FLOAT, sort_order INTEGER,
	is_active BOOLEAN, created_at DATETIME, PRIMARY KEY (id));
CREATE TABLE categories (id INTEGER NOT NULL, name VARCHAR(80) NOT NULL, type VARCHAR(20),
	color VARCHAR(10), parent_id INTEGER, sort_order INTEGER, is_system BOOLEAN,
	created_at DATETIME, PRIMARY KEY (id), UNIQUE (name));
CREATE TABLE transactions (id INTEGER NOT NULL, date DATE NOT NULL, description VARCHAR(255),
	amount FLOAT NOT NULL, type VARCHAR(10), category_id INTEGER, account_id INTEGER,
	ticker VARCHAR(20), cleared BOOLEAN, memo TEXT, created_at DATETIME, PRIMARY KEY (id));
CREATE TABLE budget_items (id INTEGER NOT NULL, name VARCHAR(120) NOT NULL,
	category VARCHAR(80), amount FLOAT, type VARCHAR(10), sort_order INTEGER, is_active BOOLEAN,
	created_at DATETIME, PRIMARY KEY (id));
CREATE TABLE debt_accounts (id INTEGER NOT NULL, name VARCHAR(120) NOT NULL,
	begin_balance FLOAT, current_balance FLOAT, start_date DATE, interest_rate FLOAT,
	minimum_payment FLOAT, due_day INTEGER, is_active BOOLEAN, sort_order INTEGER,
	created_at DATETIME, PRIMARY KEY (id));
CREATE TABLE app_settings (id INTEGER NOT NULL, "key" VARCHAR(120) NOT NULL, value TEXT,
	updated_at DATETIME, PRIMARY KEY (id), UNIQUE ("key"));
INSERT INTO accounts (id, name, type) VALUES (1, 'Checking', 'checking'), (2, 'Card', 'credit');
INSERT INTO categories (id, name, type) VALUES (1, 'Groceries', 'expense'), (2, 'Housing', 'expense');
INSERT INTO budget_items (name, category, amount) VALUES ('Rent', 'Housing', 1400);
INSERT INTO app_settings ("key", value) VALUES ('home_state', 'OH');
BEGIN;
)sql");
    auto st = c.prepare(
        "INSERT INTO transactions (date, description, amount, type, category_id, account_id, "
        "cleared, memo, created_at) VALUES (?, ?, ?, ?, ?, ?, 1, '', '2024-01-01 "
        "00:00:00.000000')");
    for (int i = 0; i < kTransactions; ++i) {
        char date[11];
        // Year 2015 plus one per 12,000 rows (2015 to 2023), month cycling every 1,000 rows, day 1
        // to 28 so every date is valid; for example, row 12345 gives 2016-01-26.
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 15 + i / 12000, 1 + (i / 1000) % 12,
                      1 + i % 28);
        st.bind(1, date)
            .bind(2, "POS PURCHASE MERCHANT " + std::to_string(i % 500))
            .bind(3, 1.0 + (i % 9000) / 100.0)
            .bind(4, i % 10 ? "debit" : "credit")
            .bind(5, 1 + i % 2)
            .bind(6, 1 + i % 2);
        st.run();
        st.reset();
    }
    c.exec("COMMIT");
}

double seconds_of(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy and takes the middle element: the second of 3, the 101st of 201.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the migration with its progress lines kept off the figures.
void migrate_quietly() {
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    // The migration is given the directory that holds the current database path.
    migrate::run_migration_if_needed(fs::path(db::Session::database_path()).parent_path());
    std::cout.rdbuf(old);
}

}  // namespace

int main() {
    logging::enable_stderr(false);
    std::string tmpl = (fs::temp_directory_path() / "tillhaven-migrate-bench-XXXXXX").string();
    // mkdtemp fills in the template in place and returns null on failure.
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    const fs::path older = dir / "older.db";
    const fs::path work = dir / "tillhaven.db";
    build_older_file(older);

    std::vector<double> copies, migrations;
    for (int rep = 0; rep < 3; ++rep) {
        // Dropping the session first closes its connection to the work file before that file is
        // deleted and replaced.
        db::db_session().release();
        fs::remove(work);
        // Only the copy is timed; removing the previous work file is not.
        copies.push_back(
            seconds_of([&] { fs::copy_file(older, work, fs::copy_options::overwrite_existing); }));
        // Each migration run starts from a fresh copy of the older file.
        db::Session::set_database_path(work);
        migrations.push_back(seconds_of(migrate_quietly));
    }

    // The file is current now: a start only reads the recorded version.
    constexpr int kStarts = 201;
    std::vector<double> checks, reads;
    for (int i = 0; i < kStarts; ++i) {
        db::db_session().release();  // a start opens its connection afresh
        checks.push_back(seconds_of(migrate_quietly));
        // The baseline opens its own connection each time and reads the schema_version setting
        // once.
        reads.push_back(seconds_of([&] {
            db::Connection c(work.string(), 15000);
            auto st = c.prepare("SELECT value FROM app_settings WHERE \"key\" = ?");
            st.bind(1, "schema_version");
            st.step();
        }));
    }
    // Releases the last session's connection before the folder is removed.
    db::db_session().release();

    // Each ratio divides a median by the median of its own baseline.
    const double m = median(migrations), c = median(copies);
    const double k = median(checks), r = median(reads);
    std::printf("older file, %d transactions (%.1f MB)\n", kTransactions,
                static_cast<double>(fs::file_size(older)) / 1e6);
    std::printf("  migrate (median of 3)        %9.1f ms\n", m * 1e3);
    std::printf("  baseline: copy the file      %9.1f ms   ratio %.1f\n", c * 1e3, m / c);
    std::printf("start on a current file (median of %d)\n", kStarts);
    std::printf("  version check                %9.3f ms\n", k * 1e3);
    std::printf("  baseline: open + one setting %9.3f ms   ratio %.1f\n", r * 1e3, k / r);
    fs::remove_all(dir);
    return 0;
}
