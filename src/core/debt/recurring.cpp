/*
 * Keeps recurring debt payment patterns and the draft payment lines they propose. generate_drafts
 * reads every active pattern, finds its due dates in the look-ahead window with
 * due_dates_in_range, and inserts a draft line for each date that occurrence_covered finds no line
 * for. load_pending_drafts lists those drafts, and each one is then either confirmed or skipped.
 * confirm_draft turns a draft into a manual payment, stamps the pattern, applies the payment's
 * effect and logs its variance from the plan to the historian. skip_draft marks the line skipped
 * so its date stays covered. Compliance is computed only from the manual lines a pattern has.
 */
#include "core/debt/recurring.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "common/clock.h"
#include "common/money.h"
#include "core/historian/historian.h"

namespace tillhaven::debt {

namespace {

// The column order is the index order read_pattern reads by. A column added or moved here must be
// changed there too, or every loader reads shifted fields.
constexpr const char* PATTERN_COLUMNS =
    "id, debt_account_id, scheduled_date_of_month, amount, frequency, is_active, "
    "is_auto_confirm, created_at, last_confirmed_at, last_executed_at, "
    "created_from_transaction_id";

// Reads one row selected with PATTERN_COLUMNS. A null frequency keeps the struct's default,
// "monthly".
RecurringDebtPayment read_pattern(const db::Statement& st) {
    RecurringDebtPayment p;
    p.id = st.col_int(0);
    p.debt_account_id = st.col_int(1);
    p.scheduled_date_of_month = st.col_opt_int(2);
    p.amount = st.col_double(3);
    if (!st.is_null(4)) p.frequency = st.col_text(4);
    // A null flag reads as the column default.
    p.is_active = st.is_null(5) || st.col_int(5) != 0;
    // Unlike is_active, a null auto-confirm flag reads as false.
    p.is_auto_confirm = !st.is_null(6) && st.col_int(6) != 0;
    p.created_at = st.col_opt_text(7);
    p.last_confirmed_at = st.col_opt_text(8);
    p.last_executed_at = st.col_opt_text(9);
    p.created_from_transaction_id = st.col_opt_int(10);
    return p;
}

// A stored text that does not parse becomes null instead of an error, so serializing a pattern
// never fails on a damaged date column.
Json iso_datetime_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto dt = parse_iso_datetime(*text);
    return dt ? Json(format_iso_datetime(*dt)) : Json();
}

template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json();
}

// The local calendar day of a stored UTC date-time.
std::optional<Date> local_day_of(const std::optional<std::string>& stored_utc) {
    if (!stored_utc) return std::nullopt;
    const auto dt = parse_iso_datetime(*stored_utc);
    if (!dt) return std::nullopt;
    // The parsed fields are copied into a std::tm and read back by timegm as UTC, which gives the
    // instant; clock::to_local then turns that instant into the local calendar day. A time stored
    // near midnight UTC can therefore land on the previous or the next local day.
    std::tm tm{};
    tm.tm_year = dt->year - 1900;
    tm.tm_mon = dt->month - 1;
    tm.tm_mday = dt->day;
    tm.tm_hour = dt->hour;
    tm.tm_min = dt->minute;
    tm.tm_sec = dt->second;
    const DateTime local = clock::to_local(std::chrono::system_clock::from_time_t(timegm(&tm)));
    return Date{local.year, local.month, local.day};
}

// Every line linked to the pattern is loaded, whatever its source_type. Drafts, confirmed payments
// and skipped lines therefore all count as handling an occurrence.
std::vector<PatternLine> pattern_lines(db::Session& s, std::int64_t pattern_id) {
    auto st = s.prepare(
        "SELECT entry_date, created_at FROM debt_ledger_entries "
        "WHERE linked_recurring_payment_id = ?");
    st.bind(1, pattern_id);
    std::vector<PatternLine> out;
    while (st.step()) {
        PatternLine line;
        // Only the first ten characters, the date part, are parsed, so an entry_date stored with a
        // time still yields its day.
        if (!st.is_null(0)) line.entry_date = parse_iso_date(st.col_text(0).substr(0, 10));
        line.proposed_on = local_day_of(st.col_opt_text(1));
        out.push_back(line);
    }
    return out;
}

