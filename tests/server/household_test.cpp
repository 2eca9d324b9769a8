// Household facts through real HTTP, and the module's invariant checks on the same database.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/database/database.h"
#include "core/household/household.h"
#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;

namespace {

// POST records an answer, GET returns the snapshot, and GET with history=1 adds each fact's past
// answers.
const char* kPath = "/api/settings/household";

// Each test starts with no answer history and no stored current values for the three facts, so row
// counts and mirrors begin from nothing.
class Household : public ::testing::Test {
  protected:
    void SetUp() override {
        live();
        db::SessionScope s;
        s->prepare("DELETE FROM household_facts").run();
        // app_settings holds the current value under each fact's key; clearing it too keeps a
        // leftover value from being reported as a value without history.
        s->prepare(
             "DELETE FROM app_settings WHERE \"key\" IN ('home_state', 'pay_frequency', "
             "'surplus_goal')")
            .run();
        s->commit();
    }
    // Counts history rows in a fresh session, so only committed rows are seen.
    static std::int64_t rows() {
        db::SessionScope s;
        auto st = s->prepare("SELECT COUNT(*) FROM household_facts");
        st.step();
        return st.col_int(0);
    }
    // Returns the current value as stored in app_settings; nullopt means there is no row for the
    // key.
    static std::optional<std::string> mirror(const std::string& key) {
        db::SessionScope s;
        return db::setting_value(*s, key);
    }
};

}  // namespace

TEST_F(Household, AnswersAreValidatedRecordedOnceAndWithdrawn) {
    struct Step {
        const char* name;
        Json body;
        int status;
        const char* answer;
        int rows_after;
    };
    // Steps run in order and build on each other. rows_after grows only when an answer changes the
    // current value, so a repeat, a refused value or withdrawing an unanswered fact leaves the
    // count as it was.
    const Step steps[] = {
        {"first answer",
         {{"key", "home_state"}, {"value", "OH"}},
         200,
         R"({"ok":true,"data":{"key":"home_state","value":"OH","changed":true}})",
         1},
        {"same answer again",
         {{"key", "home_state"}, {"value", "OH"}},
         200,
         R"({"ok":true,"data":{"key":"home_state","value":"OH","changed":false}})",
         1},
        {"codes are upper case",
         {{"key", "home_state"}, {"value", "oh"}},
         400,
         R"({"ok":false,"error":"home_state cannot be 'oh'"})",
         1},
        {"unknown fact",
         {{"key", "favorite_color"}, {"value", "blue"}},
         400,
         R"({"ok":false,"error":"not a household fact: favorite_color"})",
         1},
        {"no key",
         {{"value", "TX"}},
         400,
         R"({"ok":false,"error":"not a household fact: no key was sent"})",
         1},
        {"the migration's source",
         {{"key", "home_state"}, {"value", "TX"}, {"source", "carried_over"}},
         400,
         R"({"ok":false,"error":"not a source the page can use"})",
         1},
        {"unknown source",
         {{"key", "home_state"}, {"value", "TX"}, {"source", "robot"}},
         400,
         R"({"ok":false,"error":"not a source the page can use"})",
         1},
        {"withdrawing what was never answered",
         {{"key", "pay_frequency"}, {"value", nullptr}},
         200,
         R"({"ok":true,"data":{"key":"pay_frequency","value":null,"changed":false}})",
         1},
        {"not an allowed value",
         {{"key", "surplus_goal"}, {"value", "travel"}},
         400,
         R"({"ok":false,"error":"surplus_goal cannot be 'travel'"})",
         1},
        {"a number is taken as its text",
         {{"key", "pay_frequency"}, {"value", 2}},
         400,
         R"({"ok":false,"error":"pay_frequency cannot be '2'"})",
         1},
        {"answered in onboarding",
         {{"key", "pay_frequency"}, {"value", "biweekly"}, {"source", "onboarding"}},
         200,
         R"({"ok":true,"data":{"key":"pay_frequency","value":"biweekly","changed":true}})",
         2},
        {"empty source counts as settings",
         {{"key", "home_state"}, {"value", "DC"}, {"source", ""}},
         200,
         R"({"ok":true,"data":{"key":"home_state","value":"DC","changed":true}})",
         3},
        {"withdrawal",
         {{"key", "home_state"}, {"value", nullptr}},
         200,
         R"({"ok":true,"data":{"key":"home_state","value":null,"changed":true}})",
         4},
        {"empty text withdraws too, already withdrawn",
         {{"key", "home_state"}, {"value", ""}},
         200,
         R"({"ok":true,"data":{"key":"home_state","value":null,"changed":false}})",
         4},
        {"answered in a prompt",
         {{"key", "home_state"}, {"value", "WY"}, {"source", "inline_prompt"}},
         200,
         R"({"ok":true,"data":{"key":"home_state","value":"WY","changed":true}})",
         5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto a = live().post_json(kPath, step.body);
        EXPECT_EQ(a.status, step.status);
        EXPECT_EQ(a.body, step.answer);
        EXPECT_EQ(rows(), step.rows_after);
        if (step.name == std::string("withdrawal")) {
            EXPECT_EQ(mirror("home_state"), std::nullopt);  // the row is gone, not emptied
        }
    }
    // After all steps, the mirrors hold the last accepted value of each fact.
    EXPECT_EQ(mirror("home_state"), "WY");
    EXPECT_EQ(mirror("pay_frequency"), "biweekly");
    // Form-encoded bodies are refused; the route reads only JSON.
    EXPECT_EQ(
        live()
            .send("POST", kPath, "key=home_state&value=OH", "application/x-www-form-urlencoded")
            .status,
        400);

    // The history, oldest first, with the time of each answer.
    Json data = live().get(std::string(kPath) + "?history=1").json()["data"];
    // answered_at must be a zone-less ISO timestamp, with or without six fractional digits.
    std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)");
    std::vector<std::string> home;
    for (const auto& h : data["home_state"]["history"]) {
        EXPECT_TRUE(std::regex_match(h["answered_at"].get<std::string>(), iso)) << h;
        // Each entry becomes value/source, with the withdrawal's null written as null. The four
        // entries match the four changes to home_state, and the source sent empty is recorded as
        // settings.
        home.push_back(h["value"].is_null() ? "null" : h["value"].get<std::string>());
        home.back().append("/").append(h["source"].get<std::string>());
    }
    EXPECT_EQ(home, (std::vector<std::string>{"OH/settings", "DC/settings", "null/settings",
                                              "WY/inline_prompt"}));
    EXPECT_EQ(data["pay_frequency"]["history"].size(), 1u);
    EXPECT_EQ(data["pay_frequency"]["history"][0]["source"], "onboarding");
    EXPECT_EQ(data["surplus_goal"]["history"], Json::array());
}

