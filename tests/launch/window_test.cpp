// The application with its window, under a private X server: the page loads, the script bridge
// reaches the opener, and start-up failures reach the error dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "launch/dialogs.h"
#include "launch/process_support.h"
#include "support/api_client.h"

using namespace tillhaven;
using namespace tillhaven::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kBridgePage = R"HTML(<!doctype html>
<html><head><title>bridge test</title></head>
<body style="font-family: sans-serif"><h1>Bridge test page</h1><p id="s">waiting</p>
<script>
window.addEventListener('load', async () => {
  const api = window.TillhavenAPI;
  if (!api) { document.getElementById('s').textContent = 'no bridge'; return; }
  await api.open_external('mailto:someone@example.com');
  await api.open_external('HTTPS://upper.example/');
  await api.open_external('');
  await api.open_external('https://example.com/a b?x=1&y=2');
  document.getElementById('s').textContent = 'bridge answered';
});
</script></body></html>
)HTML";

// A private X server for the whole suite.
class XServer {
  public:
    XServer() {
        if (!launch::on_path("Xvfb")) return;
        for (int n = 90 + getpid() % 50; n < 200; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
            display_ = ":" + std::to_string(n);
            pid_ = spawn_process(
                {"/usr/bin/Xvfb", display_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                {});
            for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
    }
    ~XServer() {
        if (pid_ > 0) stop_and_wait(pid_);
    }
    const std::string& display() const { return display_; }

  private:
    std::string display_;
    pid_t pid_ = -1;
};

XServer& xserver() {
    static XServer x;
    return x;
}

// A folder laid out like an installed application: the executable, the window module and a
// static folder of our own.
struct AppFolder {
    fs::path root, exe, stubs, record, dialog_record;
    explicit AppFolder(bool with_window_module = true) {
        root = make_temp_dir("tillhaven-win");
        fs::path src = fs::path(TILLHAVEN_EXE).parent_path();
        exe = root / "app" / "tillhaven";
        fs::create_directories(exe.parent_path());
        fs::copy_file(TILLHAVEN_EXE, exe);
        if (with_window_module)
            fs::copy_file(src / "libtillhaven-window.so", root / "app" / "libtillhaven-window.so");
        write_file(root / "app" / "static" / "index.html", kBridgePage);
        stubs = root / "stubs";
        record = root / "opened.txt";
        dialog_record = root / "dialog.txt";
        write_script(stubs / "xdg-open",
                     "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.string() + "'\n");
        for (const char* d : {"zenity", "kdialog", "xmessage"})
            write_script(stubs / d, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                        dialog_record.string() + "'\n");
    }
    ~AppFolder() { fs::remove_all(root); }
    std::map<std::string, std::string> env(int port) const {
        return {{"TILLHAVEN_DATA_DIR", (root / "data").string()},
                {"TILLHAVEN_PORT", std::to_string(port)},
                {"HOME", (root / "home").string()},
                {"LOCALAPPDATA", (root / "local").string()},
                {"PATH", stubs.string() + ":" + std::getenv("PATH")},
                {"GSETTINGS_BACKEND", "memory"},
                {"NO_AT_BRIDGE", "1"},
                {"WAYLAND_DISPLAY", ""}};
    }
};

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace

TEST(Window, LoadsThePageAndTheBridgeOpensOnlyWebAddresses) {
    if (xserver().display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    AppFolder app;
    int port = free_port();
    auto env = app.env(port);
    env["DISPLAY"] = xserver().display();
    auto started = Clock::now();
    pid_t pid = spawn_process({app.exe.string()}, env, app.root / "stderr.txt", true);
    ASSERT_GT(pid, 0);

    std::string opened;
    while (Clock::now() - started < std::chrono::seconds(60) && opened.empty()) {
        opened = read_file(app.record);
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto loaded_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // The calls before it were answered first: only the web address reached the opener, as
    // its one argument.
    EXPECT_EQ(opened, "1|https://example.com/a b?x=1&y=2\n") << read_file(app.root / "stderr.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cout << "[ figure ] start to page loaded and bridge answered: " << loaded_ms
              << " ms; launcher resident memory: " << rss_kb(pid) << " kB\n";
    fs::path shot = fs::path(TILLHAVEN_BUILD_DIR) / "window.png";
    if (launch::on_path("import"))
        launch::run_program({"import", "-display", xserver().display(), "-window", "root", "-crop",
                             "1280x820+0+0", shot.string()},
                            30);
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(stop_and_wait(pid), 0);
}

TEST(Window, AServerThatNeverAnswersHealthShowsTheStartupDialog) {
    AppFolder app;
    httplib::Server squatter;  // holds the port and answers 503
    squatter.Get("/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    int port = squatter.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { squatter.listen_after_bind(); });
    auto env = app.env(port);
    env["DISPLAY"] = xserver().display().empty() ? ":9999" : xserver().display();
    env["TILLHAVEN_HEALTH_WAIT_SECONDS"] = "2";
    pid_t pid = spawn_process({app.exe.string()}, env, {}, true);
    EXPECT_EQ(wait_exit(pid, std::chrono::seconds(60)), 1);
    squatter.stop();
    serving.join();
    std::string dialog = read_file(app.dialog_record);
    EXPECT_TRUE(
        dialog.starts_with("--error\n--title\nTillhaven - Startup Error\n--text\n"
                           "Tillhaven's server did not start.\n\nA log file has been "
                           "written to:\n" +
                           (app.root / "local" / "Tillhaven" / "startup_error.log").string()))
        << dialog;
    EXPECT_NE(dialog.find("Error details:\nTillhaven server failed to start: cannot bind"),
              std::string::npos)
        << dialog;
}

TEST(Window, AMissingWindowComponentIsReportedNotCrashed) {
    AppFolder app(/*with_window_module=*/false);
    auto env = app.env(free_port());
    env["DISPLAY"] = ":9999";
    pid_t pid = spawn_process({app.exe.string()}, env, {}, true);
    EXPECT_EQ(wait_exit(pid, std::chrono::seconds(30)), 1);
    std::string dialog = read_file(app.dialog_record);
    EXPECT_TRUE(
        dialog.starts_with("--error\n--title\nTillhaven - Missing dependencies\n--text\n"
                           "Tillhaven cannot start:\n\nThe window component"))
        << dialog;
}

TEST(Window, WithoutADisplayTheServerKeepsServing) {
    AppFolder app;
    int port = free_port();
    auto env = app.env(port);
    env["DISPLAY"] = "";
    pid_t pid = spawn_process({app.exe.string()}, env, app.root / "stderr.txt", true);
    EXPECT_TRUE(wait_healthy(port, std::chrono::seconds(20)));
    EXPECT_EQ(stop_and_wait(pid), 0);
    std::string err = read_file(app.root / "stderr.txt");
    EXPECT_NE(err.find("no display is available"), std::string::npos) << err;
    EXPECT_NE(err.find("http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos);
}

TEST(Dialogs, AppleScriptLiteralsEscapeAndJoinLines) {
    EXPECT_EQ(launch::applescript_literal("say \"hi\"\nC:\\path\nend"),
              R"("say \"hi\"" & return & "C:\\path" & return & "end")");
    EXPECT_EQ(launch::applescript_literal(""), R"("")");
    EXPECT_EQ(
        launch::applescript_dialog_statement("a\nb", "T"),
        R"(display dialog "a" & return & "b" with title "T" buttons {"OK"} default button "OK" with icon stop)");
}

TEST(Dialogs, OpenExternalSchemeCheckIsExact) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {{"https://example.com", true}, {"http://x", true},    {"HTTPS://x", false},
                 {"mailto:a@b.c", false},       {"", false},           {" https://x", false},
                 {"https:/x", false},           {"file:///etc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(launch::open_external_allowed(c.url), c.allowed);
    }
}
