#include "preview/uDmHttpServer.h"
#include "tests/preview/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qn {
namespace {

using test::connectLoopback;

using namespace std::chrono_literals;

bool sendAll(int fd, const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One answer: its header and as many body bytes as its Content-Length says; what came before a
// failure or the close when it ends early.
std::string readAnswer(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto at = in.find("Content-Length: ");
            const size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
            if (in.size() >= end + 4 + length)
                return in;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return in;
        in.append(buf, static_cast<size_t>(n));
    }
}

// Everything until the server closes (or the receive time-out given to the socket passes).
std::string readToClose(int fd) {
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        in.append(buf, static_cast<size_t>(n));
    return in;
}

void receiveTimeout(int fd, std::chrono::seconds limit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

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
        server.OnCommandGet = [](const TIdHTTPRequestInfo &, TIdHTTPResponseInfo &res) {
            res.ContentType = "text/plain";
            res.ContentText = "ok";
        };
        server.SetActive(true);
        port = server.BoundPort();
        ASSERT_GT(port, 0);
    }
    void restart() {
        server.SetActive(false);
        server.SetActive(true);
        port = server.BoundPort();
    }
};

// Stopping runs on the UI thread: a client still sending its header must not hold it.
TEST_F(SlowClientTest, StoppingDoesNotWaitForAClientStillSendingItsHeader) {
    // They would keep at their headers for two minutes.
    TricklingClient a(port, 200ms, 120s), b(port, 200ms, 120s);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    std::this_thread::sleep_for(600ms); // both are inside their headers
    auto stopped = std::async(std::launch::async, [this] { server.SetActive(false); });
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the stop waited for the trickling clients";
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
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST_F(SlowClientTest, AHeaderPastItsDeadlineIsAnsweredAndTheConnectionCloses) {
    server.RequestHeaderTimeout = 1s;
    restart();
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    receiveTimeout(fd, 20s);
    ASSERT_TRUE(sendAll(fd, "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    const std::string first = readAnswer(fd);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << first;
    EXPECT_NE(first.find("Connection: close\r\n"), std::string::npos) << first;
    // What the client sends after its answer is no new request on this connection.
    sendAll(fd, "1\r\n\r\nGET /b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string rest = readToClose(fd);
    EXPECT_EQ(rest, "");
    ::close(fd);
}

struct HeaderCase {
    const char *name;
    size_t fields;
    size_t fieldSize;
    int status;
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class HeaderLimitTest : public SlowClientTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderLimitTest, RequestHeadersAreBoundedInFieldsAndBytes) {
    const HeaderCase &c = GetParam();
    std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The Host field counts as one.
    for (size_t i = 1; i < c.fields; ++i)
        request += "X-F" + std::to_string(i) + ": " + std::string(c.fieldSize, 'v') + "\r\n";
    request += "\r\n";
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    receiveTimeout(fd, 20s);
    auto sender = std::async(std::launch::async, [fd, &request] { return sendAll(fd, request); });
    const std::string answer = readAnswer(fd);
    sender.wait();
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer.substr(0, 200);
    if (c.status == 431) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << answer;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, HeaderLimitTest,
                         ::testing::Values(HeaderCase{"HundredFields", 100, 20, 200},
                                           HeaderCase{"HundredAndOneFields", 101, 20, 431},
                                           HeaderCase{"ThousandsOfFields", 5000, 20, 431},
                                           HeaderCase{"SixtyKilobytes", 10, 6000, 200},
                                           HeaderCase{"MoreThanSixtyFourKilobytes", 12, 6000, 431},
                                           HeaderCase{"OneFieldOfNineKilobytes", 2, 9000, 431}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SlowClientTest, AFloodOfHeadersIsRefusedWithinBoundedMemory) {
    const std::size_t before = residentBytes();
    std::string chunk;
    while (chunk.size() < (1u << 20))
        chunk += "X-Flood: " + std::string(90, 'f') + "\r\n";
    constexpr int clients = 8;
    constexpr int megabytesEach = 16;
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < clients; ++i)
        answers.push_back(std::async(std::launch::async, [this, &chunk] {
            const int fd = connectLoopback(port);
            if (fd < 0)
                return std::string("no connection");
            receiveTimeout(fd, 30s);
            auto sender = std::async(std::launch::async, [fd, &chunk] {
                if (!sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"))
                    return;
                for (int m = 0; m < megabytesEach && sendAll(fd, chunk); ++m) {
                }
            });
            const std::string answer = readAnswer(fd);
            ::shutdown(fd, SHUT_RDWR);
            sender.wait();
            ::close(fd);
            return answer;
        }));
    for (auto &a : answers) {
        const std::string answer = a.get();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 200);
    }
    // The clients would send 128 MB of header; the server reads 64 KB of each and keeps less.
    const std::size_t after = residentBytes();
    EXPECT_LT(after, before + (32u << 20)) << before << " -> " << after;
}

// A client that sends a request with a body of `length` bytes one byte a second after its
// header, until it is answered or told to quit; it keeps the answer.
struct TricklingBody {
    int fd = -1;
    std::atomic<bool> quit{false};
    std::atomic<bool> answered{false};
    std::string answer;
    std::thread thread;

    TricklingBody(int port, std::size_t length, std::chrono::milliseconds gap) {
        fd = connectLoopback(port);
        if (fd < 0)
            return;
        sendAll(fd,
                "POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\nx");
        thread = std::thread([this, gap] {
            while (!quit) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) {
                    receiveTimeout(fd, 5s);
                    answer = readAnswer(fd);
                    answered = true;
                    return;
                }
                ::send(fd, "x", 1, MSG_NOSIGNAL);
            }
        });
    }
    ~TricklingBody() {
        quit = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
    }
};

TEST_F(SlowClientTest, ABodyThatComesTooSlowlyIsAnsweredAndTheConnectionCloses) {
    server.RequestHeaderTimeout = 1s;
    restart();
    // A byte every 100 ms would take 100 s for the whole body; the server cuts it after about 1 s.
    TricklingBody slow(port, 1000, 100ms);
    ASSERT_GE(slow.fd, 0);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!slow.answered && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(slow.answered);
    EXPECT_TRUE(slow.answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << slow.answer;
    EXPECT_NE(slow.answer.find("Connection: close\r\n"), std::string::npos) << slow.answer;
}

// Over 64 MiB is refused on the header alone, before a byte of the body is sent.
TEST_F(SlowClientTest, ABodyAnnouncedOverItsLimitIsRefusedUnread) {
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    receiveTimeout(fd, 20s);
    ASSERT_TRUE(sendAll(fd, "POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string((64u << 20) + 1) + "\r\n\r\n"));
    const std::string answer = readAnswer(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << answer;
}

// Slow bodies from every slot: the deadline is far off, so only the bound on connections that
// receive bodies lets an ordinary request through while they trickle.
TEST_F(SlowClientTest, TricklingBodiesDoNotHoldEverySlot) {
    server.RequestHeaderTimeout = 120s;
    restart();
    std::vector<std::unique_ptr<TricklingBody>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<TricklingBody>(port, 1000, 1000ms));
        ASSERT_GE(slow.back()->fd, 0);
    }
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    receiveTimeout(fd, 100s);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendAll(fd, "GET /ordinary HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const std::string answer = readAnswer(fd);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    // The slow bodies may go on for 120 s; a moment is what the answer needs.
    EXPECT_LT(waited, 30s);
    // The bodies past the 16 are refused as their headers come; the 16 go on for their 120 s.
    const auto answered = [&] {
        return std::count_if(slow.begin(), slow.end(), [](const auto &c) { return c->answered.load(); });
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (answered() < 48 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    int refused = 0, trickling = 0;
    for (const auto &c : slow) {
        if (!c->answered)
            ++trickling;
        // A connection whose header was not read yet may give its slot up to the waiting
        // client as an idle one does: it is closed without an answer.
        else if (c->answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n") || c->answer.empty())
            ++refused;
        else
            ADD_FAILURE() << "answered: " << c->answer;
    }
    EXPECT_EQ(trickling, 16) << "bodies still coming";
    EXPECT_EQ(refused, 48);
    for (const auto &c : slow)
        c->quit = true;
}

// Clients each holding a large body short of its last byte: the server holds no more of them
// than the bound on bodies in flight (128 MiB) and refuses the others before reading them.
TEST_F(SlowClientTest, LargeBodiesInFlightStayWithinTheBoundOnTheirMemory) {
    constexpr int clients = 24;
    constexpr std::size_t length = 64u << 20;
    const std::string chunk(1u << 20, 'b');
    std::atomic<int> settled{0};
    std::atomic<bool> release{false};
    std::vector<std::future<std::string>> results;
    const std::size_t before = residentBytes();
    for (int i = 0; i < clients; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            const int fd = connectLoopback(port);
            std::string status = "no connection";
            bool counted = false;
            if (fd >= 0 && sendAll(fd, "POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                           std::to_string(length) + "\r\n\r\n")) {
                std::size_t sent = 0;
                status = "holding";
                for (;;) {
                    const bool more = sent < length - 1;
                    pollfd p{fd, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0};
                    if (::poll(&p, 1, 100) < 0)
                        break;
                    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                        receiveTimeout(fd, 5s);
                        status = readAnswer(fd).substr(0, 12);
                        break;
                    }
                    if (more && (p.revents & POLLOUT)) {
                        const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), length - 1 - sent),
                                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (n > 0)
                            sent += static_cast<std::size_t>(n);
                        if (sent == length - 1) {
                            ++settled;
                            counted = true;
                        }
                    }
                    if (!more && release)
                        break;
                }
            }
            if (!counted)
                ++settled;
            if (fd >= 0)
                ::close(fd);
            return status;
        }));
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (settled < clients && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    const std::size_t during = residentBytes();
    release = true;
    int holding = 0, refused = 0;
    for (auto &r : results) {
        const std::string status = r.get();
        holding += status == "holding";
        refused += status == "HTTP/1.1 503";
    }
    EXPECT_EQ(settled.load(), clients);
    EXPECT_EQ(holding, 2);
    EXPECT_EQ(refused, clients - 2);
    // Unbounded, the server would hold 1.5 GiB of these bodies.
    EXPECT_LT(during, before + (512u << 20)) << before << " -> " << during;
}

TEST_F(SlowClientTest, IdleKeptAliveClientsGiveTheirSlotsToANewClient) {
    // Without giving slots up the new client would wait for one of these.
    server.KeepAliveTimeout = 120s;
    server.RequestHeaderTimeout = 120s;
    restart();
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        receiveTimeout(fd, 20s);
        ASSERT_TRUE(sendAll(fd, "GET /k HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const std::string answer = readAnswer(fd);
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << i << answer;
        ASSERT_NE(answer.find("Connection: keep-alive"), std::string::npos);
        idle.push_back(fd);
    }
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    receiveTimeout(fd, 10s);
    ASSERT_TRUE(sendAll(fd, "GET /new HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const std::string answer = readToClose(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("ok")) << answer;
    ::close(fd);
    // Exactly one of them gave its slot up; the others are still served.
    int closed = 0;
    for (const int k : idle) {
        pollfd p{k, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char c;
            closed += ::recv(k, &c, 1, MSG_DONTWAIT) == 0;
        }
    }
    EXPECT_EQ(closed, 1);
    for (const int k : idle)
        ::close(k);
}

} // namespace
} // namespace qn
