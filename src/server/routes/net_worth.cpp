// Net worth: monthly snapshots, their history and the goal. Every request is one database
// transaction: a refused request stores nothing.
#include "core/funds/net_worth.h"

#include <mutex>

#include "common/dates.h"
#include "core/historian/confidence.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace {

constexpr const char* FIGURES_REFUSAL =
    "a snapshot needs assets and liabilities as numbers - a missing figure is not zero";

// The snapshot lock: the test whether this month already has a snapshot and the write that
// follows never interleave with another take in this process, so a month gets at most one
// snapshot with figures from this route.
std::mutex g_snapshot_lock;

// Holds the snapshot lock until the request's session has closed: the handler is given its
// session already registered, so it ends the session's block itself (rolling back anything not
// committed) before letting the next take in.
class SnapshotLockScope {
  public:
    explicit SnapshotLockScope(db::Session& s) : lock_(g_snapshot_lock), session_(s) {}
    ~SnapshotLockScope() { session_.close(); }
    SnapshotLockScope(const SnapshotLockScope&) = delete;
    SnapshotLockScope& operator=(const SnapshotLockScope&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;  // released after the destructor's close
    db::Session& session_;
};

Response list(const Request& req, db::Session& s) {
    // A value that is not a whole number is an unexpected failure, left to the frame.
    const std::int64_t months =
        req.has_query("months") ? integer_from_text(req.query("months")) : 24;
    Json data = Json::array();
    for (const funds::ListedSnapshot& row : funds::list_snapshots(s, months)) {
        Json j = funds::serialize_snapshot(row.snapshot);
        j["without_figures"] = row.without_figures;
        data.push_back(std::move(j));
    }
    return ok(data);
}

Response take(const Request& req, db::Session& s) {
    // Any body that is not a JSON object is read as empty.
    const auto sent = req.json_if_sent();
    const funds::TakeRequest take =
        funds::read_take_request(sent && sent->is_object() ? *sent : Json::object());
    if (!take.note_only && (!take.assets || !take.liabilities)) return err(FIGURES_REFUSAL, 400);

    SnapshotLockScope locked(s);
    // The write lock before this month's rows are read: another process's writer cannot
    // interleave either.
    s.begin_write();
    // One reading of the clock: a take just before midnight at a month's end must not file the
    // row under one month and date its valuation notice in the next.
    const Date day = today();
    const std::string month = month_key(day);
    Json answer = take.note_only ? funds::take_note_only(s, month, take.note)
                                 : funds::take_with_figures(s, month, format_iso_date(day), take);
    s.commit();
    return ok(answer);
}

Response delete_snapshot(const Request& req, db::Session& s) {
    const std::int64_t id = req.int_param("snapshot_id");
    if (!funds::delete_snapshot(s, id)) return err("Snapshot not found", 404);
    s.commit();
    return ok({{"deleted", id}});
}

Response get_goal(const Request&, db::Session& s) {
    return ok(funds::read_goal(s));
}

Response put_goal(const Request& req, db::Session& s) {
    const auto input = funds::read_goal_input(req.json_object());
    if (auto* refusal = std::get_if<std::string>(&input)) return err(*refusal, 400);
    const auto& goal = std::get<funds::GoalInput>(input);
    funds::save_goal(s, goal);
    s.commit();
    return ok({{"amount", goal.amount}, {"date", goal.date}});
}

Response delete_goal(const Request&, db::Session& s) {
    funds::delete_goal(s);
    s.commit();
    return ok({{"cleared", true}});
}

Response milestone_confidence(const Request& req, db::Session& s) {
    // No existence check: a milestone lives in the page's settings, and an unknown id simply has
    // no history.
    return ok(historian::get_net_worth_milestone_confidence(s, req.param("milestone_id")));
}

}  // namespace

void register_networth_routes(Router::Group g) {
    g.get("/snapshots", list);
    g.post("/snapshot", take);
    g.del("/snapshots/<int:snapshot_id>", delete_snapshot);
    g.get("/goal", get_goal);
    g.put("/goal", put_goal, kRequireJson);
    g.del("/goal", delete_goal);
    g.get("/milestone/<milestone_id>/confidence", milestone_confidence);
}

}  // namespace tillhaven::server
