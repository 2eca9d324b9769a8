/*
 * Watches a folder with inotify for files moved into it and posts each acceptable file's text to
 * the local API's auto-import queue. start() checks the folder, sets up the watch and gives a
 * detached thread a shared pointer to the watcher, so the object lives as long as that thread.
 * run() reads batches of events and calls consider() for each file, which filters by name, type,
 * size and last seen modification time, then reads, decodes and posts it. A name enters seen_ only
 * after a successful post, so a failed file is tried again when it is moved in again.
 */
#include "launch/downloads_watcher.h"

#include <httplib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/encoding.h"
#include "common/log.h"
#include "common/text.h"
#include "server/app.h"

namespace tillhaven::launch {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
    return get_logger("tillhaven");
}

// Matched against the lowercased name, so "STATEMENT.CSV" qualifies.
bool accepted_ending(const std::string& lower_name) {
    for (const char* e : {".csv", ".ofx", ".qbo", ".qfx", ".qif"})
        if (lower_name.ends_with(e)) return true;
    return false;
}

}  // namespace

fs::path downloads_folder() {
    const char* home = std::getenv("HOME");
    // With HOME unset, the path is relative: ./Downloads.
    return fs::path(home ? home : ".") / "Downloads";
}

QueuePoster api_queue_poster(int port) {
    // Each call makes a new client with 5-second timeouts; nullopt means success, any text is the
    // failure.
    return [port](const Json& body) -> std::optional<std::string> {
        httplib::Client cli("127.0.0.1", port);
        cli.set_connection_timeout(5, 0);
        cli.set_read_timeout(5, 0);
        cli.set_write_timeout(5, 0);
        httplib::Headers h{{server::TOKEN_HEADER, server::session_token()}};
        auto r = cli.Post("/api/auto-import/queue", h, dump_json(body), "application/json");
        if (!r) return httplib::to_string(r.error());
        if (r->status >= 400) return strfmt("HTTP Error %d", r->status);
        return std::nullopt;
    };
}

DownloadsWatcher::~DownloadsWatcher() = default;

void DownloadsWatcher::consider(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::string lower = to_lower(name);
    // The "tillhaven" prefix test is case-insensitive because it uses the lowercased name.
    if (lower.starts_with("tillhaven") || !accepted_ending(lower)) return;
    struct stat st {};
    // stat follows symbolic links; only regular files go on.
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Seconds and nanoseconds in one number: 1 s and 5 ns give 1000000005.
    const std::int64_t mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard lk(mu_);
        auto it = seen_.find(name);
        // The same name with the same time is skipped; a newer download under the same name has a
        // new time and is queued again.
        if (it != seen_.end() && it->second == mtime_ns) return;
    }
    // Empty files and files over 5242880 bytes are skipped.
    if (st.st_size <= 0 || static_cast<std::uintmax_t>(st.st_size) > AUTO_IMPORT_MAX_BYTES) return;

    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    if (!in || in.bad()) {
        log().warning(strfmt("auto-import: could not read %s: %s", name.c_str(), "read failed"));
        return;
    }
    // Text that is not valid UTF-8 is decoded as CP1252; replaced marks bytes that could not be
    // mapped.
    DecodedText decoded = decode_utf8_or_cp1252(ss.str());
    if (decoded.replaced)
        log().warning(strfmt(
            "auto-import: %s has an unrecognized encoding — some characters may be corrupted",
            name.c_str()));

    Json body = {{"filename", name}, {"content", decoded.text}, {"path", file.string()}};
    std::optional<std::string> failure;
    // An exception from the poster counts as a failure, with its message as the reason.
    try {
        failure = post_(body);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) {
        log().warning(
            strfmt("auto-import: queue failed for %s: %s", name.c_str(), failure->c_str()));
        return;
    }
    {
        std::lock_guard lk(mu_);
        seen_[name] = mtime_ns;
    }
    log().info(strfmt("auto-import: queued %s", name.c_str()));
}

std::shared_ptr<DownloadsWatcher> DownloadsWatcher::start(const fs::path& folder,
                                                          QueuePoster post) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        log().info("auto-import: no Downloads folder found — watcher disabled");
        return nullptr;
    }
    // IN_CLOEXEC keeps the descriptor out of programs spawned later, such as dialogs or the
    // browser opener.
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        log().info("auto-import: file-system watcher not installed — auto-import disabled");
        return nullptr;
    }
    // Only moves: a browser finishes a download by renaming the partial file to its final name.
    int wd = inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) {
        close(fd);
        log().info("auto-import: file-system watcher not available — auto-import disabled");
        return nullptr;
    }
    auto watcher = std::make_shared<DownloadsWatcher>(folder, std::move(post));
    // The lambda holds its own shared pointer, so the watcher outlives a caller that drops the
    // returned one.
    std::thread([watcher, fd, wd] { watcher->run(fd, wd); }).detach();
    log().info(strfmt("auto-import: watching %s", folder.string().c_str()));
    return watcher;
}

void DownloadsWatcher::run(int fd, int /*wd*/) {
    pthread_setname_np(pthread_self(), "tillhaven-watch");
    // Aligned so event headers can be read in place from the buffer.
    alignas(inotify_event) std::array<char, 64 * 1024> buf{};
    while (true) {
        ssize_t n = read(fd, buf.data(), buf.size());
        // End of file or any error other than EINTR stops the thread; the folder is no longer
        // watched.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            log().warning("auto-import: watcher stopped");
            return;
        }
        for (ssize_t off = 0; off < n;) {
            auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + off);
            // Each event is its header plus len bytes of padded name; adding both reaches the next
            // event.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (!(ev->mask & IN_MOVED_TO) || (ev->mask & IN_ISDIR) || ev->len == 0) continue;
            try {
                // An exception from one file is logged so the rest of the batch is still handled.
                consider(folder_ / ev->name);
            } catch (const std::exception& e) {
                log().warning(strfmt("auto-import: %s", e.what()));
            }
        }
    }
}

}  // namespace tillhaven::launch
