/*
 * Pure arithmetic over BalanceRow values. It picks the row whose balance is the bank's current
 * one, and rebuilds running balances outward from one stated balance. balance_before undoes a
 * row's amount to get the balance the row started from, which drives the anchor's chaining test.
 * Results are rounded to cents.
 */
#include "core/ledger/balances.h"

#include <cmath>

#include "common/money.h"

namespace tillhaven::ledger {

namespace {

double balance_before(const BalanceRow& r) {
    // The caller must pass a row that carries a balance. With 100.00 after, a debit of 12.50
    // started at 112.50, and any other type at 87.50.
    double after = *r.running_balance;
    return round_to(r.type == "debit" ? after + r.amount : after - r.amount, 2);
}

}  // namespace

BankAnchor _resolve_bank_anchor(const std::vector<BalanceRow>& rows) {
    const std::string* latest = nullptr;
    for (const auto& r : rows)
        if (carries_bank_balance(r) && (!latest || r.date > *latest)) latest = &r.date;
    if (!latest) return {};

    std::vector<size_t> day;
    for (size_t i = 0; i < rows.size(); ++i)
        if (carries_bank_balance(rows[i]) && rows[i].date == *latest) day.push_back(i);
    // A lone row on the latest day is the anchor, with the chain proven.
    if (day.size() == 1) return {day[0], true};

    std::vector<double> before;
    before.reserve(day.size());
    for (size_t i : day) before.push_back(balance_before(rows[i]));

    std::vector<size_t> candidates;
    for (size_t a = 0; a < day.size(); ++a) {
        bool starts_another = false;
        // A row whose after-balance matches another row's before-balance within half a cent is
        // followed by that row, so it is not the day's last. Example: A ends at 100 and B, a debit
        // of 10, ends at 90. B starts from 100, so B alone remains.
        for (size_t b = 0; b < day.size() && !starts_another; ++b)
            if (a != b && std::fabs(*rows[day[a]].running_balance - before[b]) <= 0.005)
                starts_another = true;
        if (!starts_another) candidates.push_back(day[a]);
    }
    if (candidates.size() == 1) return {candidates[0], true};

    // No candidate, or several of them: the highest id wins, unproven.
    size_t highest = day[0];
    for (size_t i : day)
        if (rows[i].id > rows[highest].id) highest = i;
    return {highest, false};
}

Recalculation recalculate_running_balances(const std::vector<BalanceRow>& rows,
                                           double anchor_balance, const std::string& anchor_date) {
    Recalculation out;
    out.balances.assign(rows.size(), 0.0);
    size_t anchor = 0;
    // The anchor is the last row dated on or before anchor_date, which needs date-sorted rows. It
    // stays 0 when every row is later.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].date <= anchor_date) anchor = i;
    out.anchor_index = anchor;

    double running = anchor_balance;
    out.balances[anchor] = round_to(running, 2);
    for (size_t i = anchor + 1; i < rows.size(); ++i) {
        running += rows[i].type == "credit" ? rows[i].amount : -rows[i].amount;
        out.balances[i] = round_to(running, 2);
    }
    running = anchor_balance;
    // Walking backward, each row's balance undoes the following row. With 100 at a credit of 20,
    // the row before holds 80. The `i-- > 0` form stops at index 0 without wrapping.
    for (size_t i = anchor; i-- > 0;) {
        const BalanceRow& after = rows[i + 1];
        running += after.type == "credit" ? -after.amount : after.amount;
        out.balances[i] = round_to(running, 2);
    }
    return out;
}

}  // namespace tillhaven::ledger
