/*
 * Reads, writes and deletes budget_items rows. Every load shares one column list and one row
 * reader, so each query yields the same BudgetItem shape. update_budget_item applies each field
 * present in the edit as its own UPDATE, in the order name, amount, category. When an existing
 * amount changes, it also logs a historian event, and it returns the row as reloaded. Category
 * names pass through resolve_category, which creates the category when find_category returns none.
 */
#include "core/budget/budget.h"

#include "common/clock.h"
#include "core/historian/historian.h"
#include "core/ledger/transactions.h"

namespace tillhaven::budget {

namespace {

// The order here fixes the column indexes that read_item reads.
constexpr const char* ITEM_COLUMNS = "id, name, category, amount, type, sort_order, is_active";

// NULL name, category and type read as empty strings, while NULL amount and sort_order stay
// nullopt; is_active is true only when non-null and nonzero.
BudgetItem read_item(const db::Statement& st) {
    return {st.col_int(0),
            st.is_null(1) ? std::string() : st.col_text(1),
            st.is_null(2) ? std::string() : st.col_text(2),
            st.col_opt_double(3),
            st.is_null(4) ? std::string() : st.col_text(4),
            st.col_opt_int(5),
            !st.is_null(6) && st.col_int(6) != 0};
}

}  // namespace

std::vector<BudgetItem> load_active_budget_items(db::Session& s) {
    auto st = s.prepare(std::string("SELECT ") + ITEM_COLUMNS +
                        " FROM budget_items WHERE is_active = 1 ORDER BY type, sort_order, id");
    std::vector<BudgetItem> out;
    while (st.step()) out.push_back(read_item(st));
    return out;
}

std::optional<BudgetItem> load_budget_item(db::Session& s, std::int64_t id) {
    // There is no is_active filter, so inactive lines load by id too.
    auto st = s.prepare(std::string("SELECT ") + ITEM_COLUMNS + " FROM budget_items WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_item(st);
}

// A missing amount serializes as JSON null; sort_order and is_active are left out.
Json serialize_budget_item(const BudgetItem& item) {
    return {{"id", item.id},
            {"type", item.type},
            {"name", item.name},
            {"amount", item.amount ? Json(*item.amount) : Json()},
            {"category", item.category}};
}

// When found, the returned name is the one stored under that id, which can differ from `name` as
// given; otherwise a new category is created under `name` exactly.
std::string resolve_category(db::Session& s, std::string_view name) {
    const auto found = ledger::find_category(s, name);
    if (!found) {
        ledger::create_category(s, name);
        return std::string(name);
    }
    auto st = s.prepare("SELECT name FROM categories WHERE id = ?");
    st.bind(1, *found);
    st.step();
    return st.col_text(0);
}

std::int64_t create_budget_item(db::Session& s, const Json& type, const Json& name, double amount,
                                const std::string& category) {
    auto st = s.prepare(
        "INSERT INTO budget_items (name, category, amount, type, sort_order, is_active, "
        "created_at) VALUES (?, ?, ?, ?, 0, 1, ?)");
    // Name and type are bound from JSON, so their stored type follows the JSON value; new lines
    // start with sort_order 0 and active.
    st.bind_json(1, name).bind(2, category).bind(3, amount).bind_json(4, type);
    st.bind(5, clock::db_now());
    st.run();
    // The rowid of this insert on this session.
    return s.last_insert_rowid();
}

std::optional<BudgetItem> update_budget_item(db::Session& s, std::int64_t id,
                                             const BudgetItemEdit& edit) {
    const auto before = load_budget_item(s, id);
    // An unknown id returns nullopt before anything is written.
    if (!before) return std::nullopt;
    if (edit.name) {
        auto st = s.prepare("UPDATE budget_items SET name = ? WHERE id = ?");
        st.bind_json(1, *edit.name).bind(2, id);
        st.run();
    }
    if (edit.amount) {
        auto st = s.prepare("UPDATE budget_items SET amount = ? WHERE id = ?");
        st.bind(1, *edit.amount).bind(2, id);
        st.run();
        // A line with no amount yet has nothing honest to compare against.
        if (before->amount && *before->amount != *edit.amount) {
            // The name as this edit leaves it, read back so a name stored as a number reads the
            // same way everywhere.
            const auto renamed = load_budget_item(s, id);
            // Logged only for a real change; setting the same amount writes the row but records no
            // event.
            historian::log_historian_event(
                s, historian::BUDGET_ADJUSTED, std::nullopt, std::nullopt, before->amount,
                *edit.amount,
                {{"budget_item_id", id}, {"name", renamed->name}, {"item_type", before->type}});
        }
    }
    if (edit.category) {
        // An empty category clears the line to an empty string without creating a category.
        const std::string stored =
            edit.category->empty() ? std::string() : resolve_category(s, *edit.category);
        auto st = s.prepare("UPDATE budget_items SET category = ? WHERE id = ?");
        st.bind(1, stored).bind(2, id);
        st.run();
    }
    // Reloaded so the caller sees the values as stored after every UPDATE above.
    return load_budget_item(s, id);
}

bool delete_budget_item(db::Session& s, std::int64_t id) {
    auto st = s.prepare("DELETE FROM budget_items WHERE id = ?");
    st.bind(1, id);
    st.run();
    // changes() counts the rows of this DELETE, so it is false when no row had that id.
    return s.changes() > 0;
}

}  // namespace tillhaven::budget
