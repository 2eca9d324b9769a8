// Process entry. `tillhaven` starts the API server on its own thread, waits until it answers its
// health route, and opens the window on it; `tillhaven --headless` runs the server alone (for
// servers, scripts and tests), logging to standard error until SIGINT or SIGTERM. Other first
// arguments name one-shot commands (see commands.h).
#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/stacktrace.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/engine/engine_hooks.h"
#include "launch/commands.h"
#include "launch/dialogs.h"
#include "launch/downloads_watcher.h"
#include "launch/startup_log.h"
#include "launch/window_api.h"
#include "server/app.h"
#include "server/serve.h"

namespace fs = std::filesystem;
using namespace tillhaven;

namespace {

constexpr const char* kSupportAddress = "support@tillhaven.app";
constexpr double kHealthWaitSeconds = 30;
constexpr size_t kStartupLogExcerpt = 800;

std::atomic<bool> g_server_failed{false};

const Logger& log() {
    return get_logger("tillhaven");
}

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
        log().error(strfmt("server failed to start: %s", e.what()), trace);
        launch::write_startup_log(e.what(), trace, base);
    }
    g_server_failed = true;
}

// Until the health route answers 200 (any server on that port counts), or the time is up.
bool wait_for_health(int port) {
    double total = kHealthWaitSeconds;
    if (const char* v = std::getenv("TILLHAVEN_HEALTH_WAIT_SECONDS"); v && *v) total = std::atof(v);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(total);
    httplib::Client cli(server::API_HOST, port);
    cli.set_connection_timeout(1, 0);
    cli.set_read_timeout(1, 0);
    cli.set_write_timeout(1, 0);
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = cli.Get("/api/health");
        if (r && r->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

[[noreturn]] void startup_failed() {
    fs::path log_file = launch::startup_log_path();
    std::string message = "Tillhaven's server did not start.\n\nA log file has been written to:\n" +
                          log_file.string() + "\n\nPlease send that file to " + kSupportAddress;
    try {
        std::ifstream in(log_file, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            std::string text = ss.str();
            message += "\n\nError details:\n" + text.substr(0, kStartupLogExcerpt);
        }
    } catch (...) {
    }
    launch::show_error_dialog("Tillhaven - Startup Error", message);
    std::_Exit(1);
}

const TillhavenWindowApi* load_window_module(const fs::path& base, std::string& problem) {
    fs::path module = base / "libtillhaven-window.so";
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);  // never closed
    if (!handle) {
        problem = dlerror();
        return nullptr;
    }
    auto fn = reinterpret_cast<TillhavenWindowApiFn>(dlsym(handle, TILLHAVEN_WINDOW_SYMBOL));
    const TillhavenWindowApi* api = fn ? fn() : nullptr;
    if (!api || api->version != TILLHAVEN_WINDOW_API_VERSION) {
        problem = "the window module " + module.string() + " does not match this program";
        return nullptr;
    }
    return api;
}

void window_log(int level, const char* message) {
    log().log(static_cast<LogLevel>(level), message ? message : "");
}

void window_open_external(const char* url) {
    launch::open_external(url ? url : "");
}

// Serves until SIGINT or SIGTERM (which the calling thread must have blocked).
[[noreturn]] void serve_until_signal(const sigset_t& stop_signals) {
    timespec tick{0, 200 * 1000 * 1000};
    while (true) {
        int sig = sigtimedwait(&stop_signals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM) {
            log().info("Tillhaven stopping");
            engine::stop_ai_engine();
            // Worker threads end with the process; SQLite rolls back anything unfinished.
            std::_Exit(0);
        }
        if (g_server_failed) std::_Exit(1);
    }
}

bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "parse") return launch::parse_command(argc, argv);
    if (argc == 2 && std::string(argv[1]) == "payoff") return launch::payoff_command();
    if (argc == 2 && std::string(argv[1]) == "solve") return launch::solve_command();

    // Everything this process writes (the database, its log, backups, exports) is the
    // household's own: no other local user may read it.
    umask(077);
    setenv("OPENBLAS_NUM_THREADS", "1", /*overwrite=*/0);
#if defined(__GLIBC__)
    // Large blocks (an uploaded bank file, an answer listing its records) get pages of their own,
    // returned to the system when freed: left to glibc, the threshold grows with the first large
    // free and later ones stay in the process for good.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    logging::set_level(LogLevel::INFO);
    logging::enable_stderr(true);

    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--headless") {
            headless = true;
        } else {
            std::cerr
                << "usage: tillhaven [--headless] | tillhaven parse [--pretty] FILE | tillhaven "
                   "payoff | tillhaven solve\n";
            return 2;
        }
    }

    // Signals go to the main thread only: threads started from here inherit the block.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    fs::path base = executable_dir();
    const TillhavenWindowApi* window = nullptr;
    bool show_window = !headless && has_display();
    if (!headless && !show_window)
        std::cerr << "Tillhaven: no display is available; serving without a window.\n";
    if (show_window) {
        std::string problem;
        window = load_window_module(base, problem);
        if (!window) {
            launch::show_error_dialog(
                "Tillhaven - Missing dependencies",
                "Tillhaven cannot start:\n\nThe window component (GTK 3 with WebKitGTK 4.1) could "
                "not be loaded: " +
                    problem +
                    "\nInstall it with: sudo apt-get install libwebkit2gtk-4.1-0 libgtk-3-0");
            return 1;
        }
    }

    db::set_base_dir(base);
    int port = server::api_port();
    std::thread(run_server, base, port).detach();

    if (headless) {
        log().info(strfmt("Tillhaven API on http://%s:%d/", server::API_HOST, port));
        serve_until_signal(stop_signals);
    }

    if (!wait_for_health(port)) startup_failed();
    try {
        engine::launch_ai_engine();
    } catch (const std::exception&) {
        log().error("local AI engine did not start (AI will be unavailable; everything else works)",
                    last_throw_trace());
    }
    auto watcher =
        launch::DownloadsWatcher::start(launch::downloads_folder(), launch::api_queue_poster(port));

    const std::string url = strfmt("http://%s:%d/", server::API_HOST, port);
    if (window) {
        const std::string origin = strfmt("http://%s:%d", server::API_HOST, port);
        TillhavenWindowConfig config{"Tillhaven", url.c_str(), origin.c_str(),      1280, 820, 900,
                                     600,         window_log,  window_open_external};
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);  // the window closes on them
        int result = window->run(&config);
        if (result == TILLHAVEN_WINDOW_CLOSED) {
            try {
                engine::stop_ai_engine();
            } catch (const std::exception&) {
                log().error("local AI engine did not stop cleanly", last_throw_trace());
            }
            std::_Exit(0);
        }
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
        std::cerr << "Tillhaven: the display could not be opened; serving without a window.\n";
    }
    std::cerr << "Open " << url << " in a browser.\n";
    serve_until_signal(stop_signals);
}
