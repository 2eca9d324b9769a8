// Schema migration of fresh and older database files.
#include "migrate/migrate.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

#include "core/database/schema.h"
#include "core/household/household.h"
#include "database/db_fixture.h"
#include "migrate/older_files.h"

using namespace tillhaven;
namespace fs = std::filesystem;

using test::Columns;
using test::columns_of;
using test::fresh_column_sets;
using test::tables_of;

namespace {

constexpr const char* kVersion = "20261002-lts-household-facts";

struct Started {
    std::string out;  // standard output: the progress lines
    std::string log;  // standard error: the log records
};

// One start's migration, with what it printed and logged.
Started migrate_now(const fs::path& data_dir) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        migrate::run_migration_if_needed(data_dir);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        throw;
    }
    std::string out = testing::internal::GetCapturedStdout();
    return {out, testing::internal::GetCapturedStderr()};
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

using Rows = std::map<std::string, std::map<std::int64_t, Json>>;  // table -> rowid -> row

Rows rows_of(const fs::path& file) {
    db::Connection c(file.string(), 1000);
    Rows out;
    for (const auto& t : tables_of(c)) {
        // Test-side reading of its own fixture: the table names come from the file's catalogue.
        auto st = c.prepare("SELECT rowid AS migrate_test_rowid, * FROM \"" + t + "\"");
        while (st.step()) {
            Json row = st.row_json();
            std::int64_t id = row["migrate_test_rowid"];
            row.erase("migrate_test_rowid");
            out[t][id] = row;
        }
    }
    return out;
}

// A value the migration is meant to change: the row's new value, or its removal (no column).
struct Change {
    std::string table;
    std::int64_t rowid;
    std::string column;
    Json value;
    bool any = false;  // changed, to a value the test cannot know (a time of writing)
};

// Every row and value of `before` is in `after`, of the same type and value, except `changes`.
void expect_rows_kept(const Rows& before, const Rows& after, const std::vector<Change>& changes) {
    auto changed = [&](const std::string& t, std::int64_t id,
                       const std::string& col) -> const Change* {
        for (const auto& c : changes)
            if (c.table == t && c.rowid == id && (c.column == col || c.column.empty())) return &c;
        return nullptr;
    };
    for (const auto& [table, rows] : before) {
        for (const auto& [id, row] : rows) {
            SCOPED_TRACE(table + " row " + std::to_string(id));
            auto t = after.find(table);
            bool present = t != after.end() && t->second.count(id);
            const Change* removal = changed(table, id, "");
            if (removal && removal->column.empty()) {
                EXPECT_FALSE(present) << "expected the row to be removed";
                continue;
            }
            ASSERT_TRUE(present) << "row lost";
            const Json& now = t->second.at(id);
            for (const auto& [col, value] : row.items()) {
                ASSERT_TRUE(now.contains(col)) << col;
                const Change* c = changed(table, id, col);
                // Compared as text so that 1 and 1.0 differ, as their stored types do.
                if (c && c->any)
                    EXPECT_NE(dump_json(now[col]), dump_json(value)) << col;
                else
                    EXPECT_EQ(dump_json(now[col]), dump_json(c ? c->value : value)) << col;
            }
        }
    }
    for (const auto& c : changes) {
        const Json* row = nullptr;
        if (auto t = before.find(c.table); t != before.end() && t->second.count(c.rowid))
            row = &t->second.at(c.rowid);
        EXPECT_TRUE(row) << "expected change names a row that was not there: " << c.table;
    }
}

std::optional<std::string> setting(db::Session& s, const std::string& key) {
    return db::setting_value(s, key);
}

std::int64_t count_of(db::Session& s, const std::string& sql) {
    auto st = s.prepare(sql);
    st.step();
    return st.col_int(0);
}

class MigrateTest : public test::FreshDatabase {
  protected:
    fs::path db_file() const { return dir_ / "tillhaven.db"; }
    // Removes the recorded version, as a file from an older build would lack it.
    void forget_version() {
        db::SessionScope s;
        s->prepare("DELETE FROM app_settings WHERE \"key\" = 'schema_version'").run();
        s->commit();
    }
    void exec(const std::string& sql) {
        db::SessionScope s;
        s->exec(sql);
        s->commit();
    }
    std::optional<std::string> version() {
        db::SessionScope s;
        return setting(*s, "schema_version");
    }
};

}  // namespace