TEST_F(Household, SnapshotListsEveryFactInOrder) {
    live().post_json(kPath, {{"key", "surplus_goal"}, {"value", "invest"}});
    // A history parameter with an empty value is treated like none, so neither form includes
    // history.
    for (const char* path : {"/api/settings/household", "/api/settings/household?history="}) {
        SCOPED_TRACE(path);
        auto a = live().get(path);
        ASSERT_EQ(a.status, 200);
        Json data = a.json()["data"];
        std::vector<std::string> keys;
        for (const auto& [k, v] : data.items()) {
            keys.push_back(k);
            EXPECT_FALSE(v.contains("history"));
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"home_state", "pay_frequency", "surplus_goal"}));
        EXPECT_EQ(data["home_state"]["asks"], "Which state is your home in?");
        EXPECT_EQ(data["home_state"]["value"], nullptr);
        const Json& states = data["home_state"]["values"];
        // Only the first, ninth and last of the 51 codes are pinned here.
        ASSERT_EQ(states.size(), 51u);
        EXPECT_EQ(states[0], "AL");
        EXPECT_EQ(states[8], "DC");
        EXPECT_EQ(states[50], "WY");
        // Comparing the dumped text also checks the key order asks, values, value, not only the
        // content.
        EXPECT_EQ(dump_json(data["pay_frequency"]),
                  R"({"asks":"How often are you paid?","values":["weekly","biweekly",)"
                  R"("semimonthly","monthly","irregular"],"value":null})");
        EXPECT_EQ(data["surplus_goal"]["values"],
                  Json::parse(R"(["debt","savings","goal","invest","unsure"])"));
        EXPECT_EQ(data["surplus_goal"]["value"], "invest");
    }
}

