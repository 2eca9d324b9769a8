// Settings: the flat key/value store the page reads and writes.
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

Response list_settings(const Request&, db::Session& s) {
    Json data = Json::object();
    auto st = s.prepare("SELECT \"key\", value FROM app_settings ORDER BY id");
    while (st.step()) data[st.col_text(0)] = st.col_json(1);
    if (!data.contains("ai_enabled")) data["ai_enabled"] = "true";
    return ok(data);
}

}  // namespace

void register_settings_routes(Router::Group g) {
    g.get("", list_settings);
    register_household_routes(g);
}

}  // namespace tillhaven::server
