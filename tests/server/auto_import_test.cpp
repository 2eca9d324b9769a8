// Downloads auto-import: the watcher's choices, its moves-only watching, and the three routes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "launch/downloads_watcher.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;
namespace fs = std::filesystem;

namespace {

// Collects what the watcher posts, under a mutex because the callback may run on another thread.
struct Recorder {
    std::mutex mu;
    std::vector<Json> posted;
    // Checked inside the callback: when true, the body is not recorded and an error text is
    // returned instead of std::nullopt.
    bool fail = false;
    launch::QueuePoster poster() {
        // The lambda captures this, so the Recorder must outlive any watcher holding the callback.
        // In these tests rec is declared before w, so the watcher is destroyed first.
        return [this](const Json& body) -> std::optional<std::string> {
            std::lock_guard lk(mu);
            if (fail) return std::string("connection refused");
            posted.push_back(body);
            return std::nullopt;
        };
    }
    size_t count() {
        std::lock_guard lk(mu);
        return posted.size();
    }
};

// Backdates the modification time by the given number of seconds. The watcher remembers files per
// modification time, so a new time makes the same name new again.
void set_mtime(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// Takes queued items one at a time until a reply has no data key, and returns them oldest first.
// An empty queue answers without data.
Json drain_pending() {
    Json items = Json::array();
    while (true) {
        Json a = live().get("/api/auto-import/pending").json();
        if (!a.contains("data")) return items;
        items.push_back(a["data"]);
    }
}

}  // namespace

TEST(DownloadsWatcher, QueuesSuitableFilesOncePerModificationTime) {
    fs::path dir = test::make_temp_dir("tillhaven-dl");
    Recorder rec;
    launch::DownloadsWatcher w(dir, rec.poster());

    fs::path qfx = dir / "Statement.QFX";
    test::write_file(qfx, std::string(10000, 'x'));
    set_mtime(qfx, 100);
    // consider() is called directly here, so this test checks only the watcher's choices, without
    // any folder watching.
    w.consider(qfx);
    w.consider(qfx);  // moved out and back, same modification time
    EXPECT_EQ(rec.count(), 1u);
    set_mtime(qfx, 50);  // a new download of the same name
    w.consider(qfx);
    EXPECT_EQ(rec.count(), 2u);
    EXPECT_EQ(rec.posted[0]["filename"], "Statement.QFX");
    EXPECT_EQ(rec.posted[0]["path"], qfx.string());

    // Files the watcher skips: the app's own export and backup names, an empty file, a 6 MB file,
    // and extensions other than statement types. The missing path after the loop is also skipped
    // without a post.
    struct Ignored {
        const char* name;
        std::string content;
    } ignored[] = {
        {"tillhaven_export_20260101_101010.csv", "a,b\n1,2\n"},
        {"TillHaven-backup.qif", "!Type:Bank\n"},
        {"empty.csv", ""},
        {"big.csv", std::string(6 * 1024 * 1024, 'x')},
        {"statement.pdf", "%PDF-1.4"},
        {"notes.txt", "hello"},
    };
    for (const auto& f : ignored) {
        SCOPED_TRACE(f.name);
        test::write_file(dir / f.name, f.content);
        w.consider(dir / f.name);
    }
    w.consider(dir / "missing.csv");
    EXPECT_EQ(rec.count(), 2u);
    fs::remove_all(dir);
}

TEST(DownloadsWatcher, DecodesWindows1252AndRetriesAfterAFailedPost) {
    fs::path dir = test::make_temp_dir("tillhaven-dl");
    Recorder rec;
    launch::DownloadsWatcher w(dir, rec.poster());
    // The lone 0xE9 byte is not valid UTF-8, so the content is read as Windows-1252 and posted as
    // UTF-8. 0x81 maps to no Windows-1252 character and becomes U+FFFD.
    test::write_file(dir / "cafe.csv", "Date,Description\n01/02/2026,Caf\xe9\n");
    test::write_file(dir / "odd.qif", "!Type:Bank\nPA\x81Z\n");
    rec.fail = true;
    w.consider(dir / "cafe.csv");
    EXPECT_EQ(rec.count(), 0u);
    rec.fail = false;
    w.consider(dir / "cafe.csv");  // not marked as seen after the failure
    w.consider(dir / "odd.qif");
    ASSERT_EQ(rec.count(), 2u);
    EXPECT_EQ(rec.posted[0]["content"], "Date,Description\n01/02/2026,Caf\xc3\xa9\n");
    EXPECT_EQ(rec.posted[1]["content"], "!Type:Bank\nPA\xef\xbf\xbdZ\n");
    fs::remove_all(dir);
}

TEST(DownloadsWatcher, SeesFilesMovedInAndQueuesThemThroughTheApi) {
    fs::path root = test::make_temp_dir("tillhaven-dl");
    fs::path downloads = root / "Downloads";
    fs::create_directories(downloads);
    // start returns null for a folder that doesn't exist.
    EXPECT_EQ(
        launch::DownloadsWatcher::start(root / "absent", launch::api_queue_poster(live().port())),
        nullptr);
    auto watcher =
        launch::DownloadsWatcher::start(downloads, launch::api_queue_poster(live().port()));
    ASSERT_NE(watcher, nullptr);
    // Empties the queue first so items left by earlier tests aren't counted.
    drain_pending();

    // Written in place: a creation, not a move, so not considered.
    test::write_file(downloads / "written.csv", "a,b\n1,2\n");
    // A finished download: renamed from its partial name into its final one.
    test::write_file(root / "partial.crdownload", "Date,Amount\n2026-01-02,5.00\n");
    // The rename moves the file into the watched folder, which is what the watcher reacts to.
    // written.csv, created in place, must never appear.
    fs::rename(root / "partial.crdownload", downloads / "bank.csv");

    Json items;
    // Polls for up to 20 seconds, because the watcher posts through the live API on its own
    // schedule.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (items.empty() && std::chrono::steady_clock::now() < deadline) {
        items = drain_pending();
        if (items.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["filename"], "bank.csv");
    EXPECT_EQ(items[0]["content"], "Date,Amount\n2026-01-02,5.00\n");
    EXPECT_EQ(items[0]["path"], (downloads / "bank.csv").string());
    fs::remove_all(root);
}

TEST(AutoImportRoutes, QueueKeepsTheLastFiveAndPendingTakesOldestFirst) {
    drain_pending();
    // A blank filename or empty content is answered with 200 but not queued.
    EXPECT_EQ(
        live().post_json("/api/auto-import/queue", {{"filename", " "}, {"content", "x"}}).body,
        R"({"ok":true,"data":{"queued":false}})");
    EXPECT_EQ(live()
                  .post_json("/api/auto-import/queue", {{"filename", "a.csv"}, {"content", ""}})
                  .json()["data"]["queued"],
              false);
    // Six posts into a queue that holds five: f1 is dropped, and filename and path are trimmed.
    for (int i = 1; i <= 6; ++i) {
        // Names through strfmt: g++ 12 at -O2 warns falsely (stringop-overflow) on the inlined
        // "f" + std::to_string(i) concatenation here.
        const std::string n = std::to_string(i);
        Json a =
            live()
                .post_json("/api/auto-import/queue", {{"filename", strfmt(" f%s.csv ", n.c_str())},
                                                      {"content", strfmt("c%s", n.c_str())},
                                                      {"path", " /x/f.csv "}})
                .json();
        EXPECT_EQ(a["data"], Json({{"queued", true}, {"filename", strfmt("f%s.csv", n.c_str())}}));
    }
    // Text far larger than anything the watcher sends is refused, and the queue keeps its five.
    auto big =
        live().post_json("/api/auto-import/queue",
                         {{"filename", "big.csv"}, {"content", std::string((16 << 20) + 1, 'x')}});
    // (16 << 20) + 1 is one byte over 16 MiB, so the request gets 413 and the queue is left as it
    // was.
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json()["error"], "That file is too large to import (limit 16 MB)");
    Json items = drain_pending();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], Json({{"filename", "f2.csv"}, {"content", "c2"}, {"path", "/x/f.csv"}}));
    EXPECT_EQ(items[4]["filename"], "f6.csv");
    EXPECT_EQ(live().get("/api/auto-import/pending").body, R"({"ok":true})");
}

