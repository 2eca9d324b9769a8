#include "core/budget/analytics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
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

// Both windows are the debits dated from ?1 (inclusive) to ?2 (exclusive; null for no end), read
// through the (type, date) index: only the window's rows are visited, not the whole ledger.
constexpr const char* CHARGES_IN_WINDOW =
    "SELECT id, merchant, date, amount, category_id FROM transactions "
    "WHERE type = 'debit' AND date >= ?1 AND (?2 IS NULL OR date < ?2) "
    "AND merchant IS NOT NULL AND merchant <> ''";
constexpr const char* SPENDING_IN_WINDOW =
    "SELECT category_id, substr(date, 1, 7), amount FROM transactions "
    "WHERE type = 'debit' AND date >= ?1 AND (?2 IS NULL OR date < ?2)";

// A text column without copying it (the window's rows are read once and mostly discarded).
std::string_view text_at(const db::Statement& st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), i));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.handle(), i)))
             : std::string_view();
}

// A category id, or nullopt when the row has none usable as one.
std::optional<std::int64_t> category_at(const db::Statement& st, int i) {
    if (sqlite3_column_type(st.handle(), i) != SQLITE_INTEGER) return std::nullopt;
    return st.col_int(i);
}

// Sums by month key, for the few months of a window. Rows come through the date index in date
// order, so the month last asked for is nearly always the one asked for next.
struct MonthSums {
    std::vector<std::string> keys;
    std::vector<double> sums;
    size_t last = 0;

    double& at(std::string_view month) {
        if (last < keys.size() && keys[last] == month) return sums[last];
        auto it = std::find(keys.begin(), keys.end(), month);
        last = static_cast<size_t>(it - keys.begin());
        if (it == keys.end()) {
            keys.emplace_back(month);
            sums.push_back(0.0);
        }
        return sums[last];
    }
    size_t size() const { return keys.size(); }
};

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
};

// One merchant's charges in the window.
struct MerchantCharges {
    std::int64_t first_id = 0;  // its earliest row: "first seen" in ledger order
    int count = 0;
    double sum = 0.0, lowest = 0.0, highest = 0.0;
    std::string first_date, last_date;
    struct Tally {
        std::int64_t category_id;
        int charges;
        std::int64_t first_id;
    };
    std::vector<Tally> categories;  // a merchant is filed under a handful at most
};

using MerchantTable = std::unordered_map<std::string, MerchantCharges, TextHash, std::equal_to<>>;

// Every category's monthly sums over a window; uncategorized spending still marks its month as
// one the ledger holds.
struct WindowSpend {
    MonthSums ledger_months;
    std::unordered_map<std::int64_t, MonthSums> by_category;
};

// What one pass over a window found, kept until the ledger's tables next change: the decision
// routes ask for both candidate lists on every request, and the page asks again on every visit.
// The figures depend on the transactions alone (category ids, not names; budget lines are read
// fresh), so the ledger's version number says when they are stale.
template <class T>
class KeptWindows {
  public:
    template <class Read>
    std::shared_ptr<const T> get(db::Session& s, const std::string& key, Read read) {
        // Inside a write transaction the session may see its own uncommitted rows: never kept.
        const bool keep = !s.in_transaction();
        const std::uint64_t version = db::ledger_version();  // before reading, see ledger_version()
        if (keep) {
            std::lock_guard lock(mu_);
            for (const Entry& e : kept_)
                if (e.version == version && e.key == key) return e.value;
        }
        auto value = std::make_shared<const T>(read());
        if (keep) {
            std::lock_guard lock(mu_);
            std::erase_if(kept_, [&](const Entry& e) { return e.version != version; });
            if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
            kept_.push_back({version, key, value});
        }
        return value;
    }

  private:
    static constexpr size_t kMaxKept = 8;  // a few windows: the defaults and what the page asks
    struct Entry {
        std::uint64_t version;
        std::string key;
        std::shared_ptr<const T> value;
    };
    std::mutex mu_;
    std::vector<Entry> kept_;
};

// Never destroyed: a request still being answered while the process exits may reach them.
KeptWindows<WindowSpend>& kept_spend() {
    static auto* kept = new KeptWindows<WindowSpend>;
    return *kept;
}
KeptWindows<MerchantTable>& kept_charges() {
    static auto* kept = new KeptWindows<MerchantTable>;
    return *kept;
}

struct Detected {
    RecurringPattern pattern;
    const MerchantCharges* charges = nullptr;
};

struct RecurringScan {
    std::shared_ptr<const MerchantTable> merchants;
    std::vector<Detected> patterns;
};

std::set<std::string, std::less<>> active_item_names(db::Session& s) {
    std::set<std::string, std::less<>> names;
    auto st = s.prepare("SELECT name FROM budget_items WHERE is_active = 1");
    while (st.step())
        if (auto name = st.col_opt_text(0)) names.insert(*name);
    return names;
}

std::unordered_map<std::int64_t, std::string> category_names(db::Session& s) {
    std::unordered_map<std::int64_t, std::string> names;
    auto st = s.prepare("SELECT id, name FROM categories");
    while (st.step()) names.emplace(st.col_int(0), st.col_text(1));
    return names;
}

