#pragma once
// The check for a newer build against the maker's update manifest, cached in memory.
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"

namespace tillhaven::server {

struct UpdateConfig {
    std::string manifest_url;     // the manifest ("/version.json" on the update server)
    std::string download_prefix;  // a download address must begin with this
};

// TILLHAVEN_UPDATE_SERVER (the server's origin) and TILLHAVEN_DOWNLOAD_PREFIX, with the maker's
// addresses as defaults.
UpdateConfig update_config_from_env();

// The answer for a manifest body; throws when the body is not a UTF-8 JSON object.
Json update_answer_from_manifest(const std::string& body, const std::string& download_prefix);
Json offline_update_answer();

class UpdateChecker {
  public:
    explicit UpdateChecker(UpdateConfig config) : config_(std::move(config)) {}
    // The cached answer while it is fresh, else a new check (never fails).
    Json check();

  private:
    UpdateConfig config_;
    std::mutex mu_;
    double checked_at_ = 0;
    std::optional<Json> answer_;
};

}  // namespace tillhaven::server
