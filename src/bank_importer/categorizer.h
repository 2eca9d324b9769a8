#pragma once
// Categorization rules for bank rows: a category name from the merchant category code or the
// description, the card-network description reader, merchant clean-up and the QIF label table.
// Pure functions over fixed tables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tillhaven::bank {

// The category for a description (empty allowed) and an optional merchant category code. A known
// code decides; otherwise the first description pattern that matches; otherwise "Other".
std::string auto_category(std::string_view description, std::string_view mcc = {});

struct RichDescription {
    std::optional<std::string> true_date;  // "20YY-MM-DD" from the tail, unchecked
    std::optional<std::string> mcc;
    std::optional<std::string> card_last4;
    std::string merchant;
};
RichDescription parse_rich_description(std::string_view description);

std::string _strip_noise(std::string_view merchant);
std::string _canonicalize_merchant(std::string_view merchant);

// A QIF category label mapped to a category name, or the label unchanged.
std::string normalize_qif_category(std::string_view label);

// Records counted per category name (missing or empty counts as "Other"), in order of first
// appearance.
struct ParsedRecord;
Json get_category_summary(const std::vector<ParsedRecord>& records);
// One more record counted into such a summary (an object), for records seen one at a time.
void count_category(Json& summary, const ParsedRecord& record);

// The merchant category code table, for tests and the category tools.
const std::string* mcc_category(std::string_view mcc);

}  // namespace tillhaven::bank