// The module's own checks: a mirror without history, carry-over, and a mirror changed behind the
// write path are each reported until the history agrees.
TEST_F(Household, InconsistenciesAndCarryOver) {
    using household::Inconsistency;
    // Renders each finding as key|current|latest, with absent values written as null. For a fact
    // with no history, the module itself reports latest as the text no history.
    auto report = [] {
        db::SessionScope s;
        std::vector<std::string> out;
        for (const Inconsistency& i : household::inconsistencies(*s))
            out.push_back(i.key + "|" + i.current.value_or("null") + "|" +
                          i.latest.value_or("null"));
        return out;
    };
    {
        db::SessionScope s;
        // Writes the mirror directly, bypassing the write path, so pay_frequency has a value but
        // no history.
        db::put_setting(*s, "pay_frequency", "weekly");
        db::put_setting(*s, "surplus_goal", "");  // empty is unanswered
        s->commit();
    }
    EXPECT_EQ(report(), std::vector<std::string>{"pay_frequency|weekly|no history"});
    {
        db::SessionScope s;
        // carry_over turns the one value without history into a history row and returns 1; a
        // second run finds nothing left and returns 0.
        EXPECT_EQ(household::carry_over(*s), 1);
        EXPECT_EQ(household::carry_over(*s), 0);
        // The module accepts carried_over, which the HTTP route refuses, so its source list is
        // wider than the page's.
        EXPECT_TRUE(household::set_household_fact(*s, "home_state", "OH", "carried_over"));
        try {
            // An unknown source throws FactError rather than returning false.
            household::set_household_fact(*s, "home_state", "TX", "robot");
            ADD_FAILURE() << "unknown source accepted";
        } catch (const household::FactError& e) {
            EXPECT_STREQ(e.what(), "not a source: robot");
        }
        s->commit();
    }
    EXPECT_TRUE(report().empty());
    {
        db::SessionScope s;
        // This changes one mirror and deletes another behind the write path. Each is then reported
        // beside the latest history value, with null for the deleted row.
        db::put_setting(*s, "home_state", "TX");
        s->prepare("DELETE FROM app_settings WHERE \"key\" = 'pay_frequency'").run();
        s->commit();
    }
    EXPECT_EQ(report(),
              (std::vector<std::string>{"home_state|TX|OH", "pay_frequency|null|weekly"}));
}

// The history row and the mirror are one unit of work: when the mirror cannot be written, the
// answer leaves no row either.
TEST_F(Household, FailedMirrorWriteLeavesNoHistory) {
    {
        db::SessionScope s;
        // The trigger aborts any insert of surplus_goal into app_settings, so the mirror write
        // fails inside the request.
        s->exec(
            "CREATE TRIGGER refuse_goal BEFORE INSERT ON app_settings WHEN NEW.\"key\" = "
            "'surplus_goal' BEGIN SELECT RAISE(ABORT, 'no room'); END");
        s->commit();
    }
    auto a = live().post_json(kPath, {{"key", "surplus_goal"}, {"value", "debt"}});
    {
        db::SessionScope s;
        // Dropped right after the request so that later tests can write surplus_goal again.
        s->exec("DROP TRIGGER refuse_goal");
        s->commit();
    }
    EXPECT_EQ(a.status, 500);
    // A 500 answer with no history row and no mirror shows that both writes were undone together.
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(mirror("surplus_goal"), std::nullopt);
}

// Writers of the same fact at once: every change is a row, and the mirror ends with the value of
// the latest one.
TEST_F(Household, ConcurrentWritersKeepMirrorAndHistoryTogether) {
    // Counts answers the server reported as changed; each one must have added exactly one history
    // row.
    std::atomic<int> changed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
        writers.emplace_back([w, &changed] {
            for (int i = 0; i < 8; ++i) {
                // The parity of w + i alternates OH and TX within and across writers, e.g. writer
                // 0 starts with TX and writer 1 with OH. As a result, concurrent posts both change
                // and repeat the value.
                const char* value = (w + i) % 2 ? "OH" : "TX";
                auto a = live().post_json(kPath, {{"key", "home_state"}, {"value", value}});
                if (a.status == 200 && a.json()["data"]["changed"] == true) ++changed;
            }
        });
    }
    for (auto& t : writers) t.join();
    // Equality holds only if each change and its row were written together and no unchanged answer
    // wrote a row, despite six writers racing.
    EXPECT_EQ(rows(), changed.load());
    db::SessionScope s;
    EXPECT_TRUE(household::inconsistencies(*s).empty());
    // No two consecutive rows hold the same value: an unchanged answer writes nothing.
    auto st = s->prepare("SELECT value FROM household_facts ORDER BY id");
    // Starts empty so the first stored value always differs.
    std::string previous;
    while (st.step()) {
        EXPECT_NE(st.col_text(0), previous);
        previous = st.col_text(0);
    }
}
