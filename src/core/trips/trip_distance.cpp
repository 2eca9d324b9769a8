#include "core/trips/trip_distance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "bank_importer/unicode_text.h"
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
    return degrees * (kPi / 180.0);
}

// A place name as typed, without the blanks around it: Unicode spaces too (a name pasted from a
// web page often ends in a no-break space).
std::string trimmed(std::string_view place) {
    return bank::strip(place);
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
// and no double one; the quote and backslashes escaped, and control characters written as
// escapes (\t, \n, \r, else \xNN, the C1 ones too), as is a byte that is not UTF-8.
std::string repr_quoted(std::string_view place) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char q =
        place.find('\'') != std::string_view::npos && place.find('"') == std::string_view::npos
            ? '"'
            : '\'';
    auto hex = [&](std::string& out, unsigned v) {
        out += "\\x";
        out += kHex[(v >> 4) & 15];
        out += kHex[v & 15];
    };
    std::string out(1, q);
    for (size_t i = 0; i < place.size(); ++i) {
        const auto c = static_cast<unsigned char>(place[i]);
        if (c == static_cast<unsigned char>(q) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            hex(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A whole UTF-8 character, or the stray byte alone.
            const size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                               : c >= 0xE0 && c <= 0xEF ? 3
                               : c >= 0xF0 && c <= 0xF4 ? 4
                                                        : 0;
            bool whole = len > 0 && i + len <= place.size();
            for (size_t k = 1; whole && k < len; ++k)
                whole = (static_cast<unsigned char>(place[i + k]) & 0xC0) == 0x80;
            if (!whole) {
                hex(out, c);
            } else if (c == 0xC2 && static_cast<unsigned char>(place[i + 1]) < 0xA0) {
                hex(out, static_cast<unsigned char>(place[i + 1]));  // U+0080..U+009F
                ++i;
            } else {
                out.append(place.substr(i, len));
                i += len - 1;
            }
        }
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
    return std::string(CACHE_PREFIX).append(bank::lower_text(trimmed(place)));
}

std::string search_path(std::string_view place) {
    return std::string("/search?q=")
        .append(percent_encode(trimmed(place)))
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
    const double lambda1 = radians(a.lon);
    const double lambda2 = radians(b.lon);
    const double half_dphi = std::sin((phi2 - phi1) / 2);
    const double half_dlambda = std::sin((lambda2 - lambda1) / 2);
    const double h =
        half_dphi * half_dphi + std::cos(phi1) * std::cos(phi2) * half_dlambda * half_dlambda;
    // Rounding can push h a hair past 1 for antipodal points.
    return 2 * EARTH_RADIUS_MILES * std::asin(std::sqrt(std::min(1.0, h)));
}

std::int64_t road_miles(double great_circle) {
    return static_cast<std::int64_t>(round_to(great_circle * ROAD_DISTANCE_FACTOR, 0));
}

std::optional<Coordinates> geocode(db::Session& session, std::string_view place) {
    const std::string name = trimmed(place);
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
