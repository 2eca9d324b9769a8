#include "server/app.h"

#include <httplib.h>

#include "common/crypto.h"
#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/database/integrity.h"
#include "migrate/migrate.h"
#include "server/backup.h"
#include "server/frontend.h"
#include "server/routes/routes.h"
#include "server/service_routes.h"
#include "version.h"

namespace tillhaven::server {

namespace fs = std::filesystem;

const std::string& session_token() {
    static const std::string token = random_hex(32);
    return token;
}

const std::string& short_session_id() {
    static const std::string id = uuid4().substr(0, 8);
    return id;
}

std::optional<Response> require_json(const Request& req) {
    if (req.is_json()) return std::nullopt;
    return err("Content-Type must be application/json", 400);
}

App::App(fs::path static_folder, fs::path base_dir)
    : static_folder_(std::move(static_folder)), base_dir_(std::move(base_dir)) {}

namespace {

const Logger& log() {
    return get_logger("tillhaven");
}

Response unauthorized() {
    return json_response({{"error", "Unauthorized"}, {"code", 403}}, 403);
}

// Requests must name this machine's loopback address as their host, so that a web page whose
// name has been pointed at 127.0.0.1 cannot read the index page (and its token) as its own.
bool host_allowed(const std::string& host_header) {
    if (host_header.empty()) return true;
    std::string host = to_lower(host_header);
    if (host.starts_with("[")) {
        auto close = host.find(']');
        host = close == std::string::npos ? host : host.substr(0, close + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool token_ok(const Request& req) {
    const std::string& path = req.path();
    if (!path.starts_with("/api/")) return true;
    if (path == "/api/health" || path == "/api/ping") return true;
    std::string sent = req.header(TOKEN_HEADER);
    if (!is_ascii(sent)) return false;
    return constant_time_equals(sent, session_token());
}

}  // namespace

Response App::run_route(const Router::Match& m, Request& req) {
    req.params = m.params;
    if (m.options & kRequireJson) {
        if (auto refusal = require_json(req)) return *refusal;
    }
    if (m.options & kExclusive) {
        std::unique_lock turn(gate_turnstile_);
        std::unique_lock gate(database_gate_);
        turn.unlock();
        db::SessionScope session;
        return (*m.handler)(req, *session);
    }
    { std::lock_guard turn(gate_turnstile_); }
    std::shared_lock gate(database_gate_);
    db::SessionScope session;
    return (*m.handler)(req, *session);
}

Response App::dispatch(Request& req) {
    if (!host_allowed(req.header("Host"))) return unauthorized();
    if (!token_ok(req)) return unauthorized();

    auto m = router_.match(req.method(), req.path());
    // Unrouted paths are the frontend's, which answers GET only.
    if (!m && req.method() != "GET" && req.method() != "HEAD")
        return json_response({{"error", "Method Not Allowed"}}, 405);
    // Cheap routes (health) take no worker slot, so that pollers never hold up the page's work.
    const bool metered = !m || !(m->options & kUnmetered);
    if (metered) workers_.acquire();
    struct Release {
        std::counting_semaphore<WORKER_COUNT>* s;
        ~Release() {
            if (s) s->release();
        }
    } release{metered ? &workers_ : nullptr};
    try {
        if (!metered) {
            req.params = m->params;
            return (*m->handler)(req, db::db_session());
        }
        if (m) return run_route(*m, req);
        return serve_frontend(*this, req.path());
    } catch (const HttpError& e) {
        if (e.status() == 404) return json_response({{"error", "Not found"}}, 404);
        return json_response({{"error", e.what()}}, e.status());
    } catch (const NumberRangeError& e) {
        // A number that reads but cannot be used (an infinity, an integer past 64 bits) is the
        // client's mistake, even where the route leaves malformed numbers to the 500 below.
        return err(e.what(), 400);
    } catch (const std::exception& e) {
        log().exception(
            strfmt("Unhandled error on %s %s", req.method().c_str(), req.path().c_str()),
            current_exception_type() + ": " + e.what(), last_throw_trace());
        return err("Internal error (logged)", 500);
    } catch (...) {
        log().error(strfmt("Unhandled error on %s %s", req.method().c_str(), req.path().c_str()),
                    current_exception_type() + "\n" + last_throw_trace());
        return err("Internal error (logged)", 500);
    }
}

void App::handle(const httplib::Request& raw, httplib::Response& res) {
    // Answers only cross the loopback interface, where compressing them costs far more than it
    // saves: the library compresses with brotli at its slowest setting whenever the client offers
    // it (a third of a second for the page's script or a month of transactions). The library reads
    // the offer again when it writes the answer, from its own request object (not a const one).
    const_cast<httplib::Request&>(raw).headers.erase("Accept-Encoding");
    Request req(raw, raw.path);
    Response r = dispatch(req);
    try {
        if (r.status < 100 || r.status > 599) throw std::logic_error("route produced no answer");
        res.status = r.status;
        for (const auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
        // Moved, not copied: the library's set_content copies, and a long answer is megabytes.
        res.body = std::move(r.body);
        res.headers.erase("Content-Type");
        res.set_header("Content-Type", r.content_type);
    } catch (const std::exception& e) {
        std::string trace = last_throw_trace();
        log().error("Internal error", trace);
        res.status = 500;
        res.headers.clear();
        res.set_content(
            dump_json({{"error", "Internal server error"}, {"detail", e.what()}, {"trace", trace}}),
            "application/json");
    }
    // Every answer: never sniffed into another type, never shown inside another site's frame.
    // (The server may already have put them among its default headers.)
    for (const auto& [name, value] : kProtectiveHeaders)
        if (!res.has_header(name)) res.set_header(name, value);
}

std::unique_ptr<App> create_app(const fs::path& static_folder_in) {
    // 1. Static folder.
    fs::path base = db::base_dir();
    fs::path static_folder = static_folder_in;
    if (static_folder.empty()) static_folder = base / "static";
    if (base.empty()) base = static_folder.parent_path();
    auto app = std::make_unique<App>(static_folder, base);

    // 2. The log file, once per process.
    logging::attach_rotating_file(db::DATA_DIR() / "tillhaven.log");
    if (logging::level() > LogLevel::INFO) logging::set_level(LogLevel::INFO);

    // 3.
    log().info(strfmt("Tillhaven %s starting", QX_VERSION));

    // 5. Diagnostics and the update check.
    register_diagnostic_routes(app->router());

    // 6. Schema migration, before the server listens.
    db::use_default_database();
    // What an interrupted restore set aside is rescued first: the file it left in service may be
    // the one whose migration fails.
    clear_stale_backup_files();
    migrate::run_migration_if_needed();
    db::schedule_integrity_check();  // in the background: health stays cheap however large the file

    // 7. The route groups, in mounting order.
    Router& r = app->router();
    register_transactions_routes(r.group("/api/transactions"));
    register_accounts_routes(r.group("/api/accounts"));
    register_categories_routes(r.group("/api/categories"));
    register_investments_routes(r.group("/api/investments"));
    register_networth_routes(r.group("/api/net-worth"));
    register_byb_routes(r.group("/api/byb"));
    register_trip_routes(r.group("/api/trip"));
    register_utility_routes(r.group("/api/utility"));
    register_budget_routes(r.group("/api/budget"));
    register_debt_routes(r.group("/api/debt"));
    register_debt_ledger_routes(r.group("/api/debt"), r.group("/api/transactions"));
    register_achievements_routes(r.group("/api/achievements"));
    register_settings_routes(r.group("/api/settings"));
    register_ai_routes(r.group("/api/ai"));
    register_backup_routes(r.group("/api/backup"));
    register_import_routes(r.group("/api/import"));
    register_bank_import_routes(r.group("/api/import"));
    register_auto_import_routes(r.group("/api/auto-import"));
    register_sinking_funds_routes(r.group("/api/sinking-funds"));
    register_proactive_routes(r.group("/api/proactive"));
    register_trophies_routes(r.group("/api/trophies"));
    register_college_funds_routes(r.group("/api/college-funds"));
    register_gift_routes(r.group("/api/gift"));
    register_historian_routes(r.group("/api/historian"));

    // 8. Ping, snapshot, health and the debug bootstrap. The frontend answers any GET that no
    // route takes; the token check runs in App::dispatch before routing.
    register_service_routes(app->router());
    return app;
}

}  // namespace tillhaven::server
