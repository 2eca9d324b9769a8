// Energy prices and trip distances against fake EIA and geocoder hosts on 127.0.0.1: the exact
// requests, the caches and their tiers under a fixed clock, the national stand-in for a state,
// failures that only fall back (and never log the key), and the two utility routes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/trips/gas_price.h"
#include "core/trips/trip_distance.h"
#include "core/trips/utility_price.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using test::FixedClock;
using test::live;
using test::scalar;
using test::ScopedEnv;
using test::sql;
namespace gp = tillhaven::trips::gas_price;
namespace up = tillhaven::trips::utility_price;
namespace td = tillhaven::trips::trip_distance;

namespace {

// A live distance as the serializer writes it.
std::string live_miles(int miles) {
    // Builds the JSON a live distance is expected to serialize to, so the tests compare whole
    // answers and not single fields; for example, live_miles(125) gives
    // {"miles":125,"live":true,"source":...} with the module's own live source label.
    return strfmt(R"({"miles":%d,"live":true,"source":"%s"})", miles,
                  tillhaven::trips::trip_distance::SOURCE_LIVE);
}

// The fixed clock's starting instant for the cache tests; hours_later() counts from it, and the
// "late" mode moves the clock five seconds past it.
constexpr const char* NOW = "2026-06-15T10:00:00";

// The EIA series and the geocoder. EIA answers follow `mode` (ordinary rows when empty); the
// utility rows depend on the area asked for. Geocoder answers depend on the place asked for.
struct FakeHosts {
    // Serves both the EIA routes and /search on one loopback port, so SetUp can point both
    // base-address variables at the same origin.
    httplib::Server svr;
    int port = 0;
    std::thread thread;
    // Guards mode, targets and user_agents, which handlers change on the server's threads while
    // the test thread reads or resets them.
    std::mutex mu;
    // Chosen by the test before each call and read once per request in note(); an empty value
    // makes rows() answer.
    std::string mode;
    std::vector<std::string> targets;  // raw path and query of every request, in order
    std::vector<std::string> user_agents;

