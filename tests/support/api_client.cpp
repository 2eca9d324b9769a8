/*
 * Support for tests: temporary folders, a process-wide test root, and whole-file reads and writes.
 * LiveServer owns an App and serves it with HttpServer on a loopback port chosen by the system,
 * running the listen loop on its own thread. get and send open a fresh client for each request,
 * add the session token header unless told not to, and wrap the reply as an Answer; a failed
 * connection throws.
 */
#include "support/api_client.h"

#include <fstream>
#include <sstream>

namespace tillhaven::test {

namespace fs = std::filesystem;

namespace {
fs::path g_root;
}

fs::path make_temp_dir(const std::string& stem) {
    // mkdtemp replaces the trailing six X's in place and creates the folder, so the returned path
    // is unique and already exists.
    std::string tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void set_test_root(const fs::path& root) {
    g_root = root;
}
const fs::path& test_root() {
    return g_root;
}

void write_file(const fs::path& p, const std::string& text) {
    // Parents are created first so nested paths under a fresh temporary root can be written; trunc
    // replaces any earlier content.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Json Answer::json() const {
    auto v = parse_json(body);
    // Throws rather than returning null, and puts the body in the message so a failing test shows
    // what came back.
    if (!v) throw std::runtime_error("answer is not JSON: " + body);
    return *v;
}

std::string Answer::header(const std::string& name) const {
    auto it = headers.find(name);
    // An absent header yields an empty string rather than an error.
    return it == headers.end() ? std::string() : it->second;
}

LiveServer::LiveServer(std::unique_ptr<server::App> app) : app_(std::move(app)) {
    // HttpServer takes the App by reference, so app_ must be set before this line and must outlive
    // server_.
    server_ = std::make_unique<server::HttpServer>(*app_);
    // Port 0 lets the system pick a free port; binding before the thread starts makes port_ valid
    // as soon as the constructor returns.
    port_ = server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->listen(); });
}

LiveServer::~LiveServer() {
    // stop must come first, or join would wait on a listen loop that never ends.
    server_->stop();
    thread_.join();
}

namespace {
Answer to_answer(const httplib::Result& r) {
    if (!r) throw std::runtime_error("request failed: " + httplib::to_string(r.error()));
    return Answer{r->status, r->body, r->headers};
}
// A client of the server under test. Generous time-outs: a sanitizer build on a loaded machine
// may take seconds over a large body, and a test that must notice a stall bounds its own wait.
httplib::Client client(int port) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);
    cli.set_write_timeout(60, 0);
    return cli;
}

}  // namespace

Answer LiveServer::get(const std::string& path, bool with_token, const httplib::Headers& extra) {
    httplib::Client cli = client(port_);
    httplib::Headers h = extra;
    // Leaving the token out lets tests exercise the server's reply to requests without it.
    if (with_token) h.emplace("X-QX-Token", server::session_token());
    return to_answer(cli.Get(path.c_str(), h));
}

Answer LiveServer::send(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& content_type, bool with_token) {
    httplib::Client cli = client(port_);
    httplib::Headers h;
    if (with_token) h.emplace("X-QX-Token", server::session_token());
    if (method == "POST") return to_answer(cli.Post(path.c_str(), h, body, content_type.c_str()));
    if (method == "PUT") return to_answer(cli.Put(path.c_str(), h, body, content_type.c_str()));
    if (method == "PATCH") return to_answer(cli.Patch(path.c_str(), h, body, content_type.c_str()));
    if (method == "DELETE")
        return to_answer(cli.Delete(path.c_str(), h, body, content_type.c_str()));
    // Only POST, PUT, PATCH and DELETE are sent; GET goes through get().
    throw std::runtime_error("unsupported method " + method);
}

}  // namespace tillhaven::test
