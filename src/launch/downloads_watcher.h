#pragma once
// Notices bank export files moved into the Downloads folder and queues their text for the page.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"

namespace tillhaven::launch {

inline constexpr std::uintmax_t AUTO_IMPORT_MAX_BYTES = 5242880;

// Sends one queue request; nullopt on success (status below 400), else the reason it failed.
using QueuePoster = std::function<std::optional<std::string>(const Json& body)>;

// A poster for the queue route of the API at 127.0.0.1:port, with the session token.
QueuePoster api_queue_poster(int port);

class DownloadsWatcher {
  public:
    DownloadsWatcher(std::filesystem::path folder, QueuePoster post)
        : folder_(std::move(folder)), post_(std::move(post)) {}
    ~DownloadsWatcher();

    // Starts watching `folder` on a daemon thread; nullptr when the feature cannot run here.
    static std::shared_ptr<DownloadsWatcher> start(const std::filesystem::path& folder,
                                                   QueuePoster post);

    // Considers one file that arrived in the folder (the watcher thread calls this).
    void consider(const std::filesystem::path& file);

  private:
    void run(int fd, int wd);

    std::filesystem::path folder_;
    QueuePoster post_;
    std::mutex mu_;
    std::map<std::string, std::int64_t> seen_;  // file name -> modification time (ns)
};

// The home directory's "Downloads".
std::filesystem::path downloads_folder();

}  // namespace tillhaven::launch