    FakeHosts() {
        // Handles all three EIA routes: errors, delays, clock moves and malformed bodies come from
        // the mode, and only the default mode reaches rows().
        auto eia = [this](const httplib::Request& req, httplib::Response& res) {
            std::string m = note(req);
            if (m == "500") {
                res.status = 500;
                res.set_content(R"({"error":"down"})", "application/json");
                return;
            }
            // Sleeps 600 ms, longer than the 0.2 s TILLHAVEN_TRIPS_TIMEOUT the failure tests set,
            // so the client gives up before any answer arrives.
            if (m == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(600));
            // The answer comes five seconds (of the fixed clock) after the request was made.
            if (m == "late") clock::set_fixed_now("2026-06-15T10:00:05");
            std::string body;
            // Each of these bodies is an HTTP 200 answer that cannot give a price: cut-off JSON, a
            // data object that is not a list, and an empty list.
            if (m == "badjson")
                body = R"({"response":{"data":[{"value")";
            else if (m == "odd")
                body = R"({"response":{"data":{"value":3}}})";
            else if (m == "empty")
                body = R"({"response":{"data":[]}})";
            else
                body = rows(req);
            res.set_content(body, "application/json");
        };
        svr.Get("/v2/petroleum/pri/gnd/data/", eia);
        svr.Get("/v2/natural-gas/pri/sum/data/", eia);
        svr.Get("/v2/electricity/retail-sales/data/", eia);
        // The geocoder answers from a fixed table keyed by the q parameter; an unknown place gets
        // an empty list, and ERR500 and SLOW give a server error and a delay.
        svr.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            std::string q = req.get_param_value("q");
            if (q == "ERR500") {
                res.status = 500;
                return;
            }
            if (q == "SLOW") std::this_thread::sleep_for(std::chrono::milliseconds(600));
            // A function-local static, so the table is built once, on the first search, and the
            // language makes that initialisation thread-safe.
            static const std::map<std::string, std::string> answers = {
                {"Denver, CO", R"([{"lat":"39.7392","lon":"-104.9903","name":"Denver"}])"},
                {"Boulder, CO", R"([{"lat":40.015,"lon":-105.2705}])"},
                {"M\u00fcnchen", R"([{"lat":"48.1371","lon":"11.5754"}])"},
                {"Alpha", R"([{"lat":"0","lon":"0"}])"},
                {"Beta", strfmt(R"([{"lat":"%.17g","lon":"0"}])",
                                100 / td::EARTH_RADIUS_MILES * 180 / M_PI)},
                {"Nowhere", "[]"},
                {"BADJSON", R"([{"lat":)"},
                {"ODD", R"({"lat":"1","lon":"2"})"},
                {"NOLAT", R"([{"lon":"2"}])"},
            };
            auto it = answers.find(q);
            res.set_content(it == answers.end() ? "[]" : it->second, "application/json");
        });
        // Binds to an ephemeral loopback port, so parallel test runs do not clash; the port then
        // goes into the environment in SetUp.
        port = svr.bind_to_any_port("127.0.0.1");
        // Serving runs on its own thread, so the constructor returns while the server keeps
        // handling requests for the rest of the process.
        thread = std::thread([this] { svr.listen_after_bind(); });
    }

    // Every handler calls this first, so each request is recorded in arrival order, even ones
    // answered with an error; it returns the mode read under the same lock.
    std::string note(const httplib::Request& req) {
        std::lock_guard lk(mu);
        targets.push_back(req.target);
        user_agents.push_back(req.get_header_value("User-Agent"));
        return mode;
    }

    // The ordinary EIA answers: petroleum always gives one weekly national row, and the other two
    // series answer by the area facet, which differs by series (duoarea for natural gas, stateid
    // for electricity).
    static std::string rows(const httplib::Request& req) {
        if (req.path == "/v2/petroleum/pri/gnd/data/")
            return R"({"response":{"data":[{"period":"2026-06-08","duoarea":"NUS",)"
                   R"("value":3.1234}]}})";
        const bool gas = req.path == "/v2/natural-gas/pri/sum/data/";
        const std::string area =
            req.get_param_value(gas ? "facets[duoarea][]" : "facets[stateid][]");
        // No rows for Wyoming in either series, so the code under test must go on to the national
        // area (NUS or US) for these states.
        if (area == "SWY" || area == "WY") return R"({"response":{"data":[]}})";  // unpublished
        if (gas && area == "SOH")
            return R"({"response":{"data":[{"period":"2026-03","value":"12.344",)"
                   R"("area-name":"OHIO"}]}})";
        if (gas && area == "NUS")
            return R"({"response":{"data":[{"period":"2026-03","value":"13.5",)"
                   R"("area-name":"U.S. TOTAL"}]}})";
        // The newest Ohio electricity row has an empty price, so a correct reader must skip it and
        // take the older 17.02 row.
        if (!gas && area == "OH")
            return R"({"response":{"data":[{"period":"2026-05","price":"","stateDescription":)"
                   R"("Ohio"},{"period":"2026-04","price":17.02,"stateDescription":"Ohio"}]}})";
        if (!gas && area == "US")
            return R"({"response":{"data":[{"period":"2026-05","price":"16.9",)"
                   R"("stateDescription":"U.S. Total"}]}})";
        return R"({"response":{"data":[]}})";
    }

    void set_mode(std::string m) {
        std::lock_guard lk(mu);
        mode = std::move(m);
    }
    // Returns the recorded targets and empties both lists, so each check sees only the requests
    // made since the last call.
    std::vector<std::string> take_targets() {
        std::lock_guard lk(mu);
        user_agents.clear();
        return std::exchange(targets, {});
    }
};

FakeHosts& fake() {
    // Allocated and never deleted: a static object's destructor would run at exit with the server
    // thread still joinable, and destroying a joinable std::thread calls std::terminate.
    static FakeHosts* f = new FakeHosts;  // lives for the whole test process
    return *f;
}

// Reads one app_settings value in its own session; "<absent>" lets a test tell a missing row apart
// from an empty value.
std::string setting(const std::string& key) {
    db::SessionScope s;
    return db::setting_value(*s, key).value_or("<absent>");
}

// Upserts a setting, so a test can plant a corrupt cache row or a home state whether or not the
// row already exists.
void put(const std::string& key, const std::string& value) {
    sql("INSERT INTO app_settings (\"key\", value) VALUES (?, ?) "
        "ON CONFLICT(\"key\") DO UPDATE SET value = excluded.value",
        {key, value});
}

std::string log_text() {
    return test::read_file(db::DATA_DIR() / "tillhaven.log");
}

// What the log gained since it held `before` characters (all of it after a rotation).
std::string log_since(size_t before) {
    // If the log is now shorter than `before`, it has been replaced, so the whole text is new and
    // is returned.
    std::string log = log_text();
    return before <= log.size() ? log.substr(before) : log;
}

