// The executable in --headless mode, run as its own process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/api_client.h"

extern char** environ;

using namespace tillhaven;
namespace fs = std::filesystem;

namespace {

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

pid_t spawn_headless(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : overrides) env[k] = v;
    std::vector<std::string> flat;
    for (const auto& [k, v] : env) flat.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : flat) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = TILLHAVEN_EXE;
    std::string flag = "--headless";
    char* argv[] = {exe.data(), flag.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool wait_healthy(int port, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(1, 0);
    while (std::chrono::steady_clock::now() < end) {
        auto r = cli.Get("/api/health");
        if (r && r->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int stop_and_wait(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
}

}  // namespace

TEST(Headless, CreatesTheWholeDataDirectoryAndStopsCleanlyOnSigterm) {
    fs::path root = test::make_temp_dir("tillhaven-proc");
    fs::path data = root / "a" / "b" / "c";
    int port = free_port();
    pid_t pid = spawn_headless(
        {{"TILLHAVEN_DATA_DIR", data.string()}, {"TILLHAVEN_PORT", std::to_string(port)}});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_healthy(port, std::chrono::seconds(20)));
    EXPECT_TRUE(fs::exists(data / "tillhaven.db"));
    EXPECT_TRUE(fs::exists(data / "tillhaven.log"));
    EXPECT_FALSE(fs::exists(data / "Tillhaven"));
    EXPECT_EQ(stop_and_wait(pid), 0);
    fs::remove_all(root);
}

TEST(Headless, EmptyDataDirOverrideFallsBackToTheUserDataFolder) {
    fs::path root = test::make_temp_dir("tillhaven-proc");
    int port = free_port();
    pid_t pid = spawn_headless({{"TILLHAVEN_DATA_DIR", ""},
                                {"XDG_DATA_HOME", (root / "xdg").string()},
                                {"TILLHAVEN_PORT", std::to_string(port)}});
    ASSERT_TRUE(wait_healthy(port, std::chrono::seconds(20)));
    EXPECT_TRUE(fs::exists(root / "xdg" / "Tillhaven" / "tillhaven.db"));
    EXPECT_EQ(stop_and_wait(pid), 0);
    fs::remove_all(root);
}

TEST(Headless, APortAlreadyTakenEndsWithStatus1AndAStartupLog) {
    fs::path root = test::make_temp_dir("tillhaven-proc");
    httplib::Server squatter;
    int port = squatter.bind_to_any_port("127.0.0.1");
    pid_t pid = spawn_headless({{"TILLHAVEN_DATA_DIR", (root / "data").string()},
                                {"LOCALAPPDATA", (root / "local").string()},
                                {"TILLHAVEN_PORT", std::to_string(port)}});
    EXPECT_EQ(wait_exit(pid, std::chrono::seconds(20)), 1);
    std::string log = test::read_file(root / "local" / "Tillhaven" / "startup_error.log");
    EXPECT_NE(log.find("cannot bind"), std::string::npos) << log;
    EXPECT_NE(log.find("base_dir exists: True"), std::string::npos) << log;
    EXPECT_NE(log.find("static exists: True"), std::string::npos) << log;
    fs::remove_all(root);
}
