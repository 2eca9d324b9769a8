// Readings of the current plan: counterfactuals on the payoff simulator and the named money.
#include "core/solution/readings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/money.h"
#include "common/text.h"

namespace tillhaven::solution {

using consequence::Card;
using consequence::PayoffResult;
using consequence::simulate_payoff;

namespace {

// A number of a caller's object: missing or null is nullopt; another kind is refused.
std::optional<double> number_at(const Json& j, const char* key) {
    // A value that is not an object has no number rather than an error, so a stray element in a
    // caller's array reads as missing: in green_light it gets monthly 0 and is skipped before
    // d.find runs.
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    // A number sent as text, such as "12", is refused with invalid_argument rather than converted;
    // that exception leaves the reading that asked for it.
    if (!it->is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    return it->get<double>();
}

Json optional_int(const std::optional<int>& v) {
    return v ? Json(*v) : Json();
}

// Serialises the candidates a cover chose, in the order the cover holds them, for the "sources" of
// a fix or lever.
Json records(const std::vector<Candidate>& candidates) {
    Json out = Json::array();
    for (const Candidate& c : candidates) out.push_back(to_json(c));
    return out;
}

// The two sort keys are kept beside the record so the ranking compares plain numbers and never
// reads back into the JSON.
struct Ranked {
    int months_saved;
    std::int64_t interest_saved;
    Json record;
};

// Most months saved first, then most interest saved; equal keys keep their order.
Json by_impact(std::vector<Ranked> entries, size_t limit) {
    // Example: entries (3 months, 50), (3, 120) and (5, 10) come out as (5, 10), (3, 120), (3,
    // 50), so months always outrank interest.
    std::stable_sort(entries.begin(), entries.end(), [](const Ranked& a, const Ranked& b) {
        if (a.months_saved != b.months_saved) return a.months_saved > b.months_saved;
        return a.interest_saved > b.interest_saved;
    });
    Json out = Json::array();
    // A limit of 0 yields an empty array; a limit above the entry count returns every entry.
    for (size_t i = 0; i < entries.size() && i < limit; ++i) out.push_back(entries[i].record);
    return out;
}

// One overspent category as read from its observed months; monthly is the amount a return to
// budget would free.
struct Overspend {
    std::string name;
    double monthly;  // the overspend per month, rounded to cents
    double budgeted;
    double floor;  // the category's best month
    int months_observed;
    bool is_protected;
};

// The mirror of headroom, measured the same strict way: the best month minus the budget, so one
// month back inside the budget withdraws the claim.
std::vector<Overspend> overspends(const std::vector<Category>& categories) {
    std::vector<Overspend> out;
    for (const Category& c : categories) {
        // A category needs a name, a budget and a best month; a category missing any of them makes
        // no claim.
        if (c.name.empty() || !c.budgeted || !c.min_observed) continue;
        if (c.months_observed < MIN_MONTHS_OBSERVED) continue;
        // Example: budget 200 and best month 230 give an overspend of 30 a month; if one month
        // came in at 190, the best month is 190, over is -10, and the category is dropped.
        const double over = *c.min_observed - *c.budgeted;
        if (over < MIN_MATERIAL_MONTHLY) continue;
        out.push_back({c.name, round_to(over, 2), *c.budgeted, *c.min_observed, c.months_observed,
                       is_protected(std::string_view(c.name))});
    }
    // Largest overspend first; equal amounts keep the order the categories arrived in, which
    // budget_pressure relies on when it cuts at its limit.
    std::stable_sort(out.begin(), out.end(),
                     [](const Overspend& a, const Overspend& b) { return a.monthly > b.monthly; });
    return out;
}

// Any strategy text other than "avalanche" maps to avalanche, an unknown one included.
const char* other_strategy(const std::string& strategy) {
    return strategy == "avalanche" ? "snowball" : "avalanche";
}

// A part month does not finish the fund.
std::optional<int> months_to_finish(double remaining, double rate) {
    // A zero or negative pace never reaches the target, so there is no finish. Example: 1000
    // remaining at 300 a month is 3.33, rounded up to 4 months.
    if (rate <= 0) return std::nullopt;
    return static_cast<int>(std::ceil(remaining / rate));
}

}  // namespace

Json accelerations(const std::vector<Card>& cards, double budget,
                   const std::vector<Category>& categories, const std::vector<Recurring>& recurring,
                   const std::string& strategy, const std::optional<std::string>& today_key,
                   const std::optional<std::string>& start_month, int limit) {
    // Every counterfactual below is measured against this run; with no base payoff there is
    // nothing to shorten, so the list is empty.
    auto base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    if (!base) return Json::array();
    // Reallocations come first and trims after; each half is sorted largest first on its own, and
    // the joined list is not re-sorted.
    std::vector<Candidate> candidates = _headroom(categories);
    for (Candidate& c : _trims(recurring)) candidates.push_back(std::move(c));

    // Each entry is one lever alone and assumes the freed money goes to the debt.
    std::vector<Ranked> entries;
    for (const Candidate& c : candidates) {
        // Each candidate's money is added to the budget by itself, never combined with another, so
        // the months saved are not additive across entries.
        auto after =
            simulate_payoff(cards, budget + c.monthly, strategy, 0.0, today_key, start_month);
        // A lever that leaves the payoff unsolvable, or does not shorten it by at least one whole
        // month, is dropped; a lever that only cuts interest is not listed.
        if (!after || after->months >= base->months) continue;
        const bool trim = c.kind == CandidateKind::trim;
        Json j = Json::object();
        j["kind"] = std::string(kind_name(c.kind));
        if (trim) {
            j["label"] = strfmt("cut %s", c.name.c_str());
            j["detail"] = strfmt("%s costs $%s/mo", c.name.c_str(), _dollars(c.monthly).c_str());
        } else {
            j["label"] =
                strfmt("shift $%s/mo from %s", _dollars(c.monthly).c_str(), c.name.c_str());
            j["detail"] = _reallocation_sentence(c);
        }
        j["monthly"] = c.monthly;
        // Always at least 1 here, given the filter above.
        j["months_saved"] = base->months - after->months;
        j["interest_saved"] = base->total_interest - after->total_interest;
        j["requires_cut"] = trim;
        j["items"] = Json::array({to_json(c)});
        entries.push_back({base->months - after->months,
                           base->total_interest - after->total_interest, std::move(j)});
    }

    const char* other = other_strategy(strategy);
    auto alt = simulate_payoff(cards, budget, other, 0.0, today_key, start_month);
    // The other order is offered when it wins on months or on interest alone, and it never needs a
    // cut.
    if (alt && (alt->months < base->months || alt->total_interest < base->total_interest)) {
        Json j = Json::object();
        j["kind"] = "payoff_order";
        j["label"] = strfmt("pay in %s order", other);
        j["detail"] =
            strfmt("same money, different sequence \u2014 %s clears the balances sooner", other);
        j["monthly"] = 0.0;
        // Zero or negative months when only the interest is lower.
        j["months_saved"] = base->months - alt->months;
        j["interest_saved"] = base->total_interest - alt->total_interest;
        j["requires_cut"] = false;
        j["items"] = Json::array();
        entries.push_back(
            {base->months - alt->months, base->total_interest - alt->total_interest, std::move(j)});
    }
    // A negative limit is treated as 0, which gives an empty array.
    return by_impact(std::move(entries), static_cast<size_t>(std::max(limit, 0)));
}

// The same overspends as budget_pressure sees, but as plain records with no simulation, so this
// list is not limited and not dropped when the debt has no payoff.
Json _overspend(const std::vector<Category>& categories) {
    Json out = Json::array();
    for (const Overspend& o : overspends(categories)) {
        Json j = Json::object();
        j["kind"] = "overspend";
        j["name"] = o.name;
        j["monthly"] = o.monthly;
        j["budgeted"] = o.budgeted;
        j["floor"] = o.floor;
        j["months_observed"] = o.months_observed;
        j["protected"] = o.is_protected;  // necessity categories are reported too, flagged
        // The version of the necessity list travels with the flag so a reader can tell which rule
        // set marked the category.
        j["protected_rule_version"] = std::string(NECESSITY_FLOOR_VERSION);
        out.push_back(std::move(j));
    }
    return out;
}

Json budget_pressure(const std::vector<Card>& cards, double budget,
                     const std::vector<Category>& categories, const std::string& strategy,
                     const std::optional<std::string>& today_key,
                     const std::optional<std::string>& start_month, int limit) {
    Json out = Json::array();
    // With no payoff date there is no cost to name.
    auto base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    if (!base) return out;
    // Headroom and overspends come from the same categories, so a category can appear on both
    // sides; the exclusion below keeps it from covering itself.
    const std::vector<Candidate> room = _headroom(categories);
    const std::vector<Overspend> over = overspends(categories);
    // The limit counts overspends tried, not records written: one whose simulation fails still
    // uses its slot, so fewer than limit records can come back.
    for (size_t i = 0; i < over.size() && static_cast<int>(i) < limit; ++i) {
        const Overspend& o = over[i];
        // Bringing the category back to its budget sends the overspend to the debt.
        auto after =
            simulate_payoff(cards, budget + o.monthly, strategy, 0.0, today_key, start_month);
        if (!after) continue;
        std::vector<Candidate> sources;  // a category never funds itself
        for (const Candidate& c : room)
            if (c.name != o.name) sources.push_back(c);
        // The fix must reach the full overspend; when no combination of the other categories'
        // headroom reaches it, fix stays null.
        auto cover = _smallest_cover(sources, o.monthly);
        Json j = Json::object();
        j["name"] = o.name;
        j["monthly"] = o.monthly;
        j["budgeted"] = o.budgeted;
        j["floor"] = o.floor;
        j["months_observed"] = o.months_observed;
        j["protected"] = o.is_protected;
        // Months and interest the overspend costs, as base minus the run with the overspend sent
        // to the debt.
        j["months_cost"] = base->months - after->months;
        j["interest_cost"] = base->total_interest - after->total_interest;
        j["fix"] = nullptr;
        if (cover)
            j["fix"] = {{"sources", records(cover->chosen)},
                        {"monthly", o.monthly},
                        {"available", cover->total}};
        out.push_back(std::move(j));
    }
    return out;
}

Json past_charge_lesson(const std::vector<Card>& cards, double budget, std::optional<double> amount,
                        const std::string& strategy, const std::optional<std::string>& today_key,
                        const std::optional<std::string>& start_month) {
    // A missing, zero or negative amount has no lesson and answers null.
    if (!amount || *amount <= 0) return nullptr;
    auto base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    // The interest accrued since the charge is not unwound, so the figure slightly understates.
    auto had_it = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month, *amount);
    if (!base || !had_it) return nullptr;
    Json j = Json::object();
    j["amount"] = round_to(*amount, 2);
    j["months_cost"] = base->months - had_it->months;
    j["interest_cost"] = base->total_interest - had_it->total_interest;
    // The base month count gives the screen a scale for months_cost.
    j["base_months"] = base->months;
    return j;
}

Json capacity_unlocked(const std::vector<Card>& cards, double budget,
                       std::optional<double> liquid_in, std::optional<double> expenses_in,
                       const std::string& strategy, const std::optional<std::string>& today_key,
                       const std::optional<std::string>& start_month) {
    Json out = Json::array();
    // A missing figure counts as 0, which the check below turns into an empty list rather than an
    // error.
    const double liquid = liquid_in.value_or(0.0);
    const double expenses = expenses_in.value_or(0.0);
    // Without recorded expenses no buffer can be stated.
    if (liquid <= 0 || expenses <= 0) return out;
    auto base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    if (!base) return out;
    // Example: 5000 liquid with 2000 of monthly expenses leaves 3000 that can go to balances.
    const double spendable = liquid - expenses;  // one month of expenses stays as the reserve
    if (spendable <= 0) return out;

    struct Entry {
        int months_saved;
        std::int64_t interest_saved;
        Json record;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < cards.size(); ++i) {
        const Card& card = cards[i];
        // Only a balance that savings can clear in full is offered; zero or negative balances have
        // nothing to clear.
        if (card.balance <= 0 || card.balance > spendable) continue;
        if (card.is_lease || card.is_pslf) continue;
        // The rest is built by index, so two cards with the same name are still told apart.
        std::vector<Card> rest;
        for (size_t k = 0; k < cards.size(); ++k)
            if (k != i) rest.push_back(cards[k]);
        std::optional<PayoffResult> after;
        if (!rest.empty()) {
            // Null here includes a companion with nothing left to pay: nothing to speed up.
            after = simulate_payoff(rest, budget, strategy, 0.0, today_key, start_month);
            if (!after) continue;
        }
        Entry e;
        // With no other card left, after stays empty and the whole base payoff counts as saved.
        e.months_saved = base->months - (after ? after->months : 0);
        e.interest_saved = base->total_interest - (after ? after->total_interest : 0);
        Json& j = e.record = Json::object();
        j["name"] = card.name;
        j["balance"] = round_to(card.balance, 2);
        // The card's minimum is what clearing it stops charging each month.
        j["frees_monthly"] = round_to(card.minimum, 2);
        j["months_saved"] = e.months_saved;
        j["interest_saved"] = e.interest_saved;
        j["clears_all_debt"] = rest.empty();
        j["liquid_after"] = round_to(liquid - card.balance, 2);
        // Example: liquid 5000, a 2400 balance and 2000 of expenses leave 2600, or 1.3 months of
        // expenses.
        j["months_of_expenses_after"] = round_to((liquid - card.balance) / expenses, 1);
        // Paying a balance from savings moves money from one side of the sheet to the other.
        j["changes_net_worth"] = false;
        entries.push_back(std::move(e));
    }
    // Same ordering as by_impact, but every qualifying card is kept; there is no limit here.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.months_saved != b.months_saved) return a.months_saved > b.months_saved;
        return a.interest_saved > b.interest_saved;
    });
    for (auto& e : entries) out.push_back(std::move(e.record));
    return out;
}

