// Backups and restores through real HTTP.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "common/clock.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/database/schema.h"
#include "server/backup.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;
namespace fs = std::filesystem;

namespace {

// The default backup folder under the data directory; each test first posts an empty path to the
// location route so the server uses this folder again, whatever folder an earlier test chose.
fs::path backups() {
    return db::DATA_DIR() / "backups";
}

// Writes one setting in its own session and commits it, so the next HTTP request already sees the
// value.
void set(const std::string& key, const std::string& value) {
    db::SessionScope s;
    db::put_setting(*s, key, value);
    s->commit();
}

// Reads through a fresh session and returns nullopt when the key has no row, which the location
// tests rely on after the folder is cleared.
std::optional<std::string> get(const std::string& key) {
    db::SessionScope s;
    return db::setting_value(*s, key);
}

// Opens the file directly rather than through the server and returns the first row of SQLite's
// integrity check, which reads "ok" for a sound file.
std::string integrity(const fs::path& file) {
    db::Connection c(file.string(), 1000);
    auto st = c.prepare("PRAGMA integrity_check");
    st.step();
    return st.col_text(0);
}

// A ledger as an early version left it: the core tables with their first columns only.
void make_old_ledger(const fs::path& file, const std::string& marker) {
    // The key column is quoted because KEY is an SQLite keyword; the marker row is what later
    // checks read to tell which file is in service.
    db::Connection c(file.string(), 1000);
    c.exec(
        "CREATE TABLE app_settings (id INTEGER NOT NULL, \"key\" VARCHAR(120) NOT NULL, "
        "value TEXT, updated_at DATETIME, PRIMARY KEY (id), UNIQUE (\"key\"))");
    c.exec(
        "CREATE TABLE accounts (id INTEGER NOT NULL, name VARCHAR(120) NOT NULL, type "
        "VARCHAR(40), institution VARCHAR(120), currency VARCHAR(3), balance FLOAT, sort_order "
        "INTEGER, is_active BOOLEAN, created_at DATETIME, PRIMARY KEY (id))");
    c.exec(
        "CREATE TABLE transactions (id INTEGER NOT NULL, date DATE NOT NULL, description "
        "VARCHAR(255), amount FLOAT NOT NULL, type VARCHAR(10), category_id INTEGER, account_id "
        "INTEGER, ticker VARCHAR(20), cleared BOOLEAN, memo TEXT, created_at DATETIME, PRIMARY KEY "
        "(id))");
    auto st = c.prepare("INSERT INTO app_settings (\"key\", value) VALUES ('marker', ?)");
    st.bind(1, marker);
    st.run();
}

// Sends the content as a multipart item under the field "file" with the session token header; a
// failed connection yields a default Answer, so status checks fail rather than dereferencing a
// null response.
test::Answer upload(const std::string& content, const std::string& name = "upload.db") {
    httplib::Client cli("127.0.0.1", live().port());
    httplib::MultipartFormDataItems items = {{"file", content, name, "application/octet-stream"}};
    auto r =
        cli.Post("/api/backup/restore-upload", {{"X-QX-Token", server::session_token()}}, items);
    if (!r) return {};
    return {r->status, r->body, r->headers};
}

// A set, so the order the server lists in is dropped and only membership is compared.
std::set<std::string> listed_names() {
    std::set<std::string> names;
    Json list = live().get("/api/backup/list").json();
    for (const auto& f : list["data"]) names.insert(f["filename"]);
    return names;
}

// The names listed now that `before` did not hold.
std::vector<std::string> listed_since(const std::set<std::string>& before) {
    std::vector<std::string> added;
    for (const auto& n : listed_names())
        if (!before.count(n)) added.push_back(n);
    return added;
}

// Every name in the folder, hidden temporaries included.
std::set<std::string> folder_entries(const fs::path& folder) {
    // directory_iterator is not recursive: only top-level names are compared, and it throws if the
    // folder does not exist.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// An empty string when the file has no marker row.
std::string marker_in(const fs::path& file) {
    db::Connection c(file.string(), 1000);
    auto st = c.prepare("SELECT value FROM app_settings WHERE \"key\" = 'marker'");
    return st.step() ? st.col_text(0) : std::string();
}

// Masks with 0777 so only the permission bits are compared, e.g. 0600 for a private file; a file
// that cannot be stat'ed gives 0, which fails any mode check instead of throwing.
unsigned mode_of(const fs::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Puts a complete ledger holding the marker in service (earlier tests may leave an older one).
void restore_complete_ledger(const std::string& marker) {
    // The old candidate is removed first so every CREATE TABLE runs on an empty file instead of
    // failing on tables left by a previous call.
    fs::path file = backups() / "complete.db";
    fs::remove(file);
    {
        db::Connection c(file.string(), 1000);
        // Every table and index from the schema is created, so the restored file needs no
        // migration to add anything.
        for (const auto& t : db::all_tables()) {
            c.exec(std::string(t.create_sql));
            for (auto idx : t.index_sql) c.exec(std::string(idx));
        }
        auto st = c.prepare("INSERT INTO app_settings (\"key\", value) VALUES ('marker', ?)");
        st.bind(1, marker);
        st.run();
    }
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on, with
    // the failure recorded.
    ASSERT_EQ(live().post_json("/api/backup/restore", {{"filename", "complete.db"}}).status, 200);
    // Removed after the restore so the candidate does not show up in later listings or folder
    // comparisons.
    fs::remove(file);
}

// The live ledger works and still holds the marker.
void expect_ledger_intact(const std::string& marker) {
    EXPECT_EQ(get("marker"), marker);
    EXPECT_EQ(live().get("/api/health").json()["db_ok"], true);
    EXPECT_EQ(live().get("/api/transactions").status, 200);
    // The temporary and set-aside names a restore uses must be gone after every outcome, success
    // or refusal.
    EXPECT_FALSE(fs::exists(db::DATA_DIR() / "tillhaven.db.restoring"));
    EXPECT_FALSE(fs::exists(db::DATA_DIR() / "tillhaven.db.pre-restore"));
}

}  // namespace

TEST(Backup, CreateListAndRestoreByName) {
    // An empty path puts the default folder back, since an earlier test may have left a custom
    // folder selected.
    live().post_json("/api/backup/location", {{"path", ""}});
    // The fixed time fixes the file name: 2026-03-01T10:00:00 gives
    // tillhaven_backup_20260301_100000.db.
    clock::set_fixed_now("2026-03-01T10:00:00");
    set("marker", "before");
    Json first = live().post_json("/api/backup/create", Json::object()).json()["data"];
    EXPECT_EQ(first["filename"], "tillhaven_backup_20260301_100000.db");
    EXPECT_GT(first["size"].get<int>(), 0);
    clock::set_fixed_now("2026-03-01T10:00:01");
    set("marker", "after");
    // The second backup goes through the shorter route with a plain-text body, so that route
    // creates a backup without needing a JSON body.
    Json second = live().send("POST", "/api/backup", "", "text/plain").json()["data"];
    EXPECT_EQ(second["filename"], "tillhaven_backup_20260301_100001.db");
    // The clock is released so later tests see real time again.
    clock::set_fixed_now(std::nullopt);

    Json list = live().get("/api/backup/list").json()["data"];
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0]["filename"], "tillhaven_backup_20260301_100001.db");  // newest first
    EXPECT_EQ(list[1]["filename"], "tillhaven_backup_20260301_100000.db");
    // The GET on the shorter route answers with the same list as the list route.
    EXPECT_EQ(live().get("/api/backup").json()["data"], list);

