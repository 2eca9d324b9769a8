/*
 * Carries out the outside requests and the price-cache tiers that the trips lookups share. A
 * caller builds its URL with eia_url or server_origin, GETs it with fetch_text under
 * request_timeout, and reads members with number_member and text_member. price_by_tiers reads the
 * cached setting and lets choose_tier pick the tier. It calls the fetch only on the fetch tier and
 * stores the row through cached_price_text, or asks choose_tier again without the key after a
 * failure.
 */
#include "core/trips/outside.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "common/dates.h"
#include "common/http_client.h"
#include "common/text.h"
#include "core/database/database.h"

namespace tillhaven::trips {

namespace {

// The answers read here are a few kilobytes; anything past this is not one of them.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// Only differences of these values are used, in choose_tier, so the epoch of the day count does
// not matter; micros add the fraction of a second.
double epoch_seconds(const DateTime& t) {
    return static_cast<double>(days_from_civil({t.year, t.month, t.day})) * 86400.0 +
           t.hour * 3600.0 + t.minute * 60.0 + t.second + t.micros / 1e6;
}

// A stored UTC time: ISO form, a zone mark of UTC allowed (older caches wrote one).
std::optional<DateTime> read_utc_time(std::string text) {
    text = trim(text);
    // A trailing Z or +00:00 is cut so that the older zone-marked form and the bare form reach the
    // same parser; any other offset is left as it stands.
    if (text.ends_with('Z') || text.ends_with('z'))
        text.pop_back();
    else if (text.ends_with("+00:00"))
        text.resize(text.size() - 6);
    return parse_iso_datetime(text);
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low: a space, byte 0x20, becomes %20, and each byte of a
            // multi-byte UTF-8 character is encoded on its own.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string server_origin(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    std::string origin = v && *v ? v : fallback;
    while (origin.ends_with('/')) origin.pop_back();
    return origin;
}

double request_timeout(double module_timeout) {
    if (const char* v = std::getenv("TILLHAVEN_TRIPS_TIMEOUT"); v && *v) {
        char* end = nullptr;
        double t = std::strtod(v, &end);
        // strtod must consume the whole text: "2.5" gives 2.5 seconds, while "2.5s", "0" or "5000"
        // fall back to the module's timeout.
        if (end && *end == '\0' && t > 0 && t < 3600) return t;
    }
    return module_timeout;
}

std::string fetch_text(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       double timeout_seconds, std::string_view secret) {
    HttpResult r = http_get(url, headers, timeout_seconds, kMaxAnswerBytes);
    if (!r.transport_ok) {
        std::string why = r.error;
        // As typed and as it stands in the URL.
        for (const std::string& form : {std::string(secret), percent_encode(secret)}) {
            if (form.empty()) continue;
            for (size_t at = why.find(form); at != std::string::npos; at = why.find(form, at))
                why.replace(at, form.size(), "***");
        }
        throw std::runtime_error(why);
    }
    // Only an error status fails the request; any other answer is read for what it says.
    if (r.status >= 400) throw std::runtime_error(strfmt("HTTP Error %ld", r.status));
    return std::move(r.body);
}

std::optional<double> number_member(const Json& v) {
    double n = 0;
    if (v.is_number()) {
        n = v.get<double>();
    } else if (v.is_string()) {
        try {
            n = number_from_text(v.get_ref<const std::string&>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // NaN or an infinity, whether a JSON number or parsed from text, is turned away like any
    // unreadable value.
    return std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

std::string text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // A number member such as 12 comes back as the text 12.
    return dump_json(*it);
}

std::optional<CachedPrice> read_cached_price(std::string_view text) {
    std::optional<Json> doc = parse_json(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto price = doc->find("price");
    if (price == doc->end()) return std::nullopt;
    std::optional<double> p = number_member(*price);
    if (!p) return std::nullopt;
    CachedPrice c;
    c.row.price = *p;
    c.row.period = text_member(*doc, "period");
    c.row.area_name = text_member(*doc, "area_name");
    auto at = doc->find("fetched_at");
    // A fetch time that is absent, not text or unparsable leaves fetched_at empty, and choose_tier
    // never calls such a cache fresh, so it can answer only as the stale tier.
    if (at != doc->end() && at->is_string()) c.fetched_at = read_utc_time(at->get<std::string>());
    return c;
}

std::string cached_price_text(const PriceRow& row, const DateTime& fetched_at_utc,
                              bool with_area_name) {
    Json out = {{"price", row.price}, {"period", row.period}};
    if (with_area_name) out["area_name"] = row.area_name;
    out["fetched_at"] = format_iso_datetime(fetched_at_utc);
    return dump_json(out);
}

Tier choose_tier(const std::optional<CachedPrice>& cached, const DateTime& now_utc, int stale_hours,
                 bool has_key) {
    // Example with stale_hours 24: a price fetched 23 hours ago is fresh; one from 25 hours ago
    // goes to the fetch when there is a key, else to the stale cache; no cache and no key gives
    // the estimate.
    if (cached && cached->fetched_at &&
        epoch_seconds(now_utc) - epoch_seconds(*cached->fetched_at) < stale_hours * 3600.0)
        return Tier::kFreshCache;
    if (has_key) return Tier::kFetch;
    if (cached) return Tier::kStaleCache;
    return Tier::kEstimate;
}

TieredPrice price_by_tiers(db::Session& session, const std::string& cache_key, int stale_hours,
                           bool has_key, bool with_area_name, const PriceRow& fallback,
                           const std::function<std::optional<PriceRow>()>& fetch,
                           const std::function<void(const std::string&)>& write_failed) {
    std::optional<CachedPrice> cached;
    try {
        // Any failure reading or parsing the setting counts as no cache, so a broken row falls
        // through to a fetch or the estimate.
        if (std::optional<std::string> text = db::setting_value(session, cache_key))
            cached = read_cached_price(*text);
    } catch (const std::exception&) {
        cached.reset();
    }
    // Captured once so that the recheck after a failed fetch judges freshness against the same
    // moment.
    const DateTime now = clock::utc_now();
    Tier tier = choose_tier(cached, now, stale_hours, has_key);
    if (tier == Tier::kFetch) {
        // The request is made before any write: no transaction is held across the network.
        if (std::optional<PriceRow> row = fetch()) {
            try {
                // Stamped when it is stored: the request may have taken its whole timeout.
                db::put_setting(session, cache_key,
                                cached_price_text(*row, clock::utc_now(), with_area_name));
                session.commit();
            } catch (const std::exception& e) {
                session.rollback();
                write_failed(e.what());
            }
            return {std::move(*row), true, SOURCE_FETCHED};
        }
        // The cache was not fresh at now, so without the key this yields the stale cache or the
        // estimate.
        tier = choose_tier(cached, now, stale_hours, false);
    }
    switch (tier) {
        case Tier::kFreshCache:
            return {cached->row, true, SOURCE_CACHED};
        case Tier::kStaleCache:
            return {cached->row, false, SOURCE_STALE};
        // Reached by the estimate tier only, since a fetch tier is either answered above or
        // replaced by the recheck.
        default:
            return {fallback, false, SOURCE_ESTIMATE};
    }
}

std::string eia_url(std::string_view path, std::string_view api_key, std::string_view query) {
    // The key is percent-encoded so that it cannot end its query member; the series query supplies
    // its own leading ampersand, as SERIES_QUERY does.
    return server_origin("TILLHAVEN_EIA_SERVER", DEFAULT_EIA_SERVER)
        .append(path)
        .append("?api_key=")
        .append(percent_encode(api_key))
        .append(query);
}

std::optional<Json> eia_rows(std::string_view body, PriceReading& failure) {
    auto unreadable = [&](const char* why) -> std::optional<Json> {
        // failure is written only on this path, so a caller reads it only when nullopt comes back.
        failure = PriceReading{std::nullopt, why, true};
        return std::nullopt;
    };
    std::optional<Json> doc = parse_json(body);
    if (!doc) return unreadable("invalid JSON");
    if (!doc->is_object()) return unreadable("answer is not a JSON object");
    auto response = doc->find("response");
    if (response == doc->end() || !response->is_object()) return unreadable("no response object");
    auto data = response->find("data");
    if (data == response->end() || !data->is_array()) return unreadable("no response data list");
    return std::move(*data);
}

}  // namespace tillhaven::trips
