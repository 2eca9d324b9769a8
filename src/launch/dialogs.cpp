/*
 * Starts helper programs with posix_spawnp and polls for their end against a deadline, and builds
 * error dialogs and browser opening on that. show_error_dialog writes to standard error first,
 * then uses MessageBoxA on Windows, an AppleScript statement run by osascript on macOS, and
 * elsewhere tries zenity, kdialog and xmessage in turn. open_external checks the address's scheme
 * before passing it to open or xdg-open.
 */
#include "launch/dialogs.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/log.h"
#include "common/text.h"

extern char** environ;

namespace tillhaven::launch {

namespace {
// A dialog left open longer than five minutes is killed by run_program and counts as not shown.
constexpr int kDialogTimeoutSeconds = 300;
}

// Empty PATH entries are skipped rather than read as the current directory; a match needs execute
// permission.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    for (const auto& dir : split(path, ':')) {
        if (dir.empty()) continue;
        std::filesystem::path p = std::filesystem::path(dir) / program;
        if (access(p.c_str(), X_OK) == 0) return true;
    }
    return false;
}

int run_program(const std::vector<std::string>& args, int timeout_seconds) {
    std::vector<char*> argv;
    // posix_spawnp takes char* const[]; the strings in args stay alive for the whole call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    while (true) {
        // Polls with WNOHANG every 20 ms instead of blocking, so the deadline can be enforced.
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit status and gives -1.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            // The blocking waitpid after the kill reaps the child so it does not remain as a
            // zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Backslashes and quotes are escaped within each line. Example: a"b, a newline, then c becomes
// "a\"b" & return & "c".
std::string applescript_literal(std::string_view text) {
    std::string out;
    auto lines = split(text, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += " & return & ";
        out += '"';
        for (char c : lines[i]) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '"')
                out += "\\\"";
            else
                out += c;
        }
        out += '"';
    }
    return out;
}

std::string applescript_dialog_statement(std::string_view message, std::string_view title) {
    return "display dialog " + applescript_literal(message) + " with title " +
           applescript_literal(title) + " buttons {\"OK\"} default button \"OK\" with icon stop";
}

void show_error_dialog(const std::string& title, const std::string& message) {
    std::cerr << message << std::endl;
    try {
#if defined(_WIN32)
        // OK, the error icon, forced to the foreground.
        MessageBoxA(nullptr, message.c_str(), title.c_str(), 0 | 16 | 65536);
#elif defined(__APPLE__)
        run_program({"osascript", "-e", applescript_dialog_statement(message, title)},
                    kDialogTimeoutSeconds);
#else
        // Any result of 0 or more means the tool ran and exited normally; -1 (not started, killed
        // or timed out) falls through to the next tool.
        if (on_path("zenity") &&
            run_program({"zenity", "--error", "--title", title, "--text", message},
                        kDialogTimeoutSeconds) >= 0)
            return;
        if (on_path("kdialog") && run_program({"kdialog", "--error", message, "--title", title},
                                              kDialogTimeoutSeconds) >= 0)
            return;
        // zenity itself needs the window component: plain X11 as the last dialog.
        if (on_path("xmessage"))
            run_program({"xmessage", "-center", "-title", title, message}, kDialogTimeoutSeconds);
#endif
    } catch (...) {
        // The message is on standard error already.
    }
}

bool open_external_allowed(std::string_view url) {
    return !url.empty() && (url.starts_with("http://") || url.starts_with("https://"));
}

void open_external(const std::string& url) {
    if (!open_external_allowed(url)) return;
    try {
#if defined(__APPLE__)
        const char* opener = "open";
#else
        const char* opener = "xdg-open";
#endif
        // Running longer than the timeout also gives -1; this and any other exception end up as
        // the logged warning.
        if (run_program({opener, url}, kDialogTimeoutSeconds) < 0)
            throw std::runtime_error(std::string(opener) + " could not be run");
    } catch (const std::exception& e) {
        get_logger("tillhaven").warning(strfmt("open_external failed: %s", e.what()));
    }
}

}  // namespace tillhaven::launch
