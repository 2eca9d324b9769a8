#pragma once
// Ledger accounts: the one JSON form of an account, and the loading of an account's rows for
// balance work.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"
#include "core/ledger/balances.h"

namespace tillhaven::ledger {

// The select list that serialize_account reads, in its order, from `accounts`.
inline constexpr const char* ACCOUNT_COLUMNS =
    "id, name, type, institution, currency, is_active, sort_order, minimum_balance";

// The account object of the API, from a row selected with ACCOUNT_COLUMNS.
Json serialize_account(const db::Statement& row);

// One account as the object, or nullopt when no row has the id.
std::optional<Json> load_account(db::Session& s, std::int64_t id);

// The account's rows in date, then id order.
std::vector<BalanceRow> load_balance_rows(db::Session& s, std::int64_t account_id);

}  // namespace tillhaven::ledger
