/*
 * Exercises the per-thread database session. A session opens lazily, keeps only committed writes,
 * and is held in a per-thread registry that can drop it. Its connection stays open until
 * invalidated, after which the next use opens whatever file now sits at the path. The tests also
 * cover settings storage, config lookup, owner-only file modes and the quick and background
 * integrity checks. Most tests run against FreshDatabase's file, and some release the thread's
 * session first so that no connection is open.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/clock.h"
#include "core/database/integrity.h"
#include "database/db_fixture.h"

using namespace tillhaven;
using tillhaven::test::FreshDatabase;

using SessionTest = FreshDatabase;

TEST_F(SessionTest, OnlyAnExplicitCommitKeepsWrites) {
    db::init_db();
    // init_db leaves this thread's session connected; releasing it lets the next check see a
    // session that has not opened yet.
    db::db_session().release();
    {
        db::SessionScope s;
        EXPECT_FALSE(s->is_open());  // lazy: nothing opened yet
        db::put_setting(*s, "kept", "1");
        s->commit();
        // This write comes after the commit and is never committed itself.
        db::put_setting(*s, "dropped", "1");
        // Uncommitted writes are visible inside the session...
        EXPECT_TRUE(db::_get_setting(*s, "dropped").has_value());
    }  // ...and rolled back when it closes.
    db::SessionScope s;
    EXPECT_TRUE(db::_get_setting(*s, "kept").has_value());
    EXPECT_FALSE(db::_get_setting(*s, "dropped").has_value());
    // Reads alone never start a transaction.
    EXPECT_FALSE(s->in_transaction());
}

// The other thread removes its own registry entry before it exits. The main thread's session is
// still the same object afterwards.
TEST_F(SessionTest, EachThreadHasItsOwnSessionAndTheRegistryCanDropIt) {
    db::init_db();
    db::Session* mine = &db::db_session();
    db::Session* other = nullptr;
    std::thread([&] {
        other = &db::db_session();
        db::db_session_remove();
    }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, &db::db_session());
}

// The uncommitted write keeps the write lock held while the other thread's write waits. The test
// relies on the busy timeout lasting longer than the 200 ms sleep, so that the waiting write
// succeeds once the commit lets go.
TEST_F(SessionTest, AWriterWaitsForAnotherWritersCommit) {
    db::init_db();
    db::SessionScope s;
    db::put_setting(*s, "a", "1");  // holds the write lock
    std::thread other([] {
        db::SessionScope t;
        db::put_setting(*t, "b", "2");  // waits (busy timeout) until the first commits
        t->commit();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s->commit();
    other.join();
    EXPECT_EQ(db::setting_value(*s, "b"), "2");
}

// An empty string is stored as a present row, distinct from a missing key. The updated_at stamp is
// rewritten on each put, in microsecond format. The expectation reads the fixed 05:00 local time
// as 11:00 UTC.
TEST_F(SessionTest, SettingsKeepAbsentApartFromEmptyAndStampUpdates) {
    db::init_db();
    clock::set_fixed_now("2026-01-02T03:04:05");
    db::SessionScope s;
    EXPECT_FALSE(db::_get_setting(*s, "monthly_budget").has_value());
    db::put_setting(*s, "monthly_budget", "");
    auto row = db::_get_setting(*s, "monthly_budget");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->value, "");
    clock::set_fixed_now("2026-01-02T05:00:00");
    db::put_setting(*s, "monthly_budget", "1500.0");
    row = db::_get_setting(*s, "monthly_budget");
    EXPECT_EQ(row->value, "1500.0");
    EXPECT_EQ(row->updated_at, "2026-01-02 11:00:00.000000");          // UTC
    EXPECT_FALSE(db::_get_setting(*s, "Monthly_Budget").has_value());  // exact key
    // Clearing the fixed time returns the clock to real time for later tests.
    clock::set_fixed_now(std::nullopt);
}

// This runs without the fixture, so DATA_DIR is the default folder; the config file is removed at
// the end. The cases show the lookup order. An environment value that is a placeholder is skipped
// in favour of the file. Values from either source are trimmed. A non-text file value or an
// unparsable file gives an empty string. A real environment value wins over the file.
TEST(ConfigValue, EnvironmentThenConfigFilesSkippingPlaceholders) {
    auto data = db::DATA_DIR();
    auto cfg = data / "config.json";
    setenv("EIA_API_KEY", "your-api-key-here", 1);
    test::write_file(cfg, R"({"EIA_API_KEY": "  from-file  ", "OTHER": 5})");
    EXPECT_EQ(db::_get_config_value("EIA_API_KEY"), "from-file");
    EXPECT_EQ(db::_get_config_value("OTHER"), "");  // not text
    setenv("EIA_API_KEY", " from-env ", 1);
    EXPECT_EQ(db::_get_config_value("EIA_API_KEY"), "from-env");
    unsetenv("EIA_API_KEY");
    test::write_file(cfg, "{not json");
    EXPECT_EQ(db::_get_config_value("EIA_API_KEY"), "");
    std::filesystem::remove(cfg);
}

// The replacement is written through its own connection, which closes at the end of its block.
// Invalidation comes before the rename, so no kept connection still points at the old file. The
// next scope must then read 'restored'.
TEST_F(SessionTest, ConnectionsAreKeptUntilInvalidatedThenSeeAReplacedFile) {
    db::init_db();
    {
        db::SessionScope s;
        db::put_setting(*s, "which", "original");
        s->commit();
    }
    EXPECT_TRUE(db::db_session().is_open());  // kept for the thread's next block
    // Another file takes the database's place, as a restore does.
    auto replacement = dir_ / "replacement.db";
    {
        db::Connection other(replacement.string(), 1000);
        other.exec(
            "CREATE TABLE app_settings (id INTEGER NOT NULL, \"key\" VARCHAR(120) NOT NULL, "
            "value TEXT, updated_at DATETIME, PRIMARY KEY (id))");
        other.exec("INSERT INTO app_settings (\"key\", value) VALUES ('which', 'restored')");
    }
    db::invalidate_connections();
    EXPECT_FALSE(db::db_session().is_open());
    std::filesystem::rename(replacement, dir_ / "tillhaven.db");
    db::SessionScope s;
    EXPECT_EQ(db::setting_value(*s, "which"), "restored");
}

namespace {

// Keeps only the permission bits. A failed stat returns 0, so a missing file fails any mode
// expectation.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST_F(SessionTest, DatabaseJournalAndDataFolderAreTheOwnersAloneWhateverTheUmask) {
    // A umask of 0 means any 0600 seen afterwards comes from the code itself, not from the process
    // mask.
    const mode_t old_mask = ::umask(0);
    const auto path = dir_ / "tillhaven.db";
    db::init_db();
    EXPECT_EQ(mode_of(path), 0600u);
    {
        db::SessionScope s;
        db::put_setting(*s, "k", "v");  // the write opens the journal beside the file
        // The journal file appears during a write transaction, so its mode is checked before the
        // commit removes it.
        ASSERT_TRUE(std::filesystem::exists(dir_ / "tillhaven.db-journal"));
        EXPECT_EQ(mode_of(dir_ / "tillhaven.db-journal"), 0600u);
        s->commit();
    }
    // A file put in its place with a looser mode (a restore) is tightened at the next connection.
    ::chmod(path.c_str(), 0644);
    db::invalidate_connections();
    {
        db::SessionScope s;
        EXPECT_EQ(db::setting_value(*s, "k"), "v");
    }
    EXPECT_EQ(mode_of(path), 0600u);

    // An existing data folder made by an older version.
    const auto data = dir_ / "data";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0755);
    for (const char* f : {"tillhaven.db", "tillhaven.log", "tillhaven.log.1", "other.txt"}) {
        test::write_file(data / f, "x");
        ::chmod((data / f).c_str(), 0644);
    }
    // The folder becomes 0700, and the database and log files become 0600; other.txt is created
    // but its mode is not checked.
    db::make_data_dir_private(data);
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* f : {"tillhaven.db", "tillhaven.log", "tillhaven.log.1"})
        EXPECT_EQ(mode_of(data / f), 0600u) << f;
    ::umask(old_mask);
}

TEST_F(SessionTest, QuickCheckNeedsAFileThatOpensWithASchema) {
    db::init_db();
    // Releasing the session means the good file is read and checked with no connection from this
    // thread holding it.
    db::db_session().release();
    const auto good = dir_ / "tillhaven.db";
    // An SQLite file header is its first 100 bytes. A file holding only that header still has to
    // fail the check.
    std::string header = test::read_file(good).substr(0, 100);
    struct Case {
        const char* name;
        std::string content;  // "missing.db" is never written
        bool ok;
    } cases[] = {
        {"missing.db", "", false},
        {"empty.db", "", false},
        {"text.db", "this is not a database at all, just some text of a reasonable length....",
         false},
        {"header-only.db", header, false},
    };
    EXPECT_TRUE(db::quick_check(good));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "missing.db") test::write_file(dir_ / c.name, c.content);
        EXPECT_EQ(db::quick_check(dir_ / c.name), c.ok);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));  // never created by the check
}

// No init_db runs, so the session opens the fixture file directly. The 3000 rows spread the index
// over several pages, so zeroing its root page damages the index while leaving the schema
// readable.
TEST_F(SessionTest, FullIntegrityCheckRunsInTheBackgroundAndItsFailureIsKept) {
    {
        db::SessionScope s;
        s->exec("CREATE TABLE t (a TEXT)");
        s->exec("CREATE INDEX t_a ON t (a)");
        auto ins = s->prepare(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO t SELECT 'row number ' || i FROM n");
        ins.run();
        s->commit();
    }
    db::schedule_integrity_check();
    db::wait_for_integrity_check();
    // The result is an optional: it stays empty until a scheduled check finishes, then holds true
    // or false.
    EXPECT_EQ(db::last_integrity_result(), std::optional<bool>(true));
    EXPECT_TRUE(db::database_ok());

    std::int64_t root = 0, page_size = 0;
    {
        db::SessionScope s;
        root = count(*s, "SELECT rootpage FROM sqlite_schema WHERE name = 't_a'");
        page_size = count(*s, "PRAGMA page_size");
    }
    // The connection is released so that the bytes are overwritten while nothing has the file
    // open.
    db::db_session().release();
    {
        // Zero the index's root page: the schema still reads, the index is damaged.
        std::fstream f(dir_ / "tillhaven.db", std::ios::in | std::ios::out | std::ios::binary);
        // Pages are numbered from 1, so page N starts at byte (N - 1) times the page size.
        f.seekp((root - 1) * page_size);
        std::string zeros(static_cast<size_t>(page_size), '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // The quick check still passes on the damaged file; only the full background check finds the
    // broken index.
    EXPECT_TRUE(db::quick_check(dir_ / "tillhaven.db"));
    EXPECT_TRUE(db::database_ok());  // the last full check was of the sound file
    db::schedule_integrity_check();
    db::wait_for_integrity_check();
    EXPECT_EQ(db::last_integrity_result(), std::optional<bool>(false));
    EXPECT_FALSE(db::database_ok());
    // A new schedule (a restore) forgets the result that described the earlier file.
    db::schedule_integrity_check();
    EXPECT_EQ(db::last_integrity_result(), std::nullopt);
    // Waiting lets the last background check finish before the fixture deletes the folder.
    db::wait_for_integrity_check();
}
