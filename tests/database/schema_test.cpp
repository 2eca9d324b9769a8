/*
 * Checks what init_db builds: the tables, the explicitly named indexes, the unique constraints and
 * the seeded category tree. It also checks that tables already in the file are left as they were.
 * The helper lists schema objects of one type from sqlite_master. FreshDatabase gives every test
 * its own empty file, so each test calls init_db itself, except the last, which first creates
 * tables by hand.
 */
#include <set>

#include "core/database/category_tree.h"
#include "database/db_fixture.h"

using namespace tillhaven;
using tillhaven::test::FreshDatabase;

namespace {

// The NOT LIKE filter drops SQLite's own objects, such as the automatic indexes behind UNIQUE
// constraints. That is why those constraints do not appear in the expected index set.
std::set<std::string> names(db::Session& s, const char* type) {
    std::set<std::string> out;
    auto st =
        s.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'");
    st.bind(1, type);
    while (st.step()) out.insert(st.col_text(0));
    return out;
}

}  // namespace

using SchemaTest = FreshDatabase;

TEST_F(SchemaTest, FreshFileHasEveryTableAndNamedIndex) {
    db::init_db();
    db::SessionScope s;
    // The set holds 24 tables; the same total is expected after init_db runs over an existing
    // file.
    EXPECT_EQ(names(*s, "table"), (std::set<std::string>{"accounts",
                                                         "achievements",
                                                         "app_settings",
                                                         "budget_items",
                                                         "budget_months",
                                                         "budget_plans",
                                                         "byb_items",
                                                         "categories",
                                                         "checking_transaction_links",
                                                         "debt_accounts",
                                                         "debt_balance_history",
                                                         "debt_ledger_entries",
                                                         "flight_price_cache",
                                                         "historian_entries",
                                                         "household_facts",
                                                         "investment_lots",
                                                         "investment_transactions",
                                                         "net_worth_snapshots",
                                                         "pdf_extract_cache",
                                                         "price_cache",
                                                         "recurring_debt_payments",
                                                         "sinking_funds",
                                                         "transactions",
                                                         "trip_history"}));
    EXPECT_EQ(names(*s, "index"),
              (std::set<std::string>{
                  "ix_txn_account_import", "ix_txn_account_date", "ix_txn_category",
                  "ix_txn_spending", "ix_dle_account_date", "ix_dle_source_type",
                  "ix_dle_entry_type", "ix_dle_recurring", "ix_rdp_account_active",
                  "ix_rdp_schedule_active", "ix_ctl_checking_txn", "ix_ctl_debt_entry",
                  "ix_hist_category_debt", "ix_hist_debt_created", "ix_hist_category_created",
                  "ix_trip_history_region", "ix_trip_history_dates", "ix_household_facts_key"}));
    // No DEFAULT clause on a fresh table.
    auto st = s->prepare(
        "SELECT COUNT(*) FROM pragma_table_info('transactions') WHERE dflt_value IS NOT NULL");
    st.step();
    EXPECT_EQ(st.col_int(0), 0);
}

// Each pair inserts a row and then a second row whose unique columns collide. The link pair
// differs only in link_indicator and is still refused, so that table's uniqueness rests on the two
// ids alone.
TEST_F(SchemaTest, UniqueConstraintsRefuseDuplicates) {
    db::init_db();
    db::SessionScope s;
    struct Case {
        const char* first;
        const char* duplicate;
    } cases[] = {
        {"INSERT INTO categories (name) VALUES ('Zoo')",
         "INSERT INTO categories (name) VALUES ('Zoo')"},
        {"INSERT INTO achievements (achievement_id) VALUES ('a1')",
         "INSERT INTO achievements (achievement_id) VALUES ('a1')"},
        {"INSERT INTO app_settings (\"key\", value) VALUES ('k', '1')",
         "INSERT INTO app_settings (\"key\", value) VALUES ('k', '2')"},
        {"INSERT INTO checking_transaction_links (checking_transaction_id, debt_ledger_entry_id, "
         "link_indicator) VALUES (1, 2, 'payment_to_card')",
         "INSERT INTO checking_transaction_links (checking_transaction_id, debt_ledger_entry_id, "
         "link_indicator) VALUES (1, 2, 'other')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duplicate);
        s->prepare(c.first).run();
        try {
            s->prepare(c.duplicate).run();
            // ADD_FAILURE records the error without stopping, so the remaining cases still run.
            ADD_FAILURE() << "duplicate accepted";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        }
    }
    // Category names are unique exactly, not ignoring case.
    s->prepare("INSERT INTO categories (name) VALUES ('zoo')").run();
}

// The seed holds 88 categories, 19 of them top-level, and every one marked as a system category.
TEST_F(SchemaTest, SeedsTheCategoryTree) {
    db::init_db();
    db::SessionScope s;
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories"), 88);
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories WHERE parent_id IS NULL"), 19);
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories WHERE is_system = 1"), 88);
    std::set<std::string> disabled;
    auto st = s->prepare("SELECT name FROM categories WHERE is_enabled = 0 AND is_optional = 1");
    while (st.step()) disabled.insert(st.col_text(0));
    EXPECT_EQ(disabled,
              (std::set<std::string>{"Children / Family", "Childcare / Daycare", "School / Tuition",
                                     "School Supplies", "Kids Activities", "Business / Work",
                                     "Work Expenses", "Business Supplies", "Paycheck / Salary",
                                     "Side Income", "Rental Income"}));
    // Given 0/1 flags, no row has is_enabled equal to is_optional: every optional category starts
    // disabled and every other one starts enabled.
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories WHERE is_enabled = is_optional"), 0);
    // Children share their parent's type and colour; orders count from 0 among siblings.
    EXPECT_EQ(count(*s,
                    "SELECT COUNT(*) FROM categories c JOIN categories p ON c.parent_id = p.id "
                    "WHERE c.type != p.type OR c.color != p.color"),
              0);
    // Side Income is the second child of Income (order 1). Income has order 18, which with 19
    // top-level categories counted from 0 makes it the last.
    auto child = s->prepare(
        "SELECT c.sort_order, p.name, p.sort_order, c.icon, c.type FROM categories c "
        "JOIN categories p ON c.parent_id = p.id WHERE c.name = 'Side Income'");
    ASSERT_TRUE(child.step());
    EXPECT_EQ(child.col_int(0), 1);
    EXPECT_EQ(child.col_text(1), "Income");
    EXPECT_EQ(child.col_int(2), 18);
    EXPECT_EQ(child.col_text(3), "trending-up");
    EXPECT_EQ(child.col_text(4), "income");
}

TEST_F(SchemaTest, ExistingTablesAndCategoriesAreLeftAlone) {
    {
        db::SessionScope s;
        s->exec(
            "CREATE TABLE accounts (id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, PRIMARY KEY "
            "(id))");
        s->exec(
            "CREATE TABLE categories (id INTEGER NOT NULL, name VARCHAR(80) NOT NULL, PRIMARY KEY "
            "(id))");
        s->prepare("INSERT INTO categories (name) VALUES ('Mine')").run();
        s->commit();
    }
    db::init_db();
    db::SessionScope s;
    // accounts keeps its two hand-made columns, and categories keeps only 'Mine', because an
    // existing categories table is not seeded. The other 22 tables are still created, which brings
    // the total to 24.
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM pragma_table_info('accounts')"), 2);
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM categories"), 1);
    EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 24);
}
