// Sinking funds: named savings targets, their deposits, spending, monthly credit and pace.
#include "core/funds/sinking_funds.h"

#include "common/text.h"
#include "core/historian/confidence.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// One message is shared by every not-found answer in this file.
constexpr const char* NOT_FOUND = "Fund not found";

// A text member: its text, or nullopt when it is present and not text (a refusal).
std::optional<std::string> text_member(const Json& body, const char* key) {
    auto it = body.find(key);
    // An absent or null key gives empty text rather than a refusal. Only a present value that is
    // not text gives nullopt. For example, {"note": 5} is refused, while {"note": null} gives "".
    if (it == body.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The deadline as stored: null when absent, null or empty; a text is kept as it was given.
std::optional<std::optional<std::string>> deadline_member(const Json& body) {
    // There are three outcomes: the outer nullopt refuses the request, an empty inner optional
    // stores null, and any other text is stored untrimmed. For example, " x " keeps its spaces.
    auto text = text_member(body, "deadline");
    if (!text) return std::nullopt;
    if (text->empty()) return std::optional<std::string>();
    return std::optional<std::string>(*text);
}

Response refuse_text(const char* key) {
    return err(std::string(key) + " must be text", 400);
}

Response fund_answer(const funds::SinkingFund& f) {
    // The answer is serialized against the date at the moment of the answer, so any figures that
    // depend on the day follow the request's date.
    return ok(funds::serialize_sinking_fund(f, today()));
}

Response list_funds(const Request&, db::Session& s) {
    // One date is taken for the whole list, so every fund is serialized against the same day.
    const Date day = today();
    Json data = Json::array();
    for (const auto& f : funds::list_active_sinking_funds(s))
        data.push_back(funds::serialize_sinking_fund(f, day));
    return ok(data);
}

Response create_fund(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    funds::SinkingFund f;
    const auto name = text_member(body, "name");
    if (!name) return refuse_text("name");
    // The name is trimmed before the emptiness check, so a name of only spaces is refused.
    f.name = trim(*name);
    if (f.name.empty()) return err("Name is required", 400);
    f.target_amount = body_number(body, "target_amount");
    f.current_amount = body_number(body, "current_amount");
    f.monthly_contribution = body_number(body, "monthly_contribution");
    const auto deadline = deadline_member(body);
    if (!deadline) return refuse_text("deadline");
    f.deadline = *deadline;
    const auto note = text_member(body, "note");
    if (!note) return refuse_text("note");
    f.note = *note;
    // The id returned by the insert is stored in the fund before it is committed and echoed back.
    f.id = funds::insert_sinking_fund(s, f);
    s.commit();
    return fund_answer(f);
}

Response edit_fund(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    // The write is begun before the fund is loaded, so the load, the changes and the save all
    // happen in one write.
    s.begin_write();
    auto f = funds::load_sinking_fund(s, req.int_param("fund_id"));
    if (!f) return err(NOT_FOUND, 404);
    // Only keys present in the body change the fund. Fields that are left out keep their loaded
    // values.
    if (body.contains("name")) {
        const auto name = text_member(body, "name");
        if (!name) return refuse_text("name");
        f->name = trim(*name);
    }
    if (body.contains("target_amount")) f->target_amount = body_number(body, "target_amount");
    if (body.contains("current_amount")) f->current_amount = body_number(body, "current_amount");
    if (body.contains("monthly_contribution"))
        f->monthly_contribution = body_number(body, "monthly_contribution");
    if (body.contains("deadline")) {
        const auto deadline = deadline_member(body);
        if (!deadline) return refuse_text("deadline");
        f->deadline = *deadline;
    }
    if (body.contains("note")) {
        const auto note = text_member(body, "note");
        if (!note) return refuse_text("note");
        f->note = *note;
    }
    // is_active is set from the truthiness of whatever value is sent.
    if (body.contains("is_active")) f->is_active = truthy(body["is_active"]);
    if (body.contains("last_contributed_month")) {
        const auto month = text_member(body, "last_contributed_month");
        if (!month) return refuse_text("last_contributed_month");
        // A null or absent month is stored as empty text, the same state that spend leaves.
        f->last_contributed_month = *month;
    }
    funds::save_sinking_fund(s, *f);
    s.commit();
    return fund_answer(*f);
}

Response delete_fund(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("fund_id");
    // An unknown id answers 404 and nothing is committed.
    if (!funds::delete_sinking_fund(s, id)) return err(NOT_FOUND, 404);
    s.commit();
    return ok(Json{{"deleted", id}});
}

Response deposit(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    const double amount = body_number(body, "amount");
    // The test !(amount > 0) refuses zero, negatives and NaN.
    if (!(amount > 0)) return err("Amount must be positive", 400);
    // The call returns the updated fund, or nothing when the id is unknown, which becomes a 404
    // before the commit.
    const auto f = funds::deposit_to_fund(s, req.int_param("fund_id"), amount);
    if (!f) return err(NOT_FOUND, 404);
    s.commit();
    return fund_answer(*f);
}

Response spend(const Request& req, db::Session& s) {
    s.begin_write();
    auto f = funds::load_sinking_fund(s, req.int_param("fund_id"));
    if (!f) return err(NOT_FOUND, 404);
    // Spending empties the fund completely, whatever it held. No amount is read from the request.
    f->current_amount = 0;
    f->last_contributed_month.clear();  // ready for the next cycle's credit
    funds::save_sinking_fund(s, *f);
    s.commit();
    return fund_answer(*f);
}

Response auto_credit(const Request&, db::Session& s) {
    const Date day = today();
    // The same day is used for the credit and for the month reported, so the month in the answer
    // matches the month that was credited.
    const int credited = funds::auto_credit_funds(s, day);
    s.commit();
    return ok(Json{{"credited", credited}, {"month", month_key(day)}});
}

Response pace(const Request&, db::Session& s) {
    return ok(funds::sinking_funds_pace(s, today()));
}

Response confidence(const Request& req, db::Session& s) {
    return ok(historian::get_sinking_fund_confidence(s, req.int_param("fund_id")));
}

}  // namespace

void register_sinking_funds_routes(Router::Group g) {
    g.get("", list_funds);
    // Creating, editing and depositing require a JSON body. spend and auto-credit take none.
    g.post("", create_fund, kRequireJson);
    g.get("/pace", pace);
    g.post("/auto-credit", auto_credit);
    g.patch("/<int:fund_id>", edit_fund, kRequireJson);
    g.del("/<int:fund_id>", delete_fund);
    g.post("/<int:fund_id>/deposit", deposit, kRequireJson);
    g.post("/<int:fund_id>/spend", spend);
    g.get("/<int:fund_id>/confidence", confidence);
}

}  // namespace tillhaven::server
