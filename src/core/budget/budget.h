#pragma once
// The budget: monthly lines of expected income and planned spending, each optionally tied to a
// ledger category by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::budget {

// One row of `budget_items`.
struct BudgetItem {
    std::int64_t id = 0;
    std::string name;
    std::string category;  // a category's name, empty when the line has none
    std::optional<double> amount;
    std::string type;  // "income" or "expense" are the values the rest of the system reads
    std::optional<std::int64_t> sort_order;
    bool is_active = true;
};

// The active items, ordered by type, then sort order.
std::vector<BudgetItem> load_active_budget_items(db::Session& s);

// One item, active or not; nullopt when no row has the id.
std::optional<BudgetItem> load_budget_item(db::Session& s, std::int64_t id);

// The item object of the API: {id, type, name, amount, category}.
Json serialize_budget_item(const BudgetItem& item);

// The spelling under which a budget line files `name` (already trimmed, not empty): the stored
// name of the category that matches it ignoring letter case, else the name of a category created
// for it with the column defaults. Items keep the name as text, so a later rename of the category
// does not follow into them.
std::string resolve_category(db::Session& s, std::string_view name);

// Stores a new active item (sort order 0) and returns its id. `type` and `name` are stored as the
// request gave them; `category` is a resolved name or empty.
std::int64_t create_budget_item(db::Session& s, const Json& type, const Json& name, double amount,
                                const std::string& category);

// An edit of an item: only the fields that are set change, in the order name, amount, category.
struct BudgetItemEdit {
    std::optional<Json> name;
    std::optional<double> amount;
    std::optional<std::string> category;  // trimmed; empty clears it, anything else is resolved
};

// Applies the edit inside the caller's transaction (never commits) and returns the item as it now
// reads, or nullopt when no row has the id. An amount that changes a stored amount adds a
// "budget_adjusted" historian event to the same transaction, old amount against new.
std::optional<BudgetItem> update_budget_item(db::Session& s, std::int64_t id,
                                             const BudgetItemEdit& edit);

// Deletes the row for good; false when no row had the id.
bool delete_budget_item(db::Session& s, std::int64_t id);

}  // namespace tillhaven::budget
