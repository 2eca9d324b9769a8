/*
 * Reads and writes the monthly balance history rows. save_history_snapshot checks the Json values,
 * then, inside a write transaction, looks up the debt's row for the month and either updates it or
 * inserts a new one, so each debt and month keeps a single row. Both readers select the same
 * HISTORY_COLUMNS list and build each row with serialize_history_row. One returns a single debt's
 * list; the other groups the rows by debt id.
 */
#include "core/debt/history.h"

#include "common/clock.h"

namespace tillhaven::debt {

namespace {

constexpr const char* HISTORY_COLUMNS =
    "debt_id, month, balance, payment, min_payment, apr, interest_charged, statement_period_end";

// The history row object, from a row selected with HISTORY_COLUMNS.
Json serialize_history_row(const db::Statement& st) {
    // Column 0 (debt_id) is left out of the object; load_all_history reads it to key the groups
    // instead.
    return {{"month", st.col_json(1)},
            {"balance", st.col_json(2)},
            {"payment", st.col_json(3)},
            {"min_payment", st.col_json(4)},
            {"apr", st.col_json(5)},
            {"interest_charged", st.col_json(6)},
            {"statement_period_end", st.col_json(7)}};
}

}  // namespace

void save_history_snapshot(db::Session& s, const HistorySnapshot& snap) {
    // All three Json values are checked before the transaction begins, so a value that fails the
    // check writes nothing.
    check_storable(snap.apr, "apr", true);
    check_storable(snap.interest_charged, "interest_charged", true);
    check_storable(snap.statement_period_end, "statement_period_end", false);
    s.begin_write();  // the look-up and the write as one unit: one row per debt and month
    auto existing = s.prepare(
        "SELECT id FROM debt_balance_history WHERE debt_id = ? AND month = ? ORDER BY id LIMIT 1");
    existing.bind(1, snap.debt_id).bind(2, snap.month);
    // If duplicate rows already exist for the month, only the one with the lowest id is updated
    // and the others stay as they are.
    if (existing.step()) {
        const std::int64_t id = existing.col_int(0);
        // The read statement is reset before the UPDATE runs on the same session.
        existing.reset();
        auto up = s.prepare(
            "UPDATE debt_balance_history SET balance = ?, payment = ?, min_payment = ?, apr = ?, "
            "interest_charged = CASE WHEN ? THEN ? ELSE interest_charged END, "
            "statement_period_end = CASE WHEN ? THEN ? ELSE statement_period_end END "
            "WHERE id = ?");
        // Each optional column is bound twice, once as the CASE condition and once as the value.
        // With has_interest_charged false, a stored 12.34 from a statement survives a budget save.
        up.bind(1, snap.balance).bind(2, snap.payment).bind(3, snap.min_payment);
        up.bind_json(4, snap.apr);
        up.bind(5, snap.has_interest_charged).bind_json(6, snap.interest_charged);
        up.bind(7, snap.has_statement_period_end).bind_json(8, snap.statement_period_end);
        up.bind(9, id);
        up.run();
        return;
    }
    existing.reset();
    auto ins = s.prepare(
        "INSERT INTO debt_balance_history (debt_id, month, balance, payment, min_payment, apr, "
        "interest_charged, statement_period_end, saved_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, snap.debt_id).bind(2, snap.month).bind(3, snap.balance).bind(4, snap.payment);
    ins.bind(5, snap.min_payment).bind_json(6, snap.apr);
    // A new row stores null for any field the snapshot did not send.
    ins.bind_json(7, snap.has_interest_charged ? snap.interest_charged : Json());
    ins.bind_json(8, snap.has_statement_period_end ? snap.statement_period_end : Json());
    // saved_at is set only on insert, so an update leaves the first save time in place.
    ins.bind(9, clock::db_now());
    ins.run();
}

Json load_history(db::Session& s, std::int64_t debt_id) {
    auto st = s.prepare(std::string("SELECT ") + HISTORY_COLUMNS +
                        " FROM debt_balance_history WHERE debt_id = ? ORDER BY month DESC");
    st.bind(1, debt_id);
    Json rows = Json::array();
    while (st.step()) rows.push_back(serialize_history_row(st));
    return rows;
}

Json load_all_history(db::Session& s) {
    auto st = s.prepare(std::string("SELECT ") + HISTORY_COLUMNS +
                        " FROM debt_balance_history ORDER BY debt_id, month DESC");
    Json all = Json::object();
    while (st.step()) all[std::to_string(st.col_int(0))].push_back(serialize_history_row(st));
    return all;
}

}  // namespace tillhaven::debt
