// Health, ping, update check, diagnostics and the snapshot store through real HTTP.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "core/database/database.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::harness;
using tillhaven::test::live;

TEST(Health, ReportsARealIntegrityCheck) {
    // The session id must be eight lower-case hex digits and equal the server's own short id.
    auto a = live().get("/api/health", false);
    ASSERT_EQ(a.status, 200);
    Json h = a.json();
    EXPECT_EQ(h["ok"], true);
    EXPECT_EQ(h["version"], "20261008-d25");
    EXPECT_TRUE(std::regex_match(h["session_id"].get<std::string>(), std::regex("[0-9a-f]{8}")));
    EXPECT_EQ(h["session_id"], server::short_session_id());
    EXPECT_EQ(h["db_ok"], true);
    // The platform is read from the running system, so this expects the suite to run on Linux.
    EXPECT_EQ(h["platform"], "Linux");
    EXPECT_TRUE(h["py_version"].is_string());
}

TEST(Ping, AnswersReleaseVersionAndUtcTime) {
    Json p = live().get("/api/ping", false).json();
    EXPECT_EQ(p["status"], "ok");
    EXPECT_EQ(p["version"], "1.1.1.0");
    // Seconds may carry a six-digit fraction, which is optional.
    EXPECT_TRUE(std::regex_match(p["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
    clock::set_fixed_now("2026-02-03T04:05:06");  // America/Chicago, UTC-6
    // Local 04:05:06 plus six hours gives 10:05:06 UTC.
    EXPECT_EQ(live().get("/api/ping", false).json()["timestamp"], "2026-02-03T10:05:06");
    // Cleared so later tests see the real clock.
    clock::set_fixed_now(std::nullopt);
}

TEST(UpdateCheck, CachesAnswersForTheirLifetime) {
    // The fake update host: it counts requests and serves whatever answer() last set.
    auto& u = harness().update;
    auto check = [] { return live().get("/api/update-check").json()["data"]; };
    // A starting count, because earlier tests may already have made update checks.
    const int before = u.requests;

    clock::set_fixed_now("2026-05-01T00:00:00");
    // A 500 from the update host yields the offline answer.
    u.answer(500, "oops");
    Json offline = check();
    EXPECT_EQ(offline, Json::parse(R"({"update_available":false,"current":"20261008-d25",
        "latest":null,"url":"","notes":"","offline":true})"));
    EXPECT_EQ(u.requests, before + 1);
    EXPECT_EQ(u.user_agent, "Tillhaven");

    // Queued now, but the cached offline answer must keep it from being asked for.
    u.answer(200, R"({"latest":"20261201-d40","url":"https://tillhaven.app/dl","notes":"new"})");
    // 29 minutes is 1740 s, inside the 1800 s lifetime, so no new request is made.
    clock::set_fixed_now("2026-05-01T00:29:00");  // offline answers live 1800 s
    EXPECT_EQ(check(), offline);
    EXPECT_EQ(u.requests, before + 1);

    // 30 min 1 s is 1801 s, past the lifetime, so the new answer is fetched.
    clock::set_fixed_now("2026-05-01T00:30:01");
    Json fresh = check();
    EXPECT_EQ(fresh["update_available"], true);
    EXPECT_EQ(fresh["latest"], "20261201-d40");
    EXPECT_EQ(fresh["url"], "https://tillhaven.app/dl");
    EXPECT_EQ(u.requests, before + 2);

    u.answer(200, "\xff\xfe not utf-8");
    // Six hours after that fetch is 21600 s from 00:30:01, ending at 06:30:01, so 06:00 is still
    // answered from the cache.
    clock::set_fixed_now("2026-05-01T06:00:00");  // an answer naming a version lives 21600 s
    EXPECT_EQ(check(), fresh);
    EXPECT_EQ(u.requests, before + 2);
    // One second past the lifetime, so the unreadable answer is fetched and reported offline.
    clock::set_fixed_now("2026-05-01T06:30:02");
    EXPECT_EQ(check()["offline"], true);
    EXPECT_EQ(u.requests, before + 3);
    clock::set_fixed_now(std::nullopt);
}

TEST(Snapshot, StoresTheJsonBodyAndLoadsItBack) {
    struct Case {
        const char* content_type;
        const char* body;
        const char* loaded;
    } cases[] = {
        {"application/json", R"({"screen":"debts","n":[1,2.5]})",
         R"({"screen":"debts","n":[1,2.5]})"},
        {"text/plain", R"({"screen":"debts"})", "{}"},
        {"application/json", "[]", "{}"},
        {"application/json", "0", "{}"},
        {"application/json", "{broken", "{}"},
        {"application/json", "[1]", "[1]"},
    };
    // Every body is acknowledged as saved; only a JSON content type with a non-empty object or
    // array loads back as sent, and anything else loads as {}; GET on /api/save reads back like
    // /api/load.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content_type << " " << c.body);
        auto a = live().send("POST", "/api/save", c.body, c.content_type);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, R"({"ok":true,"saved":true})");
        EXPECT_EQ(live().get("/api/load").body, c.loaded);
        EXPECT_EQ(live().get("/api/save").body, c.loaded);
    }
    {
        db::SessionScope s;
        // Writes a stored snapshot that is not JSON, directly to the settings store.
        db::put_setting(*s, "app_snapshot", "{no longer json");
        s->commit();
    }
    // A stored snapshot that cannot be parsed loads as null.
    EXPECT_EQ(live().get("/api/load").body, "null");
}

TEST(Diagnostics, LogTailAndDebugBootstrap) {
    Json tail = live().get("/api/debug/log-tail").json()["data"];
    EXPECT_TRUE(tail["path"].get<std::string>().ends_with("tillhaven.log"));
    ASSERT_TRUE(tail["log"].is_array());
    // The tail is capped at 60 lines and holds at least one.
    EXPECT_LE(tail["log"].size(), 60u);
    EXPECT_GE(tail["log"].size(), 1u);
    // Each element is a single line with its newline stripped.
    for (const auto& line : tail["log"])
        EXPECT_EQ(line.get<std::string>().find('\n'), std::string::npos);

    {
        db::SessionScope s;
        // Cleared first so the count below is exact; the inactive row must not be counted or
        // listed.
        s->prepare("DELETE FROM debt_accounts").run();
        s->prepare(
             "INSERT INTO debt_accounts (name, current_balance, is_active) VALUES ('Visa', 1200.5, "
             "1)")
            .run();
        s->prepare(
             "INSERT INTO debt_accounts (name, current_balance, is_active) VALUES ('Old loan', 0, "
             "0)")
            .run();
        s->commit();
    }
    Json b = live().get("/api/debug/bootstrap").json();
    EXPECT_EQ(b["status"], "ok");
    EXPECT_EQ(b["debt_count"], 1);
    EXPECT_EQ(b["results"][0]["name"], "Visa");
}

TEST(Settings, FreshStoreReportsAiEnabled) {
    Json data = live().get("/api/settings").json()["data"];
    // Settings values are text, so the default is the string "true".
    EXPECT_EQ(data["ai_enabled"], "true");
}

TEST(Health, AnswersWhileEveryWorkerWaitsOnTheDatabase) {
    live();  // the server (and its migration) first, before the file is locked
    // Another program holds the file locked: every request that reads it waits in its worker slot.
    sqlite3* holder = nullptr;
    // A separate connection, outside the server's own.
    ASSERT_EQ(sqlite3_open(db::DB_PATH().c_str(), &holder), SQLITE_OK);
    // An exclusive transaction stops other connections from reading, so these requests wait.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::thread> waiting;
    for (int i = 0; i < 8; ++i)
        waiting.emplace_back([] { EXPECT_EQ(live().get("/api/load").status, 200); });
    // Gives the eight requests time to take their worker slots and block on the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    httplib::Client cli("127.0.0.1", live().port());
    cli.set_read_timeout(5, 0);  // well inside the 15 s the waiting requests may take
    auto h = cli.Get("/api/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(Json::parse(h->body)["db_ok"], true);  // locked by a writer is not damaged

    // Committing releases the lock, so the waiting requests finish with 200 before the threads are
    // joined.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    for (auto& t : waiting) t.join();
}

TEST(Frontend, PathsOutsideTheFoldersAnswerLikeAMissingFile) {
    auto index = live().get("/", false);
    ASSERT_EQ(index.status, 200);
    // The base folder (the static folder's parent) holds secret.txt and config.json.
    for (const char* path : {
             "//etc/passwd",
             "//etc/no-such-file",
             "/../../../../etc/passwd",
             "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
             "/..%2f..%2f..%2f..%2fetc%2fpasswd",
             "/js/%2e%2e/%2e%2e/secret.txt",
             "/js/..%2f..%2fsecret.txt",
             "/static/../secret.txt",
             "/js//..//..//secret.txt",
             "/config.json",
             "/no-such-file.js",
         }) {
        SCOPED_TRACE(path);
        // Unknown paths, encoded dot segments and files outside the static folder all answer the
        // index page.
        auto a = live().get(path, false);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, index.body);
        // The same content type as the index, so nothing marks a refused path apart from a missing
        // one.
        EXPECT_EQ(a.header("Content-Type"), index.header("Content-Type"));
    }
}

TEST(Frame, EveryAnswerForbidsSniffingAndFraming) {
    for (const auto& a :
         {live().get("/", false), live().get("/js/app.js", false), live().get("/js", false),
          live().get("/api/health", false), live().get("/api/settings", false),
          live().get("/api/test/raise"), live().send("DELETE", "/nowhere", "", "text/plain")}) {
        SCOPED_TRACE(a.status);
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
        EXPECT_EQ(a.header("Content-Security-Policy"), "frame-ancestors 'none'");
        // The security headers must not add a second Content-Type.
        EXPECT_EQ(a.headers.count("Content-Type"), 1u);
    }
}
