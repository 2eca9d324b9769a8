/*
 * Supplies SQL scripts that rebuild databases in older layouts, with sample rows, plus helpers
 * that read back which tables and columns a database file holds. write_older_file runs one script
 * into a file. columns_of lists every user table's columns in declaration order, getting the table
 * names from tables_of. fresh_column_sets builds a scratch file from db::all_tables() and turns
 * its columns into sets, so a test can compare an upgraded file with the current layout without
 * caring about column order. Each helper opens its own db::Connection inside the call, so the
 * helpers can be called one after another on the same path.
 */
#pragma once
// Database files as older builds left them, with real rows: the schema text those builds wrote
// and the data a household would have had in them; and readers of a file's columns.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/database/schema.h"
#include "core/database/sqlite.h"

namespace tillhaven::test {

// The first ledger: accounts, flat categories, transactions, budget lines, debts and settings,
// before any of the later columns existed. The home state was kept as a plain setting.
inline constexpr const char* FIRST_LEDGER_FILE = R"sql(
CREATE TABLE accounts (
	id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, type VARCHAR(40), institution VARCHAR(120),
	currency VARCHAR(3), balance FLOAT, sort_order INTEGER, is_active BOOLEAN,
	created_at DATETIME, PRIMARY KEY (id));
CREATE TABLE categories (
	id INTEGER NOT NULL, name VARCHAR(80) NOT NULL, type VARCHAR(20), color VARCHAR(10),
	parent_id INTEGER, sort_order INTEGER, is_system BOOLEAN, created_at DATETIME,
	PRIMARY KEY (id), UNIQUE (name), FOREIGN KEY(parent_id) REFERENCES categories (id));
CREATE TABLE transactions (
	id INTEGER NOT NULL, date DATE NOT NULL, description VARCHAR(255), amount FLOAT NOT NULL,
	type VARCHAR(10), category_id INTEGER, account_id INTEGER, ticker VARCHAR(20),
	cleared BOOLEAN, memo TEXT, created_at DATETIME, PRIMARY KEY (id),
	FOREIGN KEY(category_id) REFERENCES categories (id),
	FOREIGN KEY(account_id) REFERENCES accounts (id));
CREATE TABLE budget_items (
	id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, category VARCHAR(80), amount FLOAT,
	type VARCHAR(10), sort_order INTEGER, is_active BOOLEAN, created_at DATETIME,
	PRIMARY KEY (id));
CREATE TABLE debt_accounts (
	id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, begin_balance FLOAT, current_balance FLOAT,
	start_date DATE, interest_rate FLOAT, minimum_payment FLOAT, due_day INTEGER,
	is_active BOOLEAN, sort_order INTEGER, created_at DATETIME, PRIMARY KEY (id));
CREATE TABLE app_settings (
	id INTEGER NOT NULL, "key" VARCHAR(120) NOT NULL, value TEXT, updated_at DATETIME,
	PRIMARY KEY (id), UNIQUE ("key"));
INSERT INTO accounts VALUES
	(1, 'Checking', 'checking', 'First Bank', 'USD', 1234.56, 0, 1, '2024-01-05 10:00:00.000000'),
	(2, 'Old card', 'credit', '', NULL, -50.25, 1, 0, '2024-01-06 09:30:00.000000');
INSERT INTO categories VALUES
	(1, 'Groceries', 'expense', '#22aa22', NULL, 0, 0, '2024-01-05 10:00:00.000000'),
	(2, 'Housing', 'expense', '#a16207', NULL, 1, 1, '2024-01-05 10:00:00.000000'),
	(3, 'Gifts', 'expense', '#d97706', NULL, 2, 0, '2024-01-05 10:00:00.000000');
INSERT INTO transactions VALUES
	(1, '2024-02-01', 'KROGER #123', 82.17, 'debit', 1, 1, '', 1, '', '2024-02-02 08:00:00.000000'),
	(2, '2024-02-03', 'PAYROLL', 2500, 'credit', NULL, 1, NULL, 0, 'Café ☕ bonus', NULL),
	(3, '2024-02-04', 'RENT', 1400.0, 'debit', 2, 2, 'VTI', 1, NULL, '2024-02-04 08:00:00.000000');
INSERT INTO budget_items VALUES
	(1, 'Rent', 'Housing', 1400, 'expense', 0, 1, NULL),
	(2, 'Netflix', 'Streaming', 15.49, 'expense', 1, 1, NULL),
	(3, 'Card interest', 'Interest', 30, 'expense', 2, 1, NULL),
	(4, 'Food', 'Groceries', 600, 'expense', 3, 1, NULL),
	(5, 'Lower case', 'housing', 1, 'expense', 4, 0, NULL);
INSERT INTO debt_accounts VALUES
	(1, 'Visa', 5000, 3210.5, '2023-06-01', 19.99, 95, 15, 1, 0, '2024-01-05 10:00:00.000000');
INSERT INTO app_settings VALUES
	(1, 'monthly_budget', '1800', NULL),
	(2, 'home_state', 'OH', '2024-01-05 10:00:00.000000');
)sql";

