// The trip planner through the real server under a fixed clock: the forecast learning from saved
// plans and applied actuals, the learned-actual row, the oil-change check over the ledger, the
// gas price and distance lookups against a fake host on 127.0.0.1, and the saved plan with its
// one estimate row per region and date range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.h"
#include "core/database/database.h"
#include "core/trips/gas_price.h"
#include "core/trips/trip_distance.h"
#include "server/sql_fixture.h"

using namespace tillhaven;
using test::Answer;
using test::FixedClock;
using test::live;
using test::scalar;
using test::sql;

namespace {

constexpr const char* NOW = "2026-06-15T10:00:00";

// Stands in for the EIA and the geocoder: records every request; knows two places 100
// great-circle miles apart and nothing else.
struct FakeHost {
    httplib::Server svr;
    int port = 0;
    std::thread thread;
    std::mutex mu;
    std::vector<std::string> places;       // the geocoder's `q` of every request, in order
    std::vector<std::string> eia_targets;  // path and query of every EIA request

    FakeHost() {
        svr.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string q = req.get_param_value("q");
            {
                std::lock_guard lk(mu);
                places.push_back(q);
            }
            std::string body = "[]";
            if (q == "Alpha")
                body = R"([{"lat":"0","lon":"0"}])";
            else if (q == "Beta")
                body = strfmt(R"([{"lat":"%.17g","lon":"0"}])",
                              100 / trips::trip_distance::EARTH_RADIUS_MILES * 180 / M_PI);
            res.set_content(body, "application/json");
        });
        svr.Get(R"(/v2/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(mu);
            eia_targets.push_back(req.target);
            res.set_content(R"({"response":{"data":[]}})", "application/json");
        });
        port = svr.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr.listen_after_bind(); });
    }
    std::vector<std::string> take_places() {
        std::lock_guard lk(mu);
        return std::exchange(places, {});
    }
    std::vector<std::string> take_eia_targets() {
        std::lock_guard lk(mu);
        return std::exchange(eia_targets, {});
    }
};

FakeHost& fake() {
    static FakeHost* f = new FakeHost;  // lives for the whole test process
    return *f;
}

Json data(const Answer& a, int status = 200) {
    EXPECT_EQ(a.status, status) << a.body;
    return a.json()["data"];
}

Answer post(const std::string& path, const Json& body) {
    return live().post_json(path, body);
}

Json forecast(const std::string& query) {
    return data(live().get("/api/trip/forecast?" + query));
}

Json learn(const Json& body) {
    return data(post("/api/trip/learned-actual", body));
}

std::string log_text() {
    return test::read_file(db::DATA_DIR() / "tillhaven.log");
}

std::string log_since(size_t before) {
    std::string log = log_text();
    return before <= log.size() ? log.substr(before) : log;
}

// Rows of trip_history as [label, region, start, end, estimated, estimated by category], by id.
Json estimate_rows() {
    Json out = Json::array();
    db::SessionScope s;
    auto st = s->prepare(
        "SELECT trip_label, region, start_date, end_date, estimated_total, "
        "estimated_by_category FROM trip_history WHERE estimated_total IS NOT NULL ORDER BY id");
    while (st.step())
        out.push_back({st.col_text(0), st.col_text(1), st.col_text(2), st.col_text(3),
                       st.col_double(4), st.col_text(5)});
    return out;
}

void ledger_entry(const std::string& date, const std::string& description, double amount) {
    sql("INSERT INTO transactions (date, description, amount, type) VALUES (?, ?, ?, 'debit')",
        {date, description, amount});
}

class TripRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        live();
        // Nothing may leave the machine: both hosts are the fake, and no key is configured.
        const std::string origin = "http://127.0.0.1:" + std::to_string(fake().port);
        setenv("TILLHAVEN_EIA_SERVER", (origin + "/").c_str(), 1);
        setenv("TILLHAVEN_GEOCODE_SERVER", origin.c_str(), 1);
        unsetenv("EIA_API_KEY");
        clean();
        fake().take_places();
        fake().take_eia_targets();
    }
    void TearDown() override { clean(); }
    static void clean() {
        sql("DELETE FROM trip_history");
        sql("DELETE FROM transactions");
        sql("DELETE FROM app_settings WHERE \"key\" IN ('trip_budget', 'gas_price_cache') "
            "OR \"key\" LIKE 'geocode\\_%' ESCAPE '\\'");
    }
};

const Json DENVER_PLAN = {{"dest", "Denver, CO"},
                          {"depart", "2026-07-01"},
                          {"ret", "2026-07-05"},
                          {"travelers", 2},
                          {"total", 1000},
                          {"transport", 120.5},
                          {"hotel", "400"},
                          {"activities", 80},
                          {"notes", {{"car", "own"}, {"stops", {"Limon", "Aurora"}}}}};

}  // namespace

TEST_F(TripRoutes, ForecastLearnsFromTheRegionsSavedPlansAndAppliedActuals) {
    const FixedClock fixed(NOW);
    const Json none = {
        {"estimate", 2000.0}, {"adjustment_pct", 0}, {"confidence", "none"}, {"trip_count", 0}};
    EXPECT_EQ(forecast("region=Denver%2C%20CO&base_estimate=2000"), none);

    // A planned trip alone gives no correction: there is nothing yet to compare it with.
    EXPECT_EQ(data(post("/api/trip/budget", DENVER_PLAN)), Json({{"saved", true}}));
    EXPECT_EQ(forecast("region=Denver%2C%20CO&base_estimate=2000"), none);

    // The actual is tagged with the region of the trip being planned (CO), not its own label.
    learn({{"region_hint", "Boulder, CO"}, {"label", "Moab 2025"}, {"actual_total", 1100}});
    EXPECT_EQ(dump_json(forecast("region=Aspen%2C%20CO&base_estimate=2000")),
              R"({"estimate":2200.0,"adjustment_pct":10.0,"confidence":"low","trip_count":1})");

    // Each side is averaged over its own rows: actuals 1100 and 1320 against the plan of 1000.
    learn({{"region_hint", "Vail, CO"}, {"actual_total", "1320"}});
    EXPECT_EQ(forecast("region=Denver%2C%20CO&base_estimate=2000"), Json({{"estimate", 2420.0},
                                                                          {"adjustment_pct", 21.0},
                                                                          {"confidence", "medium"},
                                                                          {"trip_count", 2}}));
    // base_estimate defaults to 0 and may carry blanks.
    EXPECT_EQ(forecast("region=CO")["estimate"], 0.0);
    EXPECT_EQ(forecast("region=CO&base_estimate=%20100%20")["estimate"], 121.0);

    // Regions are exact text: "Denver" alone, "co" and no region at all learn nothing from CO.
    for (const char* q : {"region=Denver&base_estimate=2000", "region=Fort%20Collins%2C%20co",
                          "base_estimate=2000", "region=%20%20&base_estimate=2000"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(forecast(q)["confidence"], "none");
    }

    for (const char* bad : {"abc", "", "12abc", "inf", "nan", "1e400"}) {
        SCOPED_TRACE(bad);
        const Answer a =
            live().get(std::string("/api/trip/forecast?region=CO&base_estimate=") + bad);
        EXPECT_EQ(a.status, 400) << a.body;
        EXPECT_EQ(a.json(), Json({{"ok", false}, {"error", "base_estimate must be a number"}}));
    }
}

TEST_F(TripRoutes, LearnedActualAddsOneActualRowPerCall) {
    const FixedClock fixed(NOW);
    const std::string label = std::string(118, 'x') + "éé and more";  // cut by characters
    const Json a = learn({{"region_hint", " Denver ,  CO "},
                          {"label", label},
                          {"actual_total", "1234.5"},
                          {"hotel_per_night", 150},
                          {"dining_per_person_day", "40"},
                          {"activities_per_person_day", nullptr},
                          {"ignored", true}});
    ASSERT_TRUE(a["id"].is_number_integer()) << a;
    EXPECT_EQ(a, Json({{"saved", true}, {"id", a["id"]}}));
    {
        db::SessionScope s;
        auto st = s->prepare(
            "SELECT trip_label, region, actual_total, actual_by_category, start_date IS NULL, "
            "end_date IS NULL, estimated_total IS NULL, estimated_by_category IS NULL, "
            "learned_basis_json IS NULL, created_at FROM trip_history WHERE id = ?");
        st.bind(1, a["id"].get<std::int64_t>());
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.col_text(0), std::string(118, 'x') + "éé");
        EXPECT_EQ(st.col_text(1), "CO");
        EXPECT_EQ(st.col_double(2), 1234.5);
        EXPECT_EQ(st.col_text(3), R"({"hotel_per_night":150,"dining_per_person_day":"40",)"
                                  R"("activities_per_person_day":null})");
        for (int c = 4; c <= 8; ++c) EXPECT_EQ(st.col_int(c), 1) << c;
        EXPECT_TRUE(st.col_text(9).starts_with("2026-06-15 ")) << st.col_text(9);
    }

    // Everything optional: no region, an empty label, no total; a second call adds a second row.
    const Json b = learn(Json::object());
    EXPECT_NE(b["id"], a["id"]);
    EXPECT_EQ(scalar("SELECT count(*) FROM trip_history"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM trip_history WHERE id = ? AND region IS NULL AND "
                     "trip_label = '' AND actual_total IS NULL",
                     {b["id"]}),
              1);
    // An actual without a region is no history for a forecast without one.
    EXPECT_EQ(forecast("base_estimate=10")["confidence"], "none");

    // A total that is no number is an unexpected failure, and nothing is stored.
    const Answer bad =
        post("/api/trip/learned-actual", {{"region_hint", "CO"}, {"actual_total", "lots"}});
    EXPECT_EQ(bad.status, 500) << bad.body;
    EXPECT_EQ(bad.json(), Json({{"ok", false}, {"error", "Internal error (logged)"}}));
    const Answer plain = live().send("POST", "/api/trip/learned-actual", "{}", "text/plain");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.json()["error"], "Content-Type must be application/json");
    EXPECT_EQ(scalar("SELECT count(*) FROM trip_history"), 2);
}

