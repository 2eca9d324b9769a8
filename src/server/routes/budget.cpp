// The budget's lines and its savings plan: items created, edited and deleted; one active plan with
// its months; the monthly check-in and its streak. The budget against the ledger: a category's
// variance, what overspending costs in payoff time, recurring charges and the user's answer to
// them.
#include "core/budget/budget.h"

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "core/budget/analytics.h"
#include "core/budget/plans.h"
#include "core/consequence.h"
#include "core/decision/inputs.h"
#include "core/historian/historian.h"
#include "core/solution/readings.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// Shared by update_item and delete_item for a budget item id that has no row.
constexpr const char* NOT_FOUND = "Not found";

// A category name from a body value, trimmed (null reads as empty); nullopt when it is not text.
std::optional<std::string> category_text(const Json& v) {
    // A null category reads as no category, i.e. the empty string; numbers, arrays and objects
    // give nullopt so the caller can answer 400.
    if (v.is_null()) return std::string();
    if (!v.is_string()) return std::nullopt;
    return trim(v.get_ref<const std::string&>());
}

Response list_items(const Request&, db::Session& s) {
    Json data = Json::array();
    for (const budget::BudgetItem& item : budget::load_active_budget_items(s))
        data.push_back(budget::serialize_budget_item(item));
    return ok(data);
}

// "type", "name" and "amount" must all be non-blank, and the amount must read as a number; an
// empty category is stored as "" without any lookup.
Response create_item(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    for (const char* key : {"type", "name", "amount"})
        if (is_blank(body, key)) return err(std::string(key) + " is required", 400);
    double amount = 0;
    try {
        amount = number_value(body["amount"], "amount");
    } catch (const std::invalid_argument&) {
        return err("amount must be a number", 400);
    }
    const auto category = category_text(body.value("category", Json()));
    if (!category) return err("category must be text", 400);
    // The category lookup and its creation are one step against other writers.
    s.begin_write();
    // resolve_category runs inside the write transaction begun above, so two requests naming the
    // same new category cannot both create it.
    const std::string stored = category->empty() ? "" : budget::resolve_category(s, *category);
    const std::int64_t id =
        budget::create_budget_item(s, body["type"], body["name"], amount, stored);
    s.commit();
    return ok({{"id", id}}, 201);
}

// The write transaction begins before the existence check, so the check and the update see the
// same rows. Only the keys present in the body are edited; a key that is absent keeps its stored
// value.
Response update_item(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("item_id");
    const Json body = req.json_object();
    s.begin_write();
    if (!budget::load_budget_item(s, id)) return err(NOT_FOUND, 404);
    budget::BudgetItemEdit edit;
    if (body.contains("name")) {
        // An explicit null name is refused; only an absent key leaves the name alone.
        if (body["name"].is_null()) return err("name is required", 400);
        edit.name = body["name"];
    }
    // A malformed amount is left to the frame: the edit is refused whole.
    if (body.contains("amount")) edit.amount = number_value(body["amount"], "amount");
    if (body.contains("category")) {
        edit.category = category_text(body["category"]);
        if (!edit.category) return err("category must be text", 400);
    }
    // update_budget_item can still report no item, which gives the same 404 as the check above.
    const auto item = budget::update_budget_item(s, id, edit);
    if (!item) return err(NOT_FOUND, 404);
    // The answer is built before the commit, from the item the update returned.
    Json answer = budget::serialize_budget_item(*item);
    s.commit();
    return ok(answer);
}

Response delete_item(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("item_id");
    // delete_budget_item returning false means no row had that id: 404, and nothing is committed.
    if (!budget::delete_budget_item(s, id)) return err(NOT_FOUND, 404);
    s.commit();
    return ok({{"deleted", id}});
}

// Only the active plan is served, together with its months looked up by the plan's id.
Response get_plan(const Request&, db::Session& s) {
    const auto plan = budget::load_active_plan(s);
    if (!plan) return ok();  // no plan: the envelope alone, without a data key
    return ok(budget::serialize_budget_plan(*plan, budget::load_plan_months(s, plan->id)));
}

// The three goal fields must be non-blank, and goal_amount and goal_months must read as numbers.
// The plan and its months are stored in one write transaction.
Response create_plan(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    for (const char* key : {"goal_amount", "goal_months", "start_month"})
        if (is_blank(body, key)) return err(std::string(key) + " is required", 400);
    double goal_amount = 0;
    std::int64_t goal_months = 0;
    try {
        goal_amount = number_value(body["goal_amount"], "goal_amount");
        goal_months = integer_value(body["goal_months"], "goal_months");
    } catch (const std::invalid_argument&) {
        return err("goal_amount and goal_months must be numbers", 400);
    }
    std::vector<budget::NewPlanMonth> months;
    // An absent "months" key reads as an empty array and an explicit null as no months; both give
    // a plan with no months.
    const Json sent = body.value("months", Json::array());
    if (!sent.is_null()) {
        // Each month needs its key; one without is a malformed plan and nothing is stored.
        if (!sent.is_array()) throw std::invalid_argument("months is not an array");
        for (const Json& m : sent) {
            budget::NewPlanMonth month;
            // at() throws when month_key is missing, so a single bad month fails the whole request
            // before anything is written.
            month.month_key = m.at("month_key");
            if (m.contains("targets") && !m["targets"].is_null()) month.targets = m["targets"];
            months.push_back(std::move(month));
        }
    }
    s.begin_write();
    const std::int64_t id =
        budget::create_plan(s, goal_amount, goal_months, body["start_month"], months);
    s.commit();
    return ok({{"id", id}}, 201);
}

