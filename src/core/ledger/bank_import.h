#pragma once
// Storing imported records: the account choice, the duplicate test against the ledger, and the
// steps that keep a debt tied to the account in step with what was imported.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::ledger {

struct ImportOutcome {
    std::int64_t account_id = 0;
    int created = 0, duplicates = 0, errors = 0;
    // (amount, type) of every stored row, for the debt balance step.
    std::vector<std::pair<double, std::string>> stored;
};

// The account named exactly `name` (archived ones too), or a new checking account of that name.
std::int64_t import_account(db::Session& s, const std::string& name);

// Stores the records (already in chronological order) into the account inside the session's
// transaction, skipping duplicates; a record that cannot be read or stored counts as an error
// and the rest go on. Does not commit.
ImportOutcome store_records(db::Session& s, std::int64_t account_id,
                            const std::vector<Json>& records);

// Whether the ledger already holds the record: same import id, or same day, type and amount
// (within half a cent) with a matching description.
bool is_duplicate(db::Session& s, std::int64_t account_id, const std::string& fitid,
                  const std::string& date, const std::string& type, double amount,
                  const std::string& description);

// The three steps for the active debts linked to the account, each its own unit of work and
// failing softly (logged). They fill the arrays of the commit's answer.
struct DebtFollowUp {
    Json balance_updates = Json::array();
    Json history_written = Json::array();
    Json apr_alerts = Json::array();
};
DebtFollowUp follow_linked_debts(db::Session& s, std::int64_t account_id,
                                 const ImportOutcome& outcome, const std::vector<Json>& records);

}  // namespace tillhaven::ledger
