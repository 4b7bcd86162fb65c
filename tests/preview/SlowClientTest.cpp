#include "preview/uDmHttpServer.h"
#include "tests/preview/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace qn {
namespace {

using test::connectLoopback;

using namespace std::chrono_literals;

// A client that sends a request header one byte at a time, `gap` apart, and gives up after
// `giveUp`. It reports whether the server closed the connection before the header was whole.
struct TricklingClient {
    int fd = -1;
    std::atomic<bool> quit{false};
    std::future<bool> closedByServer;

    TricklingClient(int port, std::chrono::milliseconds gap, std::chrono::seconds giveUp) {
        fd = connectLoopback(port);
        closedByServer = std::async(std::launch::async, [this, gap, giveUp] {
            const std::string header = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "User-Agent: a client that never quite finishes its "
                                       "request header, one byte at a time\r\n\r\n";
            const auto end = std::chrono::steady_clock::now() + giveUp;
            for (size_t i = 0; !quit && std::chrono::steady_clock::now() < end; ++i) {
                if (i < header.size() - 2 && ::send(fd, &header[i], 1, MSG_NOSIGNAL) != 1)
                    return true;
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) {
                    char c;
                    if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0 || p.revents & (POLLHUP | POLLERR))
                        return true;
                }
            }
            return false;
        });
    }
    ~TricklingClient() {
        quit = true;
        if (closedByServer.valid())
            closedByServer.wait();
        if (fd >= 0)
            ::close(fd);
    }
};

struct SlowClientTest : ::testing::Test {
    TIdHTTPServer server;
    int port = 0;
    void SetUp() override {
        server.Bindings = {{"127.0.0.1", 0}};
        server.DefaultPort = 0;
        server.SetActive(true);
        port = server.BoundPort();
        ASSERT_GT(port, 0);
    }
};

// Stopping runs on the UI thread: a client still sending its header must not hold it.
TEST_F(SlowClientTest, StoppingDoesNotWaitForAClientStillSendingItsHeader) {
    TricklingClient a(port, 200ms, 20s), b(port, 200ms, 20s);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    std::this_thread::sleep_for(600ms); // both are inside their headers
    auto stopped = std::async(std::launch::async, [this] { server.SetActive(false); });
    ASSERT_EQ(stopped.wait_for(3s), std::future_status::ready) << "the stop waited for the trickling clients";
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(a.closedByServer.get());
    EXPECT_TRUE(b.closedByServer.get());
}

TEST_F(SlowClientTest, AHeaderThatTakesTooLongEndsTheConnection) {
    server.SetActive(false);
    server.RequestHeaderTimeout = 1s;
    server.SetActive(true);
    port = server.BoundPort();
    // The gap is well inside any per-read time-out: only a deadline for the whole header ends it.
    TricklingClient slow(port, 100ms, 20s);
    ASSERT_GE(slow.fd, 0);
    EXPECT_TRUE(slow.closedByServer.get());
    // The server still serves others.
    int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string answer;
    char buf[512];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;
}

} // namespace
} // namespace qn