TEST_F(MigrateTest, FreshFileIsCompletedOnceAndThenLeftAlone) {
    Started first = migrate_now(dir_);
    {
        db::SessionScope s;
        EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 24);
        EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories"), 88);
        EXPECT_EQ(setting(*s, "schema_version"), kVersion);
        EXPECT_EQ(setting(*s, "migrated_flat_category_names_v1"), "1");
        EXPECT_EQ(setting(*s, "migration_cloud_ai_removed_20260927"), "1");
        EXPECT_EQ(setting(*s, "cloud_ai_removed_notice"), std::nullopt);
    }
    EXPECT_EQ(first.out, "");  // fresh tables have every column; the tree came from the seed
    EXPECT_NE(first.log.find("INFO tillhaven.migrate: Household facts carried over: 0"),
              std::string::npos);
    EXPECT_NE(first.log.find("INFO tillhaven.migrate: Schema migrated to " + std::string(kVersion)),
              std::string::npos)
        << first.log;

    // The second start reads the version and touches nothing, not even a table the file lacks.
    exec("DROP TABLE trip_history");
    db::db_session().release();
    std::string bytes = test::read_file(db_file());
    Started second = migrate_now(dir_);
    db::db_session().release();
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.log.find("INFO tillhaven.migrate: Schema already at " + std::string(kVersion) +
                              " — migration skipped"),
              std::string::npos)
        << second.log;
    std::istringstream records(second.log);
    int migrate_records = 0;
    for (std::string line; std::getline(records, line);)
        migrate_records += line.find(" tillhaven.migrate: ") != std::string::npos;
    EXPECT_EQ(migrate_records, 1) << second.log;
    EXPECT_TRUE(test::read_file(db_file()) == bytes) << "the file changed";
}

namespace {

// The build before household facts: every other table with this build's columns, an older
// version recorded, both one-time steps done, and an answer kept only as a setting.
void write_before_household_facts(const fs::path& file) {
    db::Connection c(file.string(), 1000);
    for (const auto& t : db::all_tables()) {
        if (t.name == "household_facts") continue;
        c.exec(std::string(t.create_sql));
        for (auto idx : t.index_sql) c.exec(std::string(idx));
    }
    c.exec(R"sql(
INSERT INTO app_settings ("key", value) VALUES ('schema_version', '20260927-lts-local-ai'),
	('migrated_flat_category_names_v1', '1'), ('migration_cloud_ai_removed_20260927', '1'),
	('surplus_goal', 'debt'), ('ai_provider', 'cloud');
INSERT INTO categories (id, name, type, color, icon, parent_id, sort_order, is_system,
	is_optional, is_enabled, created_at)
	VALUES (1, 'Groceries', 'expense', '#f97316', 'shopping-cart', NULL, 0, 1, 0, 1,
	'2026-09-01 10:00:00.000000');
INSERT INTO budget_items (id, name, category, amount) VALUES (1, 'Streaming', 'Streaming', 9.99);
INSERT INTO transactions (id, date, description, amount, type, account_id, cleared, import_id,
	merchant, running_balance, source) VALUES (1, '2026-09-02', 'ONLINE', 12.5, 'debit', 1, 1,
	'F1', 'Shop', 870.25, 'qfx');
INSERT INTO debt_accounts (id, name, paid_off_at, debt_type) VALUES
	(1, 'Car', '2026-08-01 00:00:00.000000', 'lease');
)sql");
}

std::vector<std::string> added_lines(std::initializer_list<const char*> columns) {
    std::vector<std::string> out;
    for (auto c : columns) out.push_back(std::string("Migration: added ") + c);
    return out;
}

template <class... Lists>
std::vector<std::string> concat(const Lists&... lists) {
    std::vector<std::string> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}

}  // namespace