Json fund_pace(std::optional<double> target_in, std::optional<double> current_in,
               std::optional<double> planned_in, std::optional<int> deadline,
               std::optional<double> observed, std::optional<int> samples_in,
               const std::vector<Category>& categories, const std::vector<Recurring>& recurring) {
    // No compounding: a sinking fund is set aside, not invested.
    const double target = target_in.value_or(0.0);
    const double planned = planned_in.value_or(0.0);
    // A missing current counts as 0, so the whole target remains.
    const double remaining = target - current_in.value_or(0.0);
    if (target <= 0) return nullptr;
    // A current at or above target reports funded with nothing remaining, whatever the pace or
    // deadline.
    if (remaining <= 0) return {{"funded", true}, {"remaining", 0.0}};

    // A finish computed from a plan is a statement about the plan.
    const int samples = samples_in.value_or(0);
    // Observed pace needs at least MIN_MONTHS_OBSERVED samples and a non-zero value; otherwise the
    // plan's figure is used. A negative observed pace is used as it stands and gives no finish.
    const bool use_observed = samples >= MIN_MONTHS_OBSERVED && observed && *observed != 0;
    const double pace = use_observed ? *observed : planned;
    const std::optional<int> finish = months_to_finish(remaining, pace);

    Json j = Json::object();
    j["funded"] = false;
    j["remaining"] = round_to(remaining, 2);
    j["planned_monthly"] = round_to(planned, 2);
    // Comparing with 0 also catches -0.0, so a zero pace is always written as plain 0.
    j["pace_monthly"] = pace == 0 ? 0.0 : round_to(pace, 2);
    j["pace_source"] = use_observed ? "observed" : "plan";
    j["samples"] = samples;
    j["finish_months"] = optional_int(finish);
    j["deadline_months"] = optional_int(deadline);
    j["on_track"] = nullptr;
    j["short_monthly"] = nullptr;
    j["lever"] = nullptr;
    // Without a finish or a deadline, on_track, short_monthly and lever all stay null.
    if (!finish || !deadline) return j;
    // A deadline of zero or less has already passed, so the fund is off track before any pace is
    // checked.
    if (*deadline <= 0) {
        j["on_track"] = false;
        return j;
    }
    const bool on_track = *finish <= *deadline;
    j["on_track"] = on_track;
    if (on_track) return j;

    // Example: 1200 remaining, a 6-month deadline and a 150 pace need 200 a month, so the
    // shortfall is 50; a lever of 50 gives a finish of ceil(1200 / 200) = 6 months.
    const double short_by = remaining / *deadline - pace;
    j["short_monthly"] = round_to(short_by, 2);
    // Only a positive shortfall is worth covering; a non-positive one keeps lever null.
    if (short_by <= 0) return j;
    // One list, not re-sorted: the cover looks at its first eight.
    std::vector<Candidate> pool = _headroom(categories);
    for (Candidate& c : _trims(recurring)) pool.push_back(std::move(c));
    // When no combination of the pool reaches the shortfall, lever stays null while short_monthly
    // is still reported.
    if (auto cover = _smallest_cover(pool, short_by))
        j["lever"] = {
            {"sources", records(cover->chosen)},
            {"monthly", round_to(short_by, 2)},
            {"available", cover->total},
            {"finish_months", optional_int(months_to_finish(remaining, pace + short_by))}};
    return j;
}

