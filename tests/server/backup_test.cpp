// Backups and restores through real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/clock.h"
#include "core/database/database.h"
#include "server/backup.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;
namespace fs = std::filesystem;

namespace {

fs::path backups() {
    return db::DATA_DIR() / "backups";
}

void set(const std::string& key, const std::string& value) {
    db::SessionScope s;
    db::put_setting(*s, key, value);
    s->commit();
}

std::optional<std::string> get(const std::string& key) {
    db::SessionScope s;
    return db::setting_value(*s, key);
}

std::string integrity(const fs::path& file) {
    db::Connection c(file.string(), 1000);
    auto st = c.prepare("PRAGMA integrity_check");
    st.step();
    return st.col_text(0);
}

}  // namespace

TEST(Backup, CreateListAndRestoreByName) {
    live().post_json("/api/backup/location", {{"path", ""}});
    clock::set_fixed_now("2026-03-01T10:00:00");
    set("marker", "before");
    Json first = live().post_json("/api/backup/create", Json::object()).json()["data"];
    EXPECT_EQ(first["filename"], "tillhaven_backup_20260301_100000.db");
    EXPECT_GT(first["size"].get<int>(), 0);
    clock::set_fixed_now("2026-03-01T10:00:01");
    set("marker", "after");
    Json second = live().send("POST", "/api/backup", "", "text/plain").json()["data"];
    EXPECT_EQ(second["filename"], "tillhaven_backup_20260301_100001.db");
    clock::set_fixed_now(std::nullopt);

    Json list = live().get("/api/backup/list").json()["data"];
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0]["filename"], "tillhaven_backup_20260301_100001.db");  // newest first
    EXPECT_EQ(list[1]["filename"], "tillhaven_backup_20260301_100000.db");
    EXPECT_EQ(live().get("/api/backup").json()["data"], list);

    auto a = live().post_json("/api/backup/restore",
                              {{"filename", "tillhaven_backup_20260301_100000.db"}});
    EXPECT_EQ(
        a.body,
        R"({"ok":true,"data":{"restored":true,"filename":"tillhaven_backup_20260301_100000.db"}})");
    // The next request, on any thread, sees the restored data.
    EXPECT_EQ(get("marker"), "before");
    EXPECT_EQ(live().get("/api/settings").json()["data"]["marker"], "before");
}

TEST(Backup, RestoreRefusesPathsOutsideTheFolderAndFilesThatAreNotDatabases) {
    live().post_json("/api/backup/location", {{"path", ""}});
    fs::create_directories(backups());
    test::write_file(backups() / "notes.db", "just some text, not a database");
    test::write_file(db::DATA_DIR() / "backups-old" / "x.db", "SQLite format 3");
    struct Case {
        std::string filename;
        int status;
        std::string error;
    } cases[] = {
        {"", 400, "No filename provided"},
        {"../backups-old/x.db", 403, "Invalid backup path"},
        {"../tillhaven.db", 403, "Invalid backup path"},
        {"/etc/passwd", 403, "Invalid backup path"},
        {"missing.db", 404, "Backup file not found"},
        {"notes.db", 400, "File does not appear to be a valid Tillhaven backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        auto a = live().post_json("/api/backup/restore", {{"filename", c.filename}});
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.json()["error"], c.error);
    }
}