const char* const FREQUENCY_REFUSAL = "frequency must be one of ['biweekly', 'monthly', 'weekly']";
const char* const DAY_REFUSAL = "scheduled_date_of_month must be an integer 1-31";

// A day of the month as a request gives it: a whole number (a JSON number without a fraction, or
// a text holding an integer) from 1 to 31.
std::optional<std::int64_t> day_of_month(const Json& v) {
    // A boolean is refused outright, before integer_value sees it.
    if (v.is_boolean()) return std::nullopt;
    // A number with a fraction, such as 15.5, is refused. A value like 15.0 passes and reads as
    // 15.
    if (v.is_number_float() && std::trunc(v.get<double>()) != v.get<double>()) return std::nullopt;
    try {
        // A text such as "31" reads as 31. An out-of-range value such as 0 or 32 falls through to
        // nullopt, and so does any value integer_value throws on.
        const std::int64_t day = integer_value(v);
        if (day >= 1 && day <= 31) return day;
    } catch (const std::invalid_argument&) {
    }
    return std::nullopt;
}

}  // namespace

// The loop steps through the first day of each month from start's month until it passes end. Each
// month's due day is the pattern's day, clamped to that month's length. For example, day 31 over
// 2024-02-25..2024-03-02 gives 2024-02-29, while 2024-03-31 is past end and is dropped. Weekly and
// biweekly patterns, inactive ones and a reversed range give no dates.
std::vector<Date> due_dates_in_range(const RecurringDebtPayment& p, Date start, Date end) {
    std::vector<Date> out;
    if (!p.is_active || p.frequency != "monthly" || end < start) return out;
    for (Date month{start.year, start.month, 1}; month <= end; month = add_months(month, 1)) {
        const int last = days_in_month(month.year, month.month);
        const std::int64_t wanted = p.scheduled_date_of_month.value_or(last);
        const Date due{month.year, month.month,
                       static_cast<int>(std::clamp<std::int64_t>(wanted, 1, last))};
        // Drops a due day that falls before start in the first month or after end in the last one.
        if (start <= due && due <= end) out.push_back(due);
    }
    return out;
}

// The window runs from DRAFT_LOOK_AHEAD_DAYS (5) before the due date to the due date itself. For a
// due date of 10 March, a line proposed on a local 5 to 10 March covers it, and one proposed on 4
// March does not. A line dated 10 March covers it whatever day it was proposed.
bool occurrence_covered(Date due, const std::vector<PatternLine>& lines) {
    const Date window_opens = add_days(due, -DRAFT_LOOK_AHEAD_DAYS);
    return std::any_of(lines.begin(), lines.end(), [&](const PatternLine& l) {
        return l.entry_date == due ||
               (l.proposed_on && window_opens <= *l.proposed_on && *l.proposed_on <= due);
    });
}

// The caller must keep planned away from 0; confirm_draft checks this first. For example, paid 105
// against 100 gives 5.0, and 94.5 gives −5.5.
double variance_pct(double paid, double planned) {
    return round_to((paid - planned) / planned * 100.0, 1);
}

// Each payment's unrounded percentage off the plan sorts it. Within ±ON_PLAN_PCT counts as on
// time, below that as under plan, and above it as over plan. For example, a plan of 200 with
// payments of 190 and 230 gives −5 and 15, so on_time 1, over_plan 1 and an average of 5.0.
Compliance compliance_of(std::optional<double> pattern_amount, const std::vector<double>& paid) {
    Compliance c;
    // Returns before any division. An empty paid list also leaves the average unset, because of
    // the total check after the loop.
    if (!pattern_amount || *pattern_amount == 0.0) return c;
    // A payment of exactly 5 percent off the plan is on plan: the division may land a hair past it.
    constexpr double kSlack = 1e-9;
    double sum = 0;
    for (double amount : paid) {
        const double pct = (amount - *pattern_amount) / *pattern_amount * 100.0;
        sum += pct;
        ++c.total;
        if (std::fabs(pct) <= ON_PLAN_PCT + kSlack)
            ++c.on_time;
        else if (pct < 0)
            ++c.under_plan;
        else
            ++c.over_plan;
    }
    if (c.total > 0) c.avg_variance_pct = round_to(sum / c.total, 1);
    return c;
}

