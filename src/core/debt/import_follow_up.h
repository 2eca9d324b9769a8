#pragma once
// After a bank file is imported into an account, the active debts linked to that account are kept
// in step with it: the balance, the month's history row, and an interest rate the statement
// contradicts.
#include <cstdint>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"
#include "core/ledger/bank_import.h"

namespace tillhaven::debt {

// The three steps, each its own unit of work and failing softly (logged). They fill the arrays
// of the commit's answer.
struct DebtFollowUp {
    Json balance_updates = Json::array();
    Json history_written = Json::array();
    Json apr_alerts = Json::array();
};
DebtFollowUp follow_linked_debts(db::Session& s, std::int64_t account_id,
                                 const ledger::ImportOutcome& outcome,
                                 const std::vector<Json>& records);

}  // namespace tillhaven::debt
