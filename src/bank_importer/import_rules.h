#pragma once
// The rules an import applies to parsed records before storing them: chronological order (with
// same-day rows put in the bank's order by their running balances) and the fuzzy description
// match of the duplicate test. Pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tillhaven::bank {

// Oldest first: a newest-first list is reversed, and each same-day run whose rows all carry a
// running balance is ordered so that each row's balance-before is the previous row's balance.
std::vector<Json> chronological_order(std::vector<Json> records);

// Lower case, one leading noise word (withdrawal, deposit, purchase, payment) removed, blanks
// collapsed.
std::string normalize_description(std::string_view description);

// Whether a stored description and a record's describe the same row: equal after
// normalization, or the shorter (the stored one on a tie) at least 20 characters long and the
// start of the longer.
bool descriptions_match(std::string_view stored, std::string_view record);

}  // namespace tillhaven::bank
