#pragma once
// The application served on a free loopback port for the HTTP benchmarks, over the database in
// TILLHAVEN_DATA_DIR (seeded by the benchmark before the first use).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/database/session.h"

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

// A benchmark loop of authorized GET requests to `path` over one kept-alive connection; a
// request that fails ends the benchmark with an error.
inline void get(benchmark::State& state, const std::string& path) {
    httplib::Client cli("127.0.0.1", served().port);
    cli.set_keep_alive(true);
    httplib::Headers h = {{"X-QX-Token", server::session_token()}};
    for (auto _ : state) {
        auto r = cli.Get(path.c_str(), h);
        if (!r || r->status != 200) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(r->body.size());
    }
}

// Prints SQLite's plan for each query.
inline void print_query_plans(const std::vector<const char*>& queries) {
    db::SessionScope s;
    for (const char* q : queries) {
        std::printf("%s\n", q);
        auto st = s->prepare(std::string("EXPLAIN QUERY PLAN ") + q);
        while (st.step()) std::printf("    %s\n", st.col_text(3).c_str());
    }
}

// The whole benchmark program: a temporary data folder seeded by `seed`, then either the query
// plans (`--plans`) or the registered benchmarks; the folder is removed at the end. The server
// thread is not joined: the process ends without unwinding it.
inline int run_http_bench(int argc, char** argv, void (*seed)(const std::filesystem::path&),
                          const std::vector<const char*>& plans, void (*measure)() = nullptr) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tillhaven-bench-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    seed(dir);
    if (argc > 1 && std::string(argv[1]) == "--plans") {
        print_query_plans(plans);
    } else if (measure) {
        measure();
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::fflush(stdout);
    std::error_code ec;
    if (!std::getenv("BENCH_KEEP_DATA"))
        std::filesystem::remove_all(dir, ec);
    else
        std::printf("data kept in %s\n", dir.c_str());
    std::_Exit(0);
}

// Every request timed alone over one kept-alive connection, after ten that warm it and the
// caches; the sorted latencies in milliseconds. `before` runs ahead of each request, untimed.
inline std::vector<double> latencies(const std::string& method, const std::string& path,
                                     const std::string& body, int requests,
                                     const std::function<void()>& before = {}) {
    httplib::Client cli("127.0.0.1", served().port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);  // a POST's body is a second write: never hold it for an ACK
    httplib::Headers h = {{"X-QX-Token", server::session_token()}};
    std::vector<double> ms;
    for (int i = -10; i < requests; ++i) {
        if (before) before();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = method == "GET" ? cli.Get(path.c_str(), h)
                                 : cli.Post(path.c_str(), h, body, "application/json");
        const auto t1 = std::chrono::steady_clock::now();
        if (!r || r->status != 200) {
            std::fprintf(stderr, "%s %s failed\n", method.c_str(), path.c_str());
            std::exit(1);
        }
        if (i >= 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

// The p-th quantile (0 to 1) of sorted figures, nearest rank.
inline double percentile(const std::vector<double>& sorted, double p) {
    const size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace tillhaven::bench
