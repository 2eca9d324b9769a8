// The decision engine in front of the user: each route builds the engine's inputs from the
// database, asks the engine and answers with figures only (the sentences are the page's to
// write). None writes.
#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "common/dates.h"
#include "common/money.h"
#include "core/budget/analytics.h"
#include "core/database/database.h"
#include "core/debt/debts.h"
#include "core/decision/inputs.h"
#include "core/funds/sinking_funds.h"
#include "core/solution/pricing.h"
#include "core/solution/readings.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

using consequence::Card;
using consequence::PayoffResult;

// An empty optional, meaning the simulation gave no payoff, becomes JSON null, so callers can put
// the answer straight into a response.
Json payoff_json(const std::optional<PayoffResult>& r) {
    return r ? consequence::to_json(*r) : Json();
}

// Same as payoff_json but for the solution layer's types: it needs a solution::to_json overload
// for T and turns an absent value into null.
template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? solution::to_json(*v) : Json();
}

// The engine's inputs with this month as the start, and the household's named money (each
// candidate list read with its default window) when a route needs it.
struct Context {
    // Read once per request. The routes unpack it by structured binding into cards, budget,
    // strategy and undated, so the struct has exactly those four members in that order.
    decision::EngineInputs in;
    // Taken once at construction, so every engine call in one request uses the same month key for
    // both of its month arguments.
    std::string month = decision::this_month_key();

    explicit Context(db::Session& s) : in(decision::_consequence_inputs(s)) {}

    // Runs the payoff at an arbitrary budget over the stored cards and strategy. Routes call it
    // with the stored budget for the base and with a raised budget to price a change.
    std::optional<PayoffResult> payoff(double budget) const {
        return consequence::simulate_payoff(in.cards, budget, in.strategy, 0.0, month, month);
    }
};

// Each list is read from the database at construction, so routes build this only when a later call
// needs categories or recurring items.
struct NamedMoney {
    std::vector<solution::Category> categories;
    std::vector<solution::Recurring> recurring;
    explicit NamedMoney(db::Session& s)
        : categories(budget::reallocation_candidates(s)), recurring(budget::trim_candidates(s)) {}
};

// A missing body, or one that is not an object, reads as an empty object. The number fields below
// are then read from that object.
Json object_or_empty(const std::optional<Json>& body) {
    return body && body->is_object() ? *body : Json::object();
}