    // Restores the first backup, taken while the marker still read "before".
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
    // A file with the .db suffix that is not an SQLite file, so only the content check can refuse
    // it.
    test::write_file(backups() / "notes.db", "just some text, not a database");
    // Reachable only by climbing out of the backup folder, so it must be refused on its path
    // before its content is looked at.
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
    // The expected order of checks: an empty name is 400, any path leaving the folder is 403, a
    // missing file is 404, and bad content is 400.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        auto a = live().post_json("/api/backup/restore", {{"filename", c.filename}});
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.json()["error"], c.error);
    }
}

TEST(Backup, UploadRestoreKeepsTheFileAndRunsTheMigration) {
    live().post_json("/api/backup/location", {{"path", ""}});
    // An older file: the core tables only, no categories. The migration completes it.
    fs::path old = test::make_temp_dir("tillhaven-old") / "old.db";
    make_old_ledger(old, "uploaded");
    httplib::Client cli("127.0.0.1", live().port());
    httplib::MultipartFormDataItems items = {
        {"file", test::read_file(old), "old.db", "application/octet-stream"}};
    auto r =
        cli.Post("/api/backup/restore-upload", {{"X-QX-Token", server::session_token()}}, items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    Json data = Json::parse(r->body)["data"];
    // The upload is kept under a new name starting with restored_, not under the client's name.
    std::string saved = data["filename"];
    EXPECT_TRUE(saved.starts_with("restored_")) << saved;
    EXPECT_EQ(get("marker"), "uploaded");
    {
        db::SessionScope s;
        auto st = s->prepare("SELECT COUNT(*) FROM categories");
        st.step();
        // The old file had no categories table; after the restore the migration has created it and
        // filled it with 88 rows.
        EXPECT_EQ(st.col_int(0), 88);
    }
    // The saved upload shows in the list, so it can be restored again by name.
    bool listed = false;
    Json listing = live().get("/api/backup/list").json();
    for (const auto& f : listing["data"]) listed |= f["filename"] == saved;
    EXPECT_TRUE(listed);

    // Text content is refused with the upload route's wording, which differs from the named
    // restore's wording.
    httplib::MultipartFormDataItems text = {{"file", "hello", "x.db", "text/plain"}};
    auto bad =
        cli.Post("/api/backup/restore-upload", {{"X-QX-Token", server::session_token()}}, text);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["error"], "That file does not look like a Tillhaven backup");
    // A form without a "file" field is refused before any content is read.
    httplib::MultipartFormDataItems other = {{"other", "x", "x.db", "text/plain"}};
    auto none =
        cli.Post("/api/backup/restore-upload", {{"X-QX-Token", server::session_token()}}, other);
    EXPECT_EQ(Json::parse(none->body)["error"], "No file uploaded");
    fs::remove_all(old.parent_path());
}

