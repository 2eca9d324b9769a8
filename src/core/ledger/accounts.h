#pragma once
// Ledger accounts: the one JSON form of an account, and the loading of an account's rows for
// balance work.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// An account's activity: credits and debits summed in row-id order (rows of any other type count
// in neither), the row count and the stored date range.
struct Activity {
    double credits = 0.0, debits = 0.0;
    std::int64_t count = 0;
    std::optional<std::string> first_date, last_date;
};

Activity load_activity(db::Session& s, std::int64_t account_id);
// Every account's activity in one pass over the ledger (one scan beats a lookup per row).
std::map<std::int64_t, Activity> activity_by_account(db::Session& s);

// The account's rows in date, then id order.
std::vector<BalanceRow> load_balance_rows(db::Session& s, std::int64_t account_id);

// The rows of the latest day on which a row carries a bank-reported balance, those rows only, in id
// order: all that choosing the account's bank anchor needs.
std::vector<BalanceRow> load_anchor_day_rows(db::Session& s, std::int64_t account_id);
// The rows of that day that carry a bank-reported balance, in id order.
std::vector<BalanceRow> load_balance_rows_of_day(db::Session& s, std::int64_t account_id,
                                                 const std::string& date);

// A new active account with no institution, in USD; its id.
std::int64_t insert_account(db::Session& s, std::string_view name, std::string_view type);

}  // namespace tillhaven::ledger