Response decision_impact(const Request& req, db::Session& s) {
    const Json body = object_or_empty(req.json_if_sent());
    // All four start at zero, so a field the body leaves out stays zero.
    double monthly_delta = 0, one_time_cost = 0, monthly_cost = 0, replaces_monthly = 0;
    try {
        monthly_delta = body_number(body, "monthly_delta");
        one_time_cost = body_number(body, "one_time_cost");
        monthly_cost = body_number(body, "monthly_cost");
        replaces_monthly = body_number(body, "replaces_monthly");
    } catch (const std::invalid_argument&) {
        return err("monthly_delta and one_time_cost must be numbers");
    }
    // Negative costs are refused before any value is derived from them.
    if (monthly_cost < 0 || replaces_monthly < 0)
        return err("monthly_cost and replaces_monthly cannot be negative");
    // A monthly cost with no explicit delta becomes a negative net delta. For example,
    // monthly_cost 50 replacing 20 gives monthly_delta −30. A non-zero monthly_delta that was sent
    // wins.
    if (monthly_cost != 0 && monthly_delta == 0) monthly_delta = -(monthly_cost - replaces_monthly);
    if (one_time_cost < 0) return err("one_time_cost cannot be negative");

    // The database is read only after the body has passed every check.
    const Context c(s);
    // With no active debt, every key the page reads is still present as null or an empty array,
    // alongside a reason.
    if (c.in.cards.empty())
        return ok({{"base", nullptr},
                   {"after", nullptr},
                   {"months_delta", nullptr},
                   {"interest_delta", nullptr},
                   {"undated_forgiveness", Json::array()},
                   {"reason", "no active debt"}});

    const auto& [cards, budget, strategy, undated] = c.in;
    // The impact of the delta and one-time cost on the payoff, priced from this month.
    Json data = consequence::to_json(consequence::decision_impact(
        cards, budget, monthly_delta, one_time_cost, strategy, c.month, c.month));

    // Loaded only when a one-time or monthly cost is priced. The two uses of named-> below sit
    // under the same conditions, so the optional is never read empty.
    std::optional<NamedMoney> named;
    if (one_time_cost != 0 || monthly_cost != 0) named.emplace(s);
    // Defaults first, so these keys exist even when no one-time cost was sent.
    data["paths"] = Json::array();
    data["honest_no"] = nullptr;
    data["save_first"] = nullptr;
    if (one_time_cost != 0) {
        // Paths to cover the one-time cost from the budget's categories and recurring items; an
        // honest_no appears when the solver gives one.
        const solution::OneTimeSolution solved =
            solution::solve_one_time_cost(cards, budget, one_time_cost, strategy, c.month, c.month,
                                          named->categories, named->recurring);
        for (const auto& p : solved.paths) data["paths"].push_back(solution::to_json(p));
        data["honest_no"] = or_null(solved.honest_no);
        // A plan to save for the cost before spending it; null when the engine gives none.
        data["save_first"] = or_null(
            solution::save_first_plan(cards, budget, one_time_cost, strategy, c.month, c.month));
    }
    data["monthly"] = nullptr;
    // Priced only for a monthly cost, with the replaced amount passed on. The derived
    // monthly_delta is not used here.
    if (monthly_cost != 0)
        data["monthly"] = solution::to_json(
            solution::solve_monthly_cost(cards, budget, monthly_cost, replaces_monthly, strategy,
                                         c.month, c.month, named->categories, named->recurring));
    // Always computed, using the derived monthly_delta, so it reflects a monthly cost even without
    // an explicit delta.
    data["do_nothing"] = or_null(solution::do_nothing_note(cards, budget, one_time_cost, strategy,
                                                           c.month, c.month, monthly_delta));
    // 0.0 when there is no one-time cost. Otherwise it is the monthly change that offsets the
    // cost, or null when the engine finds none.
    data["offsetting_monthly"] = 0.0;
    if (one_time_cost != 0) {
        const auto offset = consequence::offsetting_monthly_delta(cards, budget, one_time_cost,
                                                                  strategy, c.month, c.month);
        data["offsetting_monthly"] = offset ? Json(*offset) : Json();
    }
    data["undated_forgiveness"] = undated;
    // True only when no debt's forgiveness is left undated.
    data["covers_all_debt"] = undated.empty();
    return ok(data);
}

Response lesson(const Request&, db::Session& s) {
    const Context c(s);
    // Without debt there is nothing to measure a charge against, so the engine is not asked.
    if (c.in.cards.empty())
        return ok({{"lesson", nullptr}, {"reason", "no active debt to price it against"}});
    const auto& [cards, budget, strategy, undated] = c.in;
    // Null when no recent charge moved the payoff date; otherwise it carries "lesson" and "charge"
    // objects.
    Json found = decision::large_charge_lesson(s, cards, budget, strategy);
    if (found.is_null())
        return ok({{"lesson", nullptr}, {"reason", "no recent charge moved the date"}});

    const NamedMoney named(s);
    // The charge amount to price, read as 0.0 when the lesson has none.
    const double amount = found["lesson"].value("amount", 0.0);
    const solution::OneTimeSolution solved = solution::solve_one_time_cost(
        cards, budget, amount, strategy, c.month, c.month, named.categories, named.recurring);
    // The payoff at today's budget, the reference for each path's recovered months.
    const auto base = c.payoff(budget);
    Json paths = Json::array();
    for (const solution::Path& p : solved.paths) {
        // Substitution paths are left out of this answer.
        if (p.kind == "substitution") continue;
        Json j = solution::to_json(p);
        // Null by default, so the key is present whether or not it can be priced.
        j["months_recovered"] = nullptr;
        // A timing path frees money later, not now: it recovers nothing today.
        if (p.frees_monthly && *p.frees_monthly != 0 && base && !p.available_in_months) {
            // Re-runs the payoff with the freed money added. For example, a base of 30 months and
            // 26 after gives 4. If the raised run has no result, the value stays null.
            if (const auto after = c.payoff(budget + *p.frees_monthly))
                j["months_recovered"] = base->months - after->months;
        }
        paths.push_back(std::move(j));
    }
    return ok({{"lesson", found["lesson"]},
               {"charge", found["charge"]},
               {"paths", paths},
               {"undated_forgiveness", undated}});
}