// The local ISO time `hours` after NOW, for moving the fixed clock on.
std::string hours_later(int hours) {
    // Adds whole hours to 10:00 on day 15 and carries into later days; for example, 23 gives day
    // 15 + 33/24 = 16 and hour 33 % 24 = 9.
    return strfmt("2026-06-%02dT%02d:00:00", 15 + (10 + hours) / 24, (10 + hours) % 24);
}

// Each helper opens its own session, calls the module, and serializes the result the same way the
// server does, so expected strings are compared byte for byte.
std::string gas_json(std::string_view key) {
    db::SessionScope s;
    return dump_json(gp::gas_price_json(gp::get_national_gas_price(*s, key)));
}

std::string utility_json(up::Series series, std::string_view key, std::string_view state) {
    db::SessionScope s;
    return dump_json(up::utility_price_json(up::get_utility_price(*s, series, key, state)));
}

std::string distance_json(std::string_view origin, std::string_view destination) {
    db::SessionScope s;
    return dump_json(td::distance_json(td::get_drive_distance(*s, origin, destination)));
}

// The fixed tail of the petroleum request after the api_key parameter: the weekly EPMR series for
// NUS, newest period first, one row.
const std::string GAS_QUERY =
    "&frequency=weekly&data[0]=value&facets[product][]=EPMR&facets[duoarea][]=NUS"
    "&sort[0][column]=period&sort[0][direction]=desc&length=1";

// The key is passed in already percent-encoded, so a test can state exactly how the client must
// encode it.
std::string gas_target(const std::string& encoded_key) {
    return "/v2/petroleum/pri/gnd/data/?api_key=" + encoded_key + GAS_QUERY;
}

class Energy : public ::testing::Test {
  protected:
    void SetUp() override {
        live();
        // The EIA base gets a trailing slash and the geocoder base does not; in both cases the
        // recorded targets start with a single "/".
        const std::string origin = "http://127.0.0.1:" + std::to_string(fake().port);
        setenv("TILLHAVEN_EIA_SERVER", (origin + "/").c_str(), 1);
        setenv("TILLHAVEN_GEOCODE_SERVER", origin.c_str(), 1);
        // Clearing the cached rows and resetting the mode and request log makes each test start
        // with no cache, no failure mode and no leftover requests.
        clean();
        fake().set_mode("");
        fake().take_targets();
    }
    void TearDown() override { clean(); }
    static void clean() {
        // ESCAPE makes the underscores literal; in LIKE an unescaped "_" matches any one
        // character, so the pattern could also delete unrelated keys.
        sql("DELETE FROM app_settings WHERE \"key\" IN ('gas_price_cache', 'home_state') "
            "OR \"key\" LIKE 'utility\\_price\\_%' ESCAPE '\\' "
            "OR \"key\" LIKE 'geocode\\_%' ESCAPE '\\'");
    }
};

}  // namespace

// With no key and no cached row, each series gives its built-in estimate, marked live false, and
// neither makes a request nor writes a cache row.
TEST_F(Energy, NoKeyAndNoCacheAnswerTheLabelledEstimatesWithoutARequest) {
    EXPECT_EQ(gas_json(""), R"({"price":3.4,"period":"","live":false,"source":"estimate"})");
    EXPECT_EQ(utility_json(up::Series::kElectricity, "", "OH"),
              R"({"price":16.5,"period":"","area_name":"","live":false,"source":"estimate"})");
    EXPECT_EQ(utility_json(up::Series::kNaturalGas, "", ""),
              R"({"price":14.0,"period":"","area_name":"","live":false,"source":"estimate"})");
    EXPECT_TRUE(fake().take_targets().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE \"key\" LIKE '%price%'"), 0);
}

