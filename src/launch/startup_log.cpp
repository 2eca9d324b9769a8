/*
 * Writes a plain-text start-up failure report to one fixed per-user file. startup_log_path picks
 * the place, and write_startup_log overwrites it with the error, the trace and checks on where the
 * program expected its files.
 */
#include "launch/startup_log.h"

#include <cstdlib>
#include <fstream>

namespace tillhaven::launch {

namespace fs = std::filesystem;

fs::path startup_log_path() {
    const char* local = std::getenv("LOCALAPPDATA");
    const char* home = std::getenv("HOME");
    // LOCALAPPDATA wins when set and non-empty; otherwise HOME, and with neither the current
    // directory.
    fs::path base = local && *local ? fs::path(local) : fs::path(home ? home : ".");
    return base / "Tillhaven" / "startup_error.log";
}

void write_startup_log(const std::string& error, const std::string& trace,
                       const fs::path& base_dir) {
    try {
        fs::path p = startup_log_path();
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        // Passing ec makes each exists check report False on an unreadable path instead of
        // throwing.
        std::error_code ec;
        out << "Tillhaven server failed to start: " << error << "\n";
        out << trace;
        // Ensures the trace ends its line, so the blank separator line always follows.
        if (!trace.empty() && trace.back() != '\n') out << "\n";
        out << "\n";
        const char* ld = std::getenv("LD_LIBRARY_PATH");
        out << "library search path: " << (ld ? ld : "(default)") << "\n";
        out << "base_dir: " << base_dir.string() << "\n";
        out << "base_dir exists: " << (fs::exists(base_dir, ec) ? "True" : "False") << "\n";
        out << "static exists: " << (fs::exists(base_dir / "static", ec) ? "True" : "False")
            << "\n";
        out << "server executable exists: "
            << (fs::exists(base_dir / "tillhaven", ec) ? "True" : "False") << "\n";
    } catch (...) {
        // Nothing more can be done from here.
    }
}

}  // namespace tillhaven::launch
