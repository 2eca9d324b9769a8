#pragma once
// Serving the single-page frontend: files below the static folder and the index page with the
// session token and teaching scripts injected.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace tillhaven::server {

class App;

// The answer to a GET that no route takes. `url_path` is the request path ("/" for the root).
Response serve_frontend(const App& app, std::string_view url_path);

// The index page text with the token script after the first "<head>" and the teaching scripts
// (when the teaching folder holds index.js) before the first "</body>".
std::string render_index(std::string html, const std::filesystem::path& static_folder,
                         const std::string& token);

// `rel` resolved inside `folder`: nullopt when it climbs out (by ".." or a link) or is not a
// regular file.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view rel);

std::string content_type_for(const std::filesystem::path& file);

}  // namespace tillhaven::server
