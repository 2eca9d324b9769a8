#pragma once
// The HTTP application: session-token check, routing, envelope and error handling.
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <utility>

#include "server/http.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tillhaven::server {

inline constexpr int WORKER_COUNT = 8;
inline constexpr int IDLE_TIMEOUT_SECONDS = 120;
inline constexpr const char* SERVER_IDENTITY = "Tillhaven";
inline constexpr const char* TOKEN_HEADER = "X-QX-Token";

// Made once per process from the cryptographic random source; never written anywhere.
const std::string& session_token();
// First 8 characters of a random UUID: lets the page notice a restarted server.
const std::string& short_session_id();

class App {
  public:
    App(std::filesystem::path static_folder, std::filesystem::path base_dir);

    Router& router() { return router_; }
    const std::filesystem::path& static_folder() const { return static_folder_; }
    const std::filesystem::path& base_dir() const { return base_dir_; }

    // Answers one request: token check, route (or frontend page, or 405), envelope on failure.
    void handle(const httplib::Request& req, httplib::Response& res);

  private:
    Response dispatch(Request& req);
    Response run_route(const Router::Match& m, Request& req);

    std::filesystem::path static_folder_;
    std::filesystem::path base_dir_;
    Router router_;
    // At most WORKER_COUNT requests run at once, however many connections are open.
    std::counting_semaphore<WORKER_COUNT> workers_{WORKER_COUNT};
    // Requests share it; a route marked kExclusive takes it alone.
    std::shared_mutex database_gate_;
    // Passed by every request before the gate and held by an exclusive one while it waits, so
    // that a steady stream of sharing requests cannot starve a restore.
    std::mutex gate_turnstile_;
};

// Sent with every answer: never sniffed into another type, never framed by another site.
inline constexpr std::pair<const char*, const char*> kProtectiveHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
};

// Builds the application: log file, migration, the 23 route groups and the service routes.
// An empty static folder means the folder "static" beside the executable.
std::unique_ptr<App> create_app(const std::filesystem::path& static_folder = {});

// The request is JSON by its media type, or the error answer to send instead.
std::optional<Response> require_json(const Request& req);

}  // namespace tillhaven::server