TEST(AutoImportRoutes, DeleteFileOnlyInsideDownloads) {
    fs::path home = test::make_temp_dir("tillhaven-home");
    fs::path downloads = home / "Downloads";
    test::write_file(downloads / "bad.csv", "x");
    test::write_file(home / "keep.txt", "x");
    fs::create_symlink(home / "keep.txt", downloads / "link.txt");
    test::write_file(home / "Downloads-other" / "x.csv", "x");
    // HOME is redirected so the route finds Downloads inside the temp folder; it is restored at
    // the end.
    std::string saved_home = std::getenv("HOME");
    setenv("HOME", home.c_str(), 1);

    struct Case {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"  ", 400, R"({"ok":false,"error":"No path provided"})"},
        {(home / "keep.txt").string(), 403,
         R"({"ok":false,"error":"File path is not within the Downloads folder"})"},
        {(downloads / ".." / "keep.txt").string(), 403,
         R"({"ok":false,"error":"File path is not within the Downloads folder"})"},
        {(downloads / "link.txt").string(), 403,
         R"({"ok":false,"error":"File path is not within the Downloads folder"})"},
        {(home / "Downloads-other" / "x.csv").string(), 403,
         R"({"ok":false,"error":"File path is not within the Downloads folder"})"},
        {(downloads / "gone.csv").string(), 200,
         R"({"ok":true,"data":{"deleted":false,"reason":"File no longer exists"}})"},
        {(downloads / "bad.csv").string(), 200,
         R"({"ok":true,"data":{"deleted":true,"filename":"bad.csv"}})"},
    };
    // Refused with 403: a file beside Downloads, a .. escape, a symlink inside that points
    // outside, and a sibling folder whose name merely begins with Downloads. A missing file inside
    // Downloads answers 200 with deleted false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto a = live().post_json("/api/auto-import/delete-file", {{"path", c.path}});
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
    }
    EXPECT_FALSE(fs::exists(downloads / "bad.csv"));
    EXPECT_TRUE(fs::exists(home / "keep.txt"));
    // Asking to delete the Downloads folder itself fails with 500, and the folder survives.
    EXPECT_EQ(
        live().post_json("/api/auto-import/delete-file", {{"path", downloads.string()}}).status,
        500);
    EXPECT_TRUE(fs::exists(downloads));
    setenv("HOME", saved_home.c_str(), 1);
    fs::remove_all(home);
}