// Simulates the cards sent in the body rather than the stored ones. Only the forgiveness terms
// come from the database, matched by card id.
Response simulate(const Request& req, db::Session& s) {
    Json body = req.json();
    // A body that is not an object reads as empty, so budget and extra are read from that empty
    // object.
    if (!body.is_object()) body = Json::object();
    double budget = 0, extra = 0;
    try {
        budget = body_number(body, "budget");
        extra = body_number(body, "extra");
    } catch (const std::invalid_argument&) {
        return err("budget and extra must be numbers");
    }
    // Only the exact string "snowball" selects snowball; anything else, including a missing value,
    // is avalanche.
    const std::string strategy =
        body.value("strategy", Json()) == "snowball" ? "snowball" : "avalanche";
    const Json cards_in = body.value("cards", Json::array());
    // Stored forgiveness records, looked up below by the card id's text.
    const Json pslf = debt::pslf_accounts(s);
    // One day for every card's forgiveness terms, so cards in one request cannot straddle a date
    // change.
    const Date day = today();

    std::vector<Card> cards;
    std::vector<std::string> undated;
    try {
        // Thrown inside the try, so a non-array list gets the same refusal as a bad card.
        if (!cards_in.is_array()) throw std::invalid_argument("cards must be an array");
        for (const Json& raw : cards_in) {
            if (!raw.is_object()) throw std::invalid_argument("a card must be an object");
            auto id = raw.find("id");
            std::string key;
            // A string id is used as it is, any other id as its JSON text (7 becomes "7"). A
            // missing or null id leaves an empty key.
            if (id != raw.end() && !id->is_null())
                key = id->is_string() ? id->get<std::string>() : dump_json(*id);
            auto rec = pslf.find(key);
            // A card with no stored record gets terms read from a null record.
            const debt::PslfTerms terms = debt::_pslf_terms(rec == pslf.end() ? Json() : *rec, day);
            Card c;
            // A missing or non-numeric figure throws invalid_argument, which ends the whole
            // request with the refusal below.
            c.balance = body_number(raw, "balance");
            c.rate = body_number(raw, "rate");
            c.minimum = body_number(raw, "minimum");
            const Json name = raw.value("name", Json());
            // A non-empty string name is kept. A missing, null or empty name becomes "Card", and
            // any other type becomes its JSON text (12 becomes "12").
            c.name = name.is_string() && !name.get_ref<const std::string&>().empty()
                         ? name.get<std::string>()
                         : (name.is_null() || name.is_string() ? "Card" : dump_json(name));
            c.is_lease = truthy(raw.value("is_lease", Json()));
            const Json end = raw.value("end_month", Json());
            // An end month is set only from a non-empty string.
            if (end.is_string() && !end.get_ref<const std::string&>().empty())
                c.end_month = end.get<std::string>();
            c.is_pslf = terms.on_programme;
            c.forgive_after_months = decision::months_until_forgiven(terms.payments_left);
            // A card on the programme whose terms cannot be dated is named in the undated list.
            if (terms.on_programme && !terms.datable) undated.push_back(c.name);
            cards.push_back(std::move(c));
        }
    } catch (const std::invalid_argument&) {
        return err("every card needs numeric balance, rate and minimum");
    }

    const std::string month = decision::this_month_key();
    // A chart of the plan asks for the month-end total owed ("schedule": true); the same run
    // gives it, so the line and the date can never disagree.
    const bool traced = truthy(body.value("schedule", Json()));
    // Filled only when traced, with one vector of per-card balances per month.
    std::vector<std::vector<double>> month_end;
    const auto result = consequence::detail::simulate_traced(
        cards, budget + extra, strategy, 0.0, month, month, 0.0, traced ? &month_end : nullptr);
    if (!result)
        return ok({{"result", nullptr}, {"reason", "the budget does not cover the minimums"}});
    const Json r = consequence::to_json(*result);
    // This route answers with camelCase keys.
    Json answer = {{"months", r["months"]},
                   {"totalInterest", r["total_interest"]},
                   {"clearedAt", r["cleared_at"]},
                   {"undatedForgiveness",
                    result->undated_forgiveness.empty() ? Json(undated) : r["undated_forgiveness"]},
                   {"conditionalOnCertification", r["conditional_on_certification"]}};
    if (traced) {
        Json totals = Json::array();
        for (const auto& balances : month_end) {
            // Each month's per-card balances are summed, then rounded to cents: 100.004 plus 50
            // gives 150.0.
            double total = 0.0;
            for (double b : balances) total += b;
            totals.push_back(round_to(total, 2));
        }
        answer["schedule"] = std::move(totals);
    }
    return ok({{"result", std::move(answer)}});
}

