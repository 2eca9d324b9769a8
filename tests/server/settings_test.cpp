// The settings store, the start-up bundle and achievements through real HTTP.
#include <gtest/gtest.h>

#include "core/database/database.h"
#include "core/engine/engine_hooks.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::Answer;
using tillhaven::test::live;

namespace {

Answer patch_settings(const Json& body) {
    // Sends the body as JSON so the content type passes the settings route's check.
    return live().send("PATCH", "/api/settings", dump_json(body), "application/json");
}

std::optional<std::string> stored(const std::string& key) {
    live();  // the server first: it opens the database
    db::SessionScope s;
    // Reads the store directly, without going through HTTP.
    return db::setting_value(*s, key);
}

void store(const std::string& key, const std::optional<std::string>& value) {
    live();  // the server first: it opens the database
    db::SessionScope s;
    // A nullopt removes the row, so the key reads as never set.
    if (value) {
        db::put_setting(*s, key, *value);
    } else {
        auto st = s->prepare("DELETE FROM app_settings WHERE \"key\" = ?");
        st.bind(1, key);
        st.run();
    }
    s->commit();
}

std::int64_t count(const std::string& sql) {
    live();  // the server first: it opens the database
    db::SessionScope s;
    auto st = s->prepare(sql);
    // Reads the first column of the first row, so the query must return a row.
    st.step();
    return st.col_int(0);
}

Json bootstrap() {
    Answer a = live().get("/api/settings/bootstrap");
    EXPECT_EQ(a.status, 200) << a.body;
    // The status check does not stop the test, so the caller still gets the data member.
    return a.json()["data"];
}

}  // namespace

TEST(Settings, UpdateStoresValuesAsText) {
    struct Case {
        Json sent;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {1500, "1500"},
        {1500.0, "1500.0"},
        {0.25, "0.25"},
        {true, "True"},
        {false, "False"},
        {nullptr, ""},
        {Json::array({1, 2}), "[1,2]"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
    };
    // Values are stored as text: integers as digits, floats keep ".0", booleans as "True"/"False",
    // null as an empty string, arrays as compact JSON, and 1e15 is written out while 1e16 goes to
    // exponent form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.dump());
        Answer a = patch_settings({{"settings_test_value", c.sent}});
        ASSERT_EQ(a.status, 200) << a.body;
        // The answer names only the key that was sent.
        EXPECT_EQ(a.json()["data"], Json({{"updated", {"settings_test_value"}}}));
        EXPECT_EQ(stored("settings_test_value"), c.text);
        EXPECT_EQ(live().get("/api/settings").json()["data"]["settings_test_value"], c.text);
    }
}

