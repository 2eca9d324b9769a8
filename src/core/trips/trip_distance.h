#pragma once
// The one-way driving distance between two place names typed into the trip form, for the fuel
// part of a trip budget: both places are geocoded (OpenStreetMap's geocoder, no key), and the
// great-circle distance between them is stretched by a fixed road factor. An estimate for a
// budget, not routing. Only the two place names leave the machine; every geocoded place is cached
// for good. A failure never raises into the request: the answer is then a fixed, labelled
// distance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::trips::trip_distance {

// Seconds allowed for one request.
inline constexpr double REQUEST_TIMEOUT = 6.0;
// Roads are longer than the great circle; this is the usual allowance.
inline constexpr double ROAD_DISTANCE_FACTOR = 1.25;
inline constexpr std::int64_t FALLBACK_ONEWAY_MILES = 400;
inline constexpr const char* CACHE_PREFIX = "geocode_";
inline constexpr double EARTH_RADIUS_MILES = 3958.8;

inline constexpr const char* SOURCE_LIVE = "OpenStreetMap (estimated road distance)";
inline constexpr const char* SOURCE_ESTIMATE = "estimate";

struct Coordinates {
    double lat = 0;  // degrees
    double lon = 0;
};

struct DriveDistance {
    std::int64_t miles = FALLBACK_ONEWAY_MILES;
    bool live = false;  // both places were geocoded
    std::string source = SOURCE_ESTIMATE;
};

// {"miles", "live", "source"}.
Json distance_json(const DriveDistance& d);

// "geocode_" and the place trimmed and lower-cased: one row per place however it is written.
// Both are Unicode-aware ("MÜNCHEN" and "München" share a row; a no-break space is a blank).
std::string cache_key(std::string_view place);

// "/search?q=" and the place (trimmed as for the key, percent-encoded), then
// "&format=json&limit=1".
std::string search_path(std::string_view place);

// "Tillhaven-PersonalFinance/1.0 (local desktop app; trip fuel estimate; +<site>)": the geocoder
// asks for an identifying agent. The site is the origin of the accepted download prefix
// (TILLHAVEN_DOWNLOAD_PREFIX, as the update check reads it).
std::string user_agent();

// What one geocoder answer says: coordinates, or why there are none.
struct GeocodeReading {
    std::optional<Coordinates> coordinates;
    std::string failure;
    // Not JSON, not a list, or a first result without usable coordinates: worth logging. False
    // for an empty list (a place the geocoder does not know).
    bool unreadable = false;
};

// Reads the answer: the first result's `lat` and `lon`, numbers or text holding numbers.
GeocodeReading read_geocode_answer(std::string_view body);
// The cached {"lat", "lon"}; nullopt when it cannot be read.
std::optional<Coordinates> read_cached_coordinates(std::string_view text);

// Haversine distance on a sphere of EARTH_RADIUS_MILES.
double great_circle_miles(const Coordinates& a, const Coordinates& b);
// The great-circle distance times ROAD_DISTANCE_FACTOR, to the nearest mile (a half to the even
// neighbour).
std::int64_t road_miles(double great_circle);

// The place's coordinates: none for a blank place; from the cache without any request; else
// asked (one request at a time in this process) and cached, committing the session. A failed
// lookup is logged on `tillhaven.trip_distance` and not cached.
std::optional<Coordinates> geocode(db::Session& session, std::string_view place);

// Geocodes the origin, then the destination; FALLBACK_ONEWAY_MILES, not live, when either has no
// coordinates.
DriveDistance get_drive_distance(db::Session& session, std::string_view origin,
                                 std::string_view destination);

}  // namespace tillhaven::trips::trip_distance
