// Readings of the current plan: counterfactuals on the payoff simulator and the named money.
#include "core/solution/readings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/money.h"

namespace tillhaven::solution {

using consequence::Card;
using consequence::PayoffResult;
using consequence::simulate_payoff;

namespace {

// A number of a caller's object: missing or null is nullopt; another kind is refused.
std::optional<double> number_at(const Json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    return it->get<double>();
}

Json optional_int(const std::optional<int>& v) {
    return v ? Json(*v) : Json();
}

}  // namespace

Json past_charge_lesson(const std::vector<Card>& cards, double budget, std::optional<double> amount,
                        const std::string& strategy, const std::optional<std::string>& today_key,
                        const std::optional<std::string>& start_month) {
    if (!amount || *amount <= 0) return nullptr;
    auto base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    // The interest accrued since the charge is not unwound, so the figure slightly understates.
    auto had_it = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month, *amount);
    if (!base || !had_it) return nullptr;
    Json j = Json::object();
    j["amount"] = round_to(*amount, 2);
    j["months_cost"] = base->months - had_it->months;
    j["interest_cost"] = base->total_interest - had_it->total_interest;
    j["base_months"] = base->months;
    return j;
}

Json capacity_unlocked(const std::vector<Card>& cards, double budget,
                       std::optional<double> liquid_in, std::optional<double> expenses_in,
                       const std::string& strategy, const std::optional<std::string>& today_key,
                       const std::optional<std::string>& start_month) {
    Json out = Json::array();
    const double liquid = liquid_in.value_or(0.0);
    const double expenses = expenses_in.value_or(0.0);
    // Without recorded expenses no buffer can be stated.
    if (liquid <= 0 || expenses <= 0) return out;
    auto base = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    if (!base) return out;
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
        if (card.balance <= 0 || card.balance > spendable) continue;
        if (card.is_lease || card.is_pslf) continue;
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
        e.months_saved = base->months - (after ? after->months : 0);
        e.interest_saved = base->total_interest - (after ? after->total_interest : 0);
        Json& j = e.record = Json::object();
        j["name"] = card.name;
        j["balance"] = round_to(card.balance, 2);
        j["frees_monthly"] = round_to(card.minimum, 2);
        j["months_saved"] = e.months_saved;
        j["interest_saved"] = e.interest_saved;
        j["clears_all_debt"] = rest.empty();
        j["liquid_after"] = round_to(liquid - card.balance, 2);
        j["months_of_expenses_after"] = round_to((liquid - card.balance) / expenses, 1);
        // Paying a balance from savings moves money from one side of the sheet to the other.
        j["changes_net_worth"] = false;
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.months_saved != b.months_saved) return a.months_saved > b.months_saved;
        return a.interest_saved > b.interest_saved;
    });
    for (auto& e : entries) out.push_back(std::move(e.record));
    return out;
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
            if (decision != "commit" && decision != "walkaway") continue;
            ++decided;
            if (decision == "walkaway") ++walkaways;
            if (auto v = number_at(r, "variance_pct")) variances.push_back(*v);
        }
    }
    Json j = Json::object();
    j["decisions"] = decided;
    j["walkaways"] = walkaways;
    j["commits"] = decided - walkaways;
    j["walkaway_rate_pct"] = nullptr;
    j["estimate"] = nullptr;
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
            if (monthly <= 0) continue;
            auto it = d.find("deliberate");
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
    if (freed <= 0) return nullptr;

    std::vector<Driver> ranked = credited;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Driver& a, const Driver& b) { return a.monthly > b.monthly; });
    if (ranked.size() > 2) ranked.resize(2);
    // No single driver carries a third of the total: it was many small things.
    const bool diffuse = ranked.front().monthly < freed / 3;

    std::optional<double> freshest;
    for (const Driver& d : credited)
        if (auto ago = number_at(*d.record, "months_ago"))
            if (!freshest || *ago < *freshest) freshest = *ago;

    // Understates (a cleared balance would also still carry its balance): the right direction
    // for a figure attached to praise.
    auto now = simulate_payoff(cards, budget, strategy, 0.0, today_key, start_month);
    auto without = simulate_payoff(cards, std::max(0.0, budget - freed), strategy, 0.0, today_key,
                                   start_month);
    std::optional<int> sooner;
    if (now && without) sooner = without->months - now->months;

    Json named = Json::array();
    if (!diffuse)
        for (const Driver& d : ranked) named.push_back(*d.record);
    Json j = Json::object();
    j["freed_monthly"] = freed;
    j["drivers"] = std::move(named);
    j["diffuse"] = diffuse;
    j["driver_count"] = credited.size();
    j["fresh"] = freshest.has_value() && *freshest <= FRESH_CREDIT_MONTHS;
    j["months_sooner"] = optional_int(sooner);
    j["uncredited_monthly"] = round_to(uncredited_sum, 2);
    return j;
}

}  // namespace tillhaven::solution