Response check_in(const Request& req, db::Session& s) {
    // The plan is checked inside the write transaction. check_in can still report a missing plan,
    // or a month_key that is not among the plan's months, and each gives its own 404.
    const std::int64_t plan_id = req.int_param("plan_id");
    const Json body = req.json_object();
    s.begin_write();
    if (!budget::plan_exists(s, plan_id)) return err("Plan not found", 404);
    budget::CheckIn c;
    c.month_key = body.at("month_key");  // required: a check-in without it is malformed (500)
    if (body.contains("actuals") && !body["actuals"].is_null()) c.actuals = body["actuals"];
    // is_over and grace_period default to false when absent and are read through truthy, so values
    // other than plain booleans are accepted too.
    c.is_over = truthy(body.value("is_over", Json(false)));
    if (body.contains("saved_amount") && !body["saved_amount"].is_null())
        c.saved_amount = number_value(body["saved_amount"], "saved_amount");
    if (body.contains("coach_note") && !body["coach_note"].is_null())
        c.coach_note = body["coach_note"];
    c.grace_period = truthy(body.value("grace_period", Json(false)));
    const budget::CheckInResult r = budget::check_in(s, plan_id, c);
    if (r.status == budget::CheckInResult::kNoPlan) return err("Plan not found", 404);
    if (r.status == budget::CheckInResult::kNoMonth) return err("Month not found in plan", 404);
    s.commit();
    return ok({{"streak", r.streak}, {"total_saved", r.total_saved}});
}

// The `months` query (default 6). A malformed value is left to the frame (500); a count past
// what an int holds reaches further back than any ledger anyway.
int months_query(const Request& req) {
    // A value beyond an int's range is clamped, not wrapped: "99999999999" becomes 2147483647.
    if (!req.has_query("months")) return 6;
    const std::int64_t months = integer_from_text(req.query("months"), "months");
    return static_cast<int>(std::clamp<std::int64_t>(months, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// suggested_budget is null when the category has no budgeted amount; otherwise it is derived from
// that amount and the category's volatility.
Response variance(const Request& req, db::Session& s) {
    const budget::VarianceReading r =
        budget::get_budget_variance_for_category(s, req.query("category"), months_query(req));
    Json data = budget::to_json(r);
    data["suggested_budget"] =
        r.budgeted ? Json(budget::suggest_budget_adjustment(*r.budgeted, r.volatility)) : Json();
    return ok(data);
}

// Without active cards no payoff is simulated and a fixed answer with a reason is sent. Otherwise
// the base payoff is simulated with zero extra spending, starting and measured from this month.
Response pressure(const Request&, db::Session& s) {
    const decision::EngineInputs in = decision::_consequence_inputs(s);
    if (in.cards.empty())
        return ok({{"pressure", Json::array()},
                   {"base", nullptr},
                   {"undated_forgiveness", Json::array()},
                   {"reason", "no active debt to price the time against"}});
    const std::string month = decision::this_month_key();
    const auto base =
        consequence::simulate_payoff(in.cards, in.budget, in.strategy, 0.0, month, month);
    // simulate_payoff may give no result; base is then null while pressure is still computed.
    return ok({{"base", base ? consequence::to_json(*base) : Json()},
               {"pressure",
                solution::budget_pressure(in.cards, in.budget, budget::reallocation_candidates(s),
                                          in.strategy, month, month)},
               {"undated_forgiveness", in.undated}});
}

// Uses the same months query as variance, with the same default of 6.
Response detect_recurring(const Request& req, db::Session& s) {
    Json data = Json::array();
    for (const budget::RecurringPattern& p :
         budget::detect_recurring_patterns(s, months_query(req)))
        data.push_back(budget::to_json(p));
    return ok(data);
}

// A merchant that is not text, null aside, throws and ends as a 500; a blank one after trimming is
// a 400. An event is logged whether or not the pattern is confirmed, and confirmed defaults to
// false.
Response recurring_feedback(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    const Json merchant_value = body.value("merchant", Json());
    // Text or nothing: any other kind of value is a malformed request (500).
    const std::string merchant =
        merchant_value.is_null() ? "" : trim(merchant_value.get<std::string>());
    if (merchant.empty()) return err("merchant is required", 400);
    std::optional<double> avg_amount;
    if (body.contains("avg_amount") && !body["avg_amount"].is_null())
        avg_amount = number_value(body["avg_amount"], "avg_amount");
    const bool confirmed = truthy(body.value("confirmed", Json(false)));
    // The three nullopt arguments leave those fields of the event empty; only the average amount
    // and the merchant are recorded.
    historian::log_historian_event(
        s, confirmed ? historian::RECURRING_PATTERN_CONFIRM : historian::RECURRING_PATTERN_REJECT,
        std::nullopt, std::nullopt, std::nullopt, avg_amount, {{"merchant", merchant}});
    s.commit();
    return ok({{"logged", true}});
}

}  // namespace

void register_budget_routes(Router::Group g) {
    g.get("/items", list_items);
    g.post("/items", create_item, kRequireJson);
    g.patch("/items/<int:item_id>", update_item, kRequireJson);
    g.del("/items/<int:item_id>", delete_item);
    g.get("/plan", get_plan);
    g.post("/plan", create_plan, kRequireJson);
    g.post("/plan/<int:plan_id>/checkin", check_in, kRequireJson);
    g.get("/variance", variance);
    g.get("/pressure", pressure);
    g.get("/detect-recurring", detect_recurring);
    g.post("/detect-recurring/feedback", recurring_feedback, kRequireJson);
}

}  // namespace tillhaven::server
