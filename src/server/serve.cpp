#include "server/serve.h"

#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/log.h"

namespace tillhaven::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxBodyBytes = 256u << 20;

// The connection threads and what each open connection is doing, under one lock so that handing a
// connection to a thread and choosing which idle connection gives way are decided together.
//
// Each accepted connection runs on a thread of its own; finished threads wait to be reused. At
// most max_threads connections are open at once; a connection arriving when all are taken waits
// in the backlog, and the connection idle the longest in its keep-alive wait is closed to free its
// thread. So an idle client never holds up a client that has a request.
//
// Shared with the threads, which outlive the task queue the server makes for each listen().
struct ConnectionSlots {
    struct Waiter {  // a finished thread waiting to be handed its next connection
        std::condition_variable cv;
        std::function<void()> job;
    };
    struct Connection {
        bool idle = false;     // in the keep-alive wait, between requests
        bool closing = false;  // chosen to give way to a connection in the backlog
        Clock::time_point idle_since;
    };

    std::mutex mu;
    size_t max_threads = 0;
    bool reuse = true;  // false: a thread per connection, ending with it
    size_t threads = 0;
    std::vector<Waiter*> waiting;
    std::deque<std::function<void()>> backlog;
    size_t unfinished = 0;  // jobs handed in and not yet finished; the server outlives them
    std::condition_variable drained;
    bool queue_closed = false;

    std::unordered_map<int, Connection> connections;  // by socket, while the socket is open
    // Connections closing to free a thread for the backlog (never more than the backlog holds).
    size_t giving_way = 0;
    bool server_stopping = false;

    // Lock held. A waiting thread is claimed at once: two jobs arriving before it wakes must not
    // both count on it, or the second would sit in the backlog behind keep-alive connections.
    void hand_out(std::shared_ptr<ConnectionSlots> self, std::function<void()> job) {
        ++unfinished;
        if (!waiting.empty()) {
            Waiter* w = waiting.back();
            waiting.pop_back();
            w->job = std::move(job);
            w->cv.notify_one();
            return;
        }
        if (threads < max_threads) {
            ++threads;
            std::thread([st = std::move(self), job = std::move(job)]() mutable {
                run(std::move(st), std::move(job));
            }).detach();
            return;
        }
        backlog.push_back(std::move(job));
        if (backlog.size() > giving_way) give_way_for_backlog();
    }

    // Lock held. Closes the longest-idle connection; its thread then takes the backlog's next job.
    // Shutting the socket down wakes the connection's keep-alive wait at once. A connection whose
    // next request has just arrived is passed over: it is about to be busy, not idle.
    void give_way_for_backlog() {
        std::vector<std::pair<Clock::time_point, int>> idle;
        for (const auto& [sock, c] : connections)
            if (c.idle && !c.closing) idle.emplace_back(c.idle_since, sock);
        std::sort(idle.begin(), idle.end());
        for (const auto& [since, sock] : idle) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 0) != 0) continue;
            connections.at(sock).closing = true;
            ++giving_way;
            ::shutdown(sock, SHUT_RDWR);
            return;
        }
        // Every connection is busy: the first of them to go idle gives way.
    }

    static void run(std::shared_ptr<ConnectionSlots> st, std::function<void()> job) {
        std::unique_lock lk(st->mu);
        while (true) {
            lk.unlock();
            job();
            job = nullptr;
            lk.lock();
            if (--st->unfinished == 0) st->drained.notify_all();
            if (!st->backlog.empty()) {
                job = std::move(st->backlog.front());
                st->backlog.pop_front();
                // Released here, with the job taken, and not when the closing connection ends:
                // in between, a connection going idle would see the backlog uncovered and close
                // needlessly.
                if (st->giving_way > 0) --st->giving_way;
                continue;
            }
            if (!st->reuse || st->queue_closed) break;
            Waiter w;
            st->waiting.push_back(&w);
            w.cv.wait(lk, [&] { return w.job || st->queue_closed; });
            if (!w.job) {
                std::erase(st->waiting, &w);
                break;
            }
            job = std::move(w.job);
        }
        --st->threads;
    }
};

class ConnectionThreads : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(std::shared_ptr<ConnectionSlots> slots) : slots_(std::move(slots)) {}

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lk(slots_->mu);
        slots_->hand_out(slots_, std::move(fn));
    }

    void shutdown() override {
        std::lock_guard lk(slots_->mu);
        slots_->queue_closed = true;
        for (auto* w : slots_->waiting) w->cv.notify_one();
    }

  private:
    std::shared_ptr<ConnectionSlots> slots_;
};

