#include <cstdlib>
#include <thread>

#include "common/clock.h"
#include "database/db_fixture.h"

using namespace tillhaven;
using tillhaven::test::FreshDatabase;

using SessionTest = FreshDatabase;

TEST_F(SessionTest, OnlyAnExplicitCommitKeepsWrites) {
    db::init_db();
    db::db_session().release();
    {
        db::SessionScope s;
        EXPECT_FALSE(s->is_open());  // lazy: nothing opened yet
        db::put_setting(*s, "kept", "1");
        s->commit();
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
    clock::set_fixed_now(std::nullopt);
}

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