// The newest matching transaction of the newest 500, days counted to the local date.
TEST_F(TripRoutes, OilCheckFindsTheNewestOilChangeInTheLedger) {
    // Late in the evening: the UTC date is already June 16, the local date still June 15.
    const FixedClock fixed("2026-06-15T21:30:00");
    EXPECT_EQ(live().get("/api/trip/oil-check").body, R"({"ok":true,"data":{"found":false}})");

    struct Case {
        const char* date;
        long days_ago;
        bool overdue;
    } cases[] = {{"2026-03-16", 91, true}, {"2026-03-17", 90, false}, {"2026-06-15", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        sql("DELETE FROM transactions");
        ledger_entry("2025-01-02", "VALVOLINE OLDER", -30);
        ledger_entry(c.date, "Jiffy Lube #42", -49.99);
        ledger_entry("2026-06-15", "PAYMENT TO NTB", -80);  // newer, but ends in ntb
        EXPECT_EQ(data(live().get("/api/trip/oil-check")), Json({{"found", true},
                                                                 {"date", c.date},
                                                                 {"description", "Jiffy Lube #42"},
                                                                 {"amount", -49.99},
                                                                 {"days_ago", c.days_ago},
                                                                 {"overdue", c.overdue}}));
    }

    // Only the newest 500 transactions are read: an oil change behind 500 newer ones is not found,
    // and is the moment one of them goes.
    sql("DELETE FROM transactions");
    ledger_entry("2025-12-01", "ntb 0042 tires", -60);
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO transactions (date, description, amount, type) "
        "SELECT '2026-01-' || printf('%02d', 1 + i % 28), 'GROCERY ' || i, -1, 'debit' FROM n");
    EXPECT_EQ(data(live().get("/api/trip/oil-check")), Json({{"found", false}}));
    sql("DELETE FROM transactions WHERE description = 'GROCERY 7'");
    const Json found = data(live().get("/api/trip/oil-check"));
    EXPECT_EQ(found["description"], "ntb 0042 tires");
    EXPECT_EQ(found["days_ago"], 196);
    EXPECT_EQ(found["overdue"], true);
}

