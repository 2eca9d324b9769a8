#pragma once
// The budget: monthly lines of expected income and planned spending, each optionally tied to a
// ledger category by name.
#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace tillhaven::budget
