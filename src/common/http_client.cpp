/*
 * Fetches a URL with libcurl's easy interface into an HttpResult, collecting the body through a
 * write callback that caps it at max_bytes. http_get initialises curl once per process, builds a
 * header list and a Sink that points at the result's body, performs the request, then frees the
 * list and the handle. A body cut off at the cap still counts as a response that arrived.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace tillhaven {

namespace {

// Shared between http_get and on_data through CURLOPT_WRITEDATA; body points into the HttpResult
// being filled.
struct Sink {
    std::string* body;
    size_t max_bytes;
    bool truncated = false;
};

size_t on_data(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * nmemb;
    // Cannot underflow, because every append keeps body at or below max_bytes: with a cap of 10
    // and 7 bytes stored, room is 3.
    size_t room = sink->max_bytes - sink->body->size();
    if (n > room) {
        sink->body->append(ptr, room);
        sink->truncated = true;
        return 0;  // stop reading: we have all we will look at
    }
    sink->body->append(ptr, n);
    return n;
}

}  // namespace

HttpResult http_get(const std::string& url,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    double timeout_seconds, size_t max_bytes) {
    static std::once_flag init;
    // curl_global_init must run before any handle exists, so call_once runs it for the first
    // caller only.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "HTTP client unavailable";
        return result;
    }
    Sink sink{&result.body, max_bytes};
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_seconds * 1000));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(curl);
    // Returning 0 from on_data makes curl stop with CURLE_WRITE_ERROR; when truncated is set, that
    // stop is the cap and not a transport failure.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.truncated)) {
        result.transport_ok = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    } else {
        result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace tillhaven
