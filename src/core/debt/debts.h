#pragma once
// Debts in the database: loading rows, the one JSON form of a debt (with the balance derived from
// its linked ledger account), the balance writer, and the permanent removal of a debt's data.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"
#include "core/debt/debt_account.h"

namespace tillhaven::debt {

std::optional<DebtAccount> load_debt(db::Session& s, std::int64_t id);
// The debts with is_active true, in ascending id.
std::vector<DebtAccount> load_active_debts(db::Session& s);
// The active debts whose own bank activity is imported into the account, in ascending id.
std::vector<DebtAccount> load_linked_active_debts(db::Session& s, std::int64_t account_id);

// The debt JSON: every key always present. Without a session the linked-account keys keep their
// defaults (null, null, 0, null) and statement_as_of is null. A failure while deriving the linked
// balance is logged and leaves those keys as far as they got; the debt is still serialized.
Json serialize_debt_account(const DebtAccount& debt, db::Session* session);

// The closing date of the debt's latest reconciled statement, as stored, or null.
std::optional<std::string> _latest_statement_date(db::Session* session, std::int64_t debt_id);

// The setting pslf_accounts_json: forgiveness-programme entries keyed by debt id as text. Absent
// or unparseable text, or a value that is not an object, reads as an empty object.
Json pslf_accounts(db::Session& s);

// Sets the debt's current balance (null clears it). Part of the caller's transaction.
void set_current_balance(db::Session& s, std::int64_t debt_id, std::optional<double> balance);

// What a permanent delete removed or unlinked, row counts per kind.
struct PermanentDeletion {
    std::int64_t balance_history = 0, ledger_entries = 0, checking_links = 0,
                 recurring_payments = 0, historian_unlinked = 0;
};
// Removes the debt and its own data (balance history, ledger entries and their checking links,
// recurring payments) and unlinks its historian entries, in the caller's write transaction.
// Nullopt, with nothing changed, when no debt has the id.
std::optional<PermanentDeletion> delete_debt_permanently(db::Session& s, std::int64_t id);

}  // namespace tillhaven::debt