TEST_F(Energy, GasPriceTiersUnderTheFixedClock) {
    std::string fetched_at;
    {
        FixedClock at(NOW);
        // Taken before the request; the "late" mode then moves the clock five seconds forward
        // while the server answers.
        const std::string asked_at = format_iso_datetime(clock::utc_now());
        fake().set_mode("late");
        // The server's 3.1234 comes back as 3.123, with three decimals kept in the answer and in
        // the cached row.
        EXPECT_EQ(gas_json("k1"),
                  R"({"price":3.123,"period":"2026-06-08","live":true,"source":"EIA"})");
        // Stamped when stored, after the request, not when it was made.
        fetched_at = format_iso_datetime(clock::utc_now());
        // Proves the clock did move during the request, so the cache check below can tell a
        // store-time stamp from a request-time one.
        EXPECT_NE(fetched_at, asked_at);
    }
    EXPECT_EQ(fake().take_targets(), std::vector<std::string>{gas_target("k1")});
    EXPECT_EQ(setting("gas_price_cache"),
              R"({"price":3.123,"period":"2026-06-08","fetched_at":")" + fetched_at + "\"}");

    // Each step sets the clock to the given hour after NOW, sends the key and mode, and expects
    // the answer and the number of requests made.
    struct Step {
        int hours;
        const char* key;
        const char* mode;
        const char* answer;
        size_t requests;
    } steps[] = {
        {23, "k1", "",
         R"J({"price":3.123,"period":"2026-06-08","live":true,"source":"EIA (cached)"})J", 0},
        {25, "", "",
         R"J({"price":3.123,"period":"2026-06-08","live":false,"source":"EIA (stale cache)"})J", 0},
        // A key, but the service fails: the week-old real price beats the guess.
        {25, "k1", "500",
         R"J({"price":3.123,"period":"2026-06-08","live":false,"source":"EIA (stale cache)"})J", 1},
        {25, "k1", "", R"({"price":3.123,"period":"2026-06-08","live":true,"source":"EIA"})", 1},
        // Fetched again at +25 hours: fresh until +49.
        {48, "k1", "",
         R"J({"price":3.123,"period":"2026-06-08","live":true,"source":"EIA (cached)"})J", 0},
    };
    // Steps run in order on one cache row: +23 h is within a day of the fetch and fresh, +25 h
    // without a key is stale, a failed refetch keeps the stale price, and a good refetch restarts
    // the day, so +48 is fresh again.
    for (const auto& st : steps) {
        SCOPED_TRACE(st.hours);
        SCOPED_TRACE(st.mode);
        const std::string when = hours_later(st.hours);
        FixedClock at(when.c_str());
        fake().set_mode(st.mode);
        EXPECT_EQ(gas_json(st.key), st.answer);
        EXPECT_EQ(fake().take_targets().size(), st.requests);
    }
}

TEST_F(Energy, EveryFailedFetchFallsBackAndIsLoggedWithoutTheKeyOrTheAddress) {
    // A 0.2 s timeout makes the "slow" mode's 600 ms delay a transport failure instead of a late
    // answer.
    ScopedEnv timeout("TILLHAVEN_TRIPS_TIMEOUT", "0.2");
    const size_t start = log_text().size();
    const std::string key = "Zq7-energy-secret";
    struct Case {
        const char* mode;
        const char* why;  // the end of the log line; "" for the transport's own words
    } cases[] = {
        {"500", "HTTP Error 500"},
        {"slow", ""},
        {"badjson", "invalid JSON"},
        {"odd", "no response data list"},
    };
    // Each mode must still give the gas estimate and add a log line that starts with the shared
    // prefix and ends with the listed reason; for "slow" only the prefix is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fake().set_mode(c.mode);
        EXPECT_EQ(gas_json(key), R"({"price":3.4,"period":"","live":false,"source":"estimate"})");
        EXPECT_NE(
            log_since(start).find(std::string(" INFO tillhaven.gas_price: gas_price: EIA fetch "
                                              "failed: ")
                                      .append(c.why)),
            std::string::npos);
    }
    // An answer without rows is no price, not a failure.
    fake().set_mode("empty");
    const size_t before = log_text().size();
    EXPECT_EQ(gas_json(key), R"({"price":3.4,"period":"","live":false,"source":"estimate"})");
    // After an empty rows list, nothing that names gas_price is added to the log; checking only
    // the new part keeps earlier cases out of the check.
    EXPECT_EQ(log_since(before).find("gas_price"), std::string::npos);

    // A host that refuses the connection: the transport's words name no key either.
    {
        // Port 1 on loopback refuses the connection, so natural gas fails for SOH and then for the
        // national NUS; both attempts are checked in the log below.
        ScopedEnv nowhere("TILLHAVEN_EIA_SERVER", "http://127.0.0.1:1");
        EXPECT_EQ(utility_json(up::Series::kNaturalGas, key, "OH"),
                  R"({"price":14.0,"period":"","area_name":"","live":false,"source":"estimate"})");
        utility_json(up::Series::kElectricity, key, "OH");
    }
    const std::string log = log_since(start);
    EXPECT_NE(log.find(" INFO tillhaven.utility_price: utility_price: natural gas fetch failed "
                       "(SOH): "),
              std::string::npos);
    EXPECT_NE(log.find(" INFO tillhaven.utility_price: utility_price: natural gas fetch failed "
                       "(NUS): "),
              std::string::npos);
    EXPECT_NE(log.find(" INFO tillhaven.utility_price: utility_price: electricity fetch failed "
                       "(OH): "),
              std::string::npos);
    // Covers every failure logged since the test began, including the transport's own error text,
    // so neither the key nor the query part of the address may appear anywhere in it.
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find("api_key"), std::string::npos);
    // Failed fetches must leave no cache row behind, so the next call asks again.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE \"key\" LIKE '%price%'"), 0);
}

