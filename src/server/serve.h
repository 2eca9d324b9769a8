#pragma once
// Running the application over HTTP.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/app.h"

namespace tillhaven::server {

inline constexpr const char* API_HOST = "127.0.0.1";
inline constexpr int API_PORT = 8765;
// Connections open at once, each on a thread of its own. When all are taken, a new connection
// takes the place of the one idle the longest, so idle keep-alive clients never lock others out.
inline constexpr size_t MAX_CONNECTIONS = 256;

// An HTTP server bound to one address. Connections are read by their own threads while idle;
// requests run in at most WORKER_COUNT at once (the App's worker slots), so idle keep-alive
// connections never hold a worker.
class HttpServer {
  public:
    explicit HttpServer(App& app, bool fallback = false, size_t max_connections = MAX_CONNECTIONS);
    // Stops serving and waits for the connections still open: busy ones finish their request,
    // idle ones are closed.
    ~HttpServer();
    // Binds the address; port 0 picks a free port. Throws when the address cannot be bound.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when the server failed.
    bool listen();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Serves the application on host:port for the life of the process. When the pooled server
// cannot be set up, logs a warning and serves on the fallback server (a thread per connection).
void serve(App& app, const std::string& host = API_HOST, int port = API_PORT);

// The port the API listens on: TILLHAVEN_PORT when set (development and tests), else 8765.
int api_port();

}  // namespace tillhaven::server