TEST_F(TripRoutes, GasPriceAndDistanceAnswerTheirEnginesObjectsWithoutLeavingTheMachine) {
    const FixedClock fixed(NOW);
    {
        db::SessionScope s;
        ASSERT_EQ(db::_get_config_value("EIA_API_KEY"), "") << "a key is configured here";
    }
    EXPECT_EQ(live().get("/api/trip/gas-price").body,
              R"({"ok":true,"data":{"price":3.4,"period":"","live":false,"source":"estimate"}})");
    EXPECT_TRUE(fake().take_eia_targets().empty());

    // With the configured key the fixed national query goes out (the fake has no row for it, so
    // the answer is still the estimate).
    setenv("EIA_API_KEY", "trip key", 1);
    EXPECT_EQ(data(live().get("/api/trip/gas-price"))["source"], "estimate");
    unsetenv("EIA_API_KEY");
    const std::vector<std::string> asked = fake().take_eia_targets();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::string("/v2/petroleum/pri/gnd/data/?api_key=trip%20key") +
                            trips::gas_price::SERIES_QUERY);

    for (const char* q : {"origin=Alpha", "origin=Alpha&destination=", "destination=%20%20",
                          "destination=%C2%A0%E3%80%80"}) {  // no-break and ideographic spaces
        SCOPED_TRACE(q);
        const Answer a = live().get(std::string("/api/trip/distance?") + q);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.json(), Json({{"ok", false}, {"error", "destination required"}}));
    }
    EXPECT_TRUE(fake().take_places().empty());

    // An empty origin is passed on as empty: the estimate, and no lookup for it.
    EXPECT_EQ(data(live().get("/api/trip/distance?origin=%20&destination=Beta")),
              Json({{"miles", 400}, {"live", false}, {"source", "estimate"}}));
    for (const std::string& place : fake().take_places()) EXPECT_EQ(place, "Beta");

    // Both places trimmed and passed on in order: 100 great-circle miles are 125 by road.
    EXPECT_EQ(
        data(live().get("/api/trip/distance?origin=%20Alpha%20&destination=Beta%20")),
        Json({{"miles", 125}, {"live", true}, {"source", trips::trip_distance::SOURCE_LIVE}}));
    for (const std::string& place : fake().take_places()) EXPECT_TRUE(place == "Alpha") << place;
}

TEST_F(TripRoutes, BudgetIsReturnedAsSavedAndKeepsOneEstimateRowPerTrip) {
    const FixedClock fixed(NOW);
    EXPECT_EQ(live().get("/api/trip/budget").body, R"({"ok":true})");

    EXPECT_EQ(data(post("/api/trip/budget", DENVER_PLAN)), Json({{"saved", true}}));
    const Answer saved = live().get("/api/trip/budget");
    EXPECT_EQ(saved.body, R"({"ok":true,"data":)" + dump_json(DENVER_PLAN) + "}");
    EXPECT_EQ(
        estimate_rows(),
        Json::array({{"Denver, CO", "CO", "2026-07-01", "2026-07-05", 1000.0,
                      R"({"transport":120.5,"hotel":"400","dining":null,"activities":80})"}}));

    // The same region and dates again: the row is updated, not added to, whatever the city.
    Json again = DENVER_PLAN;
    again["dest"] = "Aspen, CO";
    again["total"] = "1250.75";
    again["dining"] = 90;
    post("/api/trip/budget", again);
    EXPECT_EQ(estimate_rows(),
              Json::array({{"Aspen, CO", "CO", "2026-07-01", "2026-07-05", 1250.75,
                            R"({"transport":120.5,"hotel":"400","dining":90,"activities":80})"}}));
    EXPECT_EQ(data(live().get("/api/trip/budget"))["dest"], "Aspen, CO");

    // Other dates are another trip; the label is cut to 120 characters.
    Json later = DENVER_PLAN;
    later["dest"] = std::string(130, 'd') + ", CO";
    later["ret"] = "2026-07-06";
    post("/api/trip/budget", later);
    const Json rows = estimate_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], std::string(120, 'd'));
    EXPECT_EQ(rows[1][3], "2026-07-06");
    EXPECT_EQ(scalar("SELECT count(*) FROM trip_history"), 2);
}

