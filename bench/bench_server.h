#pragma once
// The application served on a free loopback port for the HTTP benchmarks, over the database in
// TILLHAVEN_DATA_DIR (seeded by the benchmark before the first use).
#include <filesystem>
#include <memory>
#include <thread>

#include "server/app.h"
#include "server/serve.h"

namespace tillhaven::bench {

struct Served {
    std::unique_ptr<server::App> app;
    std::unique_ptr<server::HttpServer> http;
    std::thread thread;
    int port = 0;
};

// Started on first use and left running until the process exits.
inline Served& served() {
    static Served* s = [] {
        auto* out = new Served;
        out->app = server::create_app(std::filesystem::path(BENCH_STATIC_DIR));
        out->http = std::make_unique<server::HttpServer>(*out->app);
        out->port = out->http->bind("127.0.0.1", 0);
        out->thread = std::thread([out] { out->http->listen(); });
        return out;
    }();
    return *s;
}

}  // namespace tillhaven::bench