TEST(Backup, LocationFallsBackToTheDefaultWhenTheCustomFolderIsUnusable) {
    fs::path custom = test::make_temp_dir("tillhaven-drive") / "backups";
    // The path is sent with a space on each side; the answer and the stored setting both hold it
    // without them, so the server trims it.
    Json set_answer =
        live().post_json("/api/backup/location", {{"path", strfmt(" %s ", custom.c_str())}}).json();
    EXPECT_EQ(set_answer["data"],
              Json({{"path", custom.string()}, {"is_custom", true}, {"is_default", false}}));
    EXPECT_EQ(get("backup_dir"), custom.string());

    // The drive is unplugged: a plain file now stands where the folder's parent was.
    fs::remove_all(custom.parent_path());
    // The folder's parent becomes a plain file, so the custom folder can be neither found nor
    // created.
    test::write_file(custom.parent_path(), "not a folder");
    Json loc = live().get("/api/backup/location").json()["data"];
    // The setting still names the custom folder, so is_custom stays true while is_default reports
    // that the default folder is in use.
    EXPECT_EQ(loc, Json({{"path", backups().string()}, {"is_custom", true}, {"is_default", true}}));
    // A backup still succeeds and lands in the default folder while the custom one is unusable.
    std::string name =
        live().post_json("/api/backup/create", Json::object()).json()["data"]["filename"];
    EXPECT_TRUE(fs::exists(backups() / name));

    // Choosing the unusable folder explicitly is refused instead of falling back silently.
    auto refused = live().post_json("/api/backup/location", {{"path", custom.string()}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(
        refused.json()["error"].get<std::string>().starts_with("Could not use that folder: "));

    // A null path clears the setting: the custom flag goes false and the backup_dir row is
    // deleted.
    Json cleared = live().post_json("/api/backup/location", {{"path", nullptr}}).json()["data"];
    EXPECT_EQ(cleared,
              Json({{"path", backups().string()}, {"is_custom", false}, {"is_default", true}}));
    EXPECT_FALSE(get("backup_dir").has_value());
    // Removes the plain file that stood in for the unplugged drive.
    fs::remove(custom.parent_path());
}

TEST(Backup, ACopyTakenWhileAnotherThreadWritesIsConsistent) {
    live().post_json("/api/backup/location", {{"path", ""}});
    std::atomic<bool> stop{false};
    // Each pass writes a counter setting and a 500-byte historian row in one transaction; the cap
    // of 100000 passes ends the writer even if stop is never set.
    std::thread writer([&] {
        for (int i = 0; !stop && i < 100000; ++i) {
            db::SessionScope s;
            db::put_setting(*s, "counter", std::to_string(i));
            auto st = s->prepare(
                "INSERT INTO historian_entries (event_category, context_json) VALUES ('load', ?)");
            st.bind(1, std::string(500, 'x'));
            st.run();
            s->commit();
            // A pause between commits, as any real writer has: a writer that commits back to
            // back holds the file exclusively nearly all the time and starves every reader.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::string> names;
    // Five copies are taken while the writer is still committing, so each copy races with live
    // writes.
    for (int i = 0; i < 5; ++i) {
        fs::path copy = backups() / ("consistency_" + std::to_string(i) + ".db");
        server::copy_database_to(copy);
        names.push_back(copy.string());
    }
    // The writer is stopped and joined before the copies are checked, so no check runs against a
    // copy still being written.
    stop = true;
    writer.join();
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        // Each copy must pass the integrity check even though it was taken mid-write.
        EXPECT_EQ(integrity(n), "ok");
        fs::remove(n);
    }
}

TEST(Backup, ARefusedRestoreLeavesTheLiveDatabaseAsItWas) {
    live().post_json("/api/backup/location", {{"path", ""}});
    restore_complete_ledger("live");
    // Two hundred 200-character settings grow the backup past 16384 bytes, so the truncated half
    // below still holds far more than a header.
    for (int i = 0; i < 200; ++i) set("filler_" + std::to_string(i), std::string(200, 'f'));
    std::string whole = test::read_file(
        backups() / live().post_json("/api/backup", Json::object()).json()["data"]["filename"]);
    ASSERT_GT(whole.size(), 16384u);

    fs::path dir = test::make_temp_dir("tillhaven-candidates");
    // A valid SQLite file with an unrelated table: it passes the format check but not the ledger
    // check.
    fs::path foreign = dir / "foreign.db";
    {
        db::Connection c(foreign.string(), 1000);
        c.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
        c.exec("INSERT INTO notes (body) VALUES ('someone else''s program')");
    }
    // Holds accounts and a transactions table lacking the amount column and the other core
    // columns.
    fs::path no_amount = dir / "no_amount.db";
    {
        db::Connection c(no_amount.string(), 1000);
        c.exec(
            "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, type TEXT, institution "
            "TEXT, currency TEXT, balance FLOAT, sort_order INTEGER, is_active BOOLEAN, "
            "created_at DATETIME)");
        c.exec("CREATE TABLE transactions (id INTEGER PRIMARY KEY, date DATE, description TEXT)");
    }
    struct Case {
        std::string name;
        std::string content;
    } cases[] = {
        {"header then zeros", std::string("SQLite format 3") + std::string(8192, '\0')},
        {"truncated backup", whole.substr(0, whole.size() / 2)},
        {"another program's database", test::read_file(foreign)},
        {"ledger without its core columns", test::read_file(no_amount)},
    };
    // An empty candidate.db exists before the snapshot so the folder comparison stays equal when
    // each case later overwrites it.
    test::write_file(backups() / "candidate.db", "");  // listed throughout
    auto before = folder_entries(backups());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto up = upload(c.content);
        EXPECT_EQ(up.status, 400) << up.body;
        EXPECT_EQ(up.json()["error"], "That file does not look like a Tillhaven backup");
        expect_ledger_intact("live");
        EXPECT_EQ(folder_entries(backups()), before);  // a refused upload is not kept

        // The same content restored by name must be refused too, with the named route's wording.
        test::write_file(backups() / "candidate.db", c.content);
        auto named = live().post_json("/api/backup/restore", {{"filename", "candidate.db"}});
        EXPECT_EQ(named.status, 400) << named.body;
        EXPECT_EQ(named.json()["error"], "File does not appear to be a valid Tillhaven backup");
        expect_ledger_intact("live");
    }
    fs::remove(backups() / "candidate.db");
    fs::remove_all(dir);
}

TEST(Backup, AFailingMigrationPutsThePreviousDatabaseBack) {
    live().post_json("/api/backup/location", {{"path", ""}});
    restore_complete_ledger("live");
    // Passes every check, but the migration cannot create its categories table over the view.
    fs::path bad = test::make_temp_dir("tillhaven-bad") / "bad.db";
    make_old_ledger(bad, "bad");
    {
        db::Connection c(bad.string(), 1000);
        // The view takes the name the migration's new table needs, so the migration fails after
        // the file has passed every content check.
        c.exec("CREATE VIEW categories AS SELECT 1 AS id");
    }
    auto before = folder_entries(backups());
    auto up = upload(test::read_file(bad));
    // A failure during the migration is a 500 with a "Restore failed: " prefix, unlike the 400 of
    // a refused file.
    EXPECT_EQ(up.status, 500) << up.body;
    EXPECT_TRUE(up.json()["error"].get<std::string>().starts_with("Restore failed: ")) << up.body;
    expect_ledger_intact("live");
    // The failed upload is not kept in the backup folder.
    EXPECT_EQ(folder_entries(backups()), before);

    // The same file is put in the folder so the named route goes through the same failing
    // migration.
    fs::copy_file(bad, backups() / "bad.db", fs::copy_options::overwrite_existing);
    auto named = live().post_json("/api/backup/restore", {{"filename", "bad.db"}});
    EXPECT_EQ(named.status, 500) << named.body;
    expect_ledger_intact("live");
    fs::remove(backups() / "bad.db");
    fs::remove_all(bad.parent_path());
}

TEST(Backup, ConcurrentBackupsEachGetTheirOwnCompleteFile) {
    live().post_json("/api/backup/location", {{"path", ""}});
    clock::set_fixed_now("2026-12-15T10:10:10");  // every backup in the same second
    std::mutex mu;
    std::vector<std::string> names;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    // Eight threads of three requests make 24 backups, all in the same fixed second.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                auto a = live().post_json("/api/backup", Json::object());
                // The lock guards only the shared vectors; the HTTP requests themselves run
                // concurrently.
                std::lock_guard lk(mu);
                if (a.status == 200)
                    names.push_back(a.json()["data"]["filename"]);
                else
                    failures.push_back(a.body);
            }
        });
    for (auto& th : threads) th.join();
    clock::set_fixed_now(std::nullopt);

    // The streamed message is built only on failure, so front() is not reached when the vector is
    // empty.
    EXPECT_TRUE(failures.empty()) << failures.front();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 24u);
    // The first backup of the second keeps the plain name; the others get suffixes from _002 to
    // _024, 23 in all, which with the plain one makes 24.
    EXPECT_TRUE(distinct.count("tillhaven_backup_20261215_101010.db"));
    EXPECT_TRUE(distinct.count("tillhaven_backup_20261215_101010_024.db"));
    for (const auto& n : distinct) {
        SCOPED_TRACE(n);
        EXPECT_EQ(integrity(backups() / n), "ok");
    }
    // The list still shows the later ones of the second first.
    std::vector<std::string> order;
    Json list = live().get("/api/backup/list").json();
    for (const auto& f : list["data"])
        if (distinct.count(f["filename"])) order.push_back(f["filename"]);
    ASSERT_EQ(order.size(), 24u);
    // Newest first: _024 leads, _002 is at index 22, and the plain name comes last at index 23.
    EXPECT_EQ(order.front(), "tillhaven_backup_20261215_101010_024.db");
    EXPECT_EQ(order[22], "tillhaven_backup_20261215_101010_002.db");
    EXPECT_EQ(order.back(), "tillhaven_backup_20261215_101010.db");
    for (const auto& n : distinct) fs::remove(backups() / n);
}

