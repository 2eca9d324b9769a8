#pragma once
// Account balances from ledger rows: which row carries the bank's current balance, and running
// balances recomputed from a balance the user states. Pure functions over row values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tillhaven::ledger {

// The fields of a transaction row that balances depend on.
struct BalanceRow {
    std::int64_t id = 0;
    std::string date;  // "YYYY-MM-DD"
    double amount = 0.0;
    std::string type;  // "debit" lowers the balance; anything else raises it
    std::optional<double> running_balance;
};

// The balance after the row, as the bank reported it: null and exactly 0 both mean unknown.
inline bool carries_bank_balance(const BalanceRow& r) {
    return r.running_balance && *r.running_balance != 0.0;
}

struct BankAnchor {
    std::optional<size_t> index;  // into the rows given; empty when no row carries a balance
    bool chain_ok = true;         // the choice was proven by the bank's own arithmetic
};

// The row whose running balance is the account's current bank-reported balance. Rows may come in
// any order. Among the latest day's rows that carry a balance, the last of the day is the one no
// other row of the day starts from (its balance is not another row's balance-before); when the
// day's rows do not chain to exactly one such row, the highest id wins and chain_ok is false.
BankAnchor _resolve_bank_anchor(const std::vector<BalanceRow>& rows);

struct Recalculation {
    size_t anchor_index = 0;
    std::vector<double> balances;  // per row, rounded to cents
};

// Running balances for rows ordered by date, then id: the stated balance holds at the end of the
// last row dated on or before anchor_date (or after the oldest row when every row is later), and
// every other row follows by the amounts, the running figure carried unrounded. Rows must not be
// empty.
Recalculation recalculate_running_balances(const std::vector<BalanceRow>& rows,
                                           double anchor_balance, const std::string& anchor_date);

}  // namespace tillhaven::ledger
