/*
 * Produces the update-check answer. The update server and download prefix come from the
 * environment, and the manifest is fetched over HTTP and turned into a JSON answer; any failure
 * yields the offline answer instead. UpdateChecker::check keeps the last answer and its start time
 * under a mutex. It reuses that answer for six hours when it names a latest version, and for
 * thirty minutes otherwise.
 */
#include "server/update_check.h"

#include <cstdlib>
#include <stdexcept>

#include "common/clock.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/text.h"
#include "version.h"

namespace tillhaven::server {

namespace {

// Freshness in seconds: 21600 is six hours for answers naming a latest version, 1800 is thirty
// minutes for the rest, offline answers included.
constexpr double kFreshWithLatest = 21600;
constexpr double kFreshOtherwise = 1800;
// Byte cap handed to http_get for the manifest body.
constexpr size_t kMaxManifestBytes = 65536;
constexpr size_t kMaxNotesChars = 300;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // An unset or empty variable takes the fallback.
    return v && *v ? std::string(v) : std::string(fallback);
}

std::string member_text(const Json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Values that are not strings come back as their JSON text, so a latest of 2 reads as "2".
    return dump_json(*it);
}

}  // namespace

UpdateConfig update_config_from_env() {
    std::string server = env_or("TILLHAVEN_UPDATE_SERVER", "https://tillhaven.app");
    while (server.ends_with('/')) server.pop_back();
    return {server + "/version.json",
            env_or("TILLHAVEN_DOWNLOAD_PREFIX", "https://tillhaven.app/")};
}

Json offline_update_answer() {
    return {{"update_available", false},
            {"current", QX_VERSION},
            {"latest", nullptr},
            {"url", ""},
            {"notes", ""},
            {"offline", true}};
}

Json update_answer_from_manifest(const std::string& body, const std::string& download_prefix) {
    // The manifest comes from outside: parsed with the same nesting limit as request bodies.
    std::optional<Json> parsed = parse_json(body);
    if (!parsed) throw std::runtime_error("manifest is not valid JSON");
    Json doc = std::move(*parsed);
    if (!doc.is_object()) throw std::runtime_error("manifest is not a JSON object");
    std::string latest = trim(member_text(doc, "latest"));
    std::string url = trim(member_text(doc, "url"));
    std::string notes = member_text(doc, "notes");
    // A download address that does not begin with the configured prefix is blanked, and a blank
    // url never offers an update.
    if (!url.starts_with(download_prefix)) url.clear();
    // Versions compare as plain strings character by character, so "b1" counts as newer than "a9".
    bool newer = !latest.empty() && latest > std::string(QX_VERSION) && !url.empty();
    return {{"update_available", newer},
            {"current", QX_VERSION},
            {"latest", latest.empty() ? Json(nullptr) : Json(latest)},
            {"url", url},
            {"notes", first_chars(notes, kMaxNotesChars)}};
}

Json UpdateChecker::check() {
    double started = clock::now_seconds();
    {
        std::lock_guard lk(mu_);
        // The lock covers only the cache read; the fetch below runs without it, so two callers may
        // both fetch, and the later store wins.
        if (answer_) {
            const Json& latest = (*answer_)["latest"];
            double life = latest.is_string() && !latest.get<std::string>().empty()
                              ? kFreshWithLatest
                              : kFreshOtherwise;
            // Age is measured from when the cached check began.
            if (started - checked_at_ < life) return *answer_;
        }
    }
    Json answer;
    try {
        HttpResult r =
            http_get(config_.manifest_url, {{"User-Agent", "Tillhaven"}}, 4.0, kMaxManifestBytes);
        if (!r.transport_ok) throw std::runtime_error(r.error);
        // Statuses of 400 and above become errors and so the offline answer; lower ones go on to
        // the manifest.
        if (r.status >= 400) throw std::runtime_error(strfmt("HTTP Error %ld", r.status));
        answer = update_answer_from_manifest(r.body, config_.download_prefix);
    } catch (const std::exception& e) {
        get_logger("tillhaven").info(strfmt("update check unavailable: %s", e.what()));
        answer = offline_update_answer();
    }
    std::lock_guard lk(mu_);
    // Stores the time this check started, not when the fetch finished.
    checked_at_ = started;
    answer_ = answer;
    return answer;
}

}  // namespace tillhaven::server