TEST_F(Energy, TheQueryIsSentAsWrittenWithTheKeyAndAreaPercentEncoded) {
    // The key is percent-encoded byte by byte, with é sent as its two UTF-8 bytes %C3%A9, while
    // the brackets in the fixed parameter names stay raw.
    gas_json("a b&c=[d]/é");
    // The lowercase state "oh" is sent as SOH for natural gas and OH for electricity, so the
    // client upper-cases it before adding the series' own prefix.
    utility_json(up::Series::kNaturalGas, "k", "oh");
    utility_json(up::Series::kElectricity, "k", "oh");
    EXPECT_EQ(fake().take_targets(),
              (std::vector<std::string>{
                  gas_target("a%20b%26c%3D%5Bd%5D%2F%C3%A9"),
                  "/v2/natural-gas/pri/sum/data/?api_key=k&frequency=monthly&data[0]=value"
                  "&facets[process][]=PRS&facets[duoarea][]=SOH&sort[0][column]=period"
                  "&sort[0][direction]=desc&length=6",
                  "/v2/electricity/retail-sales/data/?api_key=k&frequency=monthly&data[0]=price"
                  "&facets[sectorid][]=RES&facets[stateid][]=OH&sort[0][column]=period"
                  "&sort[0][direction]=desc&length=6"}));
}

TEST_F(Energy, UtilityPricesOfTheStateAndTheNationalStandIn) {
    FixedClock at(NOW);
    // Each case lists the areas it must query in order; clean() between cases makes each query go
    // to the server instead of an earlier case's cache.
    struct Case {
        up::Series series;
        const char* state;
        const char* answer;
        std::vector<std::string> areas;  // asked for, in order
    } cases[] = {
        // The newest electricity row has no price: the one before it is the answer.
        {up::Series::kElectricity,
         "OH",
         R"({"price":17.02,"period":"2026-04","area_name":"Ohio","live":true,"source":"EIA"})",
         {"OH"}},
        {up::Series::kNaturalGas,
         "OH",
         R"({"price":12.34,"period":"2026-03","area_name":"OHIO","live":true,"source":"EIA"})",
         {"SOH"}},
        // Not published for the state: the nation's figure, never presented as the state's.
        {up::Series::kNaturalGas,
         "WY",
         R"({"price":13.5,"period":"2026-03","area_name":"U.S.","live":true,"source":"EIA",)"
         R"("national_fallback":"SWY"})",
         {"SWY", "NUS"}},
        {up::Series::kElectricity,
         "WY",
         R"({"price":16.9,"period":"2026-05","area_name":"U.S.","live":true,"source":"EIA",)"
         R"("national_fallback":"WY"})",
         {"WY", "US"}},
        // The nation itself: no stand-in.
        {up::Series::kElectricity,
         "",
         R"({"price":16.9,"period":"2026-05","area_name":"U.S. Total","live":true,"source":"EIA"})",
         {"US"}},
    };
    // The substring "][]=AREA&" matches only a facet value, so a state code elsewhere in the query
    // cannot satisfy the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        clean();
        EXPECT_EQ(utility_json(c.series, "k", c.state), c.answer);
        std::vector<std::string> targets = fake().take_targets();
        ASSERT_EQ(targets.size(), c.areas.size());
        for (size_t i = 0; i < targets.size(); ++i)
            EXPECT_NE(targets[i].find("][]=" + c.areas[i] + "&"), std::string::npos) << targets[i];
    }
    // The stand-in came from the nation's own cache row; the state has none.
    EXPECT_EQ(setting("utility_price_elec_US"),
              R"({"price":16.9,"period":"2026-05","area_name":"U.S. Total","fetched_at":")" +
                  format_iso_datetime(clock::utc_now()) + "\"}");
    EXPECT_EQ(setting("utility_price_elec_WY"), "<absent>");

    // Nation and state both down: the state's own estimate, with no stand-in.
    clean();
    // Both the state and the national requests fail, so the answer is the state's electricity
    // estimate and has no national_fallback field.
    fake().set_mode("500");
    EXPECT_EQ(utility_json(up::Series::kElectricity, "k", "WY"),
              R"({"price":16.5,"period":"","area_name":"","live":false,"source":"estimate"})");
    EXPECT_EQ(fake().take_targets().size(), 2u);
}

