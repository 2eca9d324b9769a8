#include "core/trips/trip_distance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "common/log.h"
#include "common/money.h"
#include "common/text.h"
#include "core/database/database.h"
#include "core/trips/outside.h"

namespace tillhaven::trips::trip_distance {

namespace {

constexpr double kPi = 3.14159265358979323846;

const Logger& logger() {
    return get_logger("tillhaven.trip_distance");
}

double radians(double degrees) {
    return degrees * kPi / 180.0;
}

// Coordinates that can be a place on Earth.
std::optional<Coordinates> usable(std::optional<double> lat, std::optional<double> lon) {
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
    return Coordinates{*lat, *lon};
}

std::optional<Coordinates> coordinates_of(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto lat = object.find("lat");
    auto lon = object.find("lon");
    if (lat == object.end() || lon == object.end()) return std::nullopt;
    return usable(number_member(*lat), number_member(*lon));
}

// The place quoted for the log: in single quotes, or double ones when it holds a single quote
// and no double one, the quote and backslashes escaped.
std::string repr_quoted(std::string_view place) {
    const char q =
        place.find('\'') != std::string_view::npos && place.find('"') == std::string_view::npos
            ? '"'
            : '\'';
    std::string out(1, q);
    for (char c : place) {
        if (c == q || c == '\\') out += '\\';
        out += c;
    }
    out += q;
    return out;
}

// The geocoder allows one client a request at a time: lookups of this process never overlap.
std::mutex& request_gate() {
    static std::mutex m;
    return m;
}

std::optional<Coordinates> ask(const std::string& place) {
    try {
        std::string body;
        {
            std::lock_guard lk(request_gate());
            body = fetch_text(server_origin("TILLHAVEN_GEOCODE_SERVER", DEFAULT_GEOCODE_SERVER) +
                                  search_path(place),
                              {{"User-Agent", user_agent()}}, request_timeout(REQUEST_TIMEOUT));
        }
        GeocodeReading reading = read_geocode_answer(body);
        if (reading.unreadable) throw std::runtime_error(reading.failure);
        return reading.coordinates;
    } catch (const std::exception& e) {
        logger().info(strfmt("trip_distance: geocode failed for %s: %s", repr_quoted(place).c_str(),
                             e.what()));
        return std::nullopt;
    }
}

}  // namespace

Json distance_json(const DriveDistance& d) {
    return {{"miles", d.miles}, {"live", d.live}, {"source", d.source}};
}

std::string cache_key(std::string_view place) {
    return std::string(CACHE_PREFIX).append(to_lower(trim(place)));
}

std::string search_path(std::string_view place) {
    return std::string("/search?q=")
        .append(percent_encode(trim(place)))
        .append("&format=json&limit=1");
}

std::string user_agent() {
    const char* v = std::getenv("TILLHAVEN_DOWNLOAD_PREFIX");
    std::string prefix = v && *v ? v : "https://tillhaven.app/";
    // The origin: scheme and authority, without the path or a trailing slash.
    size_t scheme = prefix.find("://");
    size_t end = prefix.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::string site = prefix.substr(0, end);
    // A header value never carries a line break.
    std::erase_if(site, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return std::string("Tillhaven-PersonalFinance/1.0 (local desktop app; trip fuel estimate; +")
        .append(site)
        .append(")");
}

GeocodeReading read_geocode_answer(std::string_view body) {
    auto unreadable = [](const char* why) { return GeocodeReading{std::nullopt, why, true}; };
    std::optional<Json> doc = parse_json(body);
    if (!doc) return unreadable("invalid JSON");
    if (!doc->is_array()) return unreadable("answer is not a JSON list");
    if (doc->empty()) return {std::nullopt, "no result", false};
    std::optional<Coordinates> c = coordinates_of((*doc)[0]);
    if (!c) return unreadable("first result has no usable lat and lon");
    return {c, {}, false};
}

std::optional<Coordinates> read_cached_coordinates(std::string_view text) {
    std::optional<Json> doc = parse_json(text);
    return doc ? coordinates_of(*doc) : std::nullopt;
}

double great_circle_miles(const Coordinates& a, const Coordinates& b) {
    const double phi1 = radians(a.lat);
    const double phi2 = radians(b.lat);
    const double half_dphi = std::sin((phi2 - phi1) / 2);
    const double half_dlambda = std::sin(radians(b.lon - a.lon) / 2);
    const double h =
        half_dphi * half_dphi + std::cos(phi1) * std::cos(phi2) * half_dlambda * half_dlambda;
    // Rounding can push h a hair past 1 for antipodal points.
    return 2 * EARTH_RADIUS_MILES * std::asin(std::sqrt(std::min(1.0, h)));
}

std::int64_t road_miles(double great_circle) {
    return static_cast<std::int64_t>(round_to(great_circle * ROAD_DISTANCE_FACTOR, 0));
}

std::optional<Coordinates> geocode(db::Session& session, std::string_view place) {
    const std::string name = trim(place);
    if (name.empty()) return std::nullopt;
    const std::string key = cache_key(name);
    try {
        if (std::optional<std::string> cached = db::setting_value(session, key))
            if (std::optional<Coordinates> c = read_cached_coordinates(*cached)) return c;
    } catch (const std::exception&) {
        // An unreadable cache is a miss.
    }
    // The request is made before any write: no transaction is held across the network.
    std::optional<Coordinates> c = ask(name);
    if (!c) return std::nullopt;
    try {
        db::put_setting(session, key, dump_json(Json{{"lat", c->lat}, {"lon", c->lon}}));
        session.commit();
    } catch (const std::exception& e) {
        session.rollback();
        logger().warning(
            std::string("trip_distance: geocode cache write failed: ").append(e.what()));
    }
    return c;
}

DriveDistance get_drive_distance(db::Session& session, std::string_view origin,
                                 std::string_view destination) {
    std::optional<Coordinates> from = geocode(session, origin);
    std::optional<Coordinates> to = geocode(session, destination);
    if (!from || !to) return {};
    return {road_miles(great_circle_miles(*from, *to)), true, SOURCE_LIVE};
}

}  // namespace tillhaven::trips::trip_distance
