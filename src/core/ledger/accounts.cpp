#include "core/ledger/accounts.h"

namespace tillhaven::ledger {

Json serialize_account(const db::Statement& r) {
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
        rows.push_back({st.col_int(0), st.is_null(1) ? std::string() : st.col_text(1),
                        st.col_double(2), st.is_null(3) ? std::string() : st.col_text(3),
                        st.col_opt_double(4)});
    }
    return rows;
}

}  // namespace tillhaven::ledger