// avg_variance_pct serializes as null when there was nothing to compare.
Json serialize_compliance(const Compliance& c) {
    return {{"total", c.total},
            {"on_time", c.on_time},
            {"under_plan", c.under_plan},
            {"over_plan", c.over_plan},
            {"avg_variance_pct", or_null(c.avg_variance_pct)}};
}

// The three date-times go through iso_datetime_or_null, so a stored text that does not parse is
// answered as null.
Json serialize_recurring_payment(const RecurringDebtPayment& p) {
    return {{"id", p.id},
            {"debt_account_id", p.debt_account_id},
            {"scheduled_date_of_month", or_null(p.scheduled_date_of_month)},
            {"amount", p.amount},
            {"frequency", p.frequency},
            {"is_active", p.is_active},
            {"is_auto_confirm", p.is_auto_confirm},
            {"created_at", iso_datetime_or_null(p.created_at)},
            {"last_confirmed_at", iso_datetime_or_null(p.last_confirmed_at)},
            {"last_executed_at", iso_datetime_or_null(p.last_executed_at)},
            {"created_from_transaction_id", or_null(p.created_from_transaction_id)}};
}

// A body that is not an object is read as empty. A create then refuses with "amount is required",
// and an edit yields an empty payload. Rules run in the order amount, frequency, day, and the
// first one broken returns its message. is_active is taken through truthy and never refused.
std::variant<PatternPayload, std::string> read_pattern_payload(const Json& sent, bool create) {
    static const Json nothing = Json::object();
    const Json& body = sent.is_object() ? sent : nothing;
    PatternPayload out;
    if (create && !body.contains("amount")) return std::string("amount is required");
    if (auto it = body.find("amount"); it != body.end()) {
        double amount = 0;
        try {
            amount = number_value(*it);
        } catch (const std::invalid_argument&) {
            return std::string("amount must be a number");
        }
        // The negated comparison also refuses NaN, which fails every comparison.
        if (!(amount > 0)) return std::string("amount must be greater than 0");
        out.amount = amount;
    }
    if (auto it = body.find("frequency"); it != body.end()) {
        // Only the three exact strings pass; the comparison is case-sensitive.
        if (!it->is_string() || (*it != "biweekly" && *it != "monthly" && *it != "weekly"))
            return std::string(FREQUENCY_REFUSAL);
        out.frequency = it->get<std::string>();
    }
    if (auto it = body.find("scheduled_date_of_month"); it != body.end()) {
        // has_day records that the key was sent, even as null. An edit can then clear the day back
        // to the month's last day, which is different from leaving the day unchanged.
        out.has_day = true;
        if (!it->is_null()) {
            out.scheduled_date_of_month = day_of_month(*it);
            if (!out.scheduled_date_of_month) return std::string(DAY_REFUSAL);
        }
    }
    if (auto it = body.find("is_active"); it != body.end()) out.is_active = truthy(*it);
    return out;
}

