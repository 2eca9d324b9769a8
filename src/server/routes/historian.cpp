// The historian's engagement routes.
#include "core/historian/historian.h"
#include "common/text.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

Response record_engagement(const Request& req, db::Session& s) {
    Json body = req.json();
    // A missing or non-string event reads as empty, which the check below refuses. Surrounding
    // spaces are trimmed.
    std::string event = body.is_object() && body.contains("event") && body["event"].is_string()
                            ? trim(body["event"].get<std::string>())
                            : std::string();
    // Only the two event kinds named here are accepted; any other gets a 400.
    if (event != historian::SESSION_END && event != historian::BUDGET_REVIEWED)
        return err("unknown engagement event", 400);
    // Context that is missing or not an object is logged as an empty object.
    Json context =
        body.contains("context") && body["context"].is_object() ? body["context"] : Json::object();
    // Logged with the four optional arguments left empty and the context attached, then committed,
    // so the answer follows a stored row.
    historian::log_historian_event(s, event, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   context);
    s.commit();
    return ok({{"logged", true}});
}

// Passes the historian's streak through unchanged.
Response streak(const Request&, db::Session& s) {
    return ok(historian::get_engagement_streak(s));
}

}  // namespace

void register_historian_routes(Router::Group g) {
    g.post("/engagement", record_engagement, kRequireJson);
    g.get("/streak", streak);
}

}  // namespace tillhaven::server