// The plan is stored whatever its trip fields say; the estimate row needs a region, both dates
// and a total, and a date or total that does not read is a logged warning, not a failure.
TEST_F(TripRoutes, APlanWithoutAUsableTripIsStillSaved) {
    const FixedClock fixed(NOW);
    post("/api/trip/budget", DENVER_PLAN);
    const Json before = estimate_rows();
    struct Case {
        const char* key;
        Json value;
        bool omit;  // the key left out rather than sent
        bool warned;
    } cases[] = {
        {"depart", "07/01/2026", false, true},
        {"ret", "2026-02-30", false, true},
        {"total", "about 1000", false, true},
        {"total", Json::object(), false, true},
        {"total", nullptr, false, false},
        {"total", nullptr, true, false},
        {"ret", "", false, false},
        {"depart", nullptr, true, false},
        {"dest", "   ", false, false},
        {"dest", nullptr, true, false},
    };
    const std::string warning = " WARNING tillhaven: trip_history estimate write skipped: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.omit ? " left out" : " " + dump_json(c.value)));
        Json plan = DENVER_PLAN;
        plan["total"] = 5000;  // would show in the row if it were written
        if (c.omit)
            plan.erase(c.key);
        else
            plan[c.key] = c.value;
        const size_t mark = log_text().size();
        const Answer a = post("/api/trip/budget", plan);
        EXPECT_EQ(a.body, R"({"ok":true,"data":{"saved":true}})");
        EXPECT_EQ(data(live().get("/api/trip/budget")), plan);
        EXPECT_EQ(estimate_rows(), before);
        const std::string added = log_since(mark);
        const size_t at = added.find(warning);
        EXPECT_EQ(at != std::string::npos, c.warned) << added;
        if (at != std::string::npos) {  // the error itself follows
            EXPECT_NE(added[at + warning.size()], '\n') << added;
        }
    }

    const Answer plain =
        live().send("POST", "/api/trip/budget", dump_json(DENVER_PLAN), "text/plain");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.json()["error"], "Content-Type must be application/json");
}

TEST_F(TripRoutes, ACorruptOrEmptySavedPlanReadsAsNone) {
    const FixedClock fixed(NOW);
    sql("INSERT INTO app_settings (\"key\", value) VALUES ('trip_budget', '{\"dest\": ')");
    size_t mark = log_text().size();
    EXPECT_EQ(live().get("/api/trip/budget").body, R"({"ok":true})");
    std::string added = log_since(mark);
    EXPECT_NE(added.find(" WARNING tillhaven: trip_budget setting is corrupt JSON\n"
                         "Traceback (most recent call first):\n"),
              std::string::npos)
        << added;

    sql("UPDATE app_settings SET value = '' WHERE \"key\" = 'trip_budget'");
    mark = log_text().size();
    EXPECT_EQ(live().get("/api/trip/budget").body, R"({"ok":true})");
    EXPECT_EQ(log_since(mark).find("trip_budget"), std::string::npos);
}
