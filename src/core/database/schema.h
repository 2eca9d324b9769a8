#pragma once
// The database file's tables, columns and indexes.
#include <string_view>
#include <vector>

namespace tillhaven::db {

struct TableSchema {
    std::string_view name;
    std::string_view create_sql;
    std::vector<std::string_view> index_sql;
};

// Every table of a fresh database file, in creation order.
const std::vector<TableSchema>& all_tables();

}  // namespace tillhaven::db
