// Downloads auto-import: the watcher queues bank files it noticed; the page takes them one at a
// time and may ask to delete a download that was not a valid statement.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "common/memory.h"
#include "common/text.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace fs = std::filesystem;

namespace {

constexpr size_t kQueueLimit = 5;
// The watcher sends files of at most 5 MB; decoded from Windows-1252 their text may grow to
// three times that. Anything larger did not come from it, and five of them would be held here.
constexpr size_t kMaxContentBytes = 16u << 20;

struct QueuedFile {
    std::string filename, content, path;
};

std::mutex g_queue_mutex;
std::deque<QueuedFile> g_queue;

Json body_of(const Request& req) {
    auto sent = req.json_if_sent();
    if (sent && sent->is_object()) return std::move(*sent);  // moved: the content may be large
    return Json::object();
}

std::string text_member(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

fs::path downloads_folder() {
    const char* home = std::getenv("HOME");
    return (fs::path(home ? home : ".") / "Downloads").lexically_normal();
}

Response queue_file(const Request& req, db::Session&) {
    Json body = body_of(req);
    QueuedFile item{trim(text_member(body, "filename")), std::string(),
                    trim(text_member(body, "path"))};
    // Moved, not copied: the content is the whole file.
    if (auto it = body.find("content"); it != body.end() && it->is_string())
        item.content = std::move(it->get_ref<std::string&>());
    body = nullptr;
    if (item.content.size() > kMaxContentBytes) {
        item = {};
        release_freed_memory();
        return err("That file is too large to import (limit 16 MB)", 413);
    }
    if (item.filename.empty() || item.content.empty()) return ok({{"queued", false}});
    std::string name = item.filename;
    {
        std::lock_guard lk(g_queue_mutex);
        g_queue.push_back(std::move(item));
        while (g_queue.size() > kQueueLimit) g_queue.pop_front();
    }
    return ok({{"queued", true}, {"filename", name}});
}

Response pending_file(const Request&, db::Session&) {
    std::lock_guard lk(g_queue_mutex);
    if (g_queue.empty()) return ok();
    QueuedFile item = std::move(g_queue.front());
    g_queue.pop_front();
    return ok({{"filename", item.filename}, {"content", item.content}, {"path", item.path}});
}

Response delete_file(const Request& req, db::Session&) {
    std::string raw = trim(text_member(body_of(req), "path"));
    if (raw.empty()) return err("No path provided", 400);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(raw), ec), ec);
    const fs::path downloads = downloads_folder();
    const std::string inside = downloads.string() + "/";
    if (ec || (resolved != downloads && !resolved.string().starts_with(inside)))
        return err("File path is not within the Downloads folder", 403);
    if (!fs::exists(fs::symlink_status(resolved, ec)))
        return ok({{"deleted", false}, {"reason", "File no longer exists"}});
    if (fs::is_directory(resolved, ec)) return err("Could not delete file: Is a directory", 500);
    if (!fs::remove(resolved, ec) || ec) return err("Could not delete file: " + ec.message(), 500);
    std::string name = resolved.filename().string();
    std::cout << "[Security] Deleted invalid import file: " << name << std::endl;
    return ok({{"deleted", true}, {"filename", name}});
}

}  // namespace

void register_auto_import_routes(Router::Group g) {
    g.post("/queue", queue_file);
    g.get("/pending", pending_file);
    g.post("/delete-file", delete_file);
}

}  // namespace tillhaven::server