TEST_F(Energy, UtilityCachesLastAWeekAndAStaleNationStandsIn) {
    {
        // Primes the state (SOH) and national (NUS) natural-gas caches at NOW; the steps below run
        // without a live fetch.
        FixedClock at(NOW);
        utility_json(up::Series::kNaturalGas, "k", "OH");
        utility_json(up::Series::kNaturalGas, "k", "");
    }
    fake().take_targets();
    struct Step {
        int hours;
        const char* key;
        const char* state;
        const char* answer;
        size_t requests;
    } steps[] = {
        {167, "k", "OH",
         R"({"price":12.34,"period":"2026-03","area_name":"OHIO","live":true,)"
         R"J("source":"EIA (cached)"})J",
         0},
        {169, "", "OH",
         R"({"price":12.34,"period":"2026-03","area_name":"OHIO","live":false,)"
         R"J("source":"EIA (stale cache)"})J",
         0},
        // No row and no key for Wyoming: the nation's stale cache still beats the guess.
        {169, "", "WY",
         R"({"price":13.5,"period":"2026-03","area_name":"U.S.","live":false,)"
         R"J("source":"EIA (stale cache)","national_fallback":"SWY"})J",
         0},
    };
    // +167 h is within a week of the fetch and fresh; +169 h is past 168 h, so with no key the
    // stale row is used, and Wyoming, which has no row, takes the stale national row with
    // national_fallback set.
    for (const auto& st : steps) {
        SCOPED_TRACE(st.hours);
        const std::string when = hours_later(st.hours);
        FixedClock at(when.c_str());
        EXPECT_EQ(utility_json(up::Series::kNaturalGas, st.key, st.state), st.answer);
        EXPECT_EQ(fake().take_targets().size(), st.requests);
    }
}

TEST_F(Energy, AnUnreadableCacheIsNoneAndAFailedCacheWriteKeepsTheAnswer) {
    FixedClock at(NOW);
    // A cache row that does not parse counts as no cache, so without a key the answer is the
    // estimate, not an error.
    put("gas_price_cache", "{not json");
    EXPECT_EQ(gas_json(""), R"({"price":3.4,"period":"","live":false,"source":"estimate"})");

    // The update trigger blocks rewriting the existing gas row, and the insert trigger blocks
    // creating the utility row; the two abort messages tell the two failures apart in the log.
    sql("CREATE TRIGGER no_cache_writes BEFORE UPDATE ON app_settings "
        "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
    sql("CREATE TRIGGER no_cache_rows BEFORE INSERT ON app_settings "
        "BEGIN SELECT RAISE(ABORT, 'no new settings'); END");
    std::string answer = gas_json("k");
    std::string utility = utility_json(up::Series::kNaturalGas, "k", "OH");
    // The triggers are dropped before the asserts, so a failing EXPECT cannot leave a read-only
    // settings table for later tests.
    sql("DROP TRIGGER no_cache_writes");
    sql("DROP TRIGGER no_cache_rows");
    EXPECT_EQ(answer, R"({"price":3.123,"period":"2026-06-08","live":true,"source":"EIA"})");
    EXPECT_EQ(
        utility,
        R"({"price":12.34,"period":"2026-03","area_name":"OHIO","live":true,"source":"EIA"})");
    // The failed write leaves the unreadable row as it was, and the fresh prices were still
    // returned live.
    EXPECT_EQ(setting("gas_price_cache"), "{not json");
    EXPECT_EQ(setting("utility_price_ng_SOH"), "<absent>");
    const std::string log = log_text();
    EXPECT_NE(log.find(" WARNING tillhaven.gas_price: gas_price: cache write failed: "
                       "settings are read-only"),
              std::string::npos);
    EXPECT_NE(log.find(" WARNING tillhaven.utility_price: utility_price: cache write failed (SOH): "
                       "no new settings"),
              std::string::npos);
}

TEST_F(Energy, AFailedGeocodeCacheWriteIsAWarningAndTheDistanceStands) {
    // The trigger fires only for geocode keys, so other settings writes in the same call still
    // work.
    sql("CREATE TRIGGER no_geocode_rows BEFORE INSERT ON app_settings "
        "WHEN NEW.\"key\" LIKE 'geocode%' BEGIN SELECT RAISE(ABORT, 'no room'); END");
    std::string d = distance_json("Alpha", "Beta");
    sql("DROP TRIGGER no_geocode_rows");
    // Beta lies at the latitude of a 100-mile arc from Alpha at (0,0); the expected live answer
    // for that pair is 125 miles.
    EXPECT_EQ(d, live_miles(125));
    EXPECT_NE(log_text().find(" WARNING tillhaven.trip_distance: trip_distance: geocode cache "
                              "write failed: no room"),
              std::string::npos);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE \"key\" LIKE 'geocode%'"), 0);
}

