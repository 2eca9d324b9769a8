// The before-you-buy list: evaluated purchases, their decisions and the decision memory.
#include "core/decision/byb.h"

#include "common/text.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// Shared by resolve_item and delete_item for an id that has no row.
constexpr const char* NOT_FOUND = "Item not found";

Response list_items(const Request&, db::Session& s) {
    Json data = Json::array();
    for (const decision::BYBItem& item : decision::list_byb_items(s))
        data.push_back(decision::_serialize_byb(item));
    return ok(data);
}

// The decision is validated before the name, so a body failing both gets the decision error; the
// whole body is then handed to create_byb_item.
Response create_item(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    if (!decision::valid_create_decision(body.value("decision", Json())))
        return err("decision must be 'commit', 'track', or 'walkaway'", 400);
    const Json name = body.value("name", Json());
    if (!name.is_string() || trim(name.get_ref<const std::string&>()).empty())
        return err("name is required", 400);
    const decision::BYBItem item = decision::create_byb_item(s, body);
    Json answer = decision::_serialize_byb(item);
    s.commit();
    return ok(answer);
}

Response resolve_item(const Request& req, db::Session& s) {
    const Json body = req.json_object();
    const Json chosen = body.value("decision", Json());
    if (!decision::valid_resolve_decision(chosen))
        return err("decision must be 'commit' or 'walkaway'", 400);
    // actual_cost is passed through as sent, and is null when absent; an unknown id gives nullopt
    // and a 404.
    const auto item = decision::resolve_byb_item(s, req.int_param("item_id"), chosen,
                                                 body.value("actual_cost", Json()));
    if (!item) return err(NOT_FOUND, 404);
    Json answer = decision::_serialize_byb(*item);
    s.commit();
    return ok(answer);
}

Response delete_item(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("item_id");
    if (!decision::delete_byb_item(s, id)) return err(NOT_FOUND, 404);
    s.commit();
    return ok({{"deleted", id}});
}

// Removes every item without checking whether there were any, and always answers cleared.
Response clear_items(const Request&, db::Session& s) {
    decision::clear_byb_items(s);
    s.commit();
    return ok({{"cleared", true}});
}

Response memory(const Request&, db::Session& s) {
    return ok(decision::byb_decision_memory(s));
}

}  // namespace

// The same base path lists, creates and clears items, distinguished only by the HTTP method.
void register_byb_routes(Router::Group g) {
    g.get("", list_items);
    g.post("", create_item, kRequireJson);
    g.get("/memory", memory);
    g.patch("/<int:item_id>/resolve", resolve_item, kRequireJson);
    g.del("/<int:item_id>", delete_item);
    g.del("", clear_items);
}

}  // namespace tillhaven::server
