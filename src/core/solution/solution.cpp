// The solution engine's shared machinery: named money, its smallest cover, the path ranking and
// the money texts.
#include "core/solution/solution.h"

#include <algorithm>
#include <stdexcept>

#include "common/money.h"
#include "common/text.h"

namespace tillhaven::solution {

std::string_view kind_name(CandidateKind k) {
    // Any kind other than trim reads as "reallocation".
    return k == CandidateKind::trim ? "trim" : "reallocation";
}

bool is_protected(std::string_view category_name) {
    if (category_name.empty()) return false;
    // The name is trimmed and lowercased before matching. A floor word found inside the name, or
    // the name found inside a floor word, both protect the category.
    const std::string n = to_lower(trim(category_name));
    for (std::string_view word : NECESSITY_FLOOR)
        if (word.find(n) != std::string_view::npos || n.find(word) != std::string::npos)
            return true;
    return false;
}

bool is_protected(const std::optional<std::string>& category_name) {
    return category_name && is_protected(std::string_view(*category_name));
}

namespace {

void sort_largest_first(std::vector<Candidate>& out) {
    // Stable, so candidates of equal amount keep their input order; _best_named's fallback and the
    // cover's pool both read from the front of this order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& a, const Candidate& b) { return a.monthly > b.monthly; });
}

}  // namespace

std::vector<Candidate> _headroom(const std::vector<Category>& categories) {
    std::vector<Candidate> out;
    for (const Category& c : categories) {
        // Necessity categories are never offered as money to move.
        if (c.name.empty() || is_protected(std::string_view(c.name))) continue;
        if (!c.budgeted || !c.max_observed) continue;
        if (c.months_observed < MIN_MONTHS_OBSERVED) continue;
        // The worst month, not the average: what an average month leaves over is money some
        // real month spent.
        const double room = *c.budgeted - *c.max_observed;
        if (room < MIN_MATERIAL_MONTHLY) continue;
        Candidate r;
        r.kind = CandidateKind::reallocation;
        r.name = c.name;
        r.monthly = round_to(room, 2);
        r.budgeted = *c.budgeted;
        r.worst = *c.max_observed;
        r.months_observed = c.months_observed;
        out.push_back(std::move(r));
    }
    sort_largest_first(out);
    return out;
}

std::vector<Candidate> _trims(const std::vector<Recurring>& recurring) {
    std::vector<Candidate> out;
    for (const Recurring& r : recurring) {
        // A charge without a category could be anything, the rent included: not offered.
        if (r.name.empty() || !r.category || r.category->empty() || is_protected(r.category))
            continue;
        // A missing monthly, or one below MIN_MATERIAL_MONTHLY, is not offered.
        if (!r.monthly || *r.monthly < MIN_MATERIAL_MONTHLY) continue;
        Candidate t;
        t.kind = CandidateKind::trim;
        t.name = r.name;
        t.monthly = round_to(*r.monthly, 2);
        t.category = *r.category;
        out.push_back(std::move(t));
    }
    sort_largest_first(out);
    return out;
}

std::optional<Cover> _smallest_cover(const std::vector<Candidate>& candidates,
                                     std::optional<double> needed, int max_items, int pool) {
    // An empty pool, or a need that is missing, zero or negative, has no cover.
    if (candidates.empty() || !needed || *needed <= 0) return std::nullopt;
    // Only the first pool candidates are searched, so the callers' largest-first order decides
    // which candidates can take part.
    const int n = std::min<int>(pool, static_cast<int>(candidates.size()));
    const int most = std::min<int>(max_items, static_cast<int>(candidates.size()));
    // Sizes are tried from 1 upward, so the cover with the fewest items wins, and the least
    // surplus is then chosen within that size. Example: with 60, 40 and 15 available, a need of 50
    // takes {60}; a need of 70 finds no single item and takes 60+15 = 75 over 60+40 = 100.
    for (int k = 1; k <= most && k <= n; ++k) {
        // Combinations of k positions out of n, in lexicographic order.
        std::vector<int> pos(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) pos[static_cast<size_t>(i)] = i;
        std::optional<std::vector<int>> best;
        double best_total = 0.0;
        while (true) {
            double total = 0.0;
            for (int p : pos) total += candidates[static_cast<size_t>(p)].monthly;
            // A strict less-than keeps the earliest combination among equal totals.
            if (total >= *needed && (!best || total < best_total)) {
                best = pos;
                best_total = total;
            }
            // Advance to the next combination: find the rightmost position not yet at its last
            // allowed index n-k+i, step it, and lay the positions after it out consecutively.
            int i = k - 1;
            while (i >= 0 && pos[static_cast<size_t>(i)] == n - k + i) --i;
            if (i < 0) break;
            ++pos[static_cast<size_t>(i)];
            for (int j = i + 1; j < k; ++j)
                pos[static_cast<size_t>(j)] = pos[static_cast<size_t>(j - 1)] + 1;
        }
        if (best) {
            Cover c;
            for (int p : *best) c.chosen.push_back(candidates[static_cast<size_t>(p)]);
            c.total = round_to(best_total, 2);
            return c;
        }
    }
    return std::nullopt;
}

std::optional<NamedSet> _best_named(const std::vector<Candidate>& pool,
                                    std::optional<double> target,
                                    const std::function<Impact(double freed)>& evaluate, int gap) {
    if (pool.empty()) return std::nullopt;
    NamedSet out;
    if (auto cover = _smallest_cover(pool, target)) {
        out.chosen = std::move(cover->chosen);
        out.freed = cover->total;
    } else {
        // Nothing covers the target: the largest candidate alone still has a true effect.
        out.chosen = {pool.front()};
        out.freed = pool.front().monthly;
    }
    out.impact = evaluate(out.freed);
    // A set that frees money and moves nothing is not offered.
    if (!out.impact.months_delta || *out.impact.months_delta >= gap) return std::nullopt;
    return out;
}

RankKey _rank_key(const Path& path) {
    // Keys in priority order: needs a cut, not reversible, does not close, months until available,
    // then cost in months; a missing month count ranks as 0.
    return {path.requires_cut, !path.reversible, !path.closes, path.available_in_months.value_or(0),
            path.cost_months.value_or(0)};
}

std::string _dollars(double x) {
    // Whole dollars with no grouping: 1234.56 gives "1235".
    return strfmt("%.0f", x);
}

std::string _dollars_grouped(double x) {
    const std::string plain = _dollars(x);
    const size_t digits_from = (!plain.empty() && plain[0] == '-') ? 1 : 0;
    const size_t digits = plain.size() - digits_from;
    std::string out = plain.substr(0, digits_from);
    for (size_t i = 0; i < digits; ++i) {
        // Example: -1234567 has 7 digits; commas go before the digits at positions 1 and 4, giving
        // "-1,234,567".
        if (i > 0 && (digits - i) % 3 == 0) out += ',';
        out += plain[digits_from + i];
    }
    return out;
}

std::string _join(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // ["a","b","c"] gives "a, b and c"; two names give "a and b"; an empty list gives an empty
        // text.
        if (i > 0) out += (i + 1 == names.size()) ? " and " : ", ";
        out += names[i];
    }
    return out;
}

