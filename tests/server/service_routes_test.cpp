// Health, ping, update check, diagnostics and the snapshot store through real HTTP.
#include <gtest/gtest.h>

#include <regex>

#include "common/clock.h"
#include "core/database/database.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::harness;
using tillhaven::test::live;

TEST(Health, ReportsARealIntegrityCheck) {
    auto a = live().get("/api/health", false);
    ASSERT_EQ(a.status, 200);
    Json h = a.json();
    EXPECT_EQ(h["ok"], true);
    EXPECT_EQ(h["version"], "20261008-d25");
    EXPECT_TRUE(std::regex_match(h["session_id"].get<std::string>(), std::regex("[0-9a-f]{8}")));
    EXPECT_EQ(h["session_id"], server::short_session_id());
    EXPECT_EQ(h["db_ok"], true);
    EXPECT_EQ(h["platform"], "Linux");
    EXPECT_TRUE(h["py_version"].is_string());
}

TEST(Ping, AnswersReleaseVersionAndUtcTime) {
    Json p = live().get("/api/ping", false).json();
    EXPECT_EQ(p["status"], "ok");
    EXPECT_EQ(p["version"], "1.1.1.0");
    EXPECT_TRUE(std::regex_match(p["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
    clock::set_fixed_now("2026-02-03T04:05:06");  // America/Chicago, UTC-6
    EXPECT_EQ(live().get("/api/ping", false).json()["timestamp"], "2026-02-03T10:05:06");
    clock::set_fixed_now(std::nullopt);
}

TEST(UpdateCheck, CachesAnswersForTheirLifetime) {
    auto& u = harness().update;
    auto check = [] { return live().get("/api/update-check").json()["data"]; };
    const int before = u.requests;

    clock::set_fixed_now("2026-05-01T00:00:00");
    u.answer(500, "oops");
    Json offline = check();
    EXPECT_EQ(offline, Json::parse(R"({"update_available":false,"current":"20261008-d25",
        "latest":null,"url":"","notes":"","offline":true})"));
    EXPECT_EQ(u.requests, before + 1);
    EXPECT_EQ(u.user_agent, "Tillhaven");

    u.answer(200, R"({"latest":"20261201-d40","url":"https://tillhaven.app/dl","notes":"new"})");
    clock::set_fixed_now("2026-05-01T00:29:00");  // offline answers live 1800 s
    EXPECT_EQ(check(), offline);
    EXPECT_EQ(u.requests, before + 1);

    clock::set_fixed_now("2026-05-01T00:30:01");
    Json fresh = check();
    EXPECT_EQ(fresh["update_available"], true);
    EXPECT_EQ(fresh["latest"], "20261201-d40");
    EXPECT_EQ(fresh["url"], "https://tillhaven.app/dl");
    EXPECT_EQ(u.requests, before + 2);

    u.answer(200, "\xff\xfe not utf-8");
    clock::set_fixed_now("2026-05-01T06:00:00");  // an answer naming a version lives 21600 s
    EXPECT_EQ(check(), fresh);
    EXPECT_EQ(u.requests, before + 2);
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
        db::put_setting(*s, "app_snapshot", "{no longer json");
        s->commit();
    }
    EXPECT_EQ(live().get("/api/load").body, "null");
}

TEST(Diagnostics, LogTailAndDebugBootstrap) {
    Json tail = live().get("/api/debug/log-tail").json()["data"];
    EXPECT_TRUE(tail["path"].get<std::string>().ends_with("tillhaven.log"));
    ASSERT_TRUE(tail["log"].is_array());
    EXPECT_LE(tail["log"].size(), 60u);
    EXPECT_GE(tail["log"].size(), 1u);
    for (const auto& line : tail["log"])
        EXPECT_EQ(line.get<std::string>().find('\n'), std::string::npos);

    {
        db::SessionScope s;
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
    EXPECT_EQ(data["ai_enabled"], "true");
}
