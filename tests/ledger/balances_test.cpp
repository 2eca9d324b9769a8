// The bank-anchor choice and the running-balance walk, as tables of cases.
#include "core/ledger/balances.h"

#include <gtest/gtest.h>

using namespace tillhaven::ledger;

TEST(BankAnchor, ChoosesTheLastRowOfTheLatestDay) {
    struct Case {
        const char* name;
        std::vector<BalanceRow> rows;
        std::optional<std::int64_t> anchor_id;
        bool chain_ok;
    } cases[] = {
        {"no balances",
         {{1, "2026-01-01", 5, "debit", std::nullopt}, {2, "2026-01-02", 5, "debit", 0.0}},
         std::nullopt,
         true},
        {"one row on the latest day",
         {{1, "2026-01-03", 5, "debit", 80.0}, {2, "2026-01-02", 5, "debit", 90.0}},
         1,
         true},
        {"zero balance on a later day is ignored",
         {{1, "2026-01-03", 5, "debit", 80.0}, {2, "2026-01-04", 5, "debit", 0.0}},
         1,
         true},
        {"newest-first day chains to the 925 row",
         {{7, "2026-03-05", 25, "debit", 925.0},
          {8, "2026-03-05", 50, "credit", 950.0},
          {9, "2026-03-05", 100, "debit", 900.0}},
         7,
         true},
        {"within half a cent chains",
         {{1, "2026-03-05", 10, "debit", 90.004}, {2, "2026-03-05", 5, "credit", 95.0}},
         2,
         true},
        {"unchained day takes the highest id",
         {{3, "2026-03-05", 25, "debit", 925.0}, {5, "2026-03-05", 50, "credit", 700.0}},
         5,
         false},
        {"a loop has no last row",
         {{3, "2026-03-05", 10, "credit", 110.0}, {4, "2026-03-05", 10, "debit", 100.0}},
         4,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankAnchor a = _resolve_bank_anchor(c.rows);
        ASSERT_EQ(a.index.has_value(), c.anchor_id.has_value());
        if (a.index) {
            EXPECT_EQ(c.rows[*a.index].id, *c.anchor_id);
        }
        EXPECT_EQ(a.chain_ok, c.chain_ok);
    }
}

TEST(RunningBalances, WalkBothWaysFromTheAnchor) {
    const std::vector<BalanceRow> rows = {{1, "2026-01-01", 0.1, "credit", std::nullopt},
                                          {2, "2026-01-02", 0.2, "credit", std::nullopt},
                                          {3, "2026-01-02", 0.3, "debit", std::nullopt},
                                          {4, "2026-01-04", 1.005, "fee", std::nullopt}};
    struct Case {
        const char* anchor_date;
        size_t anchor_index;
        std::vector<double> balances;
    } cases[] = {
        // The running figure is carried unrounded: 9.9 − 1.005 is 8.89499… and rounds down,
        // 10 − 1.005 is 8.99500…01 and rounds up.
        {"2025-12-31", 0, {10.0, 10.2, 9.9, 8.89}},
        {"2026-01-02", 2, {10.1, 10.3, 10.0, 9.0}},
        {"2026-01-03", 2, {10.1, 10.3, 10.0, 9.0}},
        {"2026-02-01", 3, {11.11, 11.3, 11.0, 10.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor_date);
        Recalculation r = recalculate_running_balances(rows, 10.0, c.anchor_date);
        EXPECT_EQ(r.anchor_index, c.anchor_index);
        EXPECT_EQ(r.balances, c.balances);
    }
}