TEST(Backup, StartUpClearsWhatAnInterruptedCopyOrRestoreLeft) {
    live().post_json("/api/backup/location", {{"path", ""}});
    set("marker", "live");
    fs::create_directories(backups());
    // Partial copies carry the .tillhaven-partial- prefix and the .part suffix; a .restoring file
    // beside the database is a restore that never finished.
    const fs::path leftovers[] = {
        backups() / ".tillhaven-partial-tillhaven_backup_20261215_101010.123-1.part",
        backups() / ".tillhaven-partial-restored_20261215_101010.123-2.part",
        db::DATA_DIR() / "tillhaven.db.restoring",
    };
    for (const auto& f : leftovers) test::write_file(f, "half a copy");
    // Names that match none of those patterns are the user's and must survive the clean-up.
    const fs::path kept[] = {backups() / "mine.part", db::DATA_DIR() / "notes.txt"};
    for (const auto& f : kept) test::write_file(f, "the user's");
    // An interrupted restore had set a database aside: it becomes a backup the user can restore.
    fs::path set_aside = db::DATA_DIR() / "tillhaven.db.pre-restore";
    make_old_ledger(set_aside, "set aside");
    // The folder is opened to every permission bit so the check below shows the clean-up narrowing
    // it to 0700.
    fs::permissions(backups(), fs::perms::all);

    // Runs the start-up clean-up directly, against the live database path.
    server::clear_stale_backup_files();

    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_FALSE(fs::exists(set_aside));
    EXPECT_EQ(mode_of(backups()), 0700u);
    std::string rescued;
    // The set-aside file comes back as a backup whose name starts with
    // tillhaven_backup_pre-restore_.
    for (const auto& n : listed_names())
        if (n.starts_with("tillhaven_backup_pre-restore_")) rescued = n;
    ASSERT_FALSE(rescued.empty());
    // Restoring that backup puts the set-aside ledger in service, so its marker reads "set aside".
    EXPECT_EQ(live().post_json("/api/backup/restore", {{"filename", rescued}}).status, 200);
    EXPECT_EQ(get("marker"), "set aside");
    for (const auto& f : kept) fs::remove(f);
    fs::remove(backups() / rescued);
}

