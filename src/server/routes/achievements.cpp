// Achievements the user has earned: awarded by the page, once each.
#include "common/clock.h"
#include "common/text.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

// A stored DATETIME as ISO 8601; text that is not one is shown as stored.
Json iso_time(const std::optional<std::string>& stored) {
    if (!stored) return nullptr;
    auto dt = parse_iso_datetime(*stored);
    return dt ? Json(format_iso_datetime(*dt)) : Json(*stored);
}

// The achievement object, from a row of id, achievement_id, section, earned_at, notified.
Json serialize_achievement(const db::Statement& st) {
    return {{"id", st.col_int(0)},
            {"achievement_id", st.col_json(1)},
            {"section", st.col_json(2)},
            {"earned_at", iso_time(st.col_opt_text(3))},
            {"notified", !st.is_null(4) && st.col_int(4) != 0}};
}

Response list_achievements(const Request& req, db::Session& s) {
    const std::string section = req.query("section");
    auto st = s.prepare(
        "SELECT id, achievement_id, section, earned_at, notified FROM achievements "
        "WHERE ? = '' OR section = ? ORDER BY earned_at, id");
    st.bind(1, section).bind(2, section);
    Json data = Json::array();
    while (st.step()) data.push_back(serialize_achievement(st));
    return ok(data);
}

Response award_achievement(const Request& req, db::Session& s) {
    Json body = req.json();
    if (!body.is_object()) body = Json::object();
    const Json id = body.value("achievement_id", Json());
    if (id.is_null() || id == "" || (id.is_string() && id.get<std::string>().empty()))
        return err("achievement_id required", 400);
    const std::string achievement_id = id.is_string() ? id.get<std::string>() : dump_json(id);
    const Json section = body.value("section", Json("general"));
    const Json metadata = body.value("metadata", Json::object());
    check_storable(section, "section", false);

    // Looked up under the write lock: two awards of one new achievement store it once, and the
    // second is told it was already earned.
    s.begin_write();
    auto find = s.prepare("SELECT earned_at FROM achievements WHERE achievement_id = ?");
    find.bind(1, achievement_id);
    if (find.step()) {
        Json earned_at = iso_time(find.col_opt_text(0));
        return ok({{"already_earned", true}, {"earned_at", earned_at}});
    }
    find.reset();
    const std::string now = clock::db_now();
    auto insert = s.prepare(
        "INSERT INTO achievements (achievement_id, section, earned_at, notified, extra_data) "
        "VALUES (?, ?, ?, 0, ?)");
    insert.bind(1, achievement_id).bind_json(2, section).bind(3, now).bind(4, dump_json(metadata));
    insert.run();
    s.commit();
    return ok({{"earned", true}, {"earned_at", iso_time(now)}}, 201);
}

}  // namespace

void register_achievements_routes(Router::Group g) {
    g.get("", list_achievements);
    g.post("", award_achievement, kRequireJson);
}

}  // namespace tillhaven::server
