// Categories: the list, create, edit, delete to "Other", merge, bulk re-filing, the rules run
// again over the catch-all categories, and the merchant suggestion learnt from the ledger.
#include "core/ledger/categories.h"
#include "common/text.h"
#include "core/historian/historian.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// A refusal is answered with nothing written; anything else is committed once.
Response answer(db::Session& s, const ledger::CategoryResult& r) {
    if (r.refused()) return err(r.error, r.status);
    s.commit();
    return ok(r.data, r.status);
}

// Only a JSON object body with a truthy "dry_run" member counts as a dry run. An array body, a
// missing member or a falsy value all mean a real run.
bool dry_run(const Request& req) {
    const Json body = req.json();
    return body.is_object() && body.contains("dry_run") && truthy(body["dry_run"]);
}

Response list(const Request& req, db::Session& s) {
    // The counts query is lower-cased before the comparison, so "TRUE" or "True" turn counts on.
    // Any other value, such as "1", or no value at all leaves them off.
    return ok(ledger::list_categories(s, to_lower(req.query("counts")) == "true"));
}

Response create(const Request& req, db::Session& s) {
    // The whole body goes to the ledger unchecked here. Validation, the refusal message and the
    // success status all come back in the CategoryResult.
    return answer(s, ledger::create_category_from(s, req.json()));
}

Response edit(const Request& req, db::Session& s) {
    return answer(s, ledger::edit_category(s, req.int_param("cat_id"), req.json()));
}

Response remove(const Request& req, db::Session& s) {
    return answer(s, ledger::delete_category(s, req.int_param("cat_id")));
}

Response merge(const Request& req, db::Session& s) {
    return answer(s, ledger::merge_category(s, req.int_param("cat_id"), req.json()));
}

Response bulk_categorize(const Request& req, db::Session& s) {
    return answer(s, ledger::bulk_categorize(s, req.json()));
}

// A dry run answers what would change and commits nothing, not even the categories the pass
// created along the way.
Response smart_backfill(const Request& req, db::Session& s) {
    const bool dry = dry_run(req);
    // The ledger pass always runs and receives the flag itself. Only the commit depends on it, so
    // on a dry run any writes the pass made stay uncommitted in the session.
    Json data = ledger::smart_backfill(s, dry);
    if (!dry) s.commit();
    return ok(data);
}

Response reclassify_income(const Request& req, db::Session& s) {
    const bool dry = dry_run(req);
    // This follows the same pattern as smart_backfill: the call always runs, and the flag decides
    // the commit.
    Json data = ledger::reclassify_income(s, dry);
    if (!dry) s.commit();
    return ok(data);
}

Response suggest(const Request& req, db::Session& s) {
    // The merchant query is passed as it arrived, untrimmed, unlike the trimmed merchant that
    // suggest_feedback logs.
    return ok(ledger::suggest_category_for_merchant(s, req.query("merchant")));
}

Response suggest_feedback(const Request& req, db::Session& s) {
    const Json body = req.json();
    // An absent or null member reads as empty, and a string is trimmed. So "   " counts as empty
    // and is refused below, while a number or object throws instead.
    auto text = [&](const char* key) {
        if (!body.is_object() || !body.contains(key) || body[key].is_null()) return std::string();
        if (!body[key].is_string())
            throw std::invalid_argument(std::string(key) + " must be a text");
        return trim(body[key].get_ref<const std::string&>());
    };
    const std::string merchant = text("merchant");
    const std::string suggested = text("suggested_category");
    if (merchant.empty() || suggested.empty())
        return err("merchant and suggested_category are required", 400);
    // A missing or falsy "kept" is logged as a rejection. Only a truthy one is logged as a
    // confirmation.
    const bool kept = body.contains("kept") && truthy(body["kept"]);
    // The event carries only the trimmed merchant and suggested category as its data.
    historian::log_historian_event(s,
                                   kept ? historian::CATEGORIZATION_SUGGESTION_CONFIRM
                                        : historian::CATEGORIZATION_SUGGESTION_REJECT,
                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   {{"merchant", merchant}, {"suggested_category", suggested}});
    s.commit();
    return ok({{"logged", true}});
}

}  // namespace

// Every POST and PATCH requires a JSON body. The list, suggest and delete routes take none.
void register_categories_routes(Router::Group g) {
    g.get("", list);
    g.post("", create, kRequireJson);
    g.get("/suggest", suggest);
    g.post("/suggest-feedback", suggest_feedback, kRequireJson);
    g.post("/bulk-categorize", bulk_categorize, kRequireJson);
    g.post("/smart-backfill", smart_backfill, kRequireJson);
    g.post("/reclassify-income", reclassify_income, kRequireJson);
    g.patch("/<int:cat_id>", edit, kRequireJson);
    g.del("/<int:cat_id>", remove);
    g.post("/<int:cat_id>/merge", merge, kRequireJson);
}

}  // namespace tillhaven::server
