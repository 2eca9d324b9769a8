// The pure parts of the energy benchmarks and the trip distance: reading the EIA and geocoder
// answers, the cache texts, the tier choice, the haversine and its rounding, and the objects'
// shapes. No server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "common/text.h"
#include "core/trips/gas_price.h"
#include "core/trips/outside.h"
#include "core/trips/trip_distance.h"
#include "core/trips/utility_price.h"

using namespace tillhaven;
using namespace tillhaven::trips;
namespace up = tillhaven::trips::utility_price;
namespace td = tillhaven::trips::trip_distance;

namespace {

// Wraps a rows text as the data member of an EIA-style answer, beside total and request members
// that the readers must ignore. The text is spliced in unescaped, so a non-list such as "[7]" or a
// broken row also becomes the data member.
std::string eia(const std::string& rows) {
    return R"({"response":{"total":"1","data":)" + rows + R"(},"request":{"command":"/v2"}})";
}

// The reading as one line: "price|period|area", "none" or "unreadable: why".
std::string outcome(const PriceReading& r) {
    // A failure is checked first, so an unreadable reading prints its reason whatever row it may
    // hold.
    if (r.unreadable) return "unreadable: " + r.failure;
    // A reading that parsed but found no priced row, as opposed to one that failed.
    if (!r.row) return "none";
    // The price goes through dump_json so the rounding shows: an integer 3 prints as 3.0, 3.14159
    // as 3.142. An empty period or area leaves an empty field, as in "3.0||".
    return dump_json(Json(r.row->price)) + "|" + r.row->period + "|" + r.row->area_name;
}

// Shapes that no series answer may take; each is a failure worth logging.
const std::vector<std::pair<std::string, std::string>>& odd_shapes() {
    // Built once and shared by the gas and the utility tests, so both readers are held to the same
    // failure text for each malformed answer.
    static const std::vector<std::pair<std::string, std::string>> shapes = {
        {R"({"response":{"data":[{"period")", "unreadable: invalid JSON"},
        {"", "unreadable: invalid JSON"},
        {"[1,2]", "unreadable: answer is not a JSON object"},
        {R"({"error":"API_KEY_INVALID"})", "unreadable: no response object"},
        {R"({"response":"x"})", "unreadable: no response object"},
        {R"({"response":{"data":{"value":1}}})", "unreadable: no response data list"},
        {R"({"response":{}})", "unreadable: no response data list"},
        {eia("[7]"), "unreadable: data row is not an object"},
    };
    return shapes;
}

}  // namespace

// The gas reader looks at the first row only. It takes a number or numeric text with surrounding
// blanks, and rounds it to three decimals. A numeric period is read as its text, and the area
// field stays empty.
TEST(EnergyGasAnswer, ReadsTheFirstRowRoundedToThreeDecimals) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {eia(R"([{"period":"2026-06-08","value":3.14159},{"period":"old","value":9}])"),
         "3.142|2026-06-08|"},
        {eia(R"([{"period":"2026-06-08","value":" 3.5 "}])"), "3.5|2026-06-08|"},
        {eia(R"([{"value":3}])"), "3.0||"},
        {eia(R"([{"period":202606,"value":3}])"), "3.0|202606|"},
        // A first row without a price is no price; older rows are not looked at.
        {eia(R"([{"period":"p","value":null},{"period":"q","value":3}])"), "none"},
        {eia(R"([{"period":"p"}])"), "none"},
        {eia("[]"), "none"},
        {eia(R"([{"value":"n/a"}])"), "unreadable: value is not a number"},
        {eia(R"([{"value":""}])"), "unreadable: value is not a number"},
        {eia(R"([{"value":true}])"), "unreadable: value is not a number"},
        {eia(R"([{"value":"inf"}])"), "unreadable: value is not a number"},
    };
    // The shared malformed shapes are run through the gas reader as well.
    for (const auto& shape : odd_shapes()) cases.push_back(shape);
    for (const auto& [body, expected] : cases) {
        // Puts the answer body in any failure message, so a failing case in the loop can be told
        // apart.
        SCOPED_TRACE(body);
        EXPECT_EQ(outcome(gas_price::read_gas_answer(body)), expected);
    }
}