TEST_F(Energy, DistanceGeocodesBothPlacesOnceAndCachesThemForGood) {
    // The spaces around " Beta " are trimmed before the request, so the recorded query is q=Beta.
    EXPECT_EQ(distance_json("Alpha", " Beta "), live_miles(125));
    {
        // Reads user_agents under the server's mutex, because handler threads write it.
        std::lock_guard lk(fake().mu);
        ASSERT_EQ(fake().user_agents.size(), 2u);
        EXPECT_EQ(fake().user_agents[0],
                  "Tillhaven-PersonalFinance/1.0 (local desktop app; trip fuel estimate; "
                  "+https://tillhaven.app)");
    }
    EXPECT_EQ(fake().take_targets(),
              (std::vector<std::string>{"/search?q=Alpha&format=json&limit=1",
                                        "/search?q=Beta&format=json&limit=1"}));
    // The cache key is the trimmed, lower-cased place, and the stored coordinates are numbers,
    // even though the geocoder sent "0" as strings.
    EXPECT_EQ(setting("geocode_alpha"), R"({"lat":0.0,"lon":0.0})");

    // The same place in two spellings shares one row; nothing is asked again.
    EXPECT_EQ(distance_json("Denver, CO", "Beta"), live_miles(8682));
    EXPECT_EQ(fake().take_targets(),
              std::vector<std::string>{"/search?q=Denver%2C%20CO&format=json&limit=1"});
    // Other spacing and case of places already cached map to the same keys, so no request is made;
    // three geocode rows now exist.
    distance_json("  denver, co ", "ALPHA");
    EXPECT_TRUE(fake().take_targets().empty());
    EXPECT_EQ(setting("geocode_denver, co"), R"({"lat":39.7392,"lon":-104.9903})");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE \"key\" LIKE 'geocode%'"), 3);

    // Beyond ASCII as well: a pasted no-break space is a blank, and capitals share the row.
    EXPECT_EQ(distance_json("\u00a0M\u00fcnchen\u00a0", "Alpha"), live_miles(4247));
    EXPECT_EQ(fake().take_targets(),
              std::vector<std::string>{"/search?q=M%C3%BCnchen&format=json&limit=1"});
    // The capital Ü is lower-cased to ü, so this spelling hits the row cached above.
    EXPECT_EQ(distance_json("M\u00dcNCHEN", "Alpha"), live_miles(4247));
    EXPECT_TRUE(fake().take_targets().empty());
    EXPECT_EQ(setting("geocode_m\u00fcnchen"), R"({"lat":48.1371,"lon":11.5754})");

    // A cached row that does not read is a miss: asked again and replaced.
    put("geocode_boulder, co", "garbage");
    EXPECT_EQ(distance_json("Denver, CO", "Boulder, CO"), live_miles(30));
    EXPECT_EQ(fake().take_targets().size(), 1u);
    EXPECT_EQ(setting("geocode_boulder, co"), R"({"lat":40.015,"lon":-105.2705})");
}

TEST_F(Energy, DistanceFallsBackToTheEstimateAndAsksAgainNextTime) {
    ScopedEnv timeout("TILLHAVEN_TRIPS_TIMEOUT", "0.2");
    const std::string estimate = R"({"miles":400,"live":false,"source":"estimate"})";

    // An empty origin is never asked for; the destination still is (and is cached).
    EXPECT_EQ(distance_json("  ", "Alpha"), estimate);
    EXPECT_EQ(fake().take_targets(),
              std::vector<std::string>{"/search?q=Alpha&format=json&limit=1"});
    EXPECT_EQ(distance_json("", "Alpha"), estimate);
    EXPECT_TRUE(fake().take_targets().empty());

    struct Case {
        const char* place;
        const char* why;  // the end of the log line; nullptr: not logged
    } cases[] = {
        {"Nowhere", nullptr},  // an empty list: an unknown place
        {"ERR500", "HTTP Error 500"},
        {"SLOW", ""},
        {"BADJSON", "invalid JSON"},
        {"ODD", "answer is not a JSON list"},
        {"NOLAT", "first result has no usable lat and lon"},
    };
    // Each place is tried twice and must be requested both times, which shows failures are never
    // cached; only Nowhere, an empty list, is silent in the log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const size_t before = log_text().size();
        // Failures are never cached: the next call asks again.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(distance_json("Alpha", c.place), estimate);
            EXPECT_EQ(fake().take_targets(),
                      std::vector<std::string>{std::string("/search?q=") + c.place +
                                               "&format=json&limit=1"});
        }
        const std::string added = log_since(before);
        const std::string line = std::string(
                                     " INFO tillhaven.trip_distance: trip_distance: geocode "
                                     "failed for '") +
                                 c.place + "': ";
        if (c.why)
            EXPECT_NE(added.find(line + c.why), std::string::npos) << added;
        else
            EXPECT_EQ(added.find("trip_distance"), std::string::npos) << added;
        // Uses the module's own cache_key, so the absent check looks for the same key the module
        // would write.
        EXPECT_EQ(setting(td::cache_key(c.place)), "<absent>");
    }
}

