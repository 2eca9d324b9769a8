#include "core/budget/budget.h"

namespace tillhaven::budget {

std::vector<BudgetItem> load_active_budget_items(db::Session& s) {
    auto st = s.prepare(
        "SELECT id, name, category, amount, type, sort_order, is_active FROM budget_items "
        "WHERE is_active = 1 ORDER BY type, sort_order");
    std::vector<BudgetItem> out;
    while (st.step())
        out.push_back({st.col_int(0), st.is_null(1) ? std::string() : st.col_text(1),
                       st.is_null(2) ? std::string() : st.col_text(2), st.col_opt_double(3),
                       st.is_null(4) ? std::string() : st.col_text(4), st.col_opt_int(5), true});
    return out;
}

}  // namespace tillhaven::budget