// The utility reader walks at most six rows, newest first. It skips a row whose field is missing,
// null, empty or blank, and takes the first priced one, rounded to two decimals (15.456 gives
// 15.46). Electricity reads price and stateDescription; natural gas reads value and area-name. A
// zero is a price, while text that is not a number makes the whole answer unreadable rather than
// being skipped.
TEST(EnergyUtilityAnswer, TakesTheNewestOfSixRowsThatHasAValue) {
    struct Case {
        up::Series series;
        std::string body;
        const char* expected;
    } cases[] = {
        {up::Series::kElectricity,
         eia(R"([{"period":"2026-05","price":"","stateDescription":"Ohio"},)"
             R"({"period":"2026-04","price":"17.02","stateDescription":"Ohio"}])"),
         "17.02|2026-04|Ohio"},
        {up::Series::kElectricity,
         eia(R"([{"period":"a","price":null},{"period":"b","price":"  "},{"period":"c"},)"
             R"({"period":"d","price":15.456,"value":99}])"),
         "15.46|d|"},
        {up::Series::kNaturalGas,
         eia(R"([{"period":"2026-03","value":"12.344","area-name":"OHIO","price":1}])"),
         "12.34|2026-03|OHIO"},
        {up::Series::kNaturalGas, eia(R"([{"period":"2026-03","value":0}])"), "0.0|2026-03|"},
        // Each series reads its own field only.
        {up::Series::kNaturalGas, eia(R"([{"period":"x","price":12}])"), "none"},
        {up::Series::kElectricity, eia("[]"), "none"},
        // Six empty rows: a seventh priced one is past what was asked for.
        {up::Series::kElectricity,
         eia(R"([{"price":""},{"price":""},{"price":""},{"price":""},{"price":""},)"
             R"({"price":""},{"price":1}])"),
         "none"},
        {up::Series::kElectricity, eia(R"([{"price":"cheap"}])"),
         "unreadable: price is not a number"},
        {up::Series::kNaturalGas, eia(R"([{"value":[1]}])"), "unreadable: value is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(outcome(up::read_utility_answer(c.body, c.series)), c.expected);
    }
    // These cases concern the answer's shape rather than a series field, so they are run with the
    // natural gas series only.
    for (const auto& [body, expected] : odd_shapes()) {
        SCOPED_TRACE(body);
        EXPECT_EQ(outcome(up::read_utility_answer(body, up::Series::kNaturalGas)), expected);
    }
}

// The cache text holds price, period, optionally area_name, and fetched_at as an ISO time with no
// zone suffix.
TEST(EnergyCache, ReadsItsOwnTextBackAndRefusesWhatHasNoPrice) {
    const DateTime at{2026, 6, 15, 14, 0, 0, 0};
    // The final true writes area_name; false (checked next) leaves the key out entirely rather
    // than writing it empty.
    const std::string text = cached_price_text({3.123, "2026-06-08", "Ohio"}, at, true);
    EXPECT_EQ(text, R"({"price":3.123,"period":"2026-06-08","area_name":"Ohio",)"
                    R"("fetched_at":"2026-06-15T14:00:00"})");
    EXPECT_EQ(cached_price_text({3.4, "", ""}, at, false),
              R"({"price":3.4,"period":"","fetched_at":"2026-06-15T14:00:00"})");
    // The text just written must read back with the same price, area and time.
    std::optional<CachedPrice> back = read_cached_price(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->row.price, 3.123);
    EXPECT_EQ(back->row.area_name, "Ohio");
    ASSERT_TRUE(back->fetched_at);
    EXPECT_EQ(format_iso_datetime(*back->fetched_at), "2026-06-15T14:00:00");

    // A time marked as UTC reads; one that does not read leaves a cache that is always stale.
    for (const char* stamp : {"2026-06-15T14:00:00Z", "2026-06-15T14:00:00+00:00"}) {
        // Both UTC spellings read to the same time, and the suffix is not kept when the time is
        // formatted again.
        auto c = read_cached_price(std::string(R"({"price":1,"fetched_at":")") + stamp + "\"}");
        ASSERT_TRUE(c && c->fetched_at) << stamp;
        EXPECT_EQ(format_iso_datetime(*c->fetched_at), "2026-06-15T14:00:00");
    }
    // Numeric text is accepted for the price. A fetched_at that is missing, not text, or not a
    // time still yields a cache, but with no time; the tier test shows such an entry is never
    // fresh.
    for (const char* text : {R"({"price":"2.5","fetched_at":"yesterday"})", R"({"price":2.5})",
                             R"({"price":2.5,"fetched_at":5})"}) {
        auto c = read_cached_price(text);
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(c->row.price, 2.5);
        EXPECT_FALSE(c->fetched_at) << text;
    }
    // Without a usable price there is no cache at all, whatever else the text holds.
    for (const char* text :
         {"", "not json", "[]", R"({"period":"x"})", R"({"price":null})", R"({"price":"cheap"})"})
        EXPECT_FALSE(read_cached_price(text)) << text;
}

// A cache is fresh only while its age is strictly below stale_hours: 23 hours or a day less a
// second is fresh, and exactly 24 hours is not. A stale or timeless cache leads to a fetch when
// there is a key, and is used as a stale cache without one. With no cache, the choice is a fetch
// with a key or an estimate without one. A time ahead of the clock counts as fresh.
TEST(EnergyTiers, FreshCacheThenFetchThenStaleCacheThenEstimate) {
    const DateTime now{2026, 6, 15, 12, 0, 0, 0};
    // Each case uses the same row and differs only in its fetched time.
    auto cached_at = [](std::optional<DateTime> at) {
        return std::optional<CachedPrice>(CachedPrice{{3.0, "p", ""}, at});
    };
    const std::optional<CachedPrice> none;
    struct Case {
        const char* name;
        std::optional<CachedPrice> cached;
        // The freshness window in hours; 168 is used to show that 25 hours is fresh for a week's
        // window.
        int stale_hours;
        bool has_key;
        Tier tier;
    } cases[] = {
        {"23 hours old, key", cached_at(DateTime{2026, 6, 14, 13, 0, 0, 0}), 24, true,
         Tier::kFreshCache},
        {"a second short of a day", cached_at(DateTime{2026, 6, 14, 12, 0, 1, 0}), 24, false,
         Tier::kFreshCache},
        {"exactly a day, key", cached_at(DateTime{2026, 6, 14, 12, 0, 0, 0}), 24, true,
         Tier::kFetch},
        {"25 hours old, no key", cached_at(DateTime{2026, 6, 14, 11, 0, 0, 0}), 24, false,
         Tier::kStaleCache},
        {"25 hours is fresh for a week's window", cached_at(DateTime{2026, 6, 14, 11, 0, 0, 0}),
         168, false, Tier::kFreshCache},
        {"169 hours, no key", cached_at(DateTime{2026, 6, 8, 11, 0, 0, 0}), 168, false,
         Tier::kStaleCache},
        {"unreadable time, key", cached_at(std::nullopt), 24, true, Tier::kFetch},
        {"unreadable time, no key", cached_at(std::nullopt), 24, false, Tier::kStaleCache},
        {"a time ahead of the clock", cached_at(DateTime{2026, 6, 16, 0, 0, 0, 0}), 24, false,
         Tier::kFreshCache},
        {"no cache, key", none, 24, true, Tier::kFetch},
        {"no cache, no key", none, 24, false, Tier::kEstimate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_tier(c.cached, now, c.stale_hours, c.has_key), c.tier);
    }
}

// Area names or codes are trimmed and may be a full state name. A blank area becomes the national
// code, NUS for gas or US for electricity, and gas codes carry an S prefix. The cache key tags the
// series as ng or elec. The query asks for monthly rows, newest period first, and length=6 is what
// bounds the reader's six-row scan.
TEST(EnergyUtilityAreas, StateCodesKeysAndQueries) {
    EXPECT_EQ(up::area_code(up::Series::kNaturalGas, " oh "), "SOH");
    EXPECT_EQ(up::area_code(up::Series::kElectricity, "ohio"), "OH");
    EXPECT_EQ(up::area_code(up::Series::kNaturalGas, ""), "NUS");
    EXPECT_EQ(up::area_code(up::Series::kElectricity, "  "), "US");
    EXPECT_EQ(up::cache_key(up::Series::kNaturalGas, "SOH"), "utility_price_ng_SOH");
    EXPECT_EQ(up::cache_key(up::Series::kElectricity, "US"), "utility_price_elec_US");
    EXPECT_EQ(up::series_query(up::Series::kNaturalGas, "SOH"),
              "&frequency=monthly&data[0]=value&facets[process][]=PRS&facets[duoarea][]=SOH"
              "&sort[0][column]=period&sort[0][direction]=desc&length=6");
    // An area is a value: it cannot add a query member.
    EXPECT_EQ(up::series_query(up::Series::kElectricity, "O&"),
              "&frequency=monthly&data[0]=price&facets[sectorid][]=RES&facets[stateid][]=O%26"
              "&sort[0][column]=period&sort[0][direction]=desc&length=6");
    // Unreserved characters ~ . _ - stay as they are; every other byte is encoded, a two-byte
    // UTF-8 letter becoming two escapes.
    EXPECT_EQ(percent_encode("a b&c=[d]/é~._-"), "a%20b%26c%3D%5Bd%5D%2F%C3%A9~._-");
}

// Default objects fall back to a 3.4 gas price or 400 miles, marked not live and sourced as
// estimate.
TEST(EnergyObjects, OneShapePerObject) {
    EXPECT_EQ(dump_json(gas_price::gas_price_json({})),
              R"({"price":3.4,"period":"","live":false,"source":"estimate"})");
    up::UtilityPrice u{17.02, "2026-04", "U.S.", true, "EIA", std::nullopt};
    EXPECT_EQ(dump_json(up::utility_price_json(u)),
              R"({"price":17.02,"period":"2026-04","area_name":"U.S.","live":true,)"
              R"("source":"EIA"})");
    // national_fallback is written only when it is set, and then as the last key.
    u.national_fallback = "OH";
    EXPECT_EQ(dump_json(up::utility_price_json(u)),
              R"({"price":17.02,"period":"2026-04","area_name":"U.S.","live":true,)"
              R"("source":"EIA","national_fallback":"OH"})");
    EXPECT_EQ(dump_json(td::distance_json({})),
              R"({"miles":400,"live":false,"source":"estimate"})");
    EXPECT_EQ(dump_json(td::distance_json({125, true, td::SOURCE_LIVE})),
              R"J({"miles":125,"live":true,"source":"OpenStreetMap (estimated road distance)"})J");
}

// The geocode reader uses only the first result. Lat and lon may be numbers or numeric text, and
// must lie within ±90 and ±180, so 95 and -181 are refused. An empty list means no result, while
// an object in place of a list is a failure.
TEST(EnergyGeocodeAnswer, TheFirstResultsCoordinates) {
    struct Case {
        const char* body;
        const char* expected;  // "lat,lon", "none" or "unreadable: why"
    } cases[] = {
        {R"([{"lat":"39.7392","lon":"-104.9903","display_name":"Denver"},{"lat":"1","lon":"1"}])",
         "39.7392,-104.9903"},
        {R"([{"lat":40.0,"lon":-105}])", "40,-105"},
        {"[]", "none"},
        {R"({"lat":1,"lon":2})", "unreadable: answer is not a JSON list"},
        {R"([{"lon":"1"}])", "unreadable: first result has no usable lat and lon"},
        {R"([{"lat":"north","lon":"1"}])", "unreadable: first result has no usable lat and lon"},
        {R"([{"lat":95,"lon":1}])", "unreadable: first result has no usable lat and lon"},
        {R"([{"lat":1,"lon":-181}])", "unreadable: first result has no usable lat and lon"},
        {R"(["Denver"])", "unreadable: first result has no usable lat and lon"},
        {R"([{"lat":1)", "unreadable: invalid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        td::GeocodeReading r = td::read_geocode_answer(c.body);
        // %.10g drops trailing zeros, so 40.0 prints as 40 and the expected texts stay short.
        std::string got = r.unreadable ? "unreadable: " + r.failure
                          : !r.coordinates
                              ? "none"
                              : strfmt("%.10g,%.10g", r.coordinates->lat, r.coordinates->lon);
        EXPECT_EQ(got, c.expected);
    }
    // A cached pair reads only when both lat and lon are numbers; a null or missing one refuses
    // the whole entry.
    ASSERT_TRUE(td::read_cached_coordinates(R"({"lat":1.5,"lon":-2.25})"));
    EXPECT_EQ(td::read_cached_coordinates(R"({"lat":1.5,"lon":-2.25})")->lon, -2.25);
    for (const char* bad : {"", "{}", R"({"lat":1})", "[1,2]", R"({"lat":null,"lon":1})"})
        EXPECT_FALSE(td::read_cached_coordinates(bad)) << bad;
}

TEST(EnergyDistance, HaversineWithTheRoadFactor) {
    // 100 miles of arc along a meridian, and along the equator.
    const double degrees = 100 / td::EARTH_RADIUS_MILES * 180 / M_PI;
    EXPECT_NEAR(td::great_circle_miles({10, 20}, {10 + degrees, 20}), 100, 1e-9);
    // The span is centred on the prime meridian to check that the longitude difference across zero
    // is handled.
    EXPECT_NEAR(td::great_circle_miles({0, -degrees / 2}, {0, degrees / 2}), 100, 1e-9);
    // The road factor is 1.25: 100 miles of arc gives 125 road miles.
    EXPECT_EQ(td::road_miles(td::great_circle_miles({10, 20}, {10 + degrees, 20})), 125);
    // The same point gives exactly zero, not merely a small number.
    EXPECT_EQ(td::great_circle_miles({39.7, -105}, {39.7, -105}), 0);
    // Opposite points: half the circumference, not a domain error.
    EXPECT_NEAR(td::great_circle_miles({0, 0}, {0, 180}), M_PI * td::EARTH_RADIUS_MILES, 1e-6);
    // Denver to Boulder, about 24.2 miles as the crow flies.
    EXPECT_NEAR(td::great_circle_miles({39.7392, -104.9903}, {40.0150, -105.2705}), 24.16, 0.01);
}

TEST(EnergyDistance, RoadMilesRoundHalfToEven) {
    struct Case {
        double great_circle;
        std::int64_t miles;
    } cases[] = {
        {2.0, 2},                            // 2.5
        {6.0, 8},                            // 7.5
        {10.0, 12},                          // 12.5
        {101.0, 126},                        // 126.25
        {0.0, 0},     {0.2, 0}, {14.0, 18},  // 17.5
        {18.0, 22},                          // 22.5
    };
    for (const auto& c : cases)
        EXPECT_EQ(td::road_miles(c.great_circle), c.miles) << c.great_circle;
}

TEST(EnergyGeocodeRequest, KeyPathAndUserAgent) {
    // The cache key is the trimmed, lower-cased place behind a geocode_ prefix, so different
    // spellings of the same place share one entry.
    EXPECT_EQ(td::cache_key("  Denver, CO "), "geocode_denver, co");
    EXPECT_EQ(td::cache_key("denver, co"), td::cache_key("DENVER, CO"));
    EXPECT_EQ(td::search_path(" Denver, CO "), "/search?q=Denver%2C%20CO&format=json&limit=1");
    // The place is percent-encoded as one value, so an embedded &limit=50 cannot override the
    // fixed format=json&limit=1.
    EXPECT_EQ(td::search_path("a&limit=50"), "/search?q=a%26limit%3D50&format=json&limit=1");
    // Letters beyond ASCII are lower-cased too, and a no-break or ideographic space is a blank.
    EXPECT_EQ(td::cache_key("M\u00dcNCHEN"), "geocode_m\u00fcnchen");
    EXPECT_EQ(td::cache_key("\u00a0M\u00fcnchen \u3000"), "geocode_m\u00fcnchen");
    EXPECT_EQ(td::search_path("Z\u00fcrich\u00a0"), "/search?q=Z%C3%BCrich&format=json&limit=1");

    // The download prefix variable is saved so it can be put back after the cases change it,
    // leaving the environment as other tests found it.
    const char* saved = std::getenv("TILLHAVEN_DOWNLOAD_PREFIX");
    // Copied before any setenv, since the pointer that getenv returns may not stay valid once the
    // environment changes.
    const std::string restore = saved ? saved : "";
    // The site in the user agent is the prefix's scheme and host with any port. The path and a
    // trailing slash are dropped, and an unset or empty prefix falls back to the default site.
    struct Case {
        const char* prefix;  // nullptr: unset
        const char* site;
    } cases[] = {
        {nullptr, "https://tillhaven.app"},
        {"", "https://tillhaven.app"},
        {"https://tillhaven.app/", "https://tillhaven.app"},
        {"https://example.test:8443/downloads/v2/", "https://example.test:8443"},
        {"http://mirror.test", "http://mirror.test"},
    };
    for (const auto& c : cases) {
        if (c.prefix)
            setenv("TILLHAVEN_DOWNLOAD_PREFIX", c.prefix, 1);
        else
            unsetenv("TILLHAVEN_DOWNLOAD_PREFIX");
        EXPECT_EQ(td::user_agent(),
                  std::string("Tillhaven-PersonalFinance/1.0 (local desktop app; trip fuel "
                              "estimate; +")
                      .append(c.site)
                      .append(")"));
    }
    // An originally unset variable is unset again rather than left as an empty string, since the
    // two could differ to code that only checks presence.
    if (saved)
        setenv("TILLHAVEN_DOWNLOAD_PREFIX", restore.c_str(), 1);
    else
        unsetenv("TILLHAVEN_DOWNLOAD_PREFIX");
}
