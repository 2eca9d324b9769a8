#pragma once
// The fixed tables behind the categorization rules, in their rule order.
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tillhaven::bank::tables {

// (category name, pattern) in order; matched against the lower-cased description.
const std::vector<std::pair<const char*, const char*>>& category_pattern_table();
// (pattern, canonical merchant name) in order; matched ignoring case.
const std::vector<std::pair<const char*, const char*>>& merchant_table();
// Lower-case QIF category label → category name.
const std::unordered_map<std::string_view, std::string_view>& qif_table();
// Four-digit merchant category code → category name.
const std::unordered_map<std::string_view, std::string_view>& mcc_table();

}  // namespace tillhaven::bank::tables