// Each merchant's debits on or after `from`, in one pass.
MerchantTable read_charges(db::Session& s, const std::string& from) {
    MerchantTable merchants;
    auto st = s.prepare(CHARGES_IN_WINDOW);
    st.bind(1, from).bind(2, nullptr);
    while (st.step()) {
        const std::int64_t id = st.col_int(0);
        const std::string_view merchant = text_at(st, 1);
        const std::string_view date = text_at(st, 2);
        const double amount = st.col_double(3);
        auto it = merchants.find(merchant);
        if (it == merchants.end()) {
            it = merchants.emplace(std::string(merchant), MerchantCharges{}).first;
            MerchantCharges& m = it->second;
            m.first_id = id;
            m.lowest = m.highest = amount;
            m.first_date = m.last_date = date;
        }
        MerchantCharges& m = it->second;
        ++m.count;
        m.sum += amount;
        m.first_id = std::min(m.first_id, id);
        m.lowest = std::min(m.lowest, amount);
        m.highest = std::max(m.highest, amount);
        if (date < m.first_date) m.first_date = date;
        if (date > m.last_date) m.last_date = date;
        if (const auto category = category_at(st, 4)) {
            auto c = std::find_if(
                m.categories.begin(), m.categories.end(),
                [&](const MerchantCharges::Tally& t) { return t.category_id == *category; });
            if (c == m.categories.end()) {
                m.categories.push_back({*category, 1, id});
            } else {
                ++c->charges;
                c->first_id = std::min(c->first_id, id);
            }
        }
    }
    return merchants;
}

// The recurring-pattern rule over the window's merchants; the charges stay for the trim reading.
RecurringScan scan_recurring(db::Session& s, int months, int min_occurrences,
                             double tolerance_pct) {
    const std::string from = days_back(today(), months);
    RecurringScan out;
    out.merchants = kept_charges().get(s, from, [&] { return read_charges(s, from); });

    const auto budgeted = active_item_names(s);
    for (const auto& [merchant, m] : *out.merchants) {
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
    return out;
}

WindowSpend read_spend(db::Session& s, const std::string& from, const std::string& to) {
    WindowSpend w;
    auto st = s.prepare(SPENDING_IN_WINDOW);
    st.bind(1, from).bind(2, to);
    while (st.step()) {
        const std::string_view month = text_at(st, 1);
        w.ledger_months.at(month);
        if (const auto category = category_at(st, 0))
            w.by_category[*category].at(month) += st.col_double(2);
    }
    return w;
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
    const RecurringScan scan = scan_recurring(s, months, min_occurrences, tolerance_pct);
    std::vector<RecurringPattern> out;
    out.reserve(scan.patterns.size());
    for (const Detected& d : scan.patterns) out.push_back(d.pattern);
    return out;
}

std::vector<solution::Category> reallocation_candidates(db::Session& s, int months) {
    const Date now = today();
    const Date first_of_month{now.year, now.month, 1};

    const std::string from = days_back(first_of_month, months);
    const std::string to = format_iso_date(first_of_month);
    const auto spend =
        kept_spend().get(s, from + " " + to, [&] { return read_spend(s, from, to); });
    const MonthSums& ledger_months = spend->ledger_months;
    std::vector<solution::Category> out;
    if (static_cast<int>(ledger_months.size()) < solution::MIN_MONTHS_OBSERVED) return out;

    std::unordered_map<std::string, std::int64_t> ids;
    for (auto& [id, name] : category_names(s)) ids.emplace(std::move(name), id);
    auto st = s.prepare(
        "SELECT category, amount FROM budget_items WHERE is_active = 1 AND type = 'expense' "
        "ORDER BY id");
    while (st.step()) {
        const std::string category = st.col_opt_text(0).value_or("");
        const std::optional<double> amount = st.col_opt_double(1);
        if (category.empty() || !amount || *amount == 0) continue;
        const auto id = ids.find(category);
        if (id == ids.end()) continue;
        const auto it = spend->by_category.find(id->second);
        if (it == spend->by_category.end()) continue;
        const std::vector<double>& sums = it->second.sums;
        const int seen = static_cast<int>(sums.size());
        if (seen < solution::MIN_MONTHS_OBSERVED) continue;
        double highest = *std::max_element(sums.begin(), sums.end());
        double lowest = *std::min_element(sums.begin(), sums.end());
        // Its months are among the ledger's; each ledger month it skipped is a real zero.
        if (sums.size() < ledger_months.size()) {
            highest = std::max(highest, 0.0);
            lowest = std::min(lowest, 0.0);
        }
        out.push_back({category, amount, highest, lowest, seen});
    }
    return out;
}

std::vector<solution::Recurring> trim_candidates(db::Session& s, int months, int limit) {
    const RecurringScan scan = scan_recurring(s, months, 3, 5.0);
    const Date now = today();
    const long today_days = days_from_civil(now);
    std::vector<solution::Recurring> out;
    const std::size_t n = std::min<std::size_t>(scan.patterns.size(), std::max(limit, 0));
    if (n == 0) return out;
    const auto names = category_names(s);
    for (std::size_t i = 0; i < n; ++i) {
        const MerchantCharges& m = *scan.patterns[i].charges;
        const auto first = parse_iso_date(m.first_date);
        const auto last = parse_iso_date(m.last_date);
        if (!first || !last) continue;  // a date that is not a calendar day cannot be spanned
        if (today_days - days_from_civil(*last) > STOPPED_AFTER_DAYS) continue;
        const int span = (last->year - first->year) * 12 + (last->month - first->month) + 1;
        if (span < 3) continue;
        // The most frequent category, the first seen on a tie; an id that names no category
        // counts as none.
        const std::string* category = nullptr;
        const MerchantCharges::Tally* best = nullptr;
        for (const MerchantCharges::Tally& t : m.categories) {
            const auto name = names.find(t.category_id);
            if (name == names.end()) continue;
            if (!best || t.charges > best->charges ||
                (t.charges == best->charges && t.first_id < best->first_id)) {
                best = &t;
                category = &name->second;
            }
        }
        out.push_back({scan.patterns[i].pattern.merchant, round_to(m.sum / span, 2),
                       category ? std::optional<std::string>(*category) : std::nullopt});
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
