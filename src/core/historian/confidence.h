#pragma once
// Confidence readings: the historian's expected-against-actual events turned into a score from 0
// to 100 with a trend word and a one-line reason. A reading without history carries a null score.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::historian {

// {"on_time", "under_plan", "over_plan", "avg_variance_pct", "total_payments"} over the debt's
// confirmed payments of the last 30 x `months` days.
Json get_payment_variance_for_account(db::Session& session, std::int64_t debt_account_id,
                                      int months = 12);

// {"confidence_pct", "reasoning"}: the share of the debt's confirmed payments within 5 percent
// of plan over the last 360 days.
Json get_payment_compliance_confidence(db::Session& session, std::int64_t debt_account_id);

}  // namespace tillhaven::historian