Json decision_memory(const Json& records) {
    int decided = 0, walkaways = 0;
    std::vector<double> variances;
    if (records.is_array()) {
        for (const Json& r : records) {
            if (!r.is_object()) continue;
            auto d = r.find("decision");
            if (d == r.end() || !d->is_string()) continue;  // no decision is not a walkaway
            const std::string& decision = d->get_ref<const std::string&>();
            // Any other decision text is ignored and is counted neither as a commit nor as a
            // walkaway.
            if (decision != "commit" && decision != "walkaway") continue;
            ++decided;
            if (decision == "walkaway") ++walkaways;
            // Variance is read only from decided records; a missing or null variance is skipped,
            // and a variance that is not a number throws.
            if (auto v = number_at(r, "variance_pct")) variances.push_back(*v);
        }
    }
    Json j = Json::object();
    j["decisions"] = decided;
    j["walkaways"] = walkaways;
    j["commits"] = decided - walkaways;
    j["walkaway_rate_pct"] = nullptr;
    j["estimate"] = nullptr;
    // Example: 1 walkaway in 3 decisions is 33.33%, stated as 33. nearbyint under the default
    // rounding mode sends halves to even, so 1 in 8 (12.5%) reads 12.
    if (decided >= MIN_DECISIONS)
        j["walkaway_rate_pct"] =
            static_cast<std::int64_t>(std::nearbyint(double(walkaways) / decided * 100));
    if (static_cast<int>(variances.size()) >= MIN_DECISIONS) {
        double sum = 0.0;
        for (double v : variances) sum += v;
        const double bias = sum / static_cast<double>(variances.size());
        // Variance is positive when a purchase cost more than estimated: "under" means the
        // household underestimates.
        const char* direction = bias > 2 ? "under" : bias < -2 ? "over" : "even";
        j["estimate"] = {{"samples", variances.size()},
                         {"bias_pct", round_to(bias, 1)},
                         {"direction", direction}};
    }
    return j;
}

