// Household facts under the settings prefix: the catalogue with current values, and the one
// write path for an answer from the page.
#include "core/household/household.h"

#include <algorithm>

#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// A JSON scalar as the text a fact is compared with; strings as they are.
std::string _as_text(const Json& v) {
    return v.is_string() ? v.get<std::string>() : dump_json(v);
}

Response get_household(const Request& req, db::Session& s) {
    Json data = household::snapshot(s);
    if (!req.query("history").empty()) {
        for (auto& [key, fact] : data.items()) fact["history"] = household::history(s, key);
    }
    return ok(data);
}

Response set_household(const Request& req, db::Session& s) {
    Json body = req.json();
    if (!body.is_object()) body = Json::object();
    auto member = [&](const char* name) {
        auto it = body.find(name);
        return it == body.end() ? Json(nullptr) : *it;
    };

    Json sent_source = member("source");
    std::string source = "settings";
    if (!sent_source.is_null() && sent_source != "") {
        const auto& allowed = household::PAGE_SOURCES();
        if (!sent_source.is_string() || std::find(allowed.begin(), allowed.end(),
                                                  sent_source.get<std::string>()) == allowed.end())
            return err("not a source the page can use", 400);
        source = sent_source.get<std::string>();
    }

    Json key = member("key");
    Json value = member("value");
    std::optional<std::string> value_text;
    if (!value.is_null()) value_text = _as_text(value);
    bool changed = false;
    try {
        if (key.is_null()) throw household::FactError("not a household fact: no key was sent");
        changed = household::set_household_fact(s, _as_text(key), value_text, source);
    } catch (const household::FactError& e) {
        s.rollback();
        return err(e.what(), 400);
    }
    // Read inside the unit of work, so that the answer is this call's value, not a later writer's.
    auto now = household::current(s, _as_text(key));
    s.commit();
    return ok({{"key", key}, {"value", now ? Json(*now) : Json(nullptr)}, {"changed", changed}});
}

}  // namespace

void register_household_routes(Router::Group g) {
    g.get("/household", get_household);
    g.post("/household", set_household, kRequireJson);
}

}  // namespace tillhaven::server
