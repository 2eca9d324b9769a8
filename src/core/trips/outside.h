#pragma once
// What the three outside lookups of the trips and benchmarks modules share: the configured hosts,
// the request itself, percent-encoding, and the price caches with their tiers (fresh cache, fetch,
// stale cache, labelled estimate). Nothing here raises into a request except fetch_text, whose
// callers turn its failure into a log line.
//
// Configuration, read at every call:
//   TILLHAVEN_EIA_SERVER      origin of the EIA open-data API ("https://host[:port]"), default
//                             DEFAULT_EIA_SERVER; tests point it at a fake on 127.0.0.1.
//   TILLHAVEN_GEOCODE_SERVER  origin of the geocoder, default DEFAULT_GEOCODE_SERVER.
//   TILLHAVEN_TRIPS_TIMEOUT   for tests only: seconds per request in place of the modules'
//                             REQUEST_TIMEOUT (a positive number; anything else is ignored).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "core/database/session.h"

namespace tillhaven::trips {

inline constexpr const char* DEFAULT_EIA_SERVER = "https://api.eia.gov";
inline constexpr const char* DEFAULT_GEOCODE_SERVER = "https://nominatim.openstreetmap.org";

// Every byte but letters, digits and "-._~" as %XX: a value can never end its query member or
// reach another one.
std::string percent_encode(std::string_view text);

// The origin in the environment variable, else the fallback; trailing slashes dropped so that the
// paths appended never double them.
std::string server_origin(const char* variable, const char* fallback);

// Seconds allowed for one request: TILLHAVEN_TRIPS_TIMEOUT when it is a positive number, else the
// module's own.
double request_timeout(double module_timeout);

// GETs the URL and answers the body of any answer that is not an error status. Throws
// std::runtime_error otherwise, whose text is the status ("HTTP Error 500") or the transport's
// own words: never the URL, which may carry a key. `secret`, when not empty, is blanked out of
// the transport's words as well, as typed and percent-encoded.
std::string fetch_text(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       double timeout_seconds, std::string_view secret = {});

// A member read as a number: a JSON number, or text holding one (surrounding blanks allowed).
// nullopt for anything else, or for a value that is not finite.
std::optional<double> number_member(const Json& v);
// A member read as text: text as it is, nothing (absent or null) as empty, anything else in its
// JSON form.
std::string text_member(const Json& object, const char* key);

// ---- Price caches ----

// One priced row of an EIA series, or a cached one.
struct PriceRow {
    double price = 0;
    std::string period;
    std::string area_name;
};

// What one EIA answer says: a row, or why there is none.
struct PriceReading {
    std::optional<PriceRow> row;
    std::string failure;
    // The answer could not be read (not JSON, or members of the wrong kind): a failure worth
    // logging. False for a well-formed answer that holds no price, which is an ordinary outcome.
    bool unreadable = false;
};

// The rows of an EIA answer (its `response.data` list, newest first), or nullopt with
// `failure` saying why the answer could not be read.
std::optional<Json> eia_rows(std::string_view body, PriceReading& failure);

struct CachedPrice {
    PriceRow row;
    std::optional<DateTime> fetched_at;  // UTC; nullopt when it cannot be read (stale)
};

// The cache text ({"price", "period", ["area_name",] "fetched_at"}); nullopt when it is not a
// JSON object with a number for its price.
std::optional<CachedPrice> read_cached_price(std::string_view text);
std::string cached_price_text(const PriceRow& row, const DateTime& fetched_at_utc,
                              bool with_area_name);

enum class Tier {
    kFreshCache,  // fetched less than the stale window ago
    kFetch,       // a key is configured: ask the service
    kStaleCache,  // any cached value, however old
    kEstimate,    // the fixed, labelled fallback
};

// The first tier that applies. After a failed fetch, asking again without the key gives the
// tier that answers instead. A fetch time in the future counts as fresh.
Tier choose_tier(const std::optional<CachedPrice>& cached, const DateTime& now_utc, int stale_hours,
                 bool has_key);

inline constexpr const char* SOURCE_CACHED = "EIA (cached)";
inline constexpr const char* SOURCE_FETCHED = "EIA";
inline constexpr const char* SOURCE_STALE = "EIA (stale cache)";
inline constexpr const char* SOURCE_ESTIMATE = "estimate";

// A price answered by the tiers.
struct TieredPrice {
    PriceRow row;
    bool live = false;
    std::string source;
};

// Runs the tiers for one series and area whose cache is the setting `cache_key`: the fetch is
// called only when a key is configured and the cache is not fresh, and its row is stored with the
// UTC time after the request (committing the session; a failed write is rolled back and reported
// through `write_failed`, and the answer stands). A cache that cannot be read counts as none.
TieredPrice price_by_tiers(db::Session& session, const std::string& cache_key, int stale_hours,
                           bool has_key, bool with_area_name, const PriceRow& fallback,
                           const std::function<std::optional<PriceRow>()>& fetch,
                           const std::function<void(const std::string&)>& write_failed);

// "?api_key=" and the key percent-encoded, then the series' fixed query.
std::string eia_url(std::string_view path, std::string_view api_key, std::string_view query);

}  // namespace tillhaven::trips