TEST_F(Energy, AFailedGeocodeLogsThePlaceQuotedWithItsControlCharactersEscaped) {
    // Every geocode in this test fails at connect time, so each place reaches the failure log line
    // whose quoting is checked.
    ScopedEnv nowhere("TILLHAVEN_GEOCODE_SERVER", "http://127.0.0.1:1");
    struct Case {
        const char* place;
        const char* shown;
    } cases[] = {
        {"Den\tver", R"('Den\tver')"},          // named escapes
        {"Den\nver", R"('Den\nver')"},          // a line break
        {"a\001b\177", R"('a\x01b\x7f')"},      // other controls
        {"caf\302\205e", R"('caf\x85e')"},      // a C1 control
        {"bad\xff byte", R"('bad\xff byte')"},  // not UTF-8
        {"Z\u00fcrich", "'Z\u00fcrich'"},       // printable: as it is
        {"Lake O'Hare", R"("Lake O'Hare")"},    // the other quote
        {R"(it's "x")", R"('it\'s "x"')"},      // both quotes
        {R"(back\slash)", R"('back\\slash')"},  // a backslash
    };
    // A place is shown in single quotes, with controls and invalid bytes as escapes, unless it
    // holds only a single quote, in which case double quotes are used; the next text must be ": ",
    // so the whole quoted form is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const size_t before = log_text().size();
        EXPECT_EQ(distance_json(c.place, "Alpha"),
                  R"({"miles":400,"live":false,"source":"estimate"})");
        EXPECT_NE(
            log_since(before).find(std::string(" INFO tillhaven.trip_distance: trip_distance: "
                                               "geocode failed for ") +
                                   c.shown + ": "),
            std::string::npos)
            << log_since(before);
    }
}

TEST_F(Energy, UtilityRoutesAskForTheHomeStateWithTheConfiguredKey) {
    FixedClock at(NOW);
    // The routes take the key from EIA_API_KEY; its space must arrive as %20 in the recorded
    // target.
    ScopedEnv key("EIA_API_KEY", "route key");
    // The stored home state " oh " is trimmed and upper-cased, which gives SOH for natural gas and
    // OH for electricity.
    put("home_state", " oh ");
    auto gas = live().get("/api/utility/natural-gas-price");
    ASSERT_EQ(gas.status, 200) << gas.body;
    EXPECT_EQ(gas.body, R"({"ok":true,"data":{"price":12.34,"period":"2026-03","area_name":"OHIO",)"
                        R"("live":true,"source":"EIA"}})");
    auto elec = live().get("/api/utility/electricity-price");
    EXPECT_EQ(elec.json()["data"]["price"], 17.02);
    std::vector<std::string> targets = fake().take_targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_TRUE(targets[0].starts_with("/v2/natural-gas/pri/sum/data/?api_key=route%20key&"));
    EXPECT_NE(targets[0].find("facets[duoarea][]=SOH&"), std::string::npos);
    EXPECT_NE(targets[1].find("facets[stateid][]=OH&"), std::string::npos);

    // Committed: the second call is answered from the cache.
    EXPECT_EQ(live().get("/api/utility/electricity-price").json()["data"]["source"],
              "EIA (cached)");
    EXPECT_TRUE(fake().take_targets().empty());

    // No home state: the nation.
    sql("DELETE FROM app_settings WHERE \"key\" = 'home_state'");
    EXPECT_EQ(live().get("/api/utility/electricity-price").json()["data"]["area_name"],
              "U.S. Total");
    EXPECT_EQ(fake().take_targets().size(), 1u);
}
