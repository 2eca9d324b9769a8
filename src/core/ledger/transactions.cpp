/*
 * Holds the transaction helpers the ledger code shares: converting a row to JSON by column
 * position, reading and inserting one transaction with per-column defaults, looking up categories
 * by name without regard to letter case, and maintaining ids and debt links. Each helper works
 * through the caller's session and leaves the commit to it. The positions read by
 * serialize_transaction must match every select list that feeds it.
 */
#include "core/ledger/transactions.h"

#include <array>

#include "common/clock.h"
#include "common/money.h"
#include "common/text.h"

namespace tillhaven::ledger {

namespace {

std::string text_or_empty(const db::Statement& r, int i) {
    return r.is_null(i) ? std::string() : r.col_text(i);
}

}  // namespace

// Reads columns 0 to 20 by position, so the callers' select lists must keep this order. The
// account name is used only when column 2 is not NULL, the category reads Other when column 5 is
// NULL, the amount is rounded to two places, NULL cleared reads false, and an empty source reads
// manual.
Json serialize_transaction(const db::Statement& r) {
    std::string source = text_or_empty(r, 18);
    Json j = Json::object();
    j["id"] = r.col_int(0);
    j["account_id"] = r.col_json(1);
    j["account"] = r.is_null(2) ? std::string() : text_or_empty(r, 3);
    j["category_id"] = r.col_json(4);
    j["category"] = r.is_null(5) ? std::string("Other") : text_or_empty(r, 6);
    j["date"] = r.col_json(7);
    j["description"] = r.col_json(8);
    j["amount"] = round_to(r.col_double(9), 2);
    j["type"] = r.col_json(10);
    j["cleared"] = !r.is_null(11) && r.col_int(11) != 0;
    j["memo"] = r.col_json(12);
    j["merchant"] = text_or_empty(r, 13);
    j["posted_date"] = r.col_json(14);
    j["running_balance"] = r.is_null(15) ? Json(nullptr) : Json(r.col_double(15));
    j["mcc"] = text_or_empty(r, 16);
    j["card_last4"] = text_or_empty(r, 17);
    j["source"] = source.empty() ? std::string("manual") : source;
    j["check_number"] = text_or_empty(r, 19);
    j["linked_debt_entry_id"] = r.col_json(20);
    return j;
}

std::optional<Json> load_transaction(db::Session& s, std::int64_t id) {
    // The trailing NULL fills the position that serialize_transaction reads as
    // linked_debt_entry_id, so a row loaded here reports no link. The left joins keep a
    // transaction whose account or category has no matching row.
    auto st = s.prepare(std::string("SELECT ") + TRANSACTION_COLUMNS +
                        ", NULL FROM transactions t LEFT JOIN accounts a ON a.id = t.account_id "
                        "LEFT JOIN categories c ON c.id = t.category_id WHERE t.id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return serialize_transaction(st);
}

std::int64_t insert_transaction(db::Session& s, const Json& values) {
    struct Column {
        const char* name;
        Json fallback;
    };
    // The array order must match the INSERT column list, since entry i binds placeholder i + 1. A
    // key present in values, even as null, is stored as given, an absent key takes the fallback,
    // and keys outside this list are ignored.
    const std::array<Column, 18> columns = {{{"date", nullptr},
                                             {"description", ""},
                                             {"amount", nullptr},
                                             {"type", "debit"},
                                             {"category_id", nullptr},
                                             {"account_id", nullptr},
                                             {"ticker", ""},
                                             {"cleared", true},
                                             {"memo", ""},
                                             {"import_id", ""},
                                             {"created_at", clock::db_now()},
                                             {"merchant", ""},
                                             {"posted_date", nullptr},
                                             {"running_balance", nullptr},
                                             {"mcc", ""},
                                             {"card_last4", ""},
                                             {"source", ""},
                                             {"check_number", ""}}};
    auto st = s.prepare(
        "INSERT INTO transactions (date, description, amount, type, category_id, account_id, "
        "ticker, cleared, memo, import_id, created_at, merchant, posted_date, running_balance, "
        "mcc, card_last4, source, check_number) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; i < columns.size(); ++i) {
        auto it = values.find(columns[i].name);
        const Json& v = it != values.end() ? *it : columns[i].fallback;
        const std::string_view name = columns[i].name;
        // Every value, fallbacks included, passes check_storable before it is bound; the third
        // argument is true only for amount and running_balance.
        check_storable(v, name, name == "amount" || name == "running_balance");
        st.bind_json(static_cast<int>(i) + 1, v);
    }
    st.run();
    return s.last_insert_rowid();
}

std::optional<std::int64_t> find_category(db::Session& s, std::string_view name) {
    // Both sides are lower-cased in SQL, so the match ignores letter case; when several rows
    // match, the lowest id wins.
    auto st =
        s.prepare("SELECT id FROM categories WHERE lower(name) = lower(?) ORDER BY id LIMIT 1");
    st.bind(1, name);
    if (!st.step()) return std::nullopt;
    return st.col_int(0);
}

std::int64_t create_category(db::Session& s, std::string_view name) {
    // A category created from a name alone gets fixed values: expense type, a fixed colour, sort
    // order 0, not system, and enabled.
    auto st = s.prepare(
        "INSERT INTO categories (name, type, color, icon, parent_id, sort_order, is_system, "
        "is_optional, is_enabled, created_at) VALUES (?, 'expense', '#6B7280', '', NULL, 0, 0, 0, "
        "1, ?)");
    st.bind(1, name).bind(2, clock::db_now());
    st.run();
    return s.last_insert_rowid();
}

std::set<std::int64_t> existing_transaction_ids(db::Session& s, const Json& ids) {
    std::set<std::int64_t> found;
    if (!ids.is_array()) return found;
    auto find = s.prepare("SELECT id FROM transactions WHERE id = ?");
    for (const auto& id : ids) {
        // Arrays, objects and nulls cannot be ids and are passed over without a query.
        if (!id.is_primitive() || id.is_null()) continue;
        try {
            find.bind_json(1, id);
        } catch (const NumberRangeError&) {
            continue;  // no row has an id past the 64-bit range
        }
        // Repeated ids collapse in the set. The reset lets the statement be bound again for the
        // next id.
        if (find.step()) found.insert(find.col_int(0));
        find.reset();
    }
    return found;
}

// When a transaction has several links, only the first one by id is removed; with no link, the
// function returns without writing.
void unlink_debt_entry(db::Session& s, std::int64_t transaction_id) {
    std::int64_t link_id = 0, entry_id = 0;
    {
        auto st = s.prepare(
            "SELECT id, debt_ledger_entry_id FROM checking_transaction_links "
            "WHERE checking_transaction_id = ? ORDER BY id LIMIT 1");
        st.bind(1, transaction_id);
        if (!st.step()) return;
        link_id = st.col_int(0);
        entry_id = st.col_int(1);
    }
    // The debt entry's back-reference is cleared and time-stamped before the link row itself is
    // deleted.
    auto clear = s.prepare(
        "UPDATE debt_ledger_entries SET linked_checking_transaction_id = NULL, updated_at = ? "
        "WHERE id = ?");
    clear.bind(1, clock::db_now()).bind(2, entry_id);
    clear.run();
    auto drop = s.prepare("DELETE FROM checking_transaction_links WHERE id = ?");
    drop.bind(1, link_id);
    drop.run();
}

}  // namespace tillhaven::ledger
