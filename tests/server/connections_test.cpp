// How the server hands connections to threads: bursts after threads have gone idle, and idle
// keep-alive connections giving way when every connection slot is taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "server/live_app.h"

using namespace tillhaven;
using tillhaven::test::live;

namespace {

const std::string kPing = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kPingAndClose =
    "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A raw loopback connection whose reads give up after a few seconds, so a connection the server
// never serves fails the test instead of hanging it.
class RawConnection {
  public:
    explicit RawConnection(int port, int timeout_seconds = 5) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeout_seconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int fd() const { return fd_; }
    bool send_text(const std::string& s) {
        return fd_ >= 0 && write(fd_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    // The status of the next response, or 0 when none came (timeout or closed connection).
    int read_status() {
        std::string got;
        char buf[4096];
        size_t head_end;
        while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(got, buf, sizeof buf)) return 0;
        }
        size_t length = 0;
        auto cl = got.find("Content-Length: ");
        if (cl != std::string::npos && cl < head_end) length = std::stoul(got.substr(cl + 16));
        while (got.size() < head_end + 4 + length) {
            if (!fill(got, buf, sizeof buf)) return 0;
        }
        return std::stoi(got.substr(9, 3));
    }
    // True when the server has closed this connection (waiting up to `ms` for it).
    bool closed_by_server(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, MSG_PEEK) <= 0;
    }

  private:
    bool fill(std::string& got, char* buf, size_t size) {
        ssize_t n = read(fd_, buf, size);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
};

// The application served by a server of its own, so each test sees only its own connections.
struct OwnServer {
    explicit OwnServer(size_t max_connections = server::MAX_CONNECTIONS)
        : server(live().app(), false, max_connections) {
        port = server.bind("127.0.0.1", 0);
        thread = std::thread([this] { server.listen(); });
    }
    ~OwnServer() {
        server.stop();
        thread.join();
    }
    server::HttpServer server;
    int port = 0;
    std::thread thread;
};

}  // namespace

// A thread that finished its connection waits to be handed the next one. A burst arriving before
// that thread wakes must still give every connection a thread of its own: one left queued behind
// keep-alive connections would wait for their idle timeout.
TEST(Connections, ABurstArrivingWhileAThreadIsIdleIsAnsweredInFull) {
    OwnServer s;
    std::vector<std::unique_ptr<RawConnection>> open;  // kept open: each holds its thread
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        {
            // Every other thread is held by an open connection: this one is the only idle thread.
            RawConnection c(s.port);
            ASSERT_TRUE(c.send_text(kPingAndClose));
            ASSERT_EQ(c.read_status(), 200);
            ASSERT_TRUE(c.closed_by_server(5000));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let its thread go idle
        size_t first = open.size();
        for (int i = 0; i < 16; ++i) open.push_back(std::make_unique<RawConnection>(s.port));
        for (size_t i = first; i < open.size(); ++i) ASSERT_TRUE(open[i]->send_text(kPing));
        for (size_t i = first; i < open.size(); ++i) EXPECT_EQ(open[i]->read_status(), 200);
    }
}

// Idle keep-alive connections filling every slot must not lock out a client with a request: the
// one idle the longest is closed to make room, and the others stay usable. Idle means waiting
// between requests, or connected without having sent anything yet.
TEST(Connections, WhenEverySlotIsTakenTheLongestIdleConnectionGivesWay) {
    constexpr size_t kCap = 8;
    for (bool made_a_request : {true, false}) {
        SCOPED_TRACE(made_a_request ? "idle after a request" : "idle since connecting");
        OwnServer s(kCap);
        std::vector<std::unique_ptr<RawConnection>> idle;
        std::vector<pollfd> fds;
        for (size_t i = 0; i < kCap; ++i) {
            idle.push_back(std::make_unique<RawConnection>(s.port));
            if (made_a_request) {
                ASSERT_TRUE(idle.back()->send_text(kPing));
                ASSERT_EQ(idle.back()->read_status(), 200);
                // Apart in time, so which connection has been idle the longest is clear.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            fds.push_back({idle.back()->fd(), POLLIN, 0});
        }
        RawConnection fresh(s.port);
        ASSERT_TRUE(fresh.send_text(kPing));
        EXPECT_EQ(fresh.read_status(), 200);
        // Exactly one connection was closed for it; with requests made, the oldest.
        ASSERT_EQ(poll(fds.data(), fds.size(), 5000), 1);
        if (made_a_request) {
            EXPECT_TRUE(idle[0]->closed_by_server(0));
            for (size_t i = 1; i < kCap; ++i) {
                ASSERT_TRUE(idle[i]->send_text(kPing));
                EXPECT_EQ(idle[i]->read_status(), 200) << i;
            }
        }
    }
}

// With every connection busy reading a request, a new connection has to wait; the first of them
// to go idle afterwards gives way to it at once, rather than the newcomer waiting for a busy
// connection to end.
TEST(Connections, AConnectionGoingIdleGivesWayToOneWaitingForAThread) {
    OwnServer s(2);
    const std::string partial = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    RawConnection a(s.port), b(s.port);
    ASSERT_TRUE(a.send_text(partial));
    ASSERT_TRUE(b.send_text(partial));  // stays unfinished: its thread waits out the read timeout
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both read by their threads
    // Bounded well below that read timeout, so only the hand-over can answer it in time.
    RawConnection waiting(s.port, 3);
    ASSERT_TRUE(waiting.send_text(kPing));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // accepted, and queued
    ASSERT_TRUE(a.send_text("\r\n"));
    EXPECT_EQ(a.read_status(), 200);
    EXPECT_EQ(waiting.read_status(), 200);
    EXPECT_TRUE(a.closed_by_server(5000));
}
