// A backup written by an older build, restored through the backup route, comes back with the
// current schema and every row it held.
#include <gtest/gtest.h>

#include "core/database/database.h"
#include "migrate/older_files.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;
namespace fs = std::filesystem;

TEST(MigrateRestore, OlderBackupGainsTheMissingColumns) {
    live().post_json("/api/backup/location", {{"path", ""}});
    const fs::path folder = db::DATA_DIR() / "backups";
    // What was in service before, put back at the end for the tests that follow.
    auto saved = live().post_json("/api/backup/create", Json::object());
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string previous = saved.json()["data"]["filename"];

    fs::remove(folder / "older_ledger.db");
    test::write_older_file(folder / "older_ledger.db", test::FIRST_LEDGER_FILE);
    auto a = live().post_json("/api/backup/restore", {{"filename", "older_ledger.db"}});
    ASSERT_EQ(a.status, 200) << a.body;

    auto fresh = test::fresh_column_sets(folder / "fresh-scratch.db");
    test::Columns restored = test::columns_of(db::DB_PATH());
    EXPECT_EQ(restored.size(), fresh.size());
    for (const auto& [table, cols] : restored) {
        SCOPED_TRACE(table);
        EXPECT_EQ((std::set<std::string>{cols.begin(), cols.end()}), fresh.at(table));
    }
    {
        db::SessionScope s;
        EXPECT_EQ(db::setting_value(*s, "schema_version"), "20261002-lts-household-facts");
        auto st = s->prepare(
            "SELECT json_group_array(json_array(id, description, amount, memo, merchant)) FROM "
            "(SELECT * FROM transactions ORDER BY id)");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.col_text(0),
                  R"([[1,"KROGER #123",82.17,"",""],[2,"PAYROLL",2500.0,"Café ☕ bonus",""],)"
                  R"([3,"RENT",1400.0,null,""]])");
    }
    // The routes read the restored ledger, and the fact kept as a setting has its history now.
    auto txns = live().get("/api/transactions");
    EXPECT_EQ(txns.status, 200) << txns.body;
    Json home = live().get("/api/settings/household?history=1").json()["data"]["home_state"];
    EXPECT_EQ(home["value"], "OH");
    EXPECT_EQ(home["history"],
              Json::parse(R"([{"value":"OH","answered_at":null,"source":"carried_over"}])"));

    EXPECT_EQ(live().post_json("/api/backup/restore", {{"filename", previous}}).status, 200);
    fs::remove(folder / "older_ledger.db");
    fs::remove(folder / previous);
}