Response green_light(const Request&, db::Session& s) {
    const Context c(s);
    if (c.in.cards.empty()) return ok({{"green_light", nullptr}, {"reason", "no active debt"}});

    // One reading of "now", used for every row's months_ago.
    const DateTime now = clock::utc_now();
    // Stored paid-off times may be written with a space or a "T": compare them parsed.
    const std::string since =
        format_db_datetime(clock::to_utc(clock::now() - std::chrono::hours(24 * 365)));
    auto st = s.prepare(
        "SELECT d.name, d.minimum_payment, d.paid_off_at, EXISTS (SELECT 1 FROM "
        "debt_ledger_entries e WHERE e.debt_account_id = d.id AND e.entry_type = 'payment' "
        "AND e.amount > COALESCE(d.minimum_payment, 0) + 1.0) "
        "FROM debt_accounts d WHERE d.paid_off_at IS NOT NULL ORDER BY d.id");
    Json drivers = Json::array();
    while (st.step()) {
        const auto paid = parse_iso_datetime(st.col_text(2));
        // An unparseable or older paid-off time is not a driver.
        if (!paid || format_db_datetime(*paid) < since) continue;
        const double minimum = st.is_null(1) ? 0.0 : st.col_double(1);
        // A debt with no positive minimum frees nothing monthly, so it is skipped.
        if (minimum <= 0) continue;
        drivers.push_back(
            {{"name", st.is_null(0) ? std::string() : st.col_text(0)},
             {"monthly", round_to(minimum, 2)},
             {"deliberate", st.col_int(3) != 0},
             {"months_ago", (now.year - paid->year) * 12 + (now.month - paid->month)}});
    }
    // The engine weighs the freed minimums of recently paid-off debts against the active cards.
    return ok({{"green_light", solution::green_light(c.in.cards, c.in.budget, drivers,
                                                     c.in.strategy, c.month, c.month)}});
}

// A proof item of a teaching finding.
Json proof(const char* label, const Json& value, const char* unit) {
    // One labelled figure; unit tells the page how to show the value ("money", "count", "text" or
    // "months").
    return {{"label", label}, {"value", value}, {"unit", unit}};
}

