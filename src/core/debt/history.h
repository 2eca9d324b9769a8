#pragma once
// Monthly balance history of the debts: one row per debt and month, written when the month's
// budget is saved, when a statement is reconciled and when a linked account is imported.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::debt {

// One debt's figures for one month.
struct HistorySnapshot {
    std::int64_t debt_id = 0;
    std::string month;  // "YYYY-MM"
    double balance = 0.0, payment = 0.0, min_payment = 0.0;
    Json apr;               // stored as sent: a number, or null
    Json interest_charged;  // stored as sent; discarded when not sent
    bool has_interest_charged = false;
    Json statement_period_end;  // "YYYY-MM-DD" or null; discarded when not sent
    bool has_statement_period_end = false;
};

// Writes the row for (debt, month): updates the existing one, or inserts one. interest_charged and
// statement_period_end are changed only when the snapshot has them (a budget save leaves what a
// statement recorded). Part of the caller's transaction.
void save_history_snapshot(db::Session& s, const HistorySnapshot& snap);

// History rows as the API shows them, newest month first.
Json load_history(db::Session& s, std::int64_t debt_id);
// Every debt's rows (hidden debts included), keyed by the debt id as text.
Json load_all_history(db::Session& s);

}  // namespace tillhaven::debt