// The library's server with its connection loop replaced, because the library's keep-alive wait
// cannot be seen from outside: the accept loop hands each socket to process_and_close_socket, and
// this loop records, per socket, whether it waits between requests and since when, which lets a
// new connection take the slot of the longest-idle one. Requests are still read, routed and
// answered by the library (process_request over its socket stream).
class ConnectionServer : public httplib::Server {
  public:
    ConnectionServer(size_t max_connections, bool reuse)
        : slots_(std::make_shared<ConnectionSlots>()) {
        slots_->max_threads = max_connections;
        slots_->reuse = reuse;
        new_task_queue = [slots = slots_] { return new ConnectionThreads(slots); };
    }

    // Connection threads call back into this object: wait until every connection handed out has
    // finished. Idle connections are closed by stop(); busy ones finish their request first.
    ~ConnectionServer() override {
        stop_serving();
        std::unique_lock lk(slots_->mu);
        slots_->drained.wait(lk, [&] { return slots_->unfinished == 0; });
    }

    // The library listens with a backlog of 5, so a burst of connections (a browser opens several
    // at once) overflows it and waits a second for each SYN retransmission. Listening again on
    // the bound socket only changes its backlog.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

    void stop_serving() {
        stop();
        std::lock_guard lk(slots_->mu);
        slots_->server_stopping = true;
        for (auto& [sock, c] : slots_->connections)
            if (c.idle) ::shutdown(sock, SHUT_RDWR);
    }

  private:
    bool process_and_close_socket(socket_t sock) override {
        // Set on the connection itself: small answers leave at once instead of waiting for an ACK.
        int yes = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        {
            std::lock_guard lk(slots_->mu);
            slots_->connections.emplace(sock, ConnectionSlots::Connection{});
        }
        bool ret = false;
        for (size_t left = keep_alive_max_count_; left > 0 && await_request(sock); --left) {
            bool closed = false;
            ret = httplib::detail::process_client_socket(
                sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                write_timeout_usec_, [&](httplib::Stream& strm) {
                    return process_request(strm, left == 1, closed, nullptr);
                });
            if (!ret || closed) break;
        }
        {
            // Forgotten before the socket is closed, so a shutdown never reaches a reused number.
            std::lock_guard lk(slots_->mu);
            slots_->connections.erase(sock);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ret;
    }

    // The keep-alive wait: true when a request (or the client's close) arrives in time; false
    // after the idle timeout, when the server stops, or when this connection gives way.
    bool await_request(socket_t sock) {
        auto& slots = *slots_;
        ConnectionSlots::Connection* c;
        {
            std::lock_guard lk(slots.mu);
            c = &slots.connections.at(sock);
            if (slots.server_stopping || svr_sock_ == INVALID_SOCKET) return false;
            if (slots.backlog.size() > slots.giving_way) {
                // A connection is waiting for a thread: this one is idle, so it gives way.
                c->closing = true;
                ++slots.giving_way;
                return false;
            }
            c->idle = true;
            c->idle_since = Clock::now();
        }
        const auto deadline = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        pollfd p{sock, POLLIN, 0};
        int ready;
        do {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        std::lock_guard lk(slots.mu);
        c->idle = false;
        return ready > 0 && !c->closing && !slots.server_stopping;
    }

    std::shared_ptr<ConnectionSlots> slots_;
};

// A long answer (a ledger or years of transactions) is a buffer of megabytes. By default the
// allocator maps such buffers afresh and hands them back to the system when they are freed, so
// every such request pays for faulting in new pages; keeping freed memory for reuse, up to a
// bound, avoids that.
void keep_answer_memory() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int kBytes = 32 << 20;  // the largest threshold the allocator takes
        mallopt(M_MMAP_THRESHOLD, kBytes);
        mallopt(M_TRIM_THRESHOLD, kBytes);
    });
}

}  // namespace

struct HttpServer::Impl {
    Impl(size_t max_connections, bool reuse) : svr(max_connections, reuse) {}
    ConnectionServer svr;
};

HttpServer::HttpServer(App& app, bool fallback, size_t max_connections)
    : impl_(std::make_unique<Impl>(fallback ? SIZE_MAX : max_connections, !fallback)) {
    keep_answer_memory();
    auto& svr = impl_->svr;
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
    // The same protective headers as the application's answers, also on the HTTP layer's own
    // error answers (a body over the limit, a malformed request).
    httplib::Headers defaults{{"Server", SERVER_IDENTITY}};
    for (const auto& [name, value] : kProtectiveHeaders) defaults.emplace(name, value);
    svr.set_default_headers(std::move(defaults));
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
        impl_->svr.widen_backlog();
        return p;
    }
    if (!impl_->svr.bind_to_port(host, port))
        throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port) +
                                 " (address in use?)");
    impl_->svr.widen_backlog();
    return port;
}

bool HttpServer::listen() {
    return impl_->svr.listen_after_bind();
}
void HttpServer::stop() {
    impl_->svr.stop_serving();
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
