#pragma once
// The seeded two-level category tree: the vocabulary of the budget and the ledger.
#include <string_view>
#include <vector>

namespace tillhaven::db {

struct CategoryChild {
    std::string_view name;
    std::string_view icon;
    bool optional = false;  // optional even though the parent is not
};

struct CategoryParent {
    std::string_view name;
    std::string_view type;
    std::string_view color;
    std::string_view icon;
    bool optional;
    std::vector<CategoryChild> children;
};

// 19 parents with 69 children, in display order.
const std::vector<CategoryParent>& CATEGORY_TREE();

}  // namespace tillhaven::db