std::string _reallocation_sentence(const Candidate& c) {
    return strfmt("%s is budgeted at $%s/mo and never went over $%s in %d months", c.name.c_str(),
                  _dollars(c.budgeted).c_str(), _dollars(c.worst).c_str(), c.months_observed);
}

Json to_json(const Candidate& c) {
    Json j = Json::object();
    j["kind"] = std::string(kind_name(c.kind));
    j["name"] = c.name;
    j["monthly"] = c.monthly;
    // Reallocations carry their budget evidence; trims carry their category instead.
    if (c.kind == CandidateKind::reallocation) {
        j["budgeted"] = c.budgeted;
        j["worst"] = c.worst;
        j["months_observed"] = c.months_observed;
    } else {
        j["category"] = c.category;
    }
    return j;
}

Json to_json(const Rung& r) {
    Json j = Json::object();
    j["months_delta"] = r.months_delta;
    j["price"] = r.price;
    // An absent net price leaves the key out entirely rather than writing null.
    if (r.net_price) j["net_price"] = *r.net_price;
    return j;
}

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

template <class T>
Json array_of(const std::vector<T>& items) {
    Json a = Json::array();
    for (const T& item : items) a.push_back(to_json(item));
    return a;
}

}  // namespace

Json to_json(const Path& p) {
    Json j = Json::object();
    j["kind"] = p.kind;
    j["label"] = p.label;
    j["detail"] = p.detail;
    j["closes"] = p.closes;
    j["cost_months"] = or_null(p.cost_months);
    j["requires_cut"] = p.requires_cut;
    j["reversible"] = p.reversible;
    j["frees_monthly"] = or_null(p.frees_monthly);
    j["available_in_months"] = or_null(p.available_in_months);
    // When any rungs exist they replace the items under "items".
    j["items"] = p.rungs.empty() ? array_of(p.items) : array_of(p.rungs);
    j["alternatives"] = array_of(p.alternatives);
    j["amount"] = or_null(p.amount);
    return j;
}

