#pragma once
// Recurring debt payments: saved payment patterns of a debt that propose a draft payment line a
// few days before each due date. There is no scheduler: drafts are proposed whenever the pending
// list is read, and proposing is idempotent. A confirmation makes the draft a real payment and is
// compared with the pattern's own amount (the plan) in the historian.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/dates.h"
#include "common/json.h"
#include "core/database/session.h"
#include "core/debt/debt_ledger.h"

namespace tillhaven::debt {

inline constexpr int DRAFT_LOOK_AHEAD_DAYS = 5;
inline constexpr const char* DRAFT_DESCRIPTION = "Recurring payment (draft)";
inline constexpr const char* CONFIRMED_DESCRIPTION = "Recurring payment";
// A payment within this many percent of the plan counts as made to plan.
inline constexpr double ON_PLAN_PCT = 5.0;

// A row of recurring_debt_payments.
struct RecurringDebtPayment {
    std::int64_t id = 0;
    std::int64_t debt_account_id = 0;
    std::optional<std::int64_t> scheduled_date_of_month;  // null: the month's last day
    double amount = 0;
    std::string frequency = "monthly";  // a null column reads as the default
    bool is_active = true;
    bool is_auto_confirm = false;
    std::optional<std::string> created_at, last_confirmed_at, last_executed_at;  // stored UTC
    std::optional<std::int64_t> created_from_transaction_id;
};

// ---- Pure ----

// The due dates of the pattern from `start` to `end`, both included, earliest first. Only an
// active monthly pattern has any: its day in each calendar month of the range (the last day when
// it has none), never past the month's last day.
std::vector<Date> due_dates_in_range(const RecurringDebtPayment& pattern, Date start, Date end);

// What the generator knows of one line of a pattern: its entry date, and the local day the
// generator proposed it.
struct PatternLine {
    std::optional<Date> entry_date;
    std::optional<Date> proposed_on;
};
// Whether an occurrence due on `due` is already handled by a line of its pattern: one dated that
// day (a draft, a payment or a skipped occurrence), or one proposed inside that occurrence's
// look-ahead window, which only that occurrence's draft can be (due dates of a monthly pattern are
// at least 28 days apart). The second keeps a payment confirmed on another day tied to its due
// date, so the date is never proposed again.
bool occurrence_covered(Date due, const std::vector<PatternLine>& lines);

// (paid − planned) ÷ planned × 100, rounded to 1 decimal; the planned amount is not 0.
double variance_pct(double paid, double planned);

struct Compliance {
    int total = 0, on_time = 0, under_plan = 0, over_plan = 0;
    std::optional<double> avg_variance_pct;
};
// The pattern's confirmed payments against its amount. A missing pattern or an amount of 0 has
// nothing to compare against: all counts 0 and no average.
Compliance compliance_of(std::optional<double> pattern_amount, const std::vector<double>& paid);

Json serialize_compliance(const Compliance& c);
// The pattern object of the API.
Json serialize_recurring_payment(const RecurringDebtPayment& pattern);

// The fields of a create or edit body that passed the payload rules; only the keys present are
// read.
struct PatternPayload {
    std::optional<double> amount;
    std::optional<std::string> frequency;
    bool has_day = false;
    std::optional<std::int64_t> scheduled_date_of_month;
    std::optional<bool> is_active;
};
// The payload, or the message of the first rule it breaks. A create also requires the amount.
std::variant<PatternPayload, std::string> read_pattern_payload(const Json& body, bool create);

// ---- Database ----

std::optional<RecurringDebtPayment> load_recurring_payment(db::Session& s, std::int64_t id);
// The debt's patterns, active or not, newest created first.
std::vector<RecurringDebtPayment> load_debt_recurring(db::Session& s, std::int64_t debt_id);
// The compliance of a stored pattern from its confirmed lines.
Compliance pattern_compliance(db::Session& s, const RecurringDebtPayment& pattern);

// A new active pattern (frequency "monthly" unless given); returns its id.
std::int64_t create_recurring_payment(db::Session& s, std::int64_t debt_id,
                                      const PatternPayload& payload);
// Sets every field of the payload.
void update_recurring_payment(db::Session& s, std::int64_t id, const PatternPayload& payload);
void deactivate_recurring_payment(db::Session& s, std::int64_t id);

// Proposes the drafts of every active pattern due from `today` to `today` + the look-ahead that
// no line of the pattern handles yet. Returns how many were (with `store` false: would be) added;
// never commits.
int generate_drafts(db::Session& s, Date today, bool store = true);
// Every draft of every debt, earliest date first, with the debt's name (null when it is gone).
std::vector<std::pair<DebtLedgerEntry, Json>> load_pending_drafts(db::Session& s);

// Confirms a draft: the amount and date given replace the draft's, the line becomes real, its
// effect is applied, the pattern records the confirmation, and the historian compares the
// payment with the plan. Never commits.
DebtLedgerEntry confirm_draft(db::Session& s, const DebtLedgerEntry& draft,
                              std::optional<double> amount, std::optional<std::string> entry_date);
// Dismisses one occurrence for good: the line stays, as "skipped". Never commits.
DebtLedgerEntry skip_draft(db::Session& s, const DebtLedgerEntry& draft);

}  // namespace tillhaven::debt