TEST(Backup, LocationIsRefusedWhenABackupCouldNotBeWrittenThere) {
    live().post_json("/api/backup/location", {{"path", ""}});
    fs::path base = test::make_temp_dir("tillhaven-long");
    // Each folder is allowed, but the full name of a backup inside would exceed the system's limit.
    std::string deep = base.string();
    // Appended piece by piece: g++ 12 at -O2 warns falsely on "/" + std::string(...) here.
    while (deep.size() + 201 <= 4000) deep.append("/").append(200, 'd');
    deep.append("/");
    // Pads with e's to exactly 4000; from 3839 the slash makes 3840 and 160 e's follow.
    deep.append(4000 - deep.size(), 'e');
    ASSERT_EQ(deep.size(), 4000u);
    struct Case {
        std::string name;
        std::string path;
    } cases[] = {
        {"NUL byte", base.string() + std::string("/a\0b", 4)},
        {"too long for a backup's name", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = live().post_json("/api/backup/location", {{"path", c.path}});
        EXPECT_EQ(a.status, 400) << a.body;
        EXPECT_TRUE(a.json()["error"].get<std::string>().starts_with("Could not use that folder: "))
            << a.body;
        // A refused folder never reaches the setting.
        EXPECT_FALSE(get("backup_dir").has_value());
    }
    // The default folder still takes backups after both refusals.
    EXPECT_EQ(live().post_json("/api/backup", Json::object()).status, 200);
    fs::remove_all(base);
}

TEST(Backup, CopiesArePrivateWhateverTheUmask) {
    live().post_json("/api/backup/location", {{"path", ""}});
    // With a umask of 0, files would be created readable by everyone unless the server sets their
    // modes itself.
    mode_t previous = umask(0);
    std::string name = live().post_json("/api/backup", Json::object()).json()["data"]["filename"];
    // The backup, the direct copy, the saved upload and the restored database must all end up at
    // 0600.
    EXPECT_EQ(mode_of(backups() / name), 0600u);
    fs::path copy = backups() / "copy_for_mode.db";
    server::copy_database_to(copy);
    EXPECT_EQ(mode_of(copy), 0600u);

    fs::path old = test::make_temp_dir("tillhaven-mode") / "old.db";
    make_old_ledger(old, "private");
    auto up = upload(test::read_file(old));
    ASSERT_EQ(up.status, 200) << up.body;
    std::string saved = up.json()["data"]["filename"];
    EXPECT_EQ(mode_of(backups() / saved), 0600u);
    EXPECT_EQ(mode_of(db::DATA_DIR() / "tillhaven.db"), 0600u);
    // The previous umask is put back before the folder test so it does not leak into later tests.
    umask(previous);

    // A fresh default folder is the user's alone.
    fs::path moved = db::DATA_DIR() / "backups-moved";
    // Moving the folder away makes the next backup create a fresh default folder.
    fs::rename(backups(), moved);
    EXPECT_EQ(live().post_json("/api/backup", Json::object()).status, 200);
    // The freshly created folder is 0700.
    EXPECT_EQ(mode_of(backups()), 0700u);
    fs::remove_all(backups());
    // Puts the original folder and its backups back.
    fs::rename(moved, backups());
    fs::remove_all(old.parent_path());
}

TEST(Backup, AWalModeBackupIsRestoredWithoutLeavingFilesBesideIt) {
    live().post_json("/api/backup/location", {{"path", ""}});
    fs::create_directories(backups());
    const fs::path wal = backups() / "wal.db";
    fs::remove(wal);
    {
        db::Connection c(wal.string(), 1000);
        // WAL mode is set on the empty file before make_old_ledger adds the tables.
        c.exec("PRAGMA journal_mode = WAL");
    }
    make_old_ledger(wal, "from wal");
    ASSERT_EQ(test::read_file(wal)[18], 2);  // the header says WAL
    const auto before = folder_entries(backups());
    // Neither the -wal nor the -shm file sits beside it before the restores.
    ASSERT_FALSE(before.count("wal.db-wal") || before.count("wal.db-shm"));

    auto by_name = [] { return live().post_json("/api/backup/restore", {{"filename", "wal.db"}}); };
    auto by_upload = [&] { return upload(test::read_file(wal)); };
    // Both routes run the same checks, one pass each.
    for (const auto& [how, restore] :
         {std::pair<std::string, std::function<test::Answer()>>{"by name", by_name},
          {"by upload", by_upload}}) {
        SCOPED_TRACE(how);
        set("marker", "live");
        auto a = restore();
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(get("marker"), "from wal");
        // Neither folder may hold a -wal or -shm file after the restore.
        for (const auto& dir : {backups(), db::DATA_DIR()})
            for (const auto& name : folder_entries(dir))
                EXPECT_FALSE(name.ends_with("-wal") || name.ends_with("-shm")) << name;
        db::SessionScope s;
        auto st = s->prepare("PRAGMA journal_mode");
        ASSERT_TRUE(st.step());
        // The database in service reports the delete journal mode, not WAL.
        EXPECT_EQ(st.col_text(0), "delete");
        // Only the upload saves a copy of its own, so only that pass removes one.
        if (how == "by upload") fs::remove(backups() / a.json()["data"]["filename"]);
    }
    fs::remove(wal);
}

TEST(Backup, ADatabaseAnEarlierRestoreLeftAsideIsKeptAtTheNextRestore) {
    live().post_json("/api/backup/location", {{"path", ""}});
    restore_complete_ledger("live");
    // A pre-restore file left by an earlier restore is already present when the next restore
    // starts.
    const fs::path aside = db::DATA_DIR() / "tillhaven.db.pre-restore";
    make_old_ledger(aside, "left aside");
    // next.db is a copy of the live ledger, so its marker reads "live".
    server::copy_database_to(backups() / "next.db");
    const auto before = listed_names();

    ASSERT_EQ(live().post_json("/api/backup/restore", {{"filename", "next.db"}}).status, 200);
    EXPECT_EQ(get("marker"), "live");
    EXPECT_FALSE(fs::exists(aside));
    const std::vector<std::string> kept = listed_since(before);
    // Exactly one new backup appears: the old set-aside file, kept under the pre-restore prefix.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with("tillhaven_backup_pre-restore_")) << kept[0];
    // The kept backup holds the set-aside ledger's marker, not the one that was in service.
    EXPECT_EQ(marker_in(backups() / kept[0]), "left aside");
    fs::remove(backups() / kept[0]);
    fs::remove(backups() / "next.db");
}

// Start-up runs this before the migration: the file in service may be one it cannot read the
// backup folder from yet.
TEST(Backup, StartUpKeepsASetAsideDatabaseWhateverTheFileInServiceHolds) {
    live().post_json("/api/backup/location", {{"path", ""}});
    const fs::path dir = test::make_temp_dir("tillhaven-start");
    const fs::path in_service = dir / "tillhaven.db";
    const fs::path aside = dir / "tillhaven.db.pre-restore";
    struct Case {
        std::string name;
        std::string sql;  // empty: not a database at all
    } cases[] = {
        {"no settings table", "CREATE TABLE transactions (id INTEGER PRIMARY KEY)"},
        {"settings of another shape", "CREATE TABLE app_settings (name TEXT, v TEXT)"},
        {"not a database", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh file in service.
        fs::remove(in_service);
        if (c.sql.empty()) {
            // 4096 'x' bytes: a file that is not an SQLite database at all.
            test::write_file(in_service, std::string(4096, 'x'));
        } else {
            db::Connection conn(in_service.string(), 1000);
            conn.exec(c.sql);
        }
        make_old_ledger(aside, c.name);
        const auto before = listed_names();

        // Points sessions at the temporary file for the clean-up only, then back at the real
        // database so later tests are unaffected.
        db::Session::set_database_path(in_service);
        server::clear_stale_backup_files();
        db::Session::set_database_path(db::DB_PATH());

        EXPECT_FALSE(fs::exists(aside));
        const std::vector<std::string> kept = listed_since(before);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(kept[0].starts_with("tillhaven_backup_pre-restore_")) << kept[0];
        // The kept backup is the set-aside ledger, which holds the case name as its marker.
        EXPECT_EQ(marker_in(backups() / kept[0]), c.name);
        fs::remove(backups() / kept[0]);
    }
    fs::remove_all(dir);
}

TEST(Backup, OneFolderCanBeChosenByConcurrentRequests) {
    const fs::path folder = test::make_temp_dir("tillhaven-shared") / "backups";
    fs::create_directories(folder);
    std::mutex mu;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    // Eight threads of five requests each choose the same folder, 40 requests in all.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto a = live().post_json("/api/backup/location", {{"path", folder.string()}});
                std::lock_guard lk(mu);
                if (a.status != 200) failures.push_back(a.body);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(folder_entries(folder).empty());  // no probe left behind
    // Puts the default folder back before the shared folder is deleted.
    live().post_json("/api/backup/location", {{"path", ""}});
    fs::remove_all(folder.parent_path());
}
