#include <gtest/gtest.h>

#include <regex>

#include "common/log.h"
#include "support/api_client.h"

using namespace tillhaven;
namespace fs = std::filesystem;

TEST(Log, LineFormatAndRotationKeepTwoOldFiles) {
    fs::path dir = test::make_temp_dir("tillhaven-log");
    fs::path file = dir / "tillhaven.log";
    logging::detach_file();
    logging::enable_stderr(false);
    ASSERT_TRUE(logging::attach_rotating_file(file));
    EXPECT_FALSE(logging::attach_rotating_file(dir / "other.log"));  // one file per process

    get_logger("tillhaven.migrate").warning("first record");
    get_logger("tillhaven").error("with trace", "Traceback:\n  at somewhere");
    get_logger("tillhaven").debug("below the level");
    std::string text = test::read_file(file);
    std::regex line(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WARNING tillhaven\.migrate: first record\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ERROR tillhaven: with trace\n)"
        R"(Traceback:\n  at somewhere\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    // About 4 x 512000 bytes: three rotations.
    std::string filler(999, 'x');
    for (int i = 0; i < 2100; ++i) get_logger("tillhaven").info(filler);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir / "tillhaven.log.1"));
    EXPECT_TRUE(fs::exists(dir / "tillhaven.log.2"));
    EXPECT_FALSE(fs::exists(dir / "tillhaven.log.3"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    for (const char* name : {"tillhaven.log", "tillhaven.log.1", "tillhaven.log.2"})
        EXPECT_LT(fs::file_size(dir / name), 512000u) << name;
    EXPECT_GT(fs::file_size(dir / "tillhaven.log.1"), 510000u);

    logging::detach_file();
    logging::enable_stderr(true);
    fs::remove_all(dir);
}
