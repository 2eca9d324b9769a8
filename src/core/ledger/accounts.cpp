/*
 * Reads accounts and their transactions through prepared statements on a db::Session. An account
 * row becomes its API JSON object, and transaction rows either fold into Activity totals or become
 * BalanceRow values for balance work. accumulate serves both the one-account and the all-accounts
 * activity load by reading its three columns from a given offset. load_anchor_day_rows first finds
 * the latest day whose rows carry a bank balance, then reads that day through
 * load_balance_rows_of_day.
 */
#include "core/ledger/accounts.h"

#include <cstring>

#include "common/clock.h"

namespace tillhaven::ledger {

namespace {

// Adds the current row (amount, type, date in columns 0, 1, 2 of `st`) to `a`.
void accumulate(Activity& a, const db::Statement& st, int first) {
    // `first` shifts the three columns: 0 for load_activity's select list, 1 for
    // activity_by_account's, where column 0 is the account id.
    sqlite3_stmt* h = st.handle();
    const double amount = sqlite3_column_double(h, first);
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(h, first + 1));
    if (type && std::strcmp(type, "credit") == 0)
        a.credits += amount;
    else if (type && std::strcmp(type, "debit") == 0)
        a.debits += amount;
    // Every row is counted, even one with a null or unknown type that adds to neither sum.
    ++a.count;
    // Dates compare as byte strings, which orders them by day only in a fixed-width form such as
    // YYYY-MM-DD. A null date leaves the range as it was.
    if (const auto* d = reinterpret_cast<const char*>(sqlite3_column_text(h, first + 2))) {
        // The first dated row sets both bounds; later rows only widen them.
        if (!a.first_date || std::strcmp(d, a.first_date->c_str()) < 0) a.first_date = d;
        if (!a.last_date || std::strcmp(d, a.last_date->c_str()) > 0) a.last_date = d;
    }
}

}  // namespace

Activity load_activity(db::Session& s, std::int64_t account_id) {
    auto st =
        s.prepare("SELECT amount, type, date FROM transactions WHERE account_id = ? ORDER BY id");
    st.bind(1, account_id);
    Activity a;
    while (st.step()) accumulate(a, st, 0);
    return a;
}

std::map<std::int64_t, Activity> activity_by_account(db::Session& s) {
    auto st = s.prepare(
        "SELECT account_id, amount, type, date FROM transactions NOT INDEXED "
        "WHERE account_id IS NOT NULL ORDER BY id");
    std::map<std::int64_t, Activity> out;
    // Rows arrive in id order, so one account's rows need not be adjacent. The entry is looked up
    // again only when the id changes. Pointers into a std::map stay valid while other keys are
    // inserted.
    Activity* current = nullptr;
    std::int64_t current_id = 0;
    while (st.step()) {
        std::int64_t id = st.col_int(0);
        if (!current || id != current_id) {
            current = &out[id];
            current_id = id;
        }
        accumulate(*current, st, 1);
    }
    return out;
}

Json serialize_account(const db::Statement& r) {
    // A null or empty currency serializes as "USD"; a null is_active reads false and a null
    // minimum_balance reads 0.
    std::string currency = r.is_null(4) ? std::string() : r.col_text(4);
    Json j = Json::object();
    j["id"] = r.col_int(0);
    j["name"] = r.col_text(1);
    j["type"] = r.col_json(2);
    j["institution"] = r.is_null(3) ? std::string() : r.col_text(3);
    j["currency"] = currency.empty() ? std::string("USD") : currency;
    j["is_active"] = !r.is_null(5) && r.col_int(5) != 0;
    j["sort_order"] = r.col_json(6);
    j["minimum_balance"] = r.is_null(7) ? 0.0 : r.col_double(7);
    return j;
}

std::optional<Json> load_account(db::Session& s, std::int64_t id) {
    // serialize_account reads by position, so this select list must keep ACCOUNT_COLUMNS' order.
    auto st = s.prepare(std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return serialize_account(st);
}

std::vector<BalanceRow> load_balance_rows(db::Session& s, std::int64_t account_id) {
    auto st = s.prepare(
        "SELECT id, date, amount, type, running_balance FROM transactions WHERE account_id = ? "
        "ORDER BY date, id");
    st.bind(1, account_id);
    std::vector<BalanceRow> rows;
    while (st.step()) {
        // A null date or type becomes an empty string. running_balance stays optional, so null and
        // 0 remain distinct here.
        rows.push_back({st.col_int(0), st.is_null(1) ? std::string() : st.col_text(1),
                        st.col_double(2), st.is_null(3) ? std::string() : st.col_text(3),
                        st.col_opt_double(4)});
    }
    return rows;
}

std::vector<BalanceRow> load_anchor_day_rows(db::Session& s, std::int64_t account_id) {
    // The filters mirror carries_bank_balance. The text date in descending order picks the latest
    // such day.
    auto day = s.prepare(
        "SELECT date FROM transactions WHERE account_id = ? AND running_balance IS NOT NULL "
        "AND running_balance != 0 ORDER BY date DESC LIMIT 1");
    day.bind(1, account_id);
    // No row carries a balance: the empty result leaves _resolve_bank_anchor with no anchor.
    if (!day.step()) return {};
    return load_balance_rows_of_day(s, account_id, day.col_text(0));
}

std::vector<BalanceRow> load_balance_rows_of_day(db::Session& s, std::int64_t account_id,
                                                 const std::string& date) {
    auto st = s.prepare(
        "SELECT id, date, amount, type, running_balance FROM transactions WHERE account_id = ? "
        "AND date = ? AND running_balance IS NOT NULL AND running_balance != 0 ORDER BY id");
    st.bind(1, account_id).bind(2, date);
    std::vector<BalanceRow> rows;
    while (st.step())
        rows.push_back({st.col_int(0), st.col_text(1), st.col_double(2),
                        st.is_null(3) ? std::string() : st.col_text(3), st.col_opt_double(4)});
    return rows;
}

std::int64_t insert_account(db::Session& s, std::string_view name, std::string_view type) {
    auto insert = s.prepare(
        "INSERT INTO accounts (name, type, institution, currency, balance, sort_order, is_active, "
        "created_at, minimum_balance) VALUES (?, ?, '', 'USD', 0.0, 0, 1, ?, 0.0)");
    // Institution, balance and sort order are fixed in the SQL; only the creation time comes from
    // the clock.
    insert.bind(1, name).bind(2, type).bind(3, clock::db_now());
    insert.run();
    return s.last_insert_rowid();
}

}  // namespace tillhaven::ledger