namespace {

const Json* member(const Json& j, const char* key) {
    auto it = j.find(key);
    // A null member is treated the same as a missing one.
    return (it == j.end() || it->is_null()) ? nullptr : &*it;
}

std::optional<double> number_or_null(const Json& j, const char* key) {
    const Json* v = member(j, key);
    if (!v) return std::nullopt;
    // The type is checked here so that text or booleans are refused before number_value runs.
    if (!v->is_number()) throw std::invalid_argument(strfmt("%s must be a number", key));
    return number_value(*v, key);
}

std::optional<std::string> text_or_null(const Json& j, const char* key) {
    const Json* v = member(j, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw std::invalid_argument(strfmt("%s must be a text", key));
    return v->get<std::string>();
}

void require_array(const Json& j, const char* what) {
    if (!j.is_array()) throw std::invalid_argument(strfmt("%s must be an array", what));
}

void require_object(const Json& j, const char* what) {
    if (!j.is_object()) throw std::invalid_argument(strfmt("each of %s must be an object", what));
}

}  // namespace

std::vector<Category> categories_from_json(const Json& j) {
    std::vector<Category> out;
    // Null input means no categories; null entries inside the array are skipped, and any other
    // non-object entry throws.
    if (j.is_null()) return out;
    require_array(j, "categories");
    for (const Json& e : j) {
        if (e.is_null()) continue;
        require_object(e, "categories");
        Category c;
        // A missing name becomes an empty text, which _headroom and overspends both skip.
        c.name = text_or_null(e, "name").value_or("");
        c.budgeted = number_or_null(e, "budgeted");
        c.max_observed = number_or_null(e, "max_observed");
        c.min_observed = number_or_null(e, "min_observed");
        const Json* m = member(e, "months_observed");
        // A missing months_observed counts as 0, which the readings then hold against
        // MIN_MONTHS_OBSERVED.
        c.months_observed = m ? static_cast<int>(integer_value(*m, "months_observed")) : 0;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Recurring> recurring_from_json(const Json& j) {
    std::vector<Recurring> out;
    if (j.is_null()) return out;
    require_array(j, "recurring");
    for (const Json& e : j) {
        if (e.is_null()) continue;
        require_object(e, "recurring");
        Recurring r;
        r.name = text_or_null(e, "name").value_or("");
        r.monthly = number_or_null(e, "monthly");
        // A missing category stays absent, and _trims never offers such a charge.
        r.category = text_or_null(e, "category");
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tillhaven::solution
