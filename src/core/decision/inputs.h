#pragma once
// The one rule by which stored state becomes the decision engine's input, so that every screen
// prices a decision against the same portfolio; and the search for the recent charge that moved
// the payoff date most.
#include <string>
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

EngineInputs _consequence_inputs(db::Session& s);

// The local date's month, "YYYY-MM": every engine call takes it as today and as the start.
std::string this_month_key();

}  // namespace tillhaven::decision