// Files as older builds left them: after one start they have this build's columns, every row and
// value they held is still there, and the next start changes nothing.
TEST_F(MigrateTest, OlderFilesGainTheCurrentSchemaAndKeepTheirRows) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> build;
        std::vector<Change> changes;
        std::vector<std::string> progress;  // the "Migration:" lines, in order
        std::function<void(db::Session&)> check;
    };
    const std::vector<Case> cases = {
        {"first ledger",
         [](const fs::path& f) { test::write_older_file(f, test::FIRST_LEDGER_FILE); },
         {{"budget_items", 1, "category", "Rent / Mortgage"},
          {"budget_items", 2, "category", "Streaming Video"},
          {"budget_items", 3, "category", "Interest / Fees"}},
         concat(added_lines({"transactions.merchant", "transactions.posted_date",
                             "transactions.running_balance", "transactions.mcc",
                             "transactions.card_last4", "transactions.source",
                             "transactions.import_id", "transactions.check_number",
                             "debt_accounts.linked_account_id", "debt_accounts.credit_limit",
                             "debt_accounts.paid_off_at", "debt_accounts.debt_type",
                             "debt_accounts.end_date", "debt_accounts.interest_rate_source",
                             "debt_accounts.minimum_payment_source", "accounts.minimum_balance",
                             "categories.is_optional", "categories.is_enabled", "categories.icon"}),
                // "Groceries" and "Gifts" exist by name; "Housing" is the user's own.
                std::vector<std::string>{
                    "Migration: seeded 86 new categories",
                    "Migration: updated 3 budget item category names (one-time)"}),
         [](db::Session& s) {
             auto txn = s.prepare(
                 "SELECT merchant, posted_date, running_balance, mcc, card_last4, source, "
                 "import_id, check_number FROM transactions WHERE id = 2");
             ASSERT_TRUE(txn.step());
             EXPECT_EQ(dump_json(txn.row_json()),
                       R"({"merchant":"","posted_date":null,"running_balance":null,"mcc":"",)"
                       R"("card_last4":"","source":"","import_id":"","check_number":""})");
             txn.reset();
             // Declarations as older files get them, at the end of their tables.
             auto decl = s.prepare(
                 "SELECT m.name || '.' || p.name || ' ' || p.type || ' ' || "
                 "ifnull(p.dflt_value, 'none') FROM sqlite_master m, pragma_table_info(m.name) p "
                 "WHERE m.type = 'table' AND (m.name || '.' || p.name) IN "
                 "('transactions.merchant', 'debt_accounts.paid_off_at', "
                 "'debt_accounts.debt_type', 'debt_accounts.linked_account_id', "
                 "'accounts.minimum_balance', 'categories.is_enabled', 'categories.icon') "
                 "ORDER BY 1");
             std::vector<std::string> got;
             while (decl.step()) got.push_back(decl.col_text(0));
             EXPECT_EQ(got, (std::vector<std::string>{
                                "accounts.minimum_balance FLOAT 0",
                                "categories.icon VARCHAR(20) ''", "categories.is_enabled BOOLEAN 1",
                                "debt_accounts.debt_type VARCHAR(20) 'credit'",
                                "debt_accounts.linked_account_id INTEGER none",
                                "debt_accounts.paid_off_at DATE none",
                                "transactions.merchant VARCHAR(120) ''"}));
             auto fk = s.prepare(
                 "SELECT \"table\" FROM pragma_foreign_key_list('debt_accounts') "
                 "WHERE \"from\" = 'linked_account_id'");
             ASSERT_TRUE(fk.step());
             EXPECT_EQ(fk.col_text(0), "accounts");
             auto last = s.prepare(
                 "SELECT name FROM pragma_table_info('transactions') ORDER BY cid DESC LIMIT 1");
             ASSERT_TRUE(last.step());
             EXPECT_EQ(last.col_text(0), "check_number");

             auto home = household::latest(s, "home_state");
             ASSERT_TRUE(home);
             EXPECT_EQ(home->value, "OH");
             EXPECT_EQ(home->source, "carried_over");
             EXPECT_EQ(home->answered_at, std::nullopt);
             EXPECT_EQ(setting(s, "cloud_ai_removed_notice"), std::nullopt);
             // A name-matched category gains what the tree gives and keeps what the user chose.
             auto gifts = s.prepare(
                 "SELECT icon, color, parent_id, is_optional, is_enabled FROM categories "
                 "WHERE name = 'Gifts'");
             ASSERT_TRUE(gifts.step());
             EXPECT_EQ(dump_json(gifts.row_json()),
                       R"({"icon":"gift","color":"#d97706","parent_id":null,"is_optional":0,)"
                       R"("is_enabled":1})");
         }},
        {"debt tracking",
         [](const fs::path& f) { test::write_older_file(f, test::DEBT_TRACKING_FILE); },
         {{"app_settings", 2, "", nullptr},  // ai_provider
          {"categories", 1, "icon", "dollar-sign"},
          {"categories", 2, "icon", "gift"}},
         concat(added_lines({"transactions.posted_date",
                             "transactions.running_balance",
                             "transactions.mcc",
                             "transactions.card_last4",
                             "transactions.source",
                             "transactions.check_number",
                             "debt_accounts.debt_type",
                             "debt_accounts.end_date",
                             "debt_accounts.interest_rate_source",
                             "debt_accounts.minimum_payment_source",
                             "categories.is_optional",
                             "categories.is_enabled",
                             "debt_balance_history.interest_charged",
                             "debt_balance_history.statement_period_end",
                             "debt_ledger_entries.linked_recurring_payment_id",
                             "byb_items.replacing_id",
                             "byb_items.decision",
                             "byb_items.dti_before",
                             "byb_items.dti_after",
                             "byb_items.payoff_impact",
                             "byb_items.whats_left_before",
                             "byb_items.whats_left_after",
                             "byb_items.actual_cost",
                             "byb_items.decided_at"}),
                std::vector<std::string>{"Migration: seeded 85 new categories"}),
         [](db::Session& s) {
             // The names were renamed once already: "Housing" is the user's choice now.
             EXPECT_EQ(count_of(s, "SELECT COUNT(*) FROM budget_items WHERE category = 'Housing'"),
                       1);
             EXPECT_EQ(setting(s, "cloud_ai_removed_notice"),
                       R"({"was_cloud":true,"key_removed":false})");
             EXPECT_EQ(household::history(s, "pay_frequency"),
                       Json::parse(R"([{"value":"biweekly","answered_at":null,)"
                                   R"("source":"carried_over"}])"));
             // An empty answer is no answer: nothing to carry over.
             EXPECT_EQ(household::latest(s, "home_state"), std::nullopt);
             // An optional category already in use stays enabled; a chosen icon stays.
             auto pay = s.prepare(
                 "SELECT is_optional, is_enabled FROM categories WHERE name = "
                 "'Paycheck / Salary'");
             ASSERT_TRUE(pay.step());
             EXPECT_EQ(dump_json(pay.row_json()), R"({"is_optional":1,"is_enabled":1})");
             auto mug = s.prepare("SELECT icon FROM categories WHERE name = 'Coffee Shops'");
             ASSERT_TRUE(mug.step());
             EXPECT_EQ(mug.col_text(0), "mug");
             auto paid = s.prepare(
                 "SELECT p.type FROM pragma_table_info('debt_accounts') p "
                 "WHERE p.name = 'paid_off_at'");
             ASSERT_TRUE(paid.step());
             EXPECT_EQ(paid.col_text(0), "DATETIME");
         }},
        {"before household facts",
         write_before_household_facts,
         {{"app_settings", 1, "value", kVersion}, {"app_settings", 1, "updated_at", nullptr, true}},
         {"Migration: seeded 87 new categories"},
         [](db::Session& s) {
             EXPECT_EQ(count_of(s,
                                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                "name = 'ix_household_facts_key'"),
                       1);
             EXPECT_EQ(household::current(s, "surplus_goal"), "debt");
             EXPECT_EQ(household::latest(s, "surplus_goal")->source, "carried_over");
             // The one-time steps were done by the older build and are not repeated.
             EXPECT_EQ(setting(s, "ai_provider"), "cloud");
             EXPECT_EQ(count_of(s,
                                "SELECT COUNT(*) FROM budget_items WHERE category = "
                                "'Streaming'"),
                       1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir_ / (std::string(c.name) + ".db");
        c.build(file);
        Rows before = rows_of(file);
        db::Session::set_database_path(file);
        Started run = migrate_now(dir_);
        db::db_session().release();

        auto fresh = fresh_column_sets(dir_ / "fresh.db");
        Columns migrated = columns_of(file);
        EXPECT_EQ(migrated.size(), 24u);
        for (const auto& [table, cols] : migrated) {
            SCOPED_TRACE(table);
            EXPECT_EQ((std::set<std::string>{cols.begin(), cols.end()}), fresh.at(table));
        }
        EXPECT_EQ(lines_starting(run.out, "Migration: "), c.progress) << run.out;
        expect_rows_kept(before, rows_of(file), c.changes);
        {
            db::SessionScope s;
            EXPECT_EQ(setting(*s, "schema_version"), kVersion);
            EXPECT_EQ(count(*s,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                            "('ix_txn_account_import', 'ix_txn_account_date', 'ix_txn_category', "
                            "'ix_txn_spending', 'ix_dle_recurring')"),
                      5);
            EXPECT_EQ(count(*s,
                            "SELECT COUNT(*) FROM categories WHERE name IN ('Pets', "
                            "'Grooming', 'Rent / Mortgage', 'Other', 'Transfer')"),
                      5);
            EXPECT_TRUE(household::inconsistencies(*s).empty());
            c.check(*s);
        }
        db::db_session().release();
        std::string bytes = test::read_file(file);
        EXPECT_EQ(migrate_now(dir_).out, "");
        db::db_session().release();
        EXPECT_TRUE(test::read_file(file) == bytes) << "a second start changed the file";
    }
}

// A later full run (an older version recorded) tops the category tree up by name and leaves what
// the user chose.
TEST_F(MigrateTest, CategoryTopUpAddsByNameAndKeepsTheUsersChoices) {
    struct Case {
        const char* name;
        const char* edit;      // what the user did after the first start
        const char* progress;  // the top-up's line, or empty
        const char* query;     // rows to compare, as JSON text
        const char* expected;
    };
    const Case cases[] = {
        {"a removed parent returns with its children attached to it",
         "DELETE FROM categories WHERE parent_id = (SELECT id FROM categories WHERE name = "
         "'Pets'); DELETE FROM categories WHERE name = 'Pets';",
         "Migration: seeded 5 new categories",
         "SELECT json_group_array(json_array(name, sort_order, icon, parent, parent_order)) FROM "
         "(SELECT c.name, c.sort_order, c.icon, p.name AS parent, p.sort_order AS parent_order "
         "FROM categories c JOIN categories p ON c.parent_id = p.id WHERE p.name = 'Pets' "
         "ORDER BY c.sort_order)",
         R"([["Vet / Medical",0,"stethoscope","Pets",6],["Pet Food / Supplies",1,"package","Pets",6],)"
         R"(["Grooming",2,"scissors","Pets",6],["Boarding / Pet Sitting",3,"home","Pets",6]])"},
        {"an emptied icon comes back, a changed one stays",
         "UPDATE categories SET icon = '' WHERE name = 'Gifts'; UPDATE categories SET icon = NULL "
         "WHERE name = 'Dental'; UPDATE categories SET icon = 'cake' WHERE name = 'Charitable "
         "Donations';",
         "",
         "SELECT json_group_array(json_array(name, icon)) FROM (SELECT name, icon FROM categories "
         "WHERE name IN ('Gifts', 'Dental', 'Charitable Donations') ORDER BY name)",
         R"([["Charitable Donations","cake"],["Dental","smile"],["Gifts","gift"]])"},
        {"optional flags follow the tree, a set enabled state stays",
         "UPDATE categories SET is_optional = 0, is_enabled = 1 WHERE name = 'Paycheck / Salary'; "
         "UPDATE categories SET is_enabled = NULL WHERE name IN ('Side Income', 'Groceries'); "
         "UPDATE categories SET is_optional = 1, is_enabled = 0 WHERE name = 'Restaurants'; "
         "UPDATE categories SET is_optional = NULL WHERE name = 'Coffee Shops';",
         "",
         "SELECT json_group_array(json_array(name, is_optional, is_enabled)) FROM (SELECT * FROM "
         "categories WHERE name IN ('Paycheck / Salary', 'Side Income', 'Groceries', "
         "'Restaurants', 'Coffee Shops') ORDER BY name)",
         R"([["Coffee Shops",0,1],["Groceries",0,1],["Paycheck / Salary",1,1],)"
         R"(["Restaurants",0,0],["Side Income",1,0]])"},
        {"a name-matched category keeps its type, colour, parent and order",
         "UPDATE categories SET type = 'income', color = '#000000', sort_order = 42, parent_id = "
         "(SELECT id FROM categories WHERE name = 'Other') WHERE name = 'Home';",
         "",
         "SELECT json_array(c.type, c.color, c.sort_order, p.name) FROM categories c "
         "JOIN categories p ON c.parent_id = p.id WHERE c.name = 'Home'",
         R"(["income","#000000",42,"Other"])"},
        {"a renamed parent is added again; its children stay where they are",
         "UPDATE categories SET name = 'Animals' WHERE name = 'Pets';",
         "Migration: seeded 1 new categories",
         "SELECT json_group_array(json_array(c.name, p.name)) FROM categories c JOIN categories p "
         "ON c.parent_id = p.id WHERE c.name IN ('Grooming') OR p.name = 'Pets'",
         R"([["Grooming","Animals"]])"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db::Session::set_database_path(dir_ / ("topup" + std::to_string(++n) + ".db"));
        migrate_now(dir_);
        exec(c.edit);
        forget_version();
        Started run = migrate_now(dir_);
        std::vector<std::string> expected;
        if (*c.progress) expected.push_back(c.progress);
        EXPECT_EQ(lines_starting(run.out, "Migration: "), expected);
        db::SessionScope s;
        auto st = s->prepare(c.query);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.col_text(0), c.expected);
        EXPECT_EQ(setting(*s, "schema_version"), kVersion);
    }
}

TEST_F(MigrateTest, OldBudgetNamesAreRenamedOnceOnly) {
    db::init_db();
    exec(
        "INSERT INTO budget_items (name, category) VALUES ('Rent', 'Housing'), "
        "('Music', 'Streaming'), ('Fees', 'Interest'), ('Mine', 'Interest / Fees'), "
        "('Case', 'HOUSING')");
    Started first = migrate_now(dir_);
    EXPECT_EQ(
        lines_starting(first.out, "Migration: updated"),
        std::vector<std::string>{"Migration: updated 3 budget item category names (one-time)"});
    auto categories = [&] {
        db::SessionScope s;
        std::vector<std::string> out;
        auto st = s->prepare("SELECT category FROM budget_items ORDER BY id");
        while (st.step()) out.push_back(st.col_text(0));
        return out;
    };
    const std::vector<std::string> renamed = {"Rent / Mortgage", "Streaming Video",
                                              "Interest / Fees", "Interest / Fees", "HOUSING"};
    EXPECT_EQ(categories(), renamed);

    // Chosen after the rename, the old name is the user's and is kept by every later run.
    exec("UPDATE budget_items SET category = 'Housing' WHERE id = 1");
    forget_version();
    Started second = migrate_now(dir_);
    EXPECT_EQ(lines_starting(second.out, "Migration: updated").size(), 0u);
    EXPECT_EQ(categories()[0], "Housing");
}

TEST_F(MigrateTest, CarriedOverFactsAreWrittenOnce) {
    db::init_db();
    exec(
        "INSERT INTO app_settings (\"key\", value) VALUES ('pay_frequency', 'weekly'), "
        "('surplus_goal', '')");
    Started first = migrate_now(dir_);
    EXPECT_NE(first.log.find("Household facts carried over: 1"), std::string::npos) << first.log;
    forget_version();
    Started second = migrate_now(dir_);
    EXPECT_NE(second.log.find("Household facts carried over: 0"), std::string::npos);
    db::SessionScope s;
    EXPECT_EQ(household::history(*s, "pay_frequency"),
              Json::parse(R"([{"value":"weekly","answered_at":null,"source":"carried_over"}])"));
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM household_facts"), 1);
}

TEST_F(MigrateTest, CloudAssistantSettingsAreRemovedOnce) {
    const std::string with_key =
        R"({"ANTHROPIC_API_KEY": "sk-ant-1", "EIA_API_KEY": "eia-1", "nested": {"a": [1, 2]}})";
    struct Case {
        const char* name;
        std::optional<std::string> config;
        std::optional<std::string> ai_provider;
        bool already_done;
        std::optional<std::string> config_after;  // nullopt: byte for byte as before
        std::optional<std::string> notice;
        const char* log;  // a line the run logs
        bool provider_kept;
    };
    const Case cases[] = {
        {"key removed, other keys kept", with_key, std::nullopt, false,
         "{\n  \"EIA_API_KEY\": \"eia-1\",\n  \"nested\": {\n    \"a\": [\n      1,\n      2\n"
         "    ]\n  }\n}",
         R"({"was_cloud":false,"key_removed":true})",
         "INFO tillhaven.migrate: Cloud AI removal: was_cloud=false key_removed=true", false},
        {"unparsable file left alone", std::string(R"({"ANTHROPIC_API_KEY": )"), std::nullopt,
         false, std::nullopt, std::nullopt,
         "WARNING tillhaven.migrate: Cloud AI removal: config.json not readable, left untouched: ",
         false},
        {"not UTF-8", std::string("{\"ANTHROPIC_API_KEY\": \"\xff\"}"), std::nullopt, false,
         std::nullopt, std::nullopt,
         "WARNING tillhaven.migrate: Cloud AI removal: config.json not readable, left untouched: ",
         false},
        {"not an object", std::string(R"(["ANTHROPIC_API_KEY"])"), std::nullopt, false,
         std::nullopt, std::nullopt, "Cloud AI removal: was_cloud=false key_removed=false", false},
        {"cloud provider, padded and capitalized", std::nullopt, std::string(" Cloud "), false,
         std::nullopt, R"({"was_cloud":true,"key_removed":false})",
         "Cloud AI removal: was_cloud=true key_removed=false", false},
        {"local provider: removed without a notice", std::string(R"({"EIA_API_KEY": "x"})"),
         std::string("local"), false, std::nullopt, std::nullopt,
         "Cloud AI removal: was_cloud=false key_removed=false", false},
        {"done before: nothing is touched", with_key, std::string("cloud"), true, std::nullopt,
         std::nullopt, "Schema migrated to", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path data = dir_ / ("data" + std::to_string(++n));
        fs::create_directories(data);
        fs::path config = data / "config.json";
        if (c.config) {
            test::write_file(config, *c.config);
            fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
        }
        db::Session::set_database_path(data / "tillhaven.db");
        db::init_db();
        if (c.ai_provider) {
            db::SessionScope s;
            db::put_setting(*s, "ai_provider", *c.ai_provider);
            if (c.already_done) db::put_setting(*s, "migration_cloud_ai_removed_20260927", "1");
            s->commit();
        }
        Started run = migrate_now(data);
        EXPECT_NE(run.log.find(c.log), std::string::npos) << run.log;
        if (c.config) {
            EXPECT_EQ(test::read_file(config), c.config_after.value_or(*c.config));
            EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_FALSE(fs::exists(data / "config.json.tmp"));
        db::SessionScope s;
        EXPECT_EQ(setting(*s, "cloud_ai_removed_notice"), c.notice);
        EXPECT_EQ(setting(*s, "ai_provider").has_value(), c.provider_kept);
        EXPECT_EQ(setting(*s, "migration_cloud_ai_removed_20260927"), "1");
        EXPECT_EQ(setting(*s, "schema_version"), kVersion);
    }
}

// A failure in the data steps: the run's structural changes stay, its data changes are rolled back
// together, the version stays unrecorded, and the next start repeats everything.
TEST_F(MigrateTest, FailedDataStepRollsTheRunBackAndTheNextStartRepeatsIt) {
    test::write_older_file(db_file(), test::FIRST_LEDGER_FILE);
    test::write_file(dir_ / "config.json", R"({"ANTHROPIC_API_KEY": "sk-ant-1"})");
    exec(
        "CREATE TRIGGER refuse_flag BEFORE INSERT ON app_settings WHEN NEW.\"key\" = "
        "'migration_cloud_ai_removed_20260927' BEGIN SELECT RAISE(ABORT, 'settings are "
        "read-only'); END");
    exec("INSERT INTO app_settings (\"key\", value) VALUES ('ai_provider', 'cloud')");

    Started failed = migrate_now(dir_);
    EXPECT_NE(failed.log.find("ERROR tillhaven.migrate: Migration failed during category "
                              "seed/rename: settings are read-only"),
              std::string::npos)
        << failed.log;
    EXPECT_EQ(failed.log.find("Schema migrated"), std::string::npos);
    {
        db::SessionScope s;
        EXPECT_EQ(count(*s,
                        "SELECT COUNT(*) FROM pragma_table_info('transactions') WHERE name "
                        "= 'check_number'"),
                  1);
        EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'household_facts'"),
                  1);
        EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories"), 3);
        EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM budget_items WHERE category = 'Housing'"), 1);
        EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM household_facts"), 0);
        EXPECT_EQ(count(*s,
                        "SELECT COUNT(*) FROM app_settings WHERE \"key\" IN "
                        "('schema_version', 'migrated_flat_category_names_v1', "
                        "'cloud_ai_removed_notice')"),
                  0);
        EXPECT_EQ(setting(*s, "ai_provider"), "cloud");
    }
    // The file had been replaced before the failure; it stays replaced.
    EXPECT_EQ(test::read_file(dir_ / "config.json"), "{}");

    exec("DROP TRIGGER refuse_flag");
    Started again = migrate_now(dir_);
    db::SessionScope s;
    EXPECT_EQ(setting(*s, "schema_version"), kVersion);
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories"), 89);
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM budget_items WHERE category = 'Housing'"), 0);
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM household_facts"), 1);
    EXPECT_EQ(setting(*s, "cloud_ai_removed_notice"), R"({"was_cloud":true,"key_removed":false})");
}

// A structural failure stops the start with the step in the message; what was done before it
// stays, and once the cause is gone the next start completes the file.
TEST_F(MigrateTest, StructuralFailureNamesTheStep) {
    struct Case {
        const char* name;
        const char* obstacle;
        const char* message;
        const char* kept;  // a count query: what the run had done before the failure
        int kept_count;
        const char* removal;
    };
    const Case cases[] = {
        {"a view where a table is missing", "CREATE VIEW byb_items AS SELECT 1 AS id",
         "Schema migration failed while creating the missing tables: ",
         // The missing tables are created together or not at all.
         "SELECT COUNT(*) FROM sqlite_master WHERE name = 'household_facts'", 0,
         "DROP VIEW byb_items"},
        {"a table that cannot be altered",
         "CREATE VIRTUAL TABLE debt_balance_history USING fts4(month)",
         "Schema migration failed while adding column debt_balance_history.interest_charged: ",
         "SELECT COUNT(*) FROM pragma_table_info('categories') WHERE name = 'icon'", 1,
         "DROP TABLE debt_balance_history"},
        {"an index name taken by a table", "CREATE TABLE ix_txn_category (x)",
         "Schema migration failed while creating index ix_txn_category: ",
         "SELECT COUNT(*) FROM pragma_table_info('transactions') WHERE name = 'check_number'", 1,
         "DROP TABLE ix_txn_category"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir_ / ("structural" + std::to_string(++n) + ".db");
        test::write_older_file(file, test::FIRST_LEDGER_FILE);
        db::Session::set_database_path(file);
        exec(c.obstacle);
        try {
            migrate_now(dir_);
            ADD_FAILURE() << "the migration went through";
        } catch (const migrate::MigrationError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
        {
            db::SessionScope s;
            EXPECT_EQ(count(*s, c.kept), c.kept_count);
            EXPECT_EQ(setting(*s, "schema_version"), std::nullopt);
            EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories"), 3);
        }
        exec(c.removal);
        migrate_now(dir_);
        db::SessionScope s;
        EXPECT_EQ(setting(*s, "schema_version"), kVersion);
        EXPECT_EQ(count(*s,
                        "SELECT COUNT(*) FROM pragma_table_info('debt_balance_history') "
                        "WHERE name = 'statement_period_end'"),
                  1);
    }
}