// The first active fund running behind its own deadline at the pace it is really fed, as a
// finding; null when none is.
Json fund_finding(db::Session& s, const NamedMoney& named) {
    const Date day = today();
    // Active funds in id order; the loop returns the first one that qualifies.
    auto st = s.prepare(
        "SELECT id, name, target_amount, current_amount, deadline, monthly_contribution "
        "FROM sinking_funds WHERE is_active = 1 ORDER BY id");
    // A null column becomes an empty optional instead of 0.
    auto number = [&](int i) {
        return st.is_null(i) ? std::nullopt : std::optional<double>(st.col_double(i));
    };
    const auto feeds = funds::observed_monthly_by_fund(s);  // one pass over the events
    while (st.step()) {
        std::optional<int> deadline_months;
        // Calendar months from today to the deadline. A missing or unparseable deadline leaves it
        // empty.
        if (!st.is_null(4))
            if (const auto d = parse_iso_date(st.col_text(4)))
                deadline_months = (d->year - day.year) * 12 + (d->month - day.month);
        // The feeds are keyed by the fund id as text.
        const auto feed = feeds.find(std::to_string(st.col_int(0)));
        const auto [observed, samples] =
            feed == feeds.end() ? std::pair<std::optional<double>, int>() : feed->second;
        const Json pace =
            solution::fund_pace(number(2), number(3), number(5).value_or(0.0), deadline_months,
                                observed, samples, named.categories, named.recurring);
        // Skipped when there is no pace, the fund is funded, or on_track is anything but false,
        // including null.
        if (pace.is_null() || pace.value("funded", false) || pace["on_track"] != false) continue;
        const Json& finish = pace["finish_months"];
        Json j = {{"kind", "fund"},
                  {"subject", st.is_null(1) ? std::string() : st.col_text(1)},
                  {"months", finish.is_null() || !deadline_months
                                 ? Json()
                                 : Json(finish.get<int>() - *deadline_months)},
                  {"months_label", "past its own deadline"},
                  {"interest", nullptr},
                  {"monthly", pace["short_monthly"]},
                  {"pace_source", pace["pace_source"]}};
        j["proof"] = {proof("still needed", pace["remaining"], "money"),
                      proof("going in per month", pace["pace_monthly"], "money"),
                      proof("months until the deadline", pace["deadline_months"], "count")};
        return j;
    }
    return nullptr;
}

Response teaching(const Request&, db::Session& s) {
    const Context c(s);
    if (c.in.cards.empty())
        return ok({{"findings", Json::array()}, {"reason", "no active debt to price against"}});
    const auto& [cards, budget, strategy, undated] = c.in;
    // The payoff at today's budget; the three debt findings are built only when it exists.
    const auto base = c.payoff(budget);
    const NamedMoney named(s);
    Json findings = Json::array();

    // The charge, overspend and lever findings need a base payoff to measure against. The fund
    // finding below does not.
    if (base) {
        const Json found = decision::large_charge_lesson(s, cards, budget, strategy);
        if (!found.is_null()) {
            const Json& l = found["lesson"];
            const Json& ch = found["charge"];
            // The months the charge added to the payoff. Subtracting it from the base gives the
            // payoff without the charge.
            const int months_cost = l["months_cost"].get<int>();
            Json j = {{"kind", "charge"},
                      {"subject", ch["name"]},
                      {"months", months_cost},
                      {"months_label", "on the debt-free date"},
                      {"interest", l["interest_cost"]},
                      {"monthly", nullptr}};
            j["proof"] = {proof("charge", ch["amount"], "money"),
                          proof("dated", ch["date"], "text"),
                          proof("payoff without it", base->months - months_cost, "months"),
                          proof("payoff as recorded", base->months, "months")};
            findings.push_back(std::move(j));
        }
        const Json pressure =
            solution::budget_pressure(cards, budget, named.categories, strategy, c.month, c.month);
        // Only the first pressure entry becomes a finding.
        if (!pressure.empty()) {
            const Json& p = pressure[0];
            Json j = {{"kind", "overspend"},
                      {"subject", p["name"]},
                      {"months", p["months_cost"]},
                      {"months_label", "on the debt-free date"},
                      {"interest", p["interest_cost"]},
                      {"monthly", p["monthly"]},
                      {"protected", p["protected"]}};
            j["proof"] = {proof("budgeted", p["budgeted"], "money"),
                          proof("lowest month on record", p["floor"], "money"),
                          proof("months on record", p["months_observed"], "count")};
            findings.push_back(std::move(j));
        }
        const Json levers = solution::accelerations(cards, budget, named.categories,
                                                    named.recurring, strategy, c.month, c.month);
        // Only the first lever is reported.
        if (!levers.empty()) {
            const Json& a = levers[0];
            // With a base of 40 months and a lever saving 5, the payoff with it shows 35.
            const int saved = a["months_saved"].get<int>();
            Json j = {{"kind", "lever"},
                      {"subject", a["label"]},
                      {"months", saved},
                      {"months_label", "sooner on the debt-free date"},
                      {"interest", a["interest_saved"]},
                      {"monthly", a["monthly"]},
                      {"requires_cut", a["requires_cut"]}};
            j["proof"] = {proof("from", a["detail"], "text"),
                          proof("payoff now", base->months, "months"),
                          proof("payoff with it", base->months - saved, "months")};
            findings.push_back(std::move(j));
        }
    }
    // At most one fund finding, so the list holds at most four findings, one of each kind.
    if (Json fund = fund_finding(s, named); !fund.is_null()) findings.push_back(std::move(fund));
    return ok({{"findings", findings},
               {"base_months", base ? Json(base->months) : Json()},
               {"undated_forgiveness", undated}});
}

