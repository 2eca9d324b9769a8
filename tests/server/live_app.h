#pragma once
// One application per test process, served on a free port, with a fake update server and a few
// routes that exist only here.
#include <atomic>
#include <mutex>

#include "support/api_client.h"

namespace tillhaven::test {

struct FakeUpdateServer {
    httplib::Server svr;
    int port = 0;
    std::thread thread;
    std::atomic<int> requests{0};
    std::mutex mu;
    int status = 200;
    std::string body;
    std::string user_agent;

    void answer(int s, std::string b) {
        std::lock_guard lk(mu);
        status = s;
        body = std::move(b);
    }
};

struct Harness {
    std::filesystem::path static_dir;
    FakeUpdateServer update;
    std::unique_ptr<LiveServer> live;
};

Harness& harness();
inline LiveServer& live() {
    return *harness().live;
}

}  // namespace tillhaven::test
