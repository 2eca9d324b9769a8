#pragma once
// The one rule by which stored state becomes the decision engine's input, so that every screen
// prices a decision against the same portfolio; and the search for the recent charge that moved
// the payoff date most.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/consequence.h"
#include "core/database/session.h"

namespace tillhaven::decision {

struct EngineInputs {
    std::vector<consequence::Card> cards;  // the active debts, in ascending id
    double budget = 1500.0;                // what goes to all debts a month, escrow taken out
    std::string strategy = "avalanche";
    std::vector<std::string> undated;  // debts on a forgiveness programme that cannot be dated
};

// A monthly_budget that is not a usable number (text, or an infinity or NaN) throws
// std::invalid_argument: broken stored state is an unexpected failure, never the request's fault.
EngineInputs _consequence_inputs(db::Session& s);

// A card's forgive_after_months from the payments left of its forgiveness terms. A count beyond
// the range of a month count is held at its largest value rather than wrapped: a nonsense progress
// figure must never turn into forgiveness in the first month.
std::optional<int> months_until_forgiven(std::optional<std::int64_t> payments_left);

// The local date's month, "YYYY-MM": every engine call takes it as today and as the start.
std::string this_month_key();

// Money that is not spending: a charge filed under one of these is never the lesson.
inline constexpr std::array<std::string_view, 8> _LESSON_EXCLUDED_CATEGORIES = {
    "debt payment", "debt",      "income",     "savings",
    "transfer",     "transfers", "investment", "investments"};

// Of the largest recent debits (payments toward a debt and money that is not spending left out),
// the first whose cost on the payoff date is a month or more:
// {"lesson": the charge lesson, "charge": {"amount", "date", "name", "category"}}; null when none.
Json large_charge_lesson(db::Session& s, const std::vector<consequence::Card>& cards, double budget,
                         const std::string& strategy, int days = 60, int consider = 8);

}  // namespace tillhaven::decision
