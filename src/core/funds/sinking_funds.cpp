#include "core/funds/sinking_funds.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <tuple>

#include "common/clock.h"
#include "common/money.h"
#include "core/budget/analytics.h"
#include "core/historian/confidence.h"
#include "core/historian/historian.h"
#include "core/solution/readings.h"

namespace tillhaven::funds {

namespace {

constexpr const char* FUND_COLUMNS =
    "id, name, target_amount, current_amount, deadline, monthly_contribution, note, is_active, "
    "last_contributed_month";

SinkingFund read_fund(const db::Statement& st) {
    SinkingFund f;
    f.id = st.col_int(0);
    f.name = st.col_text(1);
    f.target_amount = st.col_double(2);  // null reads as 0
    f.current_amount = st.col_double(3);
    f.deadline = st.col_opt_text(4);
    f.monthly_contribution = st.col_double(5);
    f.note = st.col_text(6);
    f.is_active = st.col_int(7) != 0;
    f.last_contributed_month = st.col_text(8);
    return f;
}

// The remainder spread over the months left, at least one month, never below 0; unrounded.
double remainder_per_month(const SinkingFund& f, int months) {
    return std::max(0.0, (f.target_amount - f.current_amount) / std::max(1, months));
}

}  // namespace

// ---- Rules ----

std::optional<int> deadline_months(const SinkingFund& f, const Date& today) {
    if (!f.deadline) return std::nullopt;
    const auto d = parse_iso_date(*f.deadline);
    if (!d) return std::nullopt;
    return (d->year - today.year) * 12 + (d->month - today.month);
}

double monthly_needed(const SinkingFund& f, const Date& today) {
    if (f.monthly_contribution != 0) return f.monthly_contribution;
    const auto months = deadline_months(f, today);
    if (!months) return f.monthly_contribution;
    return std::max(0.0, round_to(remainder_per_month(f, *months), 2));
}

double automatic_contribution(const SinkingFund& f, const Date& today) {
    if (f.monthly_contribution > 0) return f.monthly_contribution;
    const auto months = deadline_months(f, today);
    if (!months) return f.monthly_contribution;
    return remainder_per_month(f, *months);
}

double balance_after_credit(const SinkingFund& f, double amount) {
    const double balance = f.current_amount + amount;
    return f.target_amount > 0 ? std::min(f.target_amount, balance) : balance;
}

bool credited_for(const SinkingFund& f, std::string_view month) {
    if (f.last_contributed_month == month) return true;
    // Only a real month key is compared by order: a stamp edited into other text is no month.
    return parse_month_key(f.last_contributed_month).has_value() &&
           f.last_contributed_month.size() == 7 && f.last_contributed_month > month;
}

Json serialize_sinking_fund(const SinkingFund& f, const Date& today) {
    const double needed = monthly_needed(f, today);
    const double pct =
        f.target_amount > 0 ? round_to(f.current_amount / f.target_amount * 100.0, 1) : 0.0;
    return {{"id", f.id},
            {"name", f.name},
            {"target_amount", f.target_amount},
            {"current_amount", f.current_amount},
            {"deadline", f.deadline.value_or("")},
            {"monthly_contribution", f.monthly_contribution},
            {"monthly_needed", needed},
            {"note", f.note},
            {"is_active", f.is_active},
            {"last_contributed_month", f.last_contributed_month},
            {"pct_funded", pct},
            {"balance", f.current_amount},
            {"target", f.target_amount},
            {"monthlyContrib", needed}};
}

// ---- Storage ----

std::optional<SinkingFund> load_sinking_fund(db::Session& s, std::int64_t id) {
    auto st = s.prepare(std::string("SELECT ") + FUND_COLUMNS + " FROM sinking_funds WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_fund(st);
}

std::vector<SinkingFund> list_active_sinking_funds(db::Session& s) {
    auto st = s.prepare(std::string("SELECT ") + FUND_COLUMNS +
                        " FROM sinking_funds WHERE is_active = 1 ORDER BY id");
    std::vector<SinkingFund> out;
    while (st.step()) out.push_back(read_fund(st));
    return out;
}

std::int64_t insert_sinking_fund(db::Session& s, const SinkingFund& f) {
    auto st = s.prepare(
        "INSERT INTO sinking_funds (name, target_amount, current_amount, deadline, "
        "monthly_contribution, note, is_active, last_contributed_month, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, f.name).bind(2, f.target_amount).bind(3, f.current_amount).bind(4, f.deadline);
    st.bind(5, f.monthly_contribution).bind(6, f.note).bind(7, f.is_active ? 1 : 0);
    st.bind(8, f.last_contributed_month).bind(9, clock::db_now());
    st.run();
    return s.last_insert_rowid();
}

void save_sinking_fund(db::Session& s, const SinkingFund& f) {
    auto st = s.prepare(
        "UPDATE sinking_funds SET name = ?, target_amount = ?, current_amount = ?, deadline = ?, "
        "monthly_contribution = ?, note = ?, is_active = ?, last_contributed_month = ? "
        "WHERE id = ?");
    st.bind(1, f.name).bind(2, f.target_amount).bind(3, f.current_amount).bind(4, f.deadline);
    st.bind(5, f.monthly_contribution).bind(6, f.note).bind(7, f.is_active ? 1 : 0);
    st.bind(8, f.last_contributed_month).bind(9, f.id);
    st.run();
}

bool delete_sinking_fund(db::Session& s, std::int64_t id) {
    auto st = s.prepare("DELETE FROM sinking_funds WHERE id = ?");
    st.bind(1, id);
    st.run();
    return s.changes() > 0;
}

std::optional<SinkingFund> deposit_to_fund(db::Session& s, std::int64_t id, double amount) {
    s.begin_write();  // the balance is read and written back: no other writer in between
    auto fund = load_sinking_fund(s, id);
    if (!fund) return std::nullopt;
    fund->current_amount = balance_after_credit(*fund, amount);
    save_sinking_fund(s, *fund);
    // The full amount asked for, not the capped one: it is what the household set aside.
    historian::_log_sinking_fund_contribution_variance(s, fund->id, fund->monthly_contribution,
                                                       amount);
    return fund;
}

int auto_credit_funds(db::Session& s, const Date& today) {
    // The write lock before the stamps are read: two credits at once are serialized, and the
    // second sees the first one's stamps. Everything is one transaction, so a stop half-way
    // credits nothing and stamps nothing.
    s.begin_write();
    const std::string month = month_key(today);
    int credited = 0;
    for (SinkingFund& fund : list_active_sinking_funds(s)) {
        if (credited_for(fund, month)) continue;
        const double contribution = automatic_contribution(fund, today);
        if (!(contribution > 0)) continue;
        fund.current_amount = balance_after_credit(fund, contribution);
        fund.last_contributed_month = month;
        save_sinking_fund(s, fund);
        historian::_log_sinking_fund_contribution_variance(s, fund.id, fund.monthly_contribution,
                                                           contribution);
        ++credited;
    }
    return credited;
}

namespace {

// What the events of one fund add up to: their sum, their number and the earliest time (stored
// text, which sorts as time does).
using Feed = std::tuple<double, int, std::string>;
using FeedMap = std::map<std::string, Feed>;

// The fund id of a contribution event's context, as text (a number as JSON writes it); nullopt
// when the context is not a JSON object or names no fund. The context this system writes,
// {"sinking_fund_id":<digits>}, is read without a parse: a year of deposits is thousands.
std::optional<std::string> context_fund_id(std::string_view context) {
    constexpr std::string_view kPrefix = "{\"sinking_fund_id\":";
    if (context.starts_with(kPrefix) && context.ends_with('}')) {
        const std::string_view digits =
            context.substr(kPrefix.size(), context.size() - kPrefix.size() - 1);
        if (!digits.empty() && digits.size() < 19 &&
            std::all_of(digits.begin(), digits.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            (digits.size() == 1 || digits[0] != '0'))
            return std::string(digits);
    }
    const auto parsed = parse_json(context);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto id = parsed->find("sinking_fund_id");
    if (id == parsed->end() || id->is_null()) return std::nullopt;
    return id->is_string() ? id->get<std::string>() : dump_json(*id);
}

// The contribution events of the window by fund id as text. Events whose context names no fund,
// without an actual value or with an unreadable time are passed over. `wanted` limits the
// result to one fund.
FeedMap observed_feeds(db::Session& s, int months, const std::optional<std::string>& wanted) {
    const std::string cutoff =
        format_db_datetime(clock::to_utc(clock::now() - std::chrono::hours(24 * 30 * months)));
    auto st = s.prepare(
        "SELECT actual_value, context_json, created_at FROM historian_entries "
        "WHERE event_category = ? AND created_at >= ? AND actual_value IS NOT NULL "
        "AND context_json IS NOT NULL ORDER BY created_at, id");
    st.bind(1, historian::SINKING_FUND_CONTRIBUTION_VARIANCE).bind(2, cutoff);
    FeedMap out;
    while (st.step()) {
        const auto id = context_fund_id(st.col_view(1));
        if (!id || (wanted && *id != *wanted)) continue;
        const std::string_view created = st.col_view(2);
        if (!parse_iso_datetime(created)) continue;
        auto& [sum, count, earliest] = out[*id];
        sum += st.col_double(0);
        ++count;
        if (earliest.empty()) earliest = created;  // rows come oldest first
    }
    return out;
}

// Per calendar month since the first contribution on record: a month without one is a zero.
std::pair<std::optional<double>, int> feed_per_month(const Feed& feed, const DateTime& now_utc) {
    const auto& [sum, count, earliest] = feed;
    const auto first = parse_iso_datetime(earliest);
    if (count == 0 || !first) return {std::nullopt, 0};
    const int span =
        std::max(1, (now_utc.year - first->year) * 12 + (now_utc.month - first->month) + 1);
    return {round_to(sum / span, 2), count};
}

}  // namespace

std::pair<std::optional<double>, int> fund_observed_monthly(db::Session& s, std::int64_t fund_id,
                                                            int months) {
    const std::string wanted = std::to_string(fund_id);
    const FeedMap feeds = observed_feeds(s, months, wanted);
    auto it = feeds.find(wanted);
    if (it == feeds.end()) return {std::nullopt, 0};
    return feed_per_month(it->second, clock::utc_now());
}

std::map<std::string, std::pair<std::optional<double>, int>> observed_monthly_by_fund(
    db::Session& s, int months) {
    const DateTime now_utc = clock::utc_now();
    std::map<std::string, std::pair<std::optional<double>, int>> out;
    for (const auto& [id, feed] : observed_feeds(s, months, std::nullopt))
        out[id] = feed_per_month(feed, now_utc);
    return out;
}

Json sinking_funds_pace(db::Session& s, const Date& today) {
    const auto categories = budget::reallocation_candidates(s);
    const auto recurring = budget::trim_candidates(s);
    const auto feeds = observed_monthly_by_fund(s);
    Json funds = Json::array();
    for (const SinkingFund& fund : list_active_sinking_funds(s)) {
        const auto months = deadline_months(fund, today);
        double planned = fund.monthly_contribution;
        if (planned == 0 && months && *months > 0)
            planned = std::max(0.0, (fund.target_amount - fund.current_amount) / *months);
        const auto feed = feeds.find(std::to_string(fund.id));
        const auto [observed, samples] =
            feed == feeds.end() ? std::pair<std::optional<double>, int>() : feed->second;
        Json pace = solution::fund_pace(fund.target_amount, fund.current_amount, planned, months,
                                        observed, samples, categories, recurring);
        if (pace.is_null()) continue;  // no positive target: nothing to pace
        funds.push_back({{"id", fund.id}, {"name", fund.name}, {"pace", std::move(pace)}});
    }
    return {{"funds", std::move(funds)}};
}

}  // namespace tillhaven::funds
