#include "core/budget/analytics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "common/dates.h"
#include "common/money.h"

namespace tillhaven::budget {

namespace {

// Charges that last ran longer ago than this have stopped: cancelling them saves nothing.
constexpr long STOPPED_AFTER_DAYS = 45;

// "YYYY-MM-DD" of `from` less 30 days per month, kept within four-digit years so that the text
// still compares as a date whatever the months asked for.
std::string days_back(const Date& from, std::int64_t months) {
    const long lo = days_from_civil({1, 1, 1});
    const long hi = days_from_civil({9999, 12, 31});
    const long at = days_from_civil(from);
    // Clamped before multiplying: 30 × a 64-bit month count would overflow.
    const std::int64_t limit = (hi - lo) / 30 + 1;
    const std::int64_t m = std::clamp<std::int64_t>(months, -limit, limit);
    const long day = std::clamp<long>(at - 30 * static_cast<long>(m), lo, hi);
    return format_iso_date(civil_from_days(day));
}

// The debits dated from ?1 (inclusive) to ?2 (exclusive; null for no end), as the relation
// `win`. transactions has no index on the date alone, only on (account_id, date): walking the
// distinct account ids through that index (each step one seek) and then ranging over the date
// within each account reads only the window instead of scanning the whole ledger. Rows without
// an account are ranged the same way under the null key.
constexpr const char* DEBITS_IN_WINDOW =
    "WITH RECURSIVE acct(id) AS ("
    "SELECT (SELECT min(account_id) FROM transactions) "
    "UNION ALL SELECT (SELECT min(account_id) FROM transactions WHERE account_id > acct.id) "
    "FROM acct WHERE acct.id IS NOT NULL), "
    "win AS ("
    "SELECT id, date, amount, merchant, category_id FROM transactions "
    "WHERE account_id IN (SELECT id FROM acct) AND type = 'debit' "
    "AND date >= ?1 AND (?2 IS NULL OR date < ?2) "
    "UNION ALL "
    "SELECT id, date, amount, merchant, category_id FROM transactions "
    "WHERE account_id IS NULL AND type = 'debit' "
    "AND date >= ?1 AND (?2 IS NULL OR date < ?2)) ";

// One merchant's charges in the window, in ledger (id) order.
struct MerchantCharges {
    std::int64_t first_id = 0;
    int count = 0;
    double sum = 0.0, lowest = 0.0, highest = 0.0;
    std::string first_date, last_date;
    // category name -> (charges, first id): the most frequent wins, the first seen on a tie.
    std::map<std::string, std::pair<int, std::int64_t>> categories;
};

struct Detected {
    RecurringPattern pattern;
    const MerchantCharges* charges = nullptr;
};

struct RecurringScan {
    std::unordered_map<std::string, MerchantCharges> merchants;
    std::vector<Detected> patterns;
};

std::set<std::string> active_item_names(db::Session& s) {
    std::set<std::string> names;
    auto st = s.prepare("SELECT name FROM budget_items WHERE is_active = 1");
    while (st.step())
        if (auto name = st.col_opt_text(0)) names.insert(*name);
    return names;
}

// The recurring-pattern rule over one read of the window; the charges stay for the trim reading.
void scan_recurring(db::Session& s, int months, int min_occurrences, double tolerance_pct,
                    RecurringScan& out) {
    struct Row {
        std::int64_t id;
        std::string merchant, date;
        double amount;
        std::optional<std::string> category;
    };
    std::vector<Row> rows;
    {
        auto st = s.prepare(std::string(DEBITS_IN_WINDOW) +
                            "SELECT w.id, w.merchant, w.date, w.amount, c.name FROM win w "
                            "LEFT JOIN categories c ON c.id = w.category_id "
                            "WHERE w.merchant IS NOT NULL AND w.merchant <> ''");
        st.bind(1, days_back(today(), months)).bind(2, nullptr);
        while (st.step())
            rows.push_back({st.col_int(0), st.col_text(1), st.col_text(2), st.col_double(3),
                            st.col_opt_text(4)});
    }
    // The index walk returns rows account by account; ledger order is what "first seen" means.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });

    for (const Row& r : rows) {
        auto [it, fresh] = out.merchants.try_emplace(r.merchant);
        MerchantCharges& m = it->second;
        if (fresh) {
            m.first_id = r.id;
            m.lowest = m.highest = r.amount;
            m.first_date = m.last_date = r.date;
        }
        ++m.count;
        m.sum += r.amount;
        m.lowest = std::min(m.lowest, r.amount);
        m.highest = std::max(m.highest, r.amount);
        m.first_date = std::min(m.first_date, r.date);
        m.last_date = std::max(m.last_date, r.date);
        if (r.category) {
            auto [c, seen] = m.categories.try_emplace(*r.category, 0, r.id);
            ++c->second.first;
        }
    }

    const std::set<std::string> budgeted = active_item_names(s);
    for (const auto& [merchant, m] : out.merchants) {
        if (m.count < min_occurrences || budgeted.contains(merchant)) continue;
        const double avg = m.sum / m.count;
        if (avg <= 0) continue;
        // |amount - avg| is largest at the lowest or the highest charge.
        const double max_dev =
            std::max(std::fabs(m.highest - avg), std::fabs(m.lowest - avg)) / avg * 100.0;
        if (max_dev > tolerance_pct) continue;
        out.patterns.push_back({{merchant, round_to(avg, 2), m.count, round_to(max_dev, 1)}, &m});
    }
    std::sort(out.patterns.begin(), out.patterns.end(), [](const Detected& a, const Detected& b) {
        if (a.pattern.frequency != b.pattern.frequency)
            return a.pattern.frequency > b.pattern.frequency;
        return a.charges->first_id < b.charges->first_id;
    });
}

}  // namespace

VarianceReading get_budget_variance_for_category(db::Session& s, const std::string& category,
                                                 int months) {
    VarianceReading r;
    r.category = category;
    std::optional<double> budget;
    {
        auto st = s.prepare(
            "SELECT amount FROM budget_items WHERE is_active = 1 AND category = ? "
            "ORDER BY id LIMIT 1");
        st.bind(1, category);
        if (st.step()) budget = st.col_opt_double(0);
    }
    if (!budget || *budget == 0) return r;
    r.budgeted = budget;

    std::vector<double> sums;
    {
        auto st = s.prepare(
            "SELECT sum(t.amount) FROM transactions t JOIN categories c ON c.id = t.category_id "
            "WHERE c.name = ?1 AND t.type = 'debit' AND t.date >= ?2 "
            "GROUP BY substr(t.date, 1, 7)");
        st.bind(1, category).bind(2, days_back(today(), months));
        while (st.step()) sums.push_back(st.col_double(0));
    }
    if (sums.empty()) return r;

    double total = 0.0, deviations = 0.0;
    for (double sum : sums) {
        total += sum;
        deviations += std::fabs(sum - *budget) / *budget * 100.0;
    }
    const double volatility = deviations / static_cast<double>(sums.size());
    r.avg_actual = round_to(total / static_cast<double>(sums.size()), 2);
    r.volatility = round_to(volatility, 1);
    // Decided on the unrounded figure: 30.04 is volatile even though it reads 30.0.
    r.classification = volatility < 10 ? "stable" : volatility > 30 ? "volatile" : "moderate";
    r.months_sampled = static_cast<int>(sums.size());
    return r;
}

double suggest_budget_adjustment(double proposed, std::optional<double> volatility_pct) {
    if (!volatility_pct) return proposed;
    if (*volatility_pct > 30) return round_to(proposed * 1.15, 2);
    if (*volatility_pct < 10) return round_to(proposed * 0.95, 2);
    return proposed;
}

std::vector<RecurringPattern> detect_recurring_patterns(db::Session& s, int months,
                                                        int min_occurrences, double tolerance_pct) {
    RecurringScan scan;
    scan_recurring(s, months, min_occurrences, tolerance_pct, scan);
    std::vector<RecurringPattern> out;
    out.reserve(scan.patterns.size());
    for (const Detected& d : scan.patterns) out.push_back(d.pattern);
    return out;
}

std::vector<solution::Category> reallocation_candidates(db::Session& s, int months) {
    const Date now = today();
    const Date first_of_month{now.year, now.month, 1};

    // Every (category, month) sum of the window in one read; uncategorized spending still marks
    // its month as one the ledger holds.
    std::set<std::string> ledger_months;
    std::map<std::string, std::map<std::string, double>> spent;  // category -> month -> sum
    {
        auto st = s.prepare(std::string(DEBITS_IN_WINDOW) +
                            "SELECT c.name, substr(w.date, 1, 7) AS m, sum(w.amount) FROM win w "
                            "LEFT JOIN categories c ON c.id = w.category_id GROUP BY c.name, m");
        st.bind(1, days_back(first_of_month, months)).bind(2, format_iso_date(first_of_month));
        while (st.step()) {
            const std::string month = st.col_text(1);
            ledger_months.insert(month);
            if (auto name = st.col_opt_text(0)) spent[*name][month] = st.col_double(2);
        }
    }
    std::vector<solution::Category> out;
    if (static_cast<int>(ledger_months.size()) < solution::MIN_MONTHS_OBSERVED) return out;

    auto st = s.prepare(
        "SELECT category, amount FROM budget_items WHERE is_active = 1 AND type = 'expense' "
        "ORDER BY id");
    while (st.step()) {
        const std::string category = st.col_opt_text(0).value_or("");
        const std::optional<double> amount = st.col_opt_double(1);
        if (category.empty() || !amount || *amount == 0) continue;
        auto it = spent.find(category);
        if (it == spent.end()) continue;
        const std::map<std::string, double>& by_month = it->second;
        if (static_cast<int>(by_month.size()) < solution::MIN_MONTHS_OBSERVED) continue;
        double highest = -std::numeric_limits<double>::infinity();
        double lowest = std::numeric_limits<double>::infinity();
        for (const std::string& month : ledger_months) {
            auto m = by_month.find(month);
            const double figure = m == by_month.end() ? 0.0 : m->second;
            highest = std::max(highest, figure);
            lowest = std::min(lowest, figure);
        }
        out.push_back({category, amount, highest, lowest, static_cast<int>(by_month.size())});
    }
    return out;
}

std::vector<solution::Recurring> trim_candidates(db::Session& s, int months, int limit) {
    RecurringScan scan;
    scan_recurring(s, months, 3, 5.0, scan);
    const Date now = today();
    const long today_days = days_from_civil(now);
    std::vector<solution::Recurring> out;
    const std::size_t n = std::min<std::size_t>(scan.patterns.size(), std::max(limit, 0));
    for (std::size_t i = 0; i < n; ++i) {
        const MerchantCharges& m = *scan.patterns[i].charges;
        const auto first = parse_iso_date(m.first_date);
        const auto last = parse_iso_date(m.last_date);
        if (!first || !last) continue;  // a date that is not a calendar day cannot be spanned
        if (today_days - days_from_civil(*last) > STOPPED_AFTER_DAYS) continue;
        const int span = (last->year - first->year) * 12 + (last->month - first->month) + 1;
        if (span < 3) continue;
        std::optional<std::string> category;
        std::pair<int, std::int64_t> best{0, 0};
        for (const auto& [name, tally] : m.categories)
            if (tally.first > best.first ||
                (tally.first == best.first && tally.second < best.second)) {
                best = tally;
                category = name;
            }
        out.push_back({scan.patterns[i].pattern.merchant, round_to(m.sum / span, 2), category});
    }
    return out;
}

Json to_json(const VarianceReading& r) {
    auto opt = [](const auto& v) { return v ? Json(*v) : Json(); };
    return {{"category", r.category},
            {"budgeted", opt(r.budgeted)},
            {"avg_actual", opt(r.avg_actual)},
            {"volatility", opt(r.volatility)},
            {"classification", opt(r.classification)},
            {"months_sampled", r.months_sampled}};
}

Json to_json(const RecurringPattern& p) {
    return {{"merchant", p.merchant},
            {"avg_amount", p.avg_amount},
            {"frequency", p.frequency},
            {"max_deviation_pct", p.max_deviation_pct}};
}

}  // namespace tillhaven::budget
