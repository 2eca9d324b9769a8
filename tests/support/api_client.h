#pragma once
// Helpers for tests: temporary folders, and a client for the API served in-process.
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/json.h"
#include "server/app.h"
#include "server/serve.h"

namespace tillhaven::test {

std::filesystem::path make_temp_dir(const std::string& stem);
void set_test_root(const std::filesystem::path& root);
// The process's temporary root (removed when the tests end).
const std::filesystem::path& test_root();
void write_file(const std::filesystem::path& p, const std::string& text);
std::string read_file(const std::filesystem::path& p);

struct Answer {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    Json json() const;
    std::string header(const std::string& name) const;
};

// The application on a free loopback port, served by the same server class the product uses.
class LiveServer {
  public:
    explicit LiveServer(std::unique_ptr<server::App> app);
    ~LiveServer();
    server::App& app() { return *app_; }
    int port() const { return port_; }

    Answer get(const std::string& path, bool with_token = true, const httplib::Headers& extra = {});
    Answer send(const std::string& method, const std::string& path, const std::string& body,
                const std::string& content_type, bool with_token = true);
    Answer post_json(const std::string& path, const Json& body) {
        return send("POST", path, dump_json(body), "application/json");
    }

  private:
    std::unique_ptr<server::App> app_;
    std::unique_ptr<server::HttpServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tillhaven::test
