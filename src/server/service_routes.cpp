/*
 * Registers the application's own HTTP handlers on a Router. They cover a liveness ping, a health
 * report with a database check and build details, and saving and loading one JSON snapshot kept as
 * a setting. They also cover a per-debt serialization check, the last lines of the log file and a
 * cached update check. Each handler takes the request and a database session and returns a JSON
 * response; the snapshot save commits its write itself. Each call to register_diagnostic_routes
 * creates one UpdateChecker, which the update-check lambda shares, so the cached answer lives as
 * long as that route.
 */
#include "server/service_routes.h"

#include <sys/utsname.h>

#include <deque>
#include <fstream>
#include <memory>

#include "common/clock.h"
#include "common/log.h"
#include "common/stacktrace.h"
#include "core/database/database.h"
#include "core/database/integrity.h"
#include "core/debt/debts.h"
#include "server/app.h"
#include "server/update_check.h"
#include "version.h"

namespace tillhaven::server {

namespace {

// The whole log is read line by line, but at most this many of the latest lines are held at any
// time.
constexpr size_t kLogTailLines = 60;

std::string platform_name() {
    utsname u{};
    // uname fills sysname with the kernel's name; if the call fails the answer is "unknown".
    if (uname(&u) == 0) return u.sysname;
    return "unknown";
}

std::string runtime_version() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "C++";
#endif
}

std::filesystem::path log_path() {
    auto p = logging::log_file_path();
    // An empty path from the logger means none is set, so the default file in the data directory
    // is read instead.
    return p.empty() ? db::DATA_DIR() / "tillhaven.log" : p;
}

Response log_tail(const Request&, db::Session&) {
    auto path = log_path();
    Json lines = Json::array();
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty log array; the response still carries the path
    // it tried.
    if (in) {
        std::deque<std::string> tail;
        std::string line;
        while (std::getline(in, line)) {
            // Drops a trailing carriage return so CRLF files give the same lines as LF files.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            tail.push_back(std::move(line));
            if (tail.size() > kLogTailLines) tail.pop_front();
        }
        for (auto& l : tail) lines.push_back(std::move(l));
    }
    return ok({{"log", lines}, {"path", path.string()}});
}

Response ping(const Request&, db::Session&) {
    return json_response({{"status", "ok"},
                          {"version", RELEASE_VERSION},
                          {"timestamp", format_iso_datetime(clock::utc_now())}});
}

// The stored snapshot is kept exactly as the page sent it.
Response save_snapshot(const Request& req, db::Session& s) {
    Json body = Json::object();
    // A body that is missing, or that truthy rejects, is stored as an empty object.
    if (auto sent = req.json_if_sent(); sent && truthy(*sent)) body = *sent;
    db::put_setting(s, "app_snapshot", dump_json(body));
    s.commit();
    return json_response({{"ok", true}, {"saved", true}});
}

Response load_snapshot(const Request&, db::Session& s) {
    auto value = db::setting_value(s, "app_snapshot");
    // With no stored snapshot the response body is JSON null.
    if (!value) return json_response(nullptr);
    auto parsed = parse_json(*value);
    // A stored value that no longer parses also answers null rather than an error.
    return json_response(parsed ? *parsed : Json(nullptr));
}

// The launcher's start-up wait and the page's heartbeat call it at any rate: a quick check of the
// file each time, plus the result of the last full integrity check (run in the background).
Response health(const Request&, db::Session&) {
    bool db_ok = false;
    // Any exception from the database check becomes db_ok false, so health still answers with ok
    // true.
    try {
        db_ok = db::database_ok();
    } catch (const std::exception&) {
        db_ok = false;
    }
    return json_response({{"ok", true},
                          {"version", QX_VERSION},
                          {"session_id", short_session_id()},
                          {"db_ok", db_ok},
                          {"platform", platform_name()},
                          {"py_version", runtime_version()}});
}

Response debug_bootstrap(const Request&, db::Session& s) {
    try {
        Json results = Json::array();
        // Each debt is serialized on its own: a failure for one adds an entry with its id, name,
        // message and trace, and the loop goes on with the next.
        for (const debt::DebtAccount& d : debt::load_active_debts(s)) {
            try {
                results.push_back(debt::serialize_debt_account(d, &s));
            } catch (const std::exception& e) {
                results.push_back({{"id", d.id},
                                   {"name", d.name},
                                   {"ERROR", e.what()},
                                   {"traceback", last_throw_trace()}});
            }
        }
        return json_response(
            {{"status", "ok"}, {"debt_count", results.size()}, {"results", results}});
    } catch (const std::exception& e) {
        // Only a failure outside a single debt, such as loading the list, gives the 500 answer.
        return json_response(
            {{"status", "error"}, {"error", e.what()}, {"traceback", last_throw_trace()}}, 500);
    }
}

}  // namespace

void register_diagnostic_routes(Router& r) {
    // Built once from the environment; its cache survives across requests because the lambda holds
    // it.
    auto checker = std::make_shared<UpdateChecker>(update_config_from_env());
    r.add("GET", "/api/debug/log-tail", log_tail);
    r.add("GET", "/api/update-check",
          [checker](const Request&, db::Session&) { return ok(checker->check()); });
}

void register_service_routes(Router& r) {
    r.add("GET", "/api/ping", ping);
    r.add("POST", "/api/save", save_snapshot);
    r.add("GET", "/api/save", load_snapshot);
    // GET /api/save and GET /api/load share one handler.
    r.add("GET", "/api/load", load_snapshot);
    r.add("GET", "/api/health", health, kUnmetered);
    r.add("GET", "/api/debug/bootstrap", debug_bootstrap);
}

}  // namespace tillhaven::server
