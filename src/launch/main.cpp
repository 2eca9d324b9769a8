// Process entry: `tillhaven` runs the application; `tillhaven --headless` runs the API server
// alone (for servers, scripts and tests), logging to standard error until SIGINT or SIGTERM.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/database.h"
#include "launch/startup_log.h"
#include "server/app.h"
#include "server/serve.h"

namespace fs = std::filesystem;
using namespace tillhaven;

namespace {

std::atomic<bool> g_server_failed{false};

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// The server thread: builds the application and serves it for the life of the process.
void run_server(fs::path base, int port) {
    pthread_setname_np(pthread_self(), "tillhaven-http");
    try {
        auto app = server::create_app(base / "static");
        server::serve(*app, server::API_HOST, port);
    } catch (const std::exception& e) {
        std::string trace = last_throw_trace();
        get_logger("tillhaven").error(strfmt("server failed to start: %s", e.what()), trace);
        launch::write_startup_log(e.what(), trace, base);
    }
    g_server_failed = true;
}

int usage() {
    std::cerr << "usage: tillhaven [--headless]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("OPENBLAS_NUM_THREADS", "1", /*overwrite=*/0);
    logging::set_level(LogLevel::INFO);
    logging::enable_stderr(true);

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a != "--headless") return usage();
    }

    fs::path base = executable_dir();
    db::set_base_dir(base);
    int port = server::api_port();

    // Signals are taken by this thread alone.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::thread(run_server, base, port).detach();

    const auto& log = get_logger("tillhaven");
    log.info(strfmt("serving on http://%s:%d/", server::API_HOST, port));
    timespec tick{0, 200 * 1000 * 1000};
    while (true) {
        int sig = sigtimedwait(&stop_signals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM) {
            log.info("Tillhaven stopping");
            // Worker threads end with the process; SQLite rolls back anything unfinished.
            std::_Exit(0);
        }
        if (g_server_failed) std::_Exit(1);
    }
}