// The debt-tracking build: balance history, the debt ledger and the before-you-buy list exist,
// some later columns do (import_id and merchant, a paid-off time), others not yet. Budget names
// were already renamed once; the user was on the cloud assistant.
inline constexpr const char* DEBT_TRACKING_FILE = R"sql(
CREATE TABLE accounts (
	id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, type VARCHAR(40), institution VARCHAR(120),
	currency VARCHAR(3), balance FLOAT, sort_order INTEGER, is_active BOOLEAN,
	created_at DATETIME, minimum_balance FLOAT, PRIMARY KEY (id));
CREATE TABLE categories (
	id INTEGER NOT NULL, name VARCHAR(80) NOT NULL, type VARCHAR(20), color VARCHAR(10),
	parent_id INTEGER, sort_order INTEGER, is_system BOOLEAN, created_at DATETIME,
	icon VARCHAR(20), PRIMARY KEY (id), UNIQUE (name));
CREATE TABLE transactions (
	id INTEGER NOT NULL, date DATE NOT NULL, description VARCHAR(255), amount FLOAT NOT NULL,
	type VARCHAR(10), category_id INTEGER, account_id INTEGER, ticker VARCHAR(20),
	cleared BOOLEAN, memo TEXT, created_at DATETIME, import_id VARCHAR(64),
	merchant VARCHAR(120), PRIMARY KEY (id));
CREATE INDEX ix_txn_account_import ON transactions (account_id, import_id);
CREATE TABLE budget_items (
	id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, category VARCHAR(80), amount FLOAT,
	type VARCHAR(10), sort_order INTEGER, is_active BOOLEAN, created_at DATETIME,
	PRIMARY KEY (id));
CREATE TABLE debt_accounts (
	id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, begin_balance FLOAT, current_balance FLOAT,
	start_date DATE, interest_rate FLOAT, minimum_payment FLOAT, due_day INTEGER,
	is_active BOOLEAN, paid_off_at DATETIME, sort_order INTEGER, created_at DATETIME,
	linked_account_id INTEGER, credit_limit FLOAT, PRIMARY KEY (id));
CREATE TABLE debt_balance_history (
	id INTEGER NOT NULL, debt_id INTEGER NOT NULL, month VARCHAR(7) NOT NULL,
	balance FLOAT NOT NULL, payment FLOAT NOT NULL, min_payment FLOAT NOT NULL, apr FLOAT,
	saved_at DATETIME, PRIMARY KEY (id));
CREATE TABLE debt_ledger_entries (
	id INTEGER NOT NULL, debt_account_id INTEGER NOT NULL, entry_type VARCHAR(10) NOT NULL,
	amount FLOAT NOT NULL, entry_date DATE NOT NULL, description VARCHAR(255),
	category VARCHAR(80), merchant VARCHAR(120), linked_checking_transaction_id INTEGER,
	source_type VARCHAR(10) NOT NULL, created_at DATETIME, updated_at DATETIME,
	PRIMARY KEY (id));
CREATE INDEX ix_dle_account_date ON debt_ledger_entries (debt_account_id, entry_date);
CREATE TABLE byb_items (
	id INTEGER NOT NULL, item_type VARCHAR(40), name VARCHAR(200), category VARCHAR(80),
	monthly_cost FLOAT, replacing_name VARCHAR(200), replacing_amount FLOAT, days_impact FLOAT,
	created_at DATETIME, PRIMARY KEY (id));
CREATE TABLE app_settings (
	id INTEGER NOT NULL, "key" VARCHAR(120) NOT NULL, value TEXT, updated_at DATETIME,
	PRIMARY KEY (id), UNIQUE ("key"));
INSERT INTO accounts VALUES
	(1, 'Checking', 'checking', 'First Bank', 'USD', 980.1, 0, 1, '2025-01-05 10:00:00.000000', 200);
INSERT INTO categories VALUES
	(1, 'Paycheck / Salary', 'income', '#22c55e', NULL, 0, 1, '2025-01-05 10:00:00.000000', ''),
	(2, 'Gifts', 'expense', '#d97706', NULL, 1, 0, '2025-01-05 10:00:00.000000', NULL),
	(3, 'Coffee Shops', 'expense', '#f97316', NULL, 2, 0, '2025-01-05 10:00:00.000000', 'mug');
