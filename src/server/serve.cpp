#include "server/serve.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "common/log.h"

namespace tillhaven::server {

namespace {

constexpr size_t kMaxConnectionThreads = 256;
constexpr size_t kMaxBodyBytes = 256u << 20;

// Runs each accepted connection on a thread of its own, reusing finished threads. The state is
// shared with the threads so that the server may drop its handle while connections linger.
class ConnectionThreads : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(size_t max_threads, bool reuse) : state_(std::make_shared<State>()) {
        state_->max_threads = max_threads;
        state_->reuse = reuse;
    }

    void enqueue(std::function<void()> fn) override {
        auto st = state_;
        std::unique_lock lk(st->mu);
        st->jobs.push_back(std::move(fn));
        if (st->idle > 0) {
            st->cv.notify_one();
            return;
        }
        if (st->threads < st->max_threads) {
            ++st->threads;
            std::thread([st] { run(st); }).detach();
        }
    }

    void shutdown() override {
        std::lock_guard lk(state_->mu);
        state_->stopping = true;
        state_->cv.notify_all();
    }

  private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
        size_t threads = 0, idle = 0, max_threads = 0;
        bool stopping = false, reuse = true;
    };

    static void run(std::shared_ptr<State> st) {
        std::unique_lock lk(st->mu);
        while (true) {
            while (st->jobs.empty() && !st->stopping) {
                if (!st->reuse) {
                    --st->threads;
                    return;
                }
                ++st->idle;
                st->cv.wait(lk);
                --st->idle;
            }
            if (st->jobs.empty()) {
                --st->threads;
                return;
            }
            auto job = std::move(st->jobs.front());
            st->jobs.pop_front();
            lk.unlock();
            job();
            lk.lock();
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace

struct HttpServer::Impl {
    httplib::Server svr;
};

HttpServer::HttpServer(App& app, bool fallback) : impl_(std::make_unique<Impl>()) {
    auto& svr = impl_->svr;
    svr.new_task_queue = [fallback] {
        return new ConnectionThreads(fallback ? SIZE_MAX : kMaxConnectionThreads, !fallback);
    };
    // SO_REUSEADDR alone: a restart may reuse the port at once, but a second process can never
    // share a port that is already listening (SO_REUSEPORT would let it).
    svr.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_timeout(IDLE_TIMEOUT_SECONDS);
    svr.set_keep_alive_max_count(fallback ? 1 : 100000);
    svr.set_payload_max_length(kMaxBodyBytes);
    svr.set_default_headers({{"Server", SERVER_IDENTITY}});
    auto handler = [&app](const httplib::Request& req, httplib::Response& res) {
        app.handle(req, res);
    };
    const char* any = "/.*";
    svr.Get(any, handler);
    svr.Post(any, handler);
    svr.Put(any, handler);
    svr.Patch(any, handler);
    svr.Delete(any, handler);
    svr.Options(any, handler);
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
    if (port == 0) {
        int p = impl_->svr.bind_to_any_port(host);
        if (p <= 0) throw std::runtime_error("cannot bind " + host);
        return p;
    }
    if (!impl_->svr.bind_to_port(host, port))
        throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port) +
                                 " (address in use?)");
    return port;
}

bool HttpServer::listen() {
    return impl_->svr.listen_after_bind();
}
void HttpServer::stop() {
    impl_->svr.stop();
}

void serve(App& app, const std::string& host, int port) {
    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(app);
    } catch (const std::exception&) {
        get_logger("tillhaven")
            .warning(
                "pooled HTTP server unavailable; using the fallback server (requests are slower "
                "and "
                "less consistent)");
        server = std::make_unique<HttpServer>(app, /*fallback=*/true);
    }
    server->bind(host, port);
    if (!server->listen()) throw std::runtime_error("HTTP server stopped unexpectedly");
}

int api_port() {
    const char* v = std::getenv("TILLHAVEN_PORT");
    if (v && *v) {
        int p = std::atoi(v);
        if (p > 0 && p < 65536) return p;
    }
    return API_PORT;
}

}  // namespace tillhaven::server
