#pragma once
// Ledger transactions: the one JSON form of a transaction, storing new rows with their column
// defaults, the category lookups that create and edit use, and the debt-link clean-up that runs
// before a transaction row goes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::ledger {

// The select list that serialize_transaction reads, in its order; the query must join
// `transactions t`, `accounts a` (on t.account_id) and `categories c` (on t.category_id) and
// name the linked debt entry as its last column (or NULL).
inline constexpr const char* TRANSACTION_COLUMNS =
    "t.id, t.account_id, a.id, a.name, t.category_id, c.id, c.name, t.date, t.description, "
    "t.amount, t.type, t.cleared, t.memo, t.merchant, t.posted_date, t.running_balance, t.mcc, "
    "t.card_last4, t.source, t.check_number";

// The transaction object of the API, from a row selected with TRANSACTION_COLUMNS followed by the
// linked debt ledger entry id.
Json serialize_transaction(const db::Statement& row);

// One transaction as the object (linked_debt_entry_id null), or nullopt when no row has the id.
std::optional<Json> load_transaction(db::Session& s, std::int64_t id);

// Stores a transaction. `values` maps column names to values as they are to be stored; a column
// it does not name gets its default (description, ticker, memo, import_id, merchant, mcc,
// card_last4, source and check_number empty, type "debit", cleared true, created_at now). Returns
// the new id. A value that cannot be stored as it reads (an infinity, an integer past the 64-bit
// range, a text such as "1e400" for amount or running_balance) throws NumberRangeError naming
// the column, and nothing is stored.
std::int64_t insert_transaction(db::Session& s, const Json& values);

// The category whose name equals `name` ignoring letter case (the lowest id when several do).
std::optional<std::int64_t> find_category(db::Session& s, std::string_view name);
// A new category with this exact name and the column defaults (an enabled top-level expense).
std::int64_t create_category(db::Session& s, std::string_view name);

// The transactions that exist among the ids of a request's list, each once however often it is
// listed; entries that are not ids (null, lists, objects, numbers past the 64-bit range) match
// nothing.
std::set<std::int64_t> existing_transaction_ids(db::Session& s, const Json& ids);

// Before a transaction row is deleted: the debt ledger entry linked to it forgets the link (the
// entry itself stays, with its effect on the debt) and the link row goes.
void unlink_debt_entry(db::Session& s, std::int64_t transaction_id);

}  // namespace tillhaven::ledger
