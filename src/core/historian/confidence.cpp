/*
 * Records plan-versus-actual events for milestones, asset classes, sinking funds, college funds,
 * gift seasons and gift occasions, and reads them back as confidence readings. Each writer hook
 * works out an expected figure from a setting or its arguments and logs it with the actual amount
 * and a context object naming the member's id. The pace readers query historian_entries over a
 * window of 30-day months, keep the rows whose context names the requested id, and hand their
 * variances to pace_reading. Payment and trip readings use their own queries and summaries.
 */
#include "core/historian/confidence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "common/money.h"
#include "core/database/database.h"

namespace tillhaven::historian {

namespace {

// A variance within this many percent either way keeps to the plan.
constexpr double kPacePct = 5.0;

// Each row describes one PaceMember: its event category, the context key holding the id, three
// behaviour flags, the trend words, the no-history text and the noun used in the reasoning.
// pace_member indexes this array by the enum's integer value, so rows must stay in enum order.
const PaceMemberSpec kMembers[] = {
    {NET_WORTH_MILESTONE_VARIANCE, "milestone_id", false, true, false, "ahead", "behind", "on_pace",
     "No snapshot history yet for this milestone.", "snapshot(s)"},
    {INVESTMENT_ALLOCATION_DRIFT, "asset_class", true, false, true, "overweight", "underweight",
     "on_target", "No price-refresh history yet for this asset class.", "refresh(es)"},
    {SINKING_FUND_CONTRIBUTION_VARIANCE, "sinking_fund_id", false, false, false, "ahead", "behind",
     "on_pace", "No contribution history yet for this fund.", "contribution(s)"},
    {COLLEGE_FUND_CONTRIBUTION_VARIANCE, "college_fund_id", false, false, false, "ahead", "behind",
     "on_pace", "No contribution history yet for this fund.", "contribution(s)"},
    {GIFT_SEASON_CONTRIBUTION_VARIANCE, "gift_season_id", false, false, false, "ahead", "behind",
     "on_pace", "No contribution history yet for this fund.", "contribution(s)"},
};

// Nearest integer with halves to the even neighbour (the default rounding mode), then 0..100.
int clamp_pct(double value) {
    // For example, 72.5 gives 72, 73.5 gives 74, 104.2 gives 100 and -3 gives 0.
    return static_cast<int>(std::clamp(std::nearbyint(value), 0.0, 100.0));
}

// Every caller in this file checks for an empty vector before calling this.
double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// Start of the reading window: 30-day months back from now, as stored DATETIME text.
std::string window_start(int months) {
    // The window counts 30-day months, not calendar months: 12 reaches back 360 days.
    return format_db_datetime(clock::to_utc(clock::now() - std::chrono::hours(24) * 30 * months));
}

// A number from a settings record; nullopt when absent, null or not a number.
std::optional<double> number_in(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    // number_value signals an unreadable value with invalid_argument, which is turned into nullopt
    // here.
    try {
        return number_value(*it);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Year * 12 + month of a date's "YYYY-MM" prefix.
std::optional<int> month_index(const Json& v) {
    // The index turns dates into a running month count, so subtracting two indexes gives the
    // months between them, even across a year boundary.
    if (!v.is_string()) return std::nullopt;
    const auto& text = v.get_ref<const std::string&>();
    if (text.size() < 7) return std::nullopt;
    auto d = parse_month_key(std::string_view(text).substr(0, 7));
    if (!d) return std::nullopt;
    return d->year * 12 + d->month;
}

bool non_empty_text(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Both figures are rounded to cents before logging; the sinking fund hook calls
// log_historian_event directly instead, so its plan is not rounded.
std::optional<HistorianEntry> log_pair(db::Session& session, const char* category, double expected,
                                       double actual, Json context) {
    return log_historian_event(session, category, std::nullopt, std::nullopt, round_to(expected, 2),
                               round_to(actual, 2), context);
}

// UTC dates on which a net worth snapshot without figures was recorded.
std::set<std::string> empty_snapshot_days(db::Session& session) {
    // The day is the first ten characters of created_at; read_pace uses these days to set aside $0
    // readings logged on them.
    std::set<std::string> days;
    auto st = session.prepare(
        "SELECT DISTINCT substr(created_at, 1, 10) FROM net_worth_snapshots "
        "WHERE COALESCE(assets, 0) = 0 AND COALESCE(liabilities, 0) = 0 "
        "AND COALESCE(net_worth, 0) = 0 AND created_at IS NOT NULL");
    while (st.step()) days.insert(st.col_text(0));
    return days;
}

// The SQL filter only narrows the rows; the parsed comparison below decides. For example, id 12
// lets a context naming 123 through instr, but that row then fails the text comparison.
Json read_pace(db::Session& session, PaceMember member, std::string_view id, int months) {
    const PaceMemberSpec& m = pace_member(member);
    struct Matched {
        std::optional<double> variance, actual;
        std::string day;
    };
    std::vector<Matched> matched;
    {
        // An id of digits appears as it is in the text of any context naming it (as a number or
        // as text; no other value reads as digits), so contexts without it are passed over before
        // they are parsed: a busy year is thousands of events. Any other id reads every context.
        const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
        auto st = session.prepare(
            "SELECT variance_pct, actual_value, context_json, substr(created_at, 1, 10) "
            "FROM historian_entries WHERE event_category = ? AND created_at >= ? "
            "AND (? = '' OR context_json IS NULL OR instr(context_json, ?) > 0) ORDER BY id");
        st.bind(1, m.event_category).bind(2, window_start(months));
        // A non-digit id binds an empty third parameter, which turns the instr filter off.
        st.bind(3, digits ? id : std::string_view()).bind(4, id);
        while (st.step()) {
            Json context = Json::object();
            // A null context is read as an empty object, so its id is JSON null, which id_as_text
            // writes as "None".
            if (!st.is_null(2)) {
                auto parsed = parse_json(st.col_text(2));
                if (!parsed || !parsed->is_object()) continue;  // unreadable: not a reading
                context = std::move(*parsed);
            }
            auto it = context.find(m.id_key);
            const Json value = it == context.end() ? Json(nullptr) : *it;
            // With exact_text only a JSON string equal to the id matches; otherwise numbers and
            // strings are compared by their id_as_text form, so 7 and "7" both match "7".
            const bool same = m.exact_text ? value.is_string() && value.get<std::string>() == id
                                           : id_as_text(value) == id;
            if (!same) continue;
            Matched e;
            if (!st.is_null(0)) e.variance = st.col_double(0);
            if (!st.is_null(1)) e.actual = st.col_double(1);
            e.day = st.col_text(3);
            matched.push_back(std::move(e));
        }
    }
    int left_out = 0;
    std::vector<std::optional<double>> variances;
    std::optional<std::set<std::string>> empty_days;  // read only when a $0 reading is matched
    for (const auto& e : matched) {
        // An absent actual counts as $0 here. The snapshot days are queried at most once per call,
        // and only when such a reading appears.
        if (m.sets_aside_empty_days && e.actual.value_or(0.0) == 0.0) {
            if (!empty_days) empty_days = empty_snapshot_days(session);
            if (empty_days->contains(e.day)) {
                ++left_out;
                continue;
            }
        }
        variances.push_back(e.variance);
    }
    return pace_reading(member, variances, left_out);
}

}  // namespace

// Booleans and null are written as True, False and None. Any other type, such as an array or
// object, falls back to its JSON text.
std::string id_as_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return v.get<std::string>();
        case Json::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return python_float_text(v.get<double>());
        case Json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case Json::value_t::null:
            return "None";
        default:
            return dump_json(v);
    }
}

// ---- Pure readings ----

const PaceMemberSpec& pace_member(PaceMember member) {
    return kMembers[static_cast<int>(member)];
}

// For example, an average of -12 scores 100 - 24 = 76. An average of +12 also scores 76 when drift
// costs both ways; otherwise only shortfalls cost, so it scores 100.
int pace_score(PaceMember member, double avg) {
    const double cost =
        pace_member(member).drift_costs_both_ways ? -std::abs(avg) : std::min(0.0, avg);
    return clamp_pct(100.0 + cost * 2.0);
}

// samples counts every variance, including nulls, while the average uses only the known ones. An
// average strictly above +5 or below -5 picks the above or below word, so exactly ±5 stays steady.
// A result reads, for example, "4 contribution(s) tracked, on pace".
Json pace_reading(PaceMember member, const std::vector<std::optional<double>>& variances,
                  int left_out) {
    const PaceMemberSpec& m = pace_member(member);
    std::string note;
    // The note starts with a space so it can be appended directly after any reasoning text.
    if (left_out > 0) {
        note.append(" ").append(std::to_string(left_out));
        note.append(
            " reading(s) of $0 left out: logged the day a snapshot was recorded without "
            "figures.");
    }
    const int samples = static_cast<int>(variances.size());
    auto answer = [&](Json pct, Json trend, Json avg, const std::string& reasoning) {
        Json r = {{"confidence_pct", std::move(pct)},
                  {"trend", std::move(trend)},
                  {"avg_variance_pct", std::move(avg)},
                  {"samples", samples}};
        // left_out is reported only for members that set empty days aside, even when it is zero.
        if (m.sets_aside_empty_days) r["left_out"] = left_out;
        r["reasoning"] = reasoning + note;
        return r;
    };
    if (variances.empty()) return answer(nullptr, nullptr, nullptr, m.no_history);
    std::vector<double> known;
    for (const auto& v : variances)
        if (v) known.push_back(*v);
    if (known.empty()) return answer(nullptr, nullptr, nullptr, "No variance data yet.");
    const double avg = mean(known);
    const std::string trend = avg > kPacePct    ? m.above_word
                              : avg < -kPacePct ? m.below_word
                                                : m.steady_word;
    std::string spoken = trend;
    std::replace(spoken.begin(), spoken.end(), '_', ' ');
    return answer(pace_score(member, avg), trend, round_to(avg, 1),
                  std::to_string(samples) + " " + m.noun + " tracked, " + spoken);
}

// A null variance counts in total_payments but in none of the three buckets. Exactly ±5 counts as
// on time.
Json payment_variance_summary(const std::vector<std::optional<double>>& variances) {
    int on_time = 0, under = 0, over = 0;
    std::vector<double> known;
    for (const auto& v : variances) {
        if (!v) continue;
        known.push_back(*v);
        if (*v < -kPacePct)
            ++under;
        else if (*v > kPacePct)
            ++over;
        else
            ++on_time;
    }
    return {{"on_time", on_time},
            {"under_plan", under},
            {"over_plan", over},
            {"avg_variance_pct", known.empty() ? Json(nullptr) : Json(round_to(mean(known), 1))},
            {"total_payments", static_cast<int>(variances.size())}};
}

// Because total includes null variances, they lower the score. For example, 9 on time out of 12
// entries gives 75.
Json payment_compliance_reading(const std::vector<std::optional<double>>& variances) {
    if (variances.empty())
        return {{"confidence_pct", nullptr}, {"reasoning", "No confirmed payments yet."}};
    const Json s = payment_variance_summary(variances);
    const int on_time = s["on_time"].get<int>(), total = s["total_payments"].get<int>();
    return {{"confidence_pct", clamp_pct(static_cast<double>(on_time) / total * 100.0)},
            {"reasoning", std::to_string(on_time) + "/" + std::to_string(total) +
                              " payments on-time (\u00b15%)"}};
}

// The two averages are taken separately over their non-null values, so they need not come from the
// same trips; trip_count counts actual totals only. For example, 1000 estimated and 1100 actual
// give a variance of 10.0.
Json trip_variance_reading(const std::vector<double>& estimated,
                           const std::vector<double>& actual) {
    const int trips = static_cast<int>(actual.size());
    if (estimated.empty() || actual.empty())
        return {{"avg_estimated", nullptr},
                {"avg_actual", nullptr},
                {"variance_pct", nullptr},
                {"trip_count", trips}};
    const double est = mean(estimated), act = mean(actual);
    return {
        {"avg_estimated", round_to(est, 2)},
        {"avg_actual", round_to(act, 2)},
        {"variance_pct", est == 0.0 ? Json(nullptr) : Json(round_to((act - est) / est * 100.0, 1))},
        {"trip_count", trips}};
}

// The expected value is a straight line from the start amount to the target across the months
// between the two dates. For example, start 10000, target 40000, 12 months in total and 3 elapsed
// give 10000 + 30000 * 3 / 12 = 17500. Elapsed months are not clamped, so a month before the start
// or after the date extrapolates the line.
std::optional<double> milestone_pace(const Json& milestone, std::string_view month_key) {
    if (!milestone.is_object()) return std::nullopt;
    auto id = milestone.find("id");
    if (id == milestone.end() || id->is_null()) return std::nullopt;
    const auto start = number_in(milestone, "startAmount");
    const auto target = number_in(milestone, "amount");
    if (!start || !target || !non_empty_text(milestone, "startDate") ||
        !non_empty_text(milestone, "date"))
        return std::nullopt;
    const auto from = month_index(milestone["startDate"]);
    const auto to = month_index(milestone["date"]);
    // The month key goes through the same parser as the milestone dates, so a key that is not
    // "YYYY-MM" yields nullopt.
    const auto at = month_index(Json(std::string(month_key)));
    if (!from || !to || !at) return std::nullopt;
    const int total = *to - *from, elapsed = *at - *from;
    if (total <= 0) return std::nullopt;
    return *start + (*target - *start) * elapsed / total;
}

// For example, target 600, 200 saved and 4 months left give 100 per month. A deadline in the
// current month or earlier, or nothing left to save, gives no pace.
std::optional<double> gift_season_pace(std::optional<double> target,
                                       std::optional<double> saved_before,
                                       std::optional<std::string_view> deadline, Date today) {
    if (!deadline || !target || *target == 0.0) return std::nullopt;
    const auto due = parse_iso_date(*deadline);
    if (!due) return std::nullopt;
    const int months_left = std::max(0, (due->year - today.year) * 12 + (due->month - today.month));
    const double remaining = *target - saved_before.value_or(0.0);
    if (months_left == 0 || remaining <= 0.0) return std::nullopt;
    return remaining / months_left;
}

// ---- Writer hooks ----

int _log_net_worth_milestone_variance(db::Session& session, std::string_view month_key,
                                      double net_worth) {
    // Logs one event per milestone whose pace can be worked out and returns how many were logged;
    // a missing or unreadable setting logs nothing.
    const auto text = db::setting_value(session, "nw_goals_json");
    if (!text) return 0;
    const auto goals = parse_json(*text);
    if (!goals || !goals->is_array()) return 0;
    int written = 0;
    for (const Json& m : *goals) {
        const auto expected = milestone_pace(m, month_key);
        if (!expected) continue;  // older milestones without a start are never given a guessed one
        const auto name = m.find("name");
        log_pair(session, NET_WORTH_MILESTONE_VARIANCE, *expected, net_worth,
                 {{"milestone_id", m["id"]},
                  {"milestone_name", name == m.end() || name->is_null() ? Json("") : *name}});
        ++written;
    }
    return written;
}

// For each class, expected is its share of the cents-rounded total, e.g. 60% of 50000 gives 30000,
// and actual is the market value held in that class. Classes with a 0% target are skipped. A
// holding with no market value stops the hook before anything is logged. The return value is the
// number of classes logged.
int _log_investment_allocation_drift(db::Session& session,
                                     const std::vector<PositionValue>& positions) {
    const auto text = db::setting_value(session, "inv_target_alloc");
    if (!text) return 0;
    const auto targets = parse_json(*text);
    if (!targets || !targets->is_object() || targets->empty()) return 0;
    std::vector<std::pair<std::string, double>> classes;  // in the setting's order
    for (const auto& [asset_class, pct] : targets->items()) {
        double p = 0.0;
        try {
            p = number_value(pct);
        } catch (const std::invalid_argument&) {
            return 0;  // an unreadable target makes the whole setting unreadable
        }
        if (p != 0.0) classes.emplace_back(asset_class, p);
    }
    double total = 0.0;
    for (const auto& p : positions) {
        if (!p.market_value) return 0;  // an unpriced holding would make every share wrong
        total += *p.market_value;
    }
    total = round_to(total, 2);
    if (total == 0.0) return 0;
    for (const auto& [asset_class, pct] : classes) {
        double held = 0.0;
        for (const auto& p : positions)
            if (p.asset_class == asset_class) held += *p.market_value;
        log_pair(session, INVESTMENT_ALLOCATION_DRIFT, total * pct / 100.0, held,
                 {{"asset_class", asset_class}});
    }
    return static_cast<int>(classes.size());
}

// Returns nullopt without logging when the fund has no positive planned contribution.
std::optional<HistorianEntry> _log_sinking_fund_contribution_variance(
    db::Session& session, std::int64_t fund_id, std::optional<double> monthly_contribution,
    double actual_amount) {
    // A pace derived from a deadline is not an expectation the household set.
    const double expected = monthly_contribution.value_or(0.0);
    if (expected <= 0.0) return std::nullopt;
    // The plan is logged as the household set it (the column keeps every digit); only the credit
    // is a money figure to round.
    return log_historian_event(session, SINKING_FUND_CONTRIBUTION_VARIANCE, std::nullopt,
                               std::nullopt, expected, round_to(actual_amount, 2),
                               {{"sinking_fund_id", fund_id}});
}

// The id is stored as given, so it may be a number or text; the reader then matches it by
// id_as_text.
std::optional<HistorianEntry> _log_college_fund_contribution_variance(
    db::Session& session, const Json& fund_id, std::optional<double> expected,
    double actual_amount) {
    if (!expected || *expected <= 0.0) return std::nullopt;
    return log_pair(session, COLLEGE_FUND_CONTRIBUTION_VARIANCE, *expected, actual_amount,
                    {{"college_fund_id", fund_id}});
}

std::optional<HistorianEntry> _log_gift_season_contribution_variance(
    db::Session& session, const Json& season_id, std::optional<double> target,
    std::optional<double> saved_before, std::optional<std::string_view> deadline,
    double actual_amount) {
    // The pace is worked out against today's UTC date, not the local date.
    const DateTime now = clock::utc_now();
    const auto pace =
        gift_season_pace(target, saved_before, deadline, Date{now.year, now.month, now.day});
    if (!pace) return std::nullopt;
    return log_pair(session, GIFT_SEASON_CONTRIBUTION_VARIANCE, *pace, actual_amount,
                    {{"gift_season_id", season_id}});
}

std::optional<HistorianEntry> _log_gift_occasion_variance(db::Session& session,
                                                          const Json& person_id,
                                                          const Json& occasion_id,
                                                          std::optional<double> budget,
                                                          double actual_spent) {
    // Only occasions with a positive budget are logged.
    if (!budget || *budget <= 0.0) return std::nullopt;
    return log_pair(session, GIFT_OCCASION_VARIANCE, *budget, actual_spent,
                    {{"gift_person_id", person_id}, {"occasion_id", occasion_id}});
}

// ---- Readers ----

Json get_net_worth_milestone_confidence(db::Session& session, std::string_view milestone_id,
                                        int months) {
    return read_pace(session, PaceMember::NetWorthMilestone, milestone_id, months);
}

Json get_investment_allocation_confidence(db::Session& session, std::string_view asset_class,
                                          int months) {
    return read_pace(session, PaceMember::AssetClass, asset_class, months);
}

Json get_sinking_fund_confidence(db::Session& session, std::int64_t fund_id, int months) {
    // The id is written as decimal digits, so read_pace can apply its instr prefilter.
    return read_pace(session, PaceMember::SinkingFund, std::to_string(fund_id), months);
}

Json get_college_fund_confidence(db::Session& session, std::string_view fund_id, int months) {
    return read_pace(session, PaceMember::CollegeFund, fund_id, months);
}

Json get_gift_season_confidence(db::Session& session, std::string_view season_id, int months) {
    return read_pace(session, PaceMember::GiftSeason, season_id, months);
}

namespace {

// Rows come back in no set order, and null variances are kept so they still count toward the
// totals.
std::vector<std::optional<double>> payment_variances(db::Session& session,
                                                     std::int64_t debt_account_id, int months) {
    // The debt and the window lead, so the (debt_account_id, created_at) index answers it.
    auto st = session.prepare(
        "SELECT variance_pct FROM historian_entries "
        "WHERE debt_account_id = ? AND created_at >= ? AND event_category IN (?, ?)");
    st.bind(1, debt_account_id).bind(2, window_start(months));
    st.bind(3, PAYMENT_CONFIRMED).bind(4, PAYMENT_AMOUNT_VARIANCE);
    std::vector<std::optional<double>> out;
    while (st.step())
        out.push_back(st.is_null(0) ? std::nullopt : std::optional<double>(st.col_double(0)));
    return out;
}

}  // namespace

Json get_payment_variance_for_account(db::Session& session, std::int64_t debt_account_id,
                                      int months) {
    return payment_variance_summary(payment_variances(session, debt_account_id, months));
}

Json get_payment_compliance_confidence(db::Session& session, std::int64_t debt_account_id) {
    // Compliance always looks back 12 of the 30-day months.
    return payment_compliance_reading(payment_variances(session, debt_account_id, 12));
}

Json get_trip_variance_by_region(db::Session& session, std::string_view region) {
    // Reads every trip for the region, with no time window.
    auto st = session.prepare(
        "SELECT estimated_total, actual_total FROM trip_history WHERE region = ? ORDER BY id");
    st.bind(1, region);
    std::vector<double> estimated, actual;
    while (st.step()) {
        if (!st.is_null(0)) estimated.push_back(st.col_double(0));
        if (!st.is_null(1)) actual.push_back(st.col_double(1));
    }
    return trip_variance_reading(estimated, actual);
}

}  // namespace tillhaven::historian
