#pragma once
// The historian: an append-only log of events, with expected and actual figures where an
// honest comparison exists. Every row is written through log_historian_event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::historian {

// Every event category the system writes.
inline constexpr const char* SESSION_START = "session_start";
inline constexpr const char* SESSION_END = "session_end";
inline constexpr const char* BUDGET_REVIEWED = "budget_reviewed";
inline constexpr const char* BUDGET_ADJUSTED = "budget_adjusted";
inline constexpr const char* RECURRING_PATTERN_CONFIRM = "recurring_pattern_confirm";
inline constexpr const char* RECURRING_PATTERN_REJECT = "recurring_pattern_reject";
inline constexpr const char* CATEGORIZATION_SUGGESTION_CONFIRM =
    "categorization_suggestion_confirm";
inline constexpr const char* CATEGORIZATION_SUGGESTION_REJECT = "categorization_suggestion_reject";
inline constexpr const char* PROACTIVE_SHOWN = "proactive_shown";
inline constexpr const char* PROACTIVE_DISMISSED = "proactive_dismissed";
inline constexpr const char* CHARGE_OBSERVATION = "charge_observation";
inline constexpr const char* PAYMENT_CONFIRMED = "payment_confirmed";
inline constexpr const char* PAYMENT_AMOUNT_VARIANCE = "payment_amount_variance";
inline constexpr const char* PAYMENT_SKIPPED = "payment_skipped";
inline constexpr const char* NET_WORTH_MILESTONE_VARIANCE = "net_worth_milestone_variance";
inline constexpr const char* INVESTMENT_ALLOCATION_DRIFT = "investment_allocation_drift";
inline constexpr const char* SINKING_FUND_CONTRIBUTION_VARIANCE =
    "sinking_fund_contribution_variance";
inline constexpr const char* COLLEGE_FUND_CONTRIBUTION_VARIANCE =
    "college_fund_contribution_variance";
inline constexpr const char* GIFT_SEASON_CONTRIBUTION_VARIANCE =
    "gift_season_contribution_variance";
inline constexpr const char* GIFT_OCCASION_VARIANCE = "gift_occasion_variance";
inline constexpr const char* BYB_PURCHASE_DECISION = "byb_purchase_decision";

// A row of historian_entries.
struct HistorianEntry {
    std::int64_t id = 0;
    std::string event_category;
    std::optional<std::int64_t> debt_account_id, category_id;
    std::optional<double> expected_value, actual_value, variance_pct, variance_amount;
    std::optional<std::string> context_json;
    std::string created_at;
};

// Adds the event to the caller's transaction (never commits) and returns the stored row.
// Variance only when both figures exist; the percentage only with a non-zero expectation.
HistorianEntry log_historian_event(db::Session& session, std::string_view event_category,
                                   std::optional<std::int64_t> debt_account_id = std::nullopt,
                                   std::optional<std::int64_t> category_id = std::nullopt,
                                   std::optional<double> expected_value = std::nullopt,
                                   std::optional<double> actual_value = std::nullopt,
                                   const Json& context = Json::object());

// {"streak_days", "active_today", "budget_reviews_this_month"}.
Json get_engagement_streak(db::Session& session);

// Summary of the language model's gate miss log (voice_miss_log.jsonl in the data directory).
Json get_llm_miss_log(int time_range_days = 30);

}  // namespace tillhaven::historian