std::optional<RecurringDebtPayment> load_recurring_payment(db::Session& s, std::int64_t id) {
    auto st = s.prepare(std::string("SELECT ") + PATTERN_COLUMNS +
                        " FROM recurring_debt_payments WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_pattern(st);
}

// When created_at ties, the larger id comes first.
std::vector<RecurringDebtPayment> load_debt_recurring(db::Session& s, std::int64_t debt_id) {
    auto st = s.prepare(std::string("SELECT ") + PATTERN_COLUMNS +
                        " FROM recurring_debt_payments WHERE debt_account_id = ? "
                        "ORDER BY created_at DESC, id DESC");
    st.bind(1, debt_id);
    std::vector<RecurringDebtPayment> out;
    while (st.step()) out.push_back(read_pattern(st));
    return out;
}

// Only SOURCE_MANUAL lines, the confirmed payments, are counted. Drafts and skipped lines are left
// out.
Compliance pattern_compliance(db::Session& s, const RecurringDebtPayment& pattern) {
    auto st = s.prepare(
        "SELECT amount FROM debt_ledger_entries WHERE linked_recurring_payment_id = ? AND "
        "source_type = ?");
    st.bind(1, pattern.id).bind(2, SOURCE_MANUAL);
    std::vector<double> paid;
    while (st.step()) paid.push_back(st.col_double(0));
    return compliance_of(pattern.amount, paid);
}

std::int64_t create_recurring_payment(db::Session& s, std::int64_t debt_id,
                                      const PatternPayload& p) {
    auto st = s.prepare(
        "INSERT INTO recurring_debt_payments (debt_account_id, scheduled_date_of_month, amount, "
        "frequency, is_active, is_auto_confirm, created_at) VALUES (?, ?, ?, ?, 1, 0, ?)");
    // amount.value() needs the amount present; read_pattern_payload guarantees it when create is
    // true. The active and auto-confirm flags are always written as 1 and 0.
    st.bind(1, debt_id).bind(2, p.scheduled_date_of_month).bind(3, p.amount.value());
    st.bind(4, p.frequency.value_or("monthly")).bind(5, clock::db_now());
    st.run();
    return s.last_insert_rowid();
}

// Each column takes a pair of parameters: a flag saying whether to overwrite and the new value.
// When the flag is false, the CASE keeps the stored value, so only the keys present in the payload
// change. For the day, has_day with no value writes an empty day.
void update_recurring_payment(db::Session& s, std::int64_t id, const PatternPayload& p) {
    auto st = s.prepare(
        "UPDATE recurring_debt_payments SET "
        "amount = CASE WHEN ?1 THEN ?2 ELSE amount END, "
        "frequency = CASE WHEN ?3 THEN ?4 ELSE frequency END, "
        "scheduled_date_of_month = CASE WHEN ?5 THEN ?6 ELSE scheduled_date_of_month END, "
        "is_active = CASE WHEN ?7 THEN ?8 ELSE is_active END WHERE id = ?9");
    st.bind(1, p.amount.has_value()).bind(2, p.amount);
    st.bind(3, p.frequency.has_value()).bind(4, p.frequency);
    st.bind(5, p.has_day).bind(6, p.scheduled_date_of_month);
    st.bind(7, p.is_active.has_value()).bind(8, p.is_active);
    st.bind(9, id);
    st.run();
}

// A soft removal: the row and its lines stay, and generate_drafts no longer selects the pattern.
void deactivate_recurring_payment(db::Session& s, std::int64_t id) {
    auto st = s.prepare("UPDATE recurring_debt_payments SET is_active = 0 WHERE id = ?");
    st.bind(1, id);
    st.run();
}

// The window runs from today through today plus 5. For example, on 7 March a pattern due on the
// 10th gets one draft dated 10 March. A second call that day finds a line dated the 10th and adds
// nothing, which keeps repeated calls harmless.
int generate_drafts(db::Session& s, Date today, bool store) {
    const Date end = add_days(today, DRAFT_LOOK_AHEAD_DAYS);
    std::vector<RecurringDebtPayment> patterns;
    {
        // A null flag is the column's default, active, as the pattern is listed.
        auto st = s.prepare(std::string("SELECT ") + PATTERN_COLUMNS +
                            " FROM recurring_debt_payments WHERE is_active IS NOT 0 ORDER BY id");
        while (st.step()) patterns.push_back(read_pattern(st));
    }
    // The select statement was destroyed at the closing brace, before the loop prepares and runs
    // its own queries and inserts.
    int added = 0;
    for (const RecurringDebtPayment& p : patterns) {
        const std::vector<Date> due = due_dates_in_range(p, today, end);
        if (due.empty()) continue;
        std::vector<PatternLine> lines = pattern_lines(s, p.id);
        for (const Date& d : due) {
            if (occurrence_covered(d, lines)) continue;
            ++added;
            // With store false the occurrence is only counted, as a dry run.
            if (!store) continue;
            NewLedgerEntry e;
            e.debt_account_id = p.debt_account_id;
            e.entry_type = "payment";
            e.amount = p.amount;
            e.entry_date = format_iso_date(d);
            e.description = DRAFT_DESCRIPTION;
            e.source_type = SOURCE_DRAFT;
            e.linked_recurring_payment_id = p.id;
            insert_ledger_entry(s, e);
            // Appends the new draft to lines, so later due dates of this pattern in the same run
            // see it without reading it back.
            lines.push_back({d, today});
        }
    }
    return added;
}

// Runs in two passes: ids and debt names first, then each full entry through load_ledger_entry. An
// id that no longer loads is left out. The LEFT JOIN gives a null name when the debt row is
// missing.
std::vector<std::pair<DebtLedgerEntry, Json>> load_pending_drafts(db::Session& s) {
    auto st = s.prepare(
        "SELECT e.id, d.name FROM debt_ledger_entries e LEFT JOIN debt_accounts d "
        "ON d.id = e.debt_account_id WHERE e.source_type = ? ORDER BY e.entry_date, e.id");
    st.bind(1, SOURCE_DRAFT);
    std::vector<std::pair<std::int64_t, Json>> ids;
    while (st.step()) ids.emplace_back(st.col_int(0), st.col_json(1));
    std::vector<std::pair<DebtLedgerEntry, Json>> out;
    for (auto& [id, name] : ids)
        if (auto e = load_ledger_entry(s, id)) out.emplace_back(std::move(*e), std::move(name));
    return out;
}

// A missing amount or date keeps the draft's, through value_or and coalesce. The description is
// replaced only while it is still the draft default. Becoming SOURCE_MANUAL removes the line from
// the pending list and adds it to pattern_compliance.
DebtLedgerEntry confirm_draft(db::Session& s, const DebtLedgerEntry& draft,
                              std::optional<double> amount, std::optional<std::string> entry_date) {
    const double paid = amount.value_or(draft.amount);
    const std::string description =
        draft.description == DRAFT_DESCRIPTION ? CONFIRMED_DESCRIPTION : draft.description;
    const std::string now = clock::db_now();
    auto st = s.prepare(
        "UPDATE debt_ledger_entries SET amount = ?, entry_date = coalesce(?, entry_date), "
        "source_type = ?, description = ?, updated_at = ? WHERE id = ?");
    st.bind(1, paid).bind(2, entry_date).bind(3, SOURCE_MANUAL).bind(4, description);
    st.bind(5, now).bind(6, draft.id);
    st.run();

    const auto pattern = draft.linked_recurring_payment_id
                             ? load_recurring_payment(s, *draft.linked_recurring_payment_id)
                             : std::nullopt;
    // A draft whose pattern is gone gets no stamps and no historian event, but take_effect still
    // applies the payment.
    if (pattern) {
        auto mark = s.prepare(
            "UPDATE recurring_debt_payments SET last_confirmed_at = ?, last_executed_at = ? "
            "WHERE id = ?");
        mark.bind(1, now).bind(2, now).bind(3, pattern->id);
        mark.run();
    }
    take_effect(s, draft.debt_account_id, draft.entry_type, paid);
    // A zero plan is skipped to keep variance_pct from dividing by 0. For example, a plan of 300
    // paid 310 gives 3.3 and is logged as confirmed, while 330 gives 10.0 and is logged as a
    // variance.
    if (pattern && pattern->amount != 0.0) {
        const double pct = variance_pct(paid, pattern->amount);
        historian::log_historian_event(
            s,
            std::fabs(pct) <= ON_PLAN_PCT ? historian::PAYMENT_CONFIRMED
                                          : historian::PAYMENT_AMOUNT_VARIANCE,
            draft.debt_account_id, std::nullopt, pattern->amount, paid,
            {{"recurring_payment_id", pattern->id}, {"entry_id", draft.id}});
    }
    // The dereference expects the updated row to still load.
    return *load_ledger_entry(s, draft.id);
}

// The amount is kept and take_effect is not called, so nothing is paid. The line keeps its date,
// so occurrence_covered never proposes that date again. The historian gets the draft amount as
// planned and no actual.
DebtLedgerEntry skip_draft(db::Session& s, const DebtLedgerEntry& draft) {
    auto st =
        s.prepare("UPDATE debt_ledger_entries SET source_type = ?, updated_at = ? WHERE id = ?");
    st.bind(1, SOURCE_SKIPPED).bind(2, clock::db_now()).bind(3, draft.id);
    st.run();
    historian::log_historian_event(
        s, historian::PAYMENT_SKIPPED, draft.debt_account_id, std::nullopt, draft.amount,
        std::nullopt,
        {{"recurring_payment_id", or_null(draft.linked_recurring_payment_id)},
         {"entry_id", draft.id}});
    return *load_ledger_entry(s, draft.id);
}

}  // namespace tillhaven::debt
