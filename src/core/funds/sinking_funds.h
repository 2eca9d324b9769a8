#pragma once
// Sinking funds: named savings targets the household feeds month by month.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/database/session.h"

namespace tillhaven::funds {

// What a fund is really fed per calendar month, from its contribution events of the last
// `months` 30-day months: the sum over the months since the first contribution on record, and
// the number of events (nullopt and 0 without any).
std::pair<std::optional<double>, int> fund_observed_monthly(db::Session& s, std::int64_t fund_id,
                                                            int months = 12);

}  // namespace tillhaven::funds
