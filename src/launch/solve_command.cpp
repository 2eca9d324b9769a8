// `tillhaven solve`: one solution-engine call read as JSON from standard input.

#include "core/solution/pricing.h"
#include "core/solution/readings.h"
#include "core/solution/solution.h"
#include "launch/command_request.h"
#include "launch/commands.h"

namespace tillhaven::launch {

namespace {

using namespace solution;

// A candidate record as the engine writes it (to_json), read back for _smallest_cover.
Candidate candidate_from_json(const Json& j) {
    // A non-object is refused before any field is read. A missing field falls back to zero or
    // empty text, so a partial record still yields a candidate.
    if (!j.is_object()) throw std::invalid_argument("a candidate must be an object");
    CommandRequest r{j};
    Candidate c;
    // A missing kind reads as "reallocation" and leaves c.kind at its default. Only "trim" changes
    // it, and any other text is refused, so only the two kinds this function names are accepted.
    const std::string kind = r.text("kind").value_or("reallocation");
    if (kind == "trim")
        c.kind = CandidateKind::trim;
    else if (kind != "reallocation")
        throw std::invalid_argument("a candidate's kind must be \"reallocation\" or \"trim\"");
    c.name = r.text("name").value_or("");
    c.monthly = r.number("monthly", 0.0);
    c.budgeted = r.number("budgeted", 0.0);
    c.worst = r.number("worst", 0.0);
    c.months_observed = r.integer("months_observed", 0);
    c.category = r.text("category").value_or("");
    return c;
}

// An absent "categories" member gives an empty list, not an error. A present one is parsed by
// categories_from_json, which decides what it accepts.
std::vector<Category> categories(const CommandRequest& r) {
    const Json* v = r.find("categories");
    return v ? categories_from_json(*v) : std::vector<Category>{};
}

// The same rule as categories: no "recurring" member means an empty list.
std::vector<Recurring> recurring(const CommandRequest& r) {
    const Json* v = r.find("recurring");
    return v ? recurring_from_json(*v) : std::vector<Recurring>{};
}

// Keeps the candidates in their given order, each written by to_json.
Json array_of(const std::vector<Candidate>& list) {
    Json out = Json::array();
    for (const auto& c : list) out.push_back(to_json(c));
    return out;
}

// An empty optional becomes JSON null, so the caller can tell "no result" from an empty object.
template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? to_json(*v) : Json();
}

// Dispatches on the text of "function". Each branch reads only the members its engine call takes,
// with its own defaults. The strategy is read once, before dispatch, for every function.
Json run_solve(const Json& body) {
    if (!body.is_object()) throw std::invalid_argument("the request must be a JSON object");
    CommandRequest r{body};
    // A missing function name becomes empty text, which matches no branch and ends in the
    // unknown-function error below.
    const std::string fn = r.text("function").value_or("");
    const std::string strategy = r.strategy();
    if (fn == "is_protected") return is_protected(r.text("category_name"));
    if (fn == "_headroom") return array_of(_headroom(categories(r)));
    if (fn == "_trims") return array_of(_trims(recurring(r)));
    if (fn == "_smallest_cover") {
        const Json* v = r.find("candidates");
        // An absent "candidates" gives an empty list, but a present non-array is refused.
        if (v && !v->is_array()) throw std::invalid_argument("candidates must be an array");
        std::vector<Candidate> list;
        if (v)
            for (const auto& c : *v) list.push_back(candidate_from_json(c));
        // "needed" may be absent and is passed on as such. The item limit defaults to 3 and the
        // pool to 8.
        auto cover = _smallest_cover(list, r.optional_number("needed"), r.integer("max_items", 3),
                                     r.integer("pool", 8));
        // With no cover the reply is still a two-element array, [null, null], matching the
        // [chosen, total] shape of a found cover.
        if (!cover) return Json::array({nullptr, nullptr});
        return Json::array({array_of(cover->chosen), cover->total});
    }
    if (fn == "solve_one_time_cost")
        return to_json(solve_one_time_cost(
            r.cards(), r.number("budget"), r.number("one_time_cost", 0.0), strategy,
            r.text("today_key"), r.text("start_month"), categories(r), recurring(r)));
    if (fn == "solve_monthly_cost")
        return to_json(
            solve_monthly_cost(r.cards(), r.number("budget"), r.number("monthly_cost", 0.0),
                               r.number("replaces_monthly", 0.0), strategy, r.text("today_key"),
                               r.text("start_month"), categories(r), recurring(r)));
    if (fn == "save_first_plan")
        return or_null(save_first_plan(r.cards(), r.number("budget"), r.number("price", 0.0),
                                       strategy, r.text("today_key"), r.text("start_month")));
    if (fn == "do_nothing_note")
        return or_null(do_nothing_note(
            r.cards(), r.number("budget"), r.number("one_time_cost", 0.0), strategy,
            r.text("today_key"), r.text("start_month"), r.number("monthly_delta", 0.0)));
    if (fn == "accelerations")
        return accelerations(r.cards(), r.number("budget"), categories(r), recurring(r), strategy,
                             r.text("today_key"), r.text("start_month"), r.integer("limit", 5));
    if (fn == "_overspend") return _overspend(categories(r));
    if (fn == "budget_pressure")
        return budget_pressure(r.cards(), r.number("budget"), categories(r), strategy,
                               r.text("today_key"), r.text("start_month"), r.integer("limit", 3));
    if (fn == "past_charge_lesson")
        return past_charge_lesson(r.cards(), r.number("budget"), r.optional_number("amount"),
                                  strategy, r.text("today_key"), r.text("start_month"));
    if (fn == "capacity_unlocked")
        return capacity_unlocked(r.cards(), r.number("budget"), r.optional_number("liquid"),
                                 r.optional_number("monthly_expenses"), strategy,
                                 r.text("today_key"), r.text("start_month"));
    if (fn == "fund_pace")
        return fund_pace(r.optional_number("target"), r.optional_number("current"),
                         r.optional_number("planned_monthly"),
                         r.optional_integer("deadline_months"),
                         r.optional_number("observed_monthly"), r.optional_integer("samples"),
                         categories(r), recurring(r));
    // Absent records are passed on as an empty array, so decision_memory always receives an
    // array-or-given value.
    if (fn == "decision_memory") {
        const Json* v = r.find("records");
        return decision_memory(v ? *v : Json::array());
    }
    if (fn == "green_light") {
        const Json* v = r.find("drivers");
        return green_light(r.cards(), r.number("budget"), v ? *v : Json::array(), strategy,
                           r.text("today_key"), r.text("start_month"));
    }
    // Reached by any name that matched no branch above, including the empty name.
    throw std::invalid_argument("unknown function \"" + fn + "\"");
}

}  // namespace

// The exit status is whatever run_json_command returns after running run_solve under the name
// "solve".
int solve_command() {
    return run_json_command("solve", run_solve);
}

}  // namespace tillhaven::launch