TEST(Settings, UpdateNeverStoresProviderKeysAndHandsFactsOver) {
    Answer a = patch_settings({{"api_key", "sk-secret"},
                               {"home_state", "OH"},
                               {"local_model", "m"},
                               {"settings_test_page_key", "kept"},
                               {"ai_provider", "x"},
                               {"local_endpoint", "http://127.0.0.1:1"}});
    ASSERT_EQ(a.status, 200) << a.body;
    // The four provider keys are dropped without error; they are not in updated and are not
    // stored.
    EXPECT_EQ(a.json()["data"]["updated"], Json({"settings_test_page_key", "home_state"}));
    for (const char* key : {"api_key", "ai_provider", "local_endpoint", "local_model"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(stored(key), std::nullopt);
    }
    EXPECT_EQ(stored("settings_test_page_key"), "kept");
    EXPECT_EQ(stored("home_state"), "OH");
    // home_state is also written as a household fact with source "settings".
    EXPECT_EQ(count("SELECT count(*) FROM household_facts WHERE \"key\" = 'home_state' AND "
                    "value = 'OH' AND source = 'settings'"),
              1);

    // A fact that cannot be stored: nothing of the request is.
    Answer bad = patch_settings({{"settings_test_other", "no"}, {"home_state", "ZZ"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.json()["error"].get<std::string>().find("home_state cannot be 'ZZ'"),
              std::string::npos)
        << bad.body;
    EXPECT_EQ(stored("settings_test_other"), std::nullopt);
    EXPECT_EQ(stored("home_state"), "OH");

    // A valid object sent as text/plain is rejected, as is an array body.
    EXPECT_EQ(live().send("PATCH", "/api/settings", "{}", "text/plain").status, 400);
    EXPECT_EQ(patch_settings(Json::array({"a"})).status, 400);
    // 1e400 overflows a double, so the request is refused and nothing is stored.
    EXPECT_EQ(
        live()
            .send("PATCH", "/api/settings", R"({"settings_test_big": 1e400})", "application/json")
            .status,
        400);
    EXPECT_EQ(stored("settings_test_big"), std::nullopt);
}

TEST(Settings, AiIsOnUnlessTheUserTurnedItOff) {
    store("ai_enabled", std::nullopt);
    // With no row, both the settings list and the bootstrap bundle report "true".
    EXPECT_EQ(live().get("/api/settings").json()["data"]["ai_enabled"], "true");
    EXPECT_EQ(bootstrap()["settings"]["ai_enabled"], "true");
    store("ai_enabled", "false");
    EXPECT_EQ(live().get("/api/settings").json()["data"]["ai_enabled"], "false");
    // Restored so later tests start with AI on.
    store("ai_enabled", "true");
}

TEST(Settings, AiSwitchStartsAndStopsTheEngine) {
    ASSERT_EQ(patch_settings({{"ai_enabled", "false"}}).status, 200);
    EXPECT_FALSE(engine::ai_engine_wanted());
    EXPECT_EQ(stored("ai_enabled"), "false");
    ASSERT_EQ(patch_settings({{"ai_enabled", "true"}}).status, 200);
    EXPECT_TRUE(engine::ai_engine_wanted());
    // The boolean false is stored as "False" and still counts as off.
    ASSERT_EQ(patch_settings({{"ai_enabled", false}}).status, 200);  // stored as False
    EXPECT_FALSE(engine::ai_engine_wanted());
    // Turned back on so later tests find the engine wanted.
    ASSERT_EQ(patch_settings({{"ai_enabled", "true"}}).status, 200);
}

TEST(Bootstrap, CarriesEveryMemberAndMarksASessionStart) {
    // Cleared so the defaults below are what the bundle reports.
    for (const char* key :
         {"monthly_budget", "savings_pct", "debt_method", "proactive_dial", "dfm_active",
          "dfm_savings_cut", "strategy_streak", "payment_streak", "savings_balance", "home_value"})
        store(key, std::nullopt);
    const std::int64_t starts =
        count("SELECT count(*) FROM historian_entries WHERE event_category = 'session_start'");
    Json b = bootstrap();
    for (const char* key : {"incomes", "expenses", "debts", "earnedAchievements", "bybItems",
                            "netWorth", "prefs", "settings"})
        EXPECT_TRUE(b.contains(key)) << key;
    // Defaults: budget 1500, savings 10%, avalanche, a normal dial, DFM off with a 5% cut, and
    // both streaks 0.
    EXPECT_EQ(b["prefs"], Json({{"monthlyBudget", 1500.0},
                                {"savingsPct", 10.0},
                                {"debtMethod", "avalanche"},
                                {"proactiveDial", "normal"},
                                {"dfmActive", false},
                                {"dfmSavingsCut", 5.0},
                                {"strategyStreak", 0},
                                {"paymentStreak", 0}}));
    EXPECT_EQ(b["netWorth"]["savings"], 0.0);
    EXPECT_EQ(b["settings"]["ai_enabled"],
              live().get("/api/settings").json()["data"]["ai_enabled"]);
    // Each bootstrap call records exactly one session start.
    EXPECT_EQ(
        count("SELECT count(*) FROM historian_entries WHERE event_category = 'session_start'"),
        starts + 1);

    struct Case {
        const char* key;
        const char* value;
        const char* pref;
        Json want;
    } cases[] = {
        {"monthly_budget", "", "monthlyBudget", 1500.0},
        {"monthly_budget", "2200.5", "monthlyBudget", 2200.5},
        {"dfm_active", "True", "dfmActive", false},
        {"dfm_active", "true", "dfmActive", true},
        {"debt_method", "snowball", "debtMethod", "snowball"},
        {"payment_streak", "4", "paymentStreak", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        store(c.key, c.value);
        EXPECT_EQ(bootstrap()["prefs"][c.pref], c.want);
        store(c.key, std::nullopt);
    }
    // Every figure from its own setting.
    struct Figure {
        const char* key;
        const char* group;
        const char* name;
    } figures[] = {
        {"savings_balance", "netWorth", "savings"},
        {"investments_balance", "netWorth", "investments"},
        {"cash_balance", "netWorth", "cash"},
        {"home_value", "netWorth", "homeValue"},
        {"mortgage_balance", "netWorth", "mortgage"},
        {"retirement_401k", "netWorth", "retirement401k"},
        {"retirement_ira", "netWorth", "retirementIRA"},
        {"savings_pct", "prefs", "savingsPct"},
        {"dfm_savings_cut", "prefs", "dfmSavingsCut"},
    };
    // Each figure gets its own value 101 + i, e.g. savings_balance 101 and dfm_savings_cut 109, so
    // any mix-up between keys is caught.
    for (size_t i = 0; i < std::size(figures); ++i) store(figures[i].key, std::to_string(101 + i));
    store("strategy_streak", "7");
    store("proactive_dial", "quiet");
    Json figured = bootstrap();
    for (size_t i = 0; i < std::size(figures); ++i) {
        SCOPED_TRACE(figures[i].key);
        EXPECT_EQ(figured[figures[i].group][figures[i].name], 101.0 + static_cast<double>(i));
        store(figures[i].key, std::nullopt);
    }
    EXPECT_EQ(figured["prefs"]["strategyStreak"], 7);
    EXPECT_EQ(figured["prefs"]["proactiveDial"], "quiet");
    store("strategy_streak", std::nullopt);
    store("proactive_dial", std::nullopt);
}

TEST(Bootstrap, ASettingThatIsNotItsNumberFailsTheBundle) {
    store("savings_pct", "ten");
    Answer a = live().get("/api/settings/bootstrap");
    // Removed before the asserts so a failed check does not leave it to break later bundles.
    store("savings_pct", std::nullopt);
    EXPECT_EQ(a.status, 500);
    Json j = a.json();
    EXPECT_EQ(j["error"], "Bootstrap failed");
    // The failure carries detail and a traceback and has no ok member.
    EXPECT_TRUE(j.contains("detail") && j.contains("traceback")) << a.body;
    EXPECT_FALSE(j.contains("ok"));
}

TEST(Bootstrap, ListsBudgetLinesDebtsAndPurchases) {
    {
        live();  // the server first: it opens the database
        db::SessionScope s;
        s->prepare("DELETE FROM budget_items").run();
        s->prepare("DELETE FROM byb_items").run();
        // Inactive Old is left out; expenses follow sort_order, so Food (1) comes before Rent (2);
        // an empty category is shown as Other.
        s->prepare(
             "INSERT INTO budget_items (name, category, amount, type, sort_order, is_active) "
             "VALUES ('Rent', '', 1200, 'expense', 2, 1), ('Pay', 'Salary', 4000, 'income', 0, 1), "
             "('Food', 'Groceries', 600, 'expense', 1, 1), ('Old', '', 5, 'expense', 0, 0)")
            .run();
        // Purchases list oldest first, so Bike leads; an empty replacing_name gives a null
        // replacing, otherwise name and amount.
        s->prepare(
             "INSERT INTO byb_items (item_type, name, category, monthly_cost, replacing_name, "
             "replacing_amount, created_at) VALUES ('subscription', 'Gym', 'Health', 40, 'Old "
             "gym', 55, '2026-01-02 00:00:00'), ('purchase', 'Bike', 'Fun', 20, '', 0, "
             "'2026-01-01 00:00:00')")
            .run();
        s->commit();
    }
    Json b = bootstrap();
    EXPECT_EQ(b["incomes"].size(), 1u);
    EXPECT_EQ(b["incomes"][0]["name"], "Pay");
    ASSERT_EQ(b["expenses"].size(), 2u);
    EXPECT_EQ(b["expenses"][0]["name"], "Food");
    EXPECT_EQ(b["expenses"][0]["cat"], "Groceries");
    EXPECT_EQ(b["expenses"][1]["cat"], "Other");
    ASSERT_EQ(b["bybItems"].size(), 2u);
    EXPECT_EQ(b["bybItems"][0]["name"], "Bike");
    EXPECT_EQ(b["bybItems"][0]["replacing"], nullptr);
    EXPECT_EQ(b["bybItems"][1]["replacing"], Json({{"name", "Old gym"}, {"amount", 55.0}}));
    EXPECT_EQ(b["debts"], live().get("/api/debt").json()["data"]);
}

TEST(Bootstrap, ADebtThatCannotBeShownGivesEveryDebtTheReducedShape) {
    Json made =
        live()
            .post_json("/api/debt", {{"name", "Bootstrap damaged"}, {"current_balance", 70}})
            .json()["data"];
    {
        live();  // the server first: it opens the database
        db::SessionScope s;
        // An end date that cannot be read as a date.
        s->prepare("UPDATE debt_accounts SET end_date = 'never' WHERE id = ?")
            .bind(1, made["id"].get<std::int64_t>())
            .run();
        s->commit();
    }
    Json debts = bootstrap()["debts"];
    // Deleted before the checks so the broken row does not outlive the test.
    live().send("DELETE", "/api/debt/" + std::to_string(made["id"].get<std::int64_t>()), "", "");
    bool found = false;
    // Every debt, not only the broken one, falls back to the 20-member shape with no linked
    // account and type credit.
    for (const auto& d : debts) {
        EXPECT_EQ(d["linked_account_id"], nullptr);
        EXPECT_EQ(d["debt_type"], "credit");
        EXPECT_EQ(d.size(), 20u);
        if (d["id"] == made["id"]) {
            found = true;
            EXPECT_EQ(d["current_balance"], 70.0);
        }
    }
    EXPECT_TRUE(found);
}

TEST(Achievements, AwardedOnceAndListedBySection) {
    Answer first = live().post_json(
        "/api/achievements",
        {{"achievement_id", "settings_test_first"}, {"section", "debt"}, {"metadata", {{"a", 1}}}});
    ASSERT_EQ(first.status, 201) << first.body;
    // The first award answers 201; a repeat answers 200 with the original earned_at.
    EXPECT_EQ(first.json()["data"]["earned"], true);
    const Json earned_at = first.json()["data"]["earned_at"];
    Answer again =
        live().post_json("/api/achievements", {{"achievement_id", "settings_test_first"}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["data"], Json({{"already_earned", true}, {"earned_at", earned_at}}));

    for (const Json& body :
         {Json::object(), Json({{"achievement_id", ""}}), Json({{"achievement_id", nullptr}})}) {
        Answer a = live().post_json("/api/achievements", body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json()["error"], "achievement_id required");
    }
    ASSERT_EQ(
        live().post_json("/api/achievements", {{"achievement_id", "settings_test_second"}}).status,
        201);
    // The section filter returns only the debt award, not yet notified.
    Json debt_only = live().get("/api/achievements?section=debt").json()["data"];
    ASSERT_EQ(debt_only.size(), 1u);
    EXPECT_EQ(debt_only[0]["achievement_id"], "settings_test_first");
    EXPECT_EQ(debt_only[0]["notified"], false);
    EXPECT_EQ(debt_only[0]["earned_at"], earned_at);
    Json all = live().get("/api/achievements").json()["data"];
    // At least the two awarded here.
    EXPECT_GE(all.size(), 2u);
    Json ids = bootstrap()["earnedAchievements"];
    // The bundle's earned ids include the award that was given no section.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "settings_test_second"), ids.end());
}

TEST(Achievements, ConcurrentAwardsOfOneAchievementStoreItOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> created{0}, already{0}, other{0};
    // Six simultaneous awards of one id: exactly one may create it, the rest must see it as
    // already earned, and none may fail.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            Answer a =
                live().post_json("/api/achievements", {{"achievement_id", "settings_test_race"}});
            if (a.status == 201)
                ++created;
            else if (a.status == 200)
                ++already;
            else
                ++other;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(already, 5);
    EXPECT_EQ(other, 0);
}
