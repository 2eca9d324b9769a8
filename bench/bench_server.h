#pragma once
// The application served on a free loopback port for the HTTP benchmarks, over the database in
// TILLHAVEN_DATA_DIR (seeded by the benchmark before the first use).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
                          const std::vector<const char*>& plans) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tillhaven-bench-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    seed(dir);
    if (argc > 1 && std::string(argv[1]) == "--plans") {
        print_query_plans(plans);
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::fflush(stdout);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::_Exit(0);
}

}  // namespace tillhaven::bench
