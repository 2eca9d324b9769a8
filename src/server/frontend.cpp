/*
 * Serves the browser front end. A requested path is resolved inside the static folder, then inside
 * the program's base folder, and the file found is returned with no-cache headers; any other path
 * answers the index page. canonical_inside confines every lookup to its folder after following
 * links. The index page carries the session token in a script at the top of its head and, when a
 * teaching folder is present, script tags for that folder's files before </body>.
 */
#include "server/frontend.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/text.h"
#include "server/app.h"
#include "version.h"

namespace tillhaven::server {

namespace fs = std::filesystem;

namespace {

const char* kNoCache = "no-store, no-cache, must-revalidate, max-age=0";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Response file_response(const fs::path& p) {
    Response r;
    r.body = read_file(p);
    r.content_type = content_type_for(p);
    r.headers = {{"Cache-Control", kNoCache}, {"Pragma", "no-cache"}};
    return r;
}

Response not_found() {
    return json_response({{"error", "Not found"}}, 404);
}

// `rel` resolved (links followed) inside `folder`, whatever it names; nullopt when it leaves.
std::optional<fs::path> canonical_inside(const fs::path& folder, std::string_view rel) {
    // These are rejected before the disk is touched: an empty path, a NUL, an absolute path, a
    // backslash or any .. segment. For example, js/../../x fails here.
    if (rel.empty() || rel.find('\0') != std::string_view::npos || rel.front() == '/' ||
        rel.find('\\') != std::string_view::npos)
        return std::nullopt;
    for (const auto& seg : split(rel, '/'))
        if (seg == "..") return std::nullopt;
    std::error_code ec;
    // Both paths are made canonical, so links are followed and the paths compared are the real
    // ones. A target that does not exist makes canonical fail, which gives nullopt.
    fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    fs::path target = fs::canonical(root / fs::path(std::string(rel)), ec);
    if (ec) return std::nullopt;
    // This is a component-wise prefix test, so /srv/static does not contain /srv/static2/app.js. A
    // link inside the folder that points elsewhere resolves outside and is refused.
    auto [r_end, t_it] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (r_end != root.end()) return std::nullopt;
    return target;
}

// Lets serve_frontend answer 404 for a folder instead of the index page.
bool names_directory_inside(const fs::path& folder, std::string_view rel) {
    auto p = canonical_inside(folder, rel);
    std::error_code ec;
    return p && fs::is_directory(*p, ec);
}

}  // namespace

std::optional<fs::path> resolve_inside(const fs::path& folder, std::string_view rel) {
    auto target = canonical_inside(folder, rel);
    std::error_code ec;
    // Only regular files are served; a directory or any other kind of entry gives nullopt.
    if (!target || !fs::is_regular_file(*target, ec)) return std::nullopt;
    return target;
}

std::string content_type_for(const fs::path& file) {
    static const std::vector<std::pair<std::string, std::string>> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    // extension() keeps the dot, and the match ignores case, so app.JS gives .js. No extension, or
    // an unknown one, gives application/octet-stream.
    std::string ext = to_lower(file.extension().string());
    for (const auto& [e, t] : types)
        if (e == ext) return t;
    return "application/octet-stream";
}

std::string render_index(std::string html, const fs::path& static_folder,
                         const std::string& token) {
    // The token script is placed right after <head>, so it runs before any later script in the
    // page.
    replace_first(html, "<head>",
                  "<head>\n    <script>window.QX_SESSION_TOKEN=\"" + token + "\";</script>");
    fs::path teaching = static_folder / "js" / "teaching";
    std::error_code ec;
    // Teaching scripts are added only when teaching/index.js exists and the page has </body>.
    // index.js loads first and the rest follow in byte order, each URL tagged with ?v= and the
    // version. For example, b.js, a.js, index.js and notes.txt give index.js, a.js, b.js.
    if (fs::is_regular_file(teaching / "index.js", ec) &&
        html.find("</body>") != std::string::npos) {
        std::vector<std::string> names;
        // With ec passed, a folder that cannot be listed yields no entries, and the page gets only
        // index.js.
        for (const auto& entry : fs::directory_iterator(teaching, ec)) {
            std::string name = entry.path().filename().string();
            if (name.ends_with(".js") && name != "index.js") names.push_back(name);
        }
        std::sort(names.begin(), names.end());  // character-code order
        names.insert(names.begin(), "index.js");
        std::string lines;
        for (const auto& n : names)
            lines += "    <script src=\"/js/teaching/" + n + "?v=" + QX_VERSION + "\"></script>\n";
        html.insert(html.find("</body>"), lines);
    }
    return html;
}

Response serve_frontend(const App& app, std::string_view url_path) {
    // One leading slash is stripped, and index.html or index map to the index page.
    std::string path(url_path.starts_with('/') ? url_path.substr(1) : url_path);
    if (path == "index.html" || path == "index") path.clear();

    // Only what lies inside the two folders is looked at: a path that leaves them answers the
    // index page exactly as a missing file does, so a page cannot probe the rest of the disk.
    if (!path.empty()) {
        // The static folder is searched first, so a file there wins over a file at the same path
        // in the base folder.
        if (auto file = resolve_inside(app.static_folder(), path)) return file_response(*file);
        // config.json beside the program holds outside-service keys: never served.
        auto file = resolve_inside(app.base_dir(), path);
        if (file && file->filename() != "config.json") return file_response(*file);
        // A directory in either folder answers 404; every other miss falls through to the index
        // page.
        if (names_directory_inside(app.static_folder(), path) ||
            names_directory_inside(app.base_dir(), path))
            return not_found();
    }

    Response r;
    r.body = render_index(read_file(app.static_folder() / "index.html"), app.static_folder(),
                          session_token());
    r.content_type = "text/html; charset=utf-8";
    r.headers = {{"Cache-Control", kNoCache}, {"Pragma", "no-cache"}};
    return r;
}

}  // namespace tillhaven::server