// A balance setting as a number: missing, empty or not a number reads as 0.
double liquid_setting(db::Session& s, std::string_view key) {
    // A missing setting and an empty text both read as 0.
    const auto text = db::setting_value(s, key);
    if (!text || text->empty()) return 0.0;
    try {
        return number_from_text(*text, key);
    } catch (const std::invalid_argument&) {
        // Text that is not a number reads as 0 instead of failing the request.
        return 0.0;
    }
}

Response capacity(const Request&, db::Session& s) {
    const Context c(s);
    if (c.in.cards.empty()) return ok({{"capacity", Json::array()}, {"reason", "no active debt"}});
    // Savings and cash are added together as the money on hand.
    const double liquid = liquid_setting(s, "savings_balance") + liquid_setting(s, "cash_balance");
    // The sum of the amounts of active expense items, with a null amount counting as 0. With no
    // rows the outer COALESCE gives 0, so the one step always yields a row.
    auto st = s.prepare(
        "SELECT COALESCE(SUM(COALESCE(amount, 0)), 0) FROM budget_items "
        "WHERE is_active = 1 AND type = 'expense'");
    st.step();
    const double monthly_expenses = st.col_double(0);
    return ok(
        {{"liquid", round_to(liquid, 2)},
         {"monthly_expenses", round_to(monthly_expenses, 2)},
         {"base", payoff_json(c.payoff(c.in.budget))},
         {"capacity", solution::capacity_unlocked(c.in.cards, c.in.budget, liquid, monthly_expenses,
                                                  c.in.strategy, c.month, c.month)},
         {"undated_forgiveness", c.in.undated}});
}

Response accelerations(const Request&, db::Session& s) {
    const Context c(s);
    if (c.in.cards.empty())
        return ok({{"base", nullptr},
                   {"accelerations", Json::array()},
                   {"do_nothing", nullptr},
                   {"undated_forgiveness", Json::array()},
                   {"reason", "no active debt"}});
    const auto& [cards, budget, strategy, undated] = c.in;
    // Both candidate lists feed the acceleration search.
    const NamedMoney named(s);
    return ok(
        {{"base", payoff_json(c.payoff(budget))},
         {"accelerations", solution::accelerations(cards, budget, named.categories, named.recurring,
                                                   strategy, c.month, c.month)},
         {"do_nothing",
          or_null(solution::do_nothing_note(cards, budget, 0.0, strategy, c.month, c.month))},
         {"undated_forgiveness", undated}});
}

}  // namespace

void register_decision_routes(Router::Group g) {
    // Unlike /simulate, this route does not require a JSON body, since it reads one only if sent.
    g.post("/decision-impact", decision_impact);
    g.post("/simulate", simulate, kRequireJson);
    g.get("/green-light", green_light);
    g.get("/teaching", teaching);
    g.get("/capacity", capacity);
    g.get("/accelerations", accelerations);
}

// /lesson is registered apart from the other decision routes, on its own group.
void register_lesson_route(Router::Group g) {
    g.get("/lesson", lesson);
}

}  // namespace tillhaven::server