TEST(Backup, UploadRestoreKeepsTheFileAndRunsTheMigration) {
    live().post_json("/api/backup/location", {{"path", ""}});
    // An older file: only one table, no categories. The migration completes it.
    fs::path old = test::make_temp_dir("tillhaven-old") / "old.db";
    {
        db::Connection c(old.string(), 1000);
        c.exec(
            "CREATE TABLE app_settings (id INTEGER NOT NULL, \"key\" VARCHAR(120) NOT NULL, "
            "value TEXT, updated_at DATETIME, PRIMARY KEY (id), UNIQUE (\"key\"))");
        c.exec("INSERT INTO app_settings (\"key\", value) VALUES ('marker', 'uploaded')");
    }
    httplib::Client cli("127.0.0.1", live().port());
    httplib::MultipartFormDataItems items = {
        {"file", test::read_file(old), "old.db", "application/octet-stream"}};
    auto r =
        cli.Post("/api/backup/restore-upload", {{"X-QX-Token", server::session_token()}}, items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    Json data = Json::parse(r->body)["data"];
    std::string saved = data["filename"];
    EXPECT_TRUE(saved.starts_with("restored_")) << saved;
    EXPECT_EQ(get("marker"), "uploaded");
    {
        db::SessionScope s;
        auto st = s->prepare("SELECT COUNT(*) FROM categories");
        st.step();
        EXPECT_EQ(st.col_int(0), 88);
    }
    bool listed = false;
    Json listing = live().get("/api/backup/list").json();
    for (const auto& f : listing["data"]) listed |= f["filename"] == saved;
    EXPECT_TRUE(listed);

    httplib::MultipartFormDataItems text = {{"file", "hello", "x.db", "text/plain"}};
    auto bad =
        cli.Post("/api/backup/restore-upload", {{"X-QX-Token", server::session_token()}}, text);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["error"], "That file does not look like a Tillhaven backup");
    httplib::MultipartFormDataItems other = {{"other", "x", "x.db", "text/plain"}};
    auto none =
        cli.Post("/api/backup/restore-upload", {{"X-QX-Token", server::session_token()}}, other);
    EXPECT_EQ(Json::parse(none->body)["error"], "No file uploaded");
    fs::remove_all(old.parent_path());
}

TEST(Backup, LocationFallsBackToTheDefaultWhenTheCustomFolderIsUnusable) {
    fs::path custom = test::make_temp_dir("tillhaven-drive") / "backups";
    Json set_answer =
        live().post_json("/api/backup/location", {{"path", " " + custom.string() + " "}}).json();
    EXPECT_EQ(set_answer["data"],
              Json({{"path", custom.string()}, {"is_custom", true}, {"is_default", false}}));
    EXPECT_EQ(get("backup_dir"), custom.string());

    // The drive is unplugged: a plain file now stands where the folder's parent was.
    fs::remove_all(custom.parent_path());
    test::write_file(custom.parent_path(), "not a folder");
    Json loc = live().get("/api/backup/location").json()["data"];
    EXPECT_EQ(loc, Json({{"path", backups().string()}, {"is_custom", true}, {"is_default", true}}));
    std::string name =
        live().post_json("/api/backup/create", Json::object()).json()["data"]["filename"];
    EXPECT_TRUE(fs::exists(backups() / name));

    auto refused = live().post_json("/api/backup/location", {{"path", custom.string()}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(
        refused.json()["error"].get<std::string>().starts_with("Could not use that folder: "));

    Json cleared = live().post_json("/api/backup/location", {{"path", nullptr}}).json()["data"];
    EXPECT_EQ(cleared,
              Json({{"path", backups().string()}, {"is_custom", false}, {"is_default", true}}));
    EXPECT_FALSE(get("backup_dir").has_value());
    fs::remove(custom.parent_path());
}

TEST(Backup, ACopyTakenWhileAnotherThreadWritesIsConsistent) {
    live().post_json("/api/backup/location", {{"path", ""}});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop && i < 100000; ++i) {
            db::SessionScope s;
            db::put_setting(*s, "counter", std::to_string(i));
            auto st = s->prepare(
                "INSERT INTO historian_entries (event_category, context_json) VALUES ('load', ?)");
            st.bind(1, std::string(500, 'x'));
            st.run();
            s->commit();
        }
    });
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        fs::path copy = backups() / ("consistency_" + std::to_string(i) + ".db");
        server::copy_database_to(copy);
        names.push_back(copy.string());
    }
    stop = true;
    writer.join();
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(integrity(n), "ok");
        fs::remove(n);
    }
}