Json green_light(const std::vector<Card>& cards, double budget, const Json& drivers,
                 const std::string& strategy, const std::optional<std::string>& today_key,
                 const std::optional<std::string>& start_month) {
    struct Driver {
        const Json* record;
        double monthly;
        bool deliberate;
    };
    std::vector<Driver> kept;
    if (drivers.is_array())
        for (const Json& d : drivers) {
            const double monthly = number_at(d, "monthly").value_or(0.0);
            // A driver with a missing, zero or negative monthly is dropped before anything reads
            // its other fields.
            if (monthly <= 0) continue;
            auto it = d.find("deliberate");
            // The record pointer refers into the caller's drivers array, which must outlive this
            // call; the named drivers are copied out of it into the result.
            kept.push_back({&d, monthly, it != d.end() && truthy(*it)});
        }
    if (kept.empty()) return nullptr;

    // Only deliberate action is credited: a balance that ran out on its minimums is the
    // expected floor, credited to nobody.
    std::vector<Driver> credited;
    double freed_sum = 0.0, uncredited_sum = 0.0;
    for (const Driver& d : kept) {
        if (d.deliberate) {
            credited.push_back(d);
            freed_sum += d.monthly;
        } else {
            uncredited_sum += d.monthly;
        }
    }
    const double freed = round_to(freed_sum, 2);
    // When only non-deliberate drivers freed money, nothing is credited and the answer is null.
    if (freed <= 0) return nullptr;

    std::vector<Driver> ranked = credited;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Driver& a, const Driver& b) { return a.monthly > b.monthly; });
    // At most the two largest credited drivers can be named.
    if (ranked.size() > 2) ranked.resize(2);
    // No single driver carries a third of the total: it was many small things.
    const bool diffuse = ranked.front().monthly < freed / 3;

    std::optional<double> freshest;
    // The newest credited change decides freshness; when no credited driver carries months_ago,
    // fresh is false.
    for (const Driver& d : credited)
        if (auto ago = number_at(*d.record, "months_ago"))
            if (!freshest || *ago < *freshest) freshest = *ago;

    // Understates (a cleared balance would also still carry its balance): the right direction
    // for a figure attached to praise.
    auto now = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    // The budget without the freed money is clamped at 0 so the simulator never receives a
    // negative budget.
    auto without = simulate_payoff(cards, std::max(0.0, budget - freed), strategy, 0.0, today_key,
                                   start_month);
    std::optional<int> sooner;
    // Positive when the freed money brings the payoff forward; null when either run has no payoff.
    if (now && without) sooner = without->months - now->months;

    Json named = Json::array();
    if (!diffuse)
        for (const Driver& d : ranked) named.push_back(*d.record);
    Json j = Json::object();
    j["freed_monthly"] = freed;
    j["drivers"] = std::move(named);
    j["diffuse"] = diffuse;
    // Counts every credited driver, including those not named.
    j["driver_count"] = credited.size();
    j["fresh"] = freshest.has_value() && *freshest <= FRESH_CREDIT_MONTHS;
    j["months_sooner"] = optional_int(sooner);
    j["uncredited_monthly"] = round_to(uncredited_sum, 2);
    return j;
}

}  // namespace tillhaven::solution