INSERT INTO transactions VALUES
	(1, '2025-02-01', 'KROGER #9', 45.5, 'debit', NULL, 1, '', 1, '', NULL, 'FITID1', 'Kroger'),
	(2, '2025-02-02', 'DEPOSIT', 1000, 'credit', 1, 1, '', 1, 'paycheck', NULL, 'FITID2', '');
INSERT INTO budget_items VALUES (1, 'Rent', 'Housing', 1500, 'expense', 0, 1, NULL);
INSERT INTO debt_accounts VALUES
	(1, 'Visa', 5000, 0, '2023-06-01', 19.99, 95, 15, 0, '2025-03-01 00:00:00.000000', 0,
	 '2024-01-05 10:00:00.000000', 1, 8000);
INSERT INTO debt_balance_history VALUES
	(1, 1, '2025-01', 3000, 200, 95, 19.99, '2025-01-31 12:00:00.000000');
INSERT INTO debt_ledger_entries VALUES
	(1, 1, 'payment', 200, '2025-01-15', 'Payment', '', '', 2, 'manual',
	 '2025-01-15 12:00:00.000000', '2025-01-15 12:00:00.000000');
INSERT INTO byb_items VALUES
	(1, 'subscription', 'Gym', 'Healthcare', 40, 'Old gym', 25.5, 3.5, NULL);
INSERT INTO app_settings VALUES
	(1, 'migrated_flat_category_names_v1', '1', NULL),
	(2, 'ai_provider', ' Cloud ', NULL),
	(3, 'pay_frequency', 'biweekly', NULL),
	(4, 'home_state', '', NULL),
	(5, 'monthly_budget', '2000', NULL);
)sql";

using Columns = std::map<std::string, std::vector<std::string>>;  // table -> names, in order

// Returns the user tables of an open connection, sorted by name. The type filter leaves out
// indexes, and NOT LIKE 'sqlite_%' leaves out SQLite's internal tables such as sqlite_sequence. In
// LIKE the underscore matches any single character, so any table whose name is "sqlite" followed
// by at least one more character is skipped as well.
inline std::vector<std::string> tables_of(db::Connection& c) {
    std::vector<std::string> out;
    auto st = c.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
    while (st.step()) out.push_back(st.col_text(0));
    return out;
}

inline Columns columns_of(const std::filesystem::path& file) {
    db::Connection c(file.string(), 1000);
    Columns out;
    for (const auto& t : tables_of(c)) {
        auto st = c.prepare("SELECT name FROM pragma_table_info(?)");
        st.bind(1, t);
        while (st.step()) out[t].push_back(st.col_text(0));
    }
    return out;
}

// The column sets of a file created fresh by this build (made at `scratch`, then removed).
inline std::map<std::string, std::set<std::string>> fresh_column_sets(
    const std::filesystem::path& scratch) {
    // Deletes any scratch file left by an earlier run, so the CREATE TABLE statements start on an
    // empty database and don't collide with existing tables. std::filesystem::remove returns false
    // without throwing when there is nothing to delete.
    std::filesystem::remove(scratch);
    {
        // The connection lives in its own block, so it is gone before columns_of opens the same
        // file and before the file is deleted below.
        db::Connection c(scratch.string(), 1000);
        // Only each entry's create_sql text is run, so the result shows the layout this build
        // creates from nothing, table by table.
        for (const auto& t : db::all_tables()) c.exec(std::string(t.create_sql));
    }
    std::map<std::string, std::set<std::string>> out;
    // Column lists become sets so the comparison ignores order: a restored table whose columns are
    // the same but declared in a different sequence still matches.
    for (const auto& [t, cols] : columns_of(scratch)) out[t] = {cols.begin(), cols.end()};
    // The scratch file is deleted again after reading, so only the returned sets remain and the
    // next call starts clean.
    std::filesystem::remove(scratch);
    return out;
}

// Writes `script` into a new database file at `file`.
inline void write_older_file(const std::filesystem::path& file, const char* script) {
    // Doesn't delete an existing file first. Callers that reuse a name remove it beforehand, as
    // the restore test does with older_ledger.db; otherwise the script's CREATE TABLE statements
    // would meet tables that already exist.
    db::Connection c(file.string(), 1000);
    // The whole multi-statement script, schema and INSERTs together, goes to exec as one string.
    c.exec(script);
}

}  // namespace tillhaven::test
