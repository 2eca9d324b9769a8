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

#include "launch/process_support.h"
#include "support/api_client.h"

using namespace tillhaven;
using namespace tillhaven::test;
namespace fs = std::filesystem;

namespace {
pid_t spawn_headless(const std::map<std::string, std::string>& overrides) {
    return spawn_process({TILLHAVEN_EXE, "--headless"}, overrides);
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
