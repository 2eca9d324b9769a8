#pragma once
// Outbound HTTP(S) for the public-data lookups. Every host is configuration; tests point it at a
// fake server on 127.0.0.1.
#include <string>
#include <utility>
#include <vector>

namespace tillhaven {

struct HttpResult {
    bool transport_ok = false;  // a response arrived (any status)
    long status = 0;
    std::string body;   // at most max_bytes of it
    std::string error;  // why no response arrived
};

HttpResult http_get(const std::string& url,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    double timeout_seconds, size_t max_bytes);

}  // namespace tillhaven
