/*
 * Builds the decision engine's input from stored settings and the active debts, and looks for the
 * recent debit whose price on the payoff date makes the best lesson. `_consequence_inputs` reads
 * the budget and method settings and turns each active debt into one card with its balance, rate,
 * minimum, lease end month and forgiveness terms. It also takes mortgage escrow and fees out of
 * the budget. `large_charge_lesson` walks the largest recent debits, skips linked and non-spending
 * ones, and prices each against those cards until one costs at least a month.
 */
#include "core/decision/inputs.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "common/dates.h"
#include "common/money.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/debt/debts.h"
#include "core/solution/readings.h"

namespace tillhaven::decision {

namespace {

// Used when the monthly_budget setting is missing or holds empty text.
constexpr double DEFAULT_MONTHLY_BUDGET = 1500.0;

// The stored text of a setting when the row exists and its value is not null.
std::optional<std::string> stored(db::Session& s, std::string_view key) {
    return db::setting_value(s, key);
}

// "YYYY-MM" of a stored date, or nullopt when it does not start with a month.
std::optional<std::string> month_of(const std::optional<std::string>& date) {
    // Text shorter than seven characters cannot hold "YYYY-MM". Otherwise the first seven
    // characters must parse as a month key, so a full stored date yields its month.
    if (!date || date->size() < 7) return std::nullopt;
    std::string key = date->substr(0, 7);
    return parse_month_key(key) ? std::optional<std::string>(key) : std::nullopt;
}

}  // namespace

std::optional<int> months_until_forgiven(std::optional<std::int64_t> payments_left) {
    // The clamp keeps the cast from wrapping: a negative count becomes 0, and a count above the
    // int range becomes the largest int.
    if (!payments_left) return std::nullopt;
    return static_cast<int>(
        std::clamp<std::int64_t>(*payments_left, 0, std::numeric_limits<int>::max()));
}

std::string this_month_key() {
    return month_key(today());
}

EngineInputs _consequence_inputs(db::Session& s) {
    EngineInputs in;
    const Date day = today();
    const Json pslf = debt::pslf_accounts(s);
    std::vector<debt::DebtAccount> debts = debt::load_active_debts(s);

    const auto budget_text = stored(s, "monthly_budget");
    try {
        in.budget = !budget_text || budget_text->empty()
                        ? DEFAULT_MONTHLY_BUDGET
                        : number_from_text(*budget_text, "monthly_budget");
    } catch (const NumberRangeError& e) {
        // Not the request's number: the frame must log it and answer 500, as for any other
        // stored value that is not a number.
        throw std::invalid_argument(e.what());
    }
    const auto method = stored(s, "debt_method");
    // A missing or empty setting leaves the struct's default strategy.
    if (method && !method->empty()) in.strategy = *method;

    for (const debt::DebtAccount& d : debts) {
        // The forgiveness data is keyed by the debt id as text. A debt with no entry gets its
        // terms from a null value.
        auto it = pslf.find(std::to_string(d.id));
        const debt::PslfTerms terms = debt::_pslf_terms(it == pslf.end() ? Json() : *it, day);
        consequence::Card c;
        // The current balance is preferred, then the starting balance, then 0.
        c.balance = d.current_balance ? *d.current_balance : d.begin_balance.value_or(0.0);
        c.rate = d.interest_rate.value_or(0.0);
        c.minimum = debt::_payoff_minimum(d, day);
        c.name = d.name.empty() ? "Card" : d.name;
        c.is_lease = d.type() == "lease";
        c.end_month = month_of(d.end_date);
        c.is_pslf = terms.on_programme;
        c.forgive_after_months = months_until_forgiven(terms.payments_left);
        // A programme debt that cannot be dated is named in `undated` but is still priced as a
        // card.
        if (terms.on_programme && !terms.datable) in.undated.push_back(c.name);
        in.cards.push_back(std::move(c));

        // Escrow and fees leave the budget but never reduce what is owed.
        if (auto split = debt::_mortgage_split(d, day); split && split->known && split->other)
            in.budget -= *split->other;
    }
    return in;
}

Json large_charge_lesson(db::Session& s, const std::vector<consequence::Card>& cards, double budget,
                         const std::string& strategy, int days, int consider) {
    const std::string cutoff = format_iso_date(add_days(today(), -days));
    const std::string month = this_month_key();

    // Checking transactions already linked are gathered first, so a debit whose id appears here is
    // skipped below.
    std::unordered_set<std::int64_t> linked;
    {
        auto st = s.prepare(
            "SELECT checking_transaction_id FROM checking_transaction_links "
            "WHERE checking_transaction_id IS NOT NULL");
        while (st.step()) linked.insert(st.col_int(0));
    }

    auto st = s.prepare(
        "SELECT t.id, t.amount, t.date, t.merchant, t.description, c.name "
        "FROM transactions t LEFT JOIN categories c ON c.id = t.category_id "
        "WHERE t.type = 'debit' AND t.date >= ? ORDER BY t.amount DESC LIMIT ?");
    // Four times `consider` rows are fetched because skipped rows do not count toward `consider`;
    // the default 8 reads at most 32 debits. When more are skipped, fewer than `consider` get
    // priced.
    st.bind(1, cutoff).bind(2, static_cast<std::int64_t>(4 * consider));
    int priced = 0;
    // A row counts as priced once it reaches the engine, even when its lesson is then discarded.
    while (priced < consider && st.step()) {
        if (linked.count(st.col_int(0))) continue;
        const std::optional<std::string> category =
            st.is_null(5) ? std::nullopt : std::optional<std::string>(st.col_text(5));
        if (category) {
            // Categories are compared trimmed and lowercased, so " Transfers " is excluded. An
            // uncategorised debit is always priced.
            const std::string key = to_lower(trim(*category));
            if (std::find(_LESSON_EXCLUDED_CATEGORIES.begin(), _LESSON_EXCLUDED_CATEGORIES.end(),
                          key) != _LESSON_EXCLUDED_CATEGORIES.end())
                continue;
        }
        ++priced;
        const std::optional<double> amount =
            st.is_null(1) ? std::nullopt : std::optional<double>(st.col_double(1));
        // The current month serves as both today and the start month.
        Json lesson = solution::past_charge_lesson(cards, budget, amount, strategy, month, month);
        // A null lesson, or one costing under a month, moves on to the next largest debit.
        if (lesson.is_null() || lesson.value("months_cost", 0) < 1) continue;

        // The display name falls back from merchant, to description, to "that charge".
        std::string name = "that charge";
        if (!st.is_null(3) && !st.col_text(3).empty())
            name = st.col_text(3);
        else if (!st.is_null(4) && !st.col_text(4).empty())
            name = st.col_text(4);
        // The amount is rounded to cents, and a null amount shows as 0.
        Json charge = {{"amount", round_to(amount.value_or(0.0), 2)},
                       {"date", st.is_null(2) ? Json() : Json(st.col_text(2))},
                       {"name", name},
                       {"category", category ? Json(*category) : Json()}};
        return {{"lesson", std::move(lesson)}, {"charge", std::move(charge)}};
    }
    // Returned when the rows run out or `consider` debits were priced without a lesson of a month
    // or more.
    return nullptr;
}

}  // namespace tillhaven::decision
