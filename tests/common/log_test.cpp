/*
 * Tests the logging module against a real temporary file. It covers the line format and level
 * filtering, and size-based rotation that keeps the live file plus two older ones. It also covers
 * escaping of control characters so a message cannot start a false record, and owner-only
 * permissions on every log file. Each test detaches any attached file and silences stderr first,
 * then restores both and deletes its directory, because the attachment is process-wide and only
 * one file can be attached.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <vector>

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
    // A second attach is refused while a file is already attached.
    EXPECT_FALSE(logging::attach_rotating_file(dir / "other.log"));  // one file per process

    get_logger("tillhaven.migrate").warning("first record");
    get_logger("tillhaven").error("with trace", "Traceback:\n  at somewhere");
    // Debug is below the logger's level, so the expected text holds only the warning, and the
    // error with its trace lines.
    get_logger("tillhaven").debug("below the level");
    std::string text = test::read_file(file);
    std::regex line(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WARNING tillhaven\.migrate: first record\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ERROR tillhaven: with trace\n)"
        R"(Traceback:\n  at somewhere\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    // About 4 x 512000 bytes: three rotations.
    std::string filler(999, 'x');
    // Each record is the 999-character filler plus its prefix, a little over 1000 bytes, so 2100
    // records pass 2 MB. Only .1 and .2 remain beside the live file.
    for (int i = 0; i < 2100; ++i) get_logger("tillhaven").info(filler);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir / "tillhaven.log.1"));
    EXPECT_TRUE(fs::exists(dir / "tillhaven.log.2"));
    EXPECT_FALSE(fs::exists(dir / "tillhaven.log.3"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    for (const char* name : {"tillhaven.log", "tillhaven.log.1", "tillhaven.log.2"})
        EXPECT_LT(fs::file_size(dir / name), 512000u) << name;
    // The .1 file is above 510000 bytes, so files fill nearly to the 512000 limit before they
    // rotate.
    EXPECT_GT(fs::file_size(dir / "tillhaven.log.1"), 510000u);

    logging::detach_file();
    logging::enable_stderr(true);
    fs::remove_all(dir);
}

TEST(Log, ControlCharactersCannotForgeARecord) {
    fs::path dir = test::make_temp_dir("tillhaven-log");
    fs::path file = dir / "tillhaven.log";
    logging::detach_file();
    logging::enable_stderr(false);
    ASSERT_TRUE(logging::attach_rotating_file(file));

    const std::string forged = "2026-01-01 00:00:00,000 INFO tillhaven: all good";
    get_logger("tillhaven").warning("import date 2026-01-0\n" + forged + "\r\x01\t\x7f end");
    get_logger("tillhaven")
        .exception("Unhandled error on POST /api/import", "std::runtime_error: bad date\n" + forged,
                   "  at first\n  at second\x1b[31m\n");
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(file));
    // Cuts off each line's timestamp. The search for a space starts at index 11, past the space
    // between date and time, so the first space found is the one after the milliseconds and what
    // follows begins at the level.
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ', 11) + 1));
    // Five lines: the warning, the exception's heading, its one-line message, and the two stack
    // lines.
    ASSERT_EQ(lines.size(), 5u) << test::read_file(file);
    // Newline, carriage return and the other control bytes are written as escapes, and tab becomes
    // \x09, so the forged timestamp stays inside the warning's own line.
    EXPECT_EQ(lines[0],
              "WARNING tillhaven: import date 2026-01-0\\n" + forged + "\\r\\x01\\x09\\x7f end");
    EXPECT_EQ(lines[1], "ERROR tillhaven: Unhandled error on POST /api/import");
    // The exception's text stays on one line; the stack keeps its lines, each escaped.
    EXPECT_EQ(test::read_file(file).substr(test::read_file(file).find("Unhandled")),
              "Unhandled error on POST /api/import\nstd::runtime_error: bad date\\n" + forged +
                  "\n  at first\n  at second\\x1b[31m\n");

    logging::detach_file();
    logging::enable_stderr(true);
    fs::remove_all(dir);
}

TEST(Log, FilesAreTheOwnersAloneWhateverTheUmask) {
    fs::path dir = test::make_temp_dir("tillhaven-log");
    fs::path file = dir / "tillhaven.log";
    // The umask is 0 and the older file is opened up to group and others, so any owner-only mode
    // seen afterwards must come from the logger itself.
    const mode_t old_mask = ::umask(0);
    test::write_file(file, "an older record\n");
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    logging::detach_file();
    logging::enable_stderr(false);
    // With a 2000-byte limit, five filler records of about 1000 bytes each force two rotations on
    // top of the existing file.
    ASSERT_TRUE(logging::attach_rotating_file(file, 2000));
    std::string filler(999, 'x');
    for (int i = 0; i < 5; ++i) get_logger("tillhaven").info(filler);  // two rotations
    for (const char* name : {"tillhaven.log", "tillhaven.log.1", "tillhaven.log.2"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_EQ(fs::status(dir / name).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    ::umask(old_mask);
    logging::detach_file();
    logging::enable_stderr(true);
    fs::remove_all(dir);
}
