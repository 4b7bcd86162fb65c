#include "preview/uDmHttpServer.h"

#include "platform/Exceptions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <system_error>
#include <thread>

namespace qn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr auto kKeepAliveTimeout = std::chrono::seconds(5);
constexpr size_t kKeepAliveMaxCount = 100;
// Connections served at once; the preview's web view opens a handful.
constexpr size_t kMaxConnections = 64;

const char *const kBindError = "Could not bind socket. Address and port are already in use.";

// The library parses requests and writes answers; the sockets, their threads and their time
// limits are ours, so that a stop can wake every connection at once.
class RequestParser : public httplib::Server {
  public:
    bool serve(httplib::Stream &strm, bool closeConnection, bool &connectionClosed,
               const std::function<void(httplib::Request &)> &headerRead) {
        return process_request(strm, closeConnection, connectionClosed, headerRead);
    }
};

// One client connection. Every wait also watches the server's wake pipe, which becomes
// readable when the server stops, and ends at the header deadline while a header is read.
class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(int sock, int wake) : FSock(sock), FWake(wake) {}

    void startHeader(Clock::time_point deadline) { FHeaderDeadline = deadline; }
    void endHeader() { FHeaderDeadline.reset(); }

    // True when the socket is ready before the time-out, the header deadline and the stop.
    bool waitFor(short events, Clock::duration timeout) const {
        auto limit = Clock::now() + timeout;
        if (FHeaderDeadline && *FHeaderDeadline < limit)
            limit = *FHeaderDeadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fds[2] = {{FSock, events, 0}, {FWake, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || fds[1].revents)
                return false;
            return true;
        }
    }

    bool is_readable() const override { return waitFor(POLLIN, kReadTimeout); }
    bool is_writable() const override { return waitFor(POLLOUT, kWriteTimeout); }

    ssize_t read(char *ptr, size_t size) override {
        for (;;) {
            if (!is_readable())
                return -1;
            const ssize_t n = ::recv(FSock, ptr, size, MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
        }
    }

    ssize_t write(const char *ptr, size_t size) override {
        for (;;) {
            if (!is_writable())
                return -1;
            const ssize_t n = ::send(FSock, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getpeername(FSock, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            describe(a, ip, port);
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getsockname(FSock, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            describe(a, ip, port);
    }

    socket_t socket() const override { return FSock; }

  private:
    static void describe(const sockaddr_in &a, std::string &ip, int &port) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(a.sin_port);
    }

    int FSock;
    int FWake;
    std::optional<Clock::time_point> FHeaderDeadline;
};

// Binds and listens on an IPv4 address; -1 when that fails. Only SO_REUSEADDR: with
// SO_REUSEPORT a second server on a port already listened on would bind silently and share
// its connections.
int listenOn(const std::string &ip, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(ip.empty() ? nullptr : ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int sock = -1;
    for (auto *ai = found; ai && sock < 0; ai = ai->ai_next) {
        sock = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (sock < 0)
            continue;
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(sock, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(sock, SOMAXCONN) != 0) {
            ::close(sock);
            sock = -1;
        }
    }
    ::freeaddrinfo(found);
    return sock;
}

int boundPort(int sock) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

struct Listener {
    int sock = -1;
    int port = 0;
    std::thread thread;
};

struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
};

} // namespace

struct TIdHTTPServer::Impl {
    RequestParser parser;
    std::vector<Listener> listeners;
    // Readable once the server stops: every wait of every connection watches it.
    int wake[2] = {-1, -1};
    std::chrono::milliseconds headerTimeout{10000};

    std::mutex connectionsLock;
    std::list<Connection> connections;

    Impl() {
        // Serving the site comes with the preview engine; until then every document is missing.
        parser.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            res.status = 404;
            res.set_content("Not Found", "text/html; charset=\"UTF-8\"");
        });
    }

    bool running() const { return wake[0] >= 0; }

    bool openWake() { return ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0; }

    // Joins the threads of the connections that ended; the number still open.
    size_t reap() {
        std::lock_guard<std::mutex> lock(connectionsLock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        return connections.size();
    }

    void accept(int listenSock) {
        for (;;) {
            // At the limit, new clients wait in the listen queue until a connection ends.
            const bool full = reap() >= kMaxConnections;
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {listenSock, POLLIN, 0}};
            const int n = ::poll(fds, full ? 1 : 2, full ? 50 : -1);
            if (n < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (full || n <= 0)
                continue;
            const int sock = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) {
                // Out of descriptors: give the connections a moment to end.
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::lock_guard<std::mutex> lock(connectionsLock);
            auto &c = connections.emplace_back();
            try {
                c.thread = std::thread([this, sock, &c] {
                    serve(sock);
                    c.done = true;
                });
            } catch (const std::system_error &) {
                connections.pop_back();
                ::close(sock);
            }
        }
    }

    void serve(int sock) {
        ConnectionStream strm(sock, wake[0]);
        for (size_t left = kKeepAliveMaxCount; left > 0; --left) {
            // The time a kept-alive connection waits for its next request counts against the
            // header's deadline too.
            strm.startHeader(Clock::now() + headerTimeout);
            if (!strm.waitFor(POLLIN, kKeepAliveTimeout))
                break;
            bool closed = false;
            const bool ok = parser.serve(strm, left == 1, closed, [&strm](httplib::Request &) { strm.endHeader(); });
            if (!ok || closed)
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

    void stop() {
        if (wake[1] >= 0) {
            const char byte = 0;
            while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        for (auto &l : listeners)
            if (l.thread.joinable())
                l.thread.join();
        for (auto &l : listeners)
            ::close(l.sock);
        listeners.clear();
        {
            std::lock_guard<std::mutex> lock(connectionsLock);
            for (auto &c : connections)
                c.thread.join();
            connections.clear();
        }
        for (int &fd : wake) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
};

TIdHTTPServer::TIdHTTPServer() : FImpl(std::make_unique<Impl>()) {}

TIdHTTPServer::~TIdHTTPServer() { FImpl->stop(); }

bool TIdHTTPServer::Active() const { return FImpl->running(); }

int TIdHTTPServer::BoundPort(size_t binding) const {
    return binding < FImpl->listeners.size() ? FImpl->listeners[binding].port : 0;
}

void TIdHTTPServer::SetActive(bool value) {
    if (value == Active())
        return;
    if (!value) {
        FImpl->stop();
        return;
    }
    std::vector<Listener> bound;
    for (const auto &b : Bindings) {
        const int port = b.Port ? b.Port : DefaultPort;
        const int sock = listenOn(b.IP, port);
        if (sock < 0) {
            for (auto &l : bound)
                ::close(l.sock);
            throw Exception(kBindError);
        }
        bound.push_back({sock, boundPort(sock), {}});
    }
    if (!FImpl->openWake()) {
        for (auto &l : bound)
            ::close(l.sock);
        throw Exception("Could not start the server: " + std::string(std::strerror(errno)));
    }
    FImpl->headerTimeout = RequestHeaderTimeout;
    FImpl->listeners = std::move(bound);
    for (auto &l : FImpl->listeners) {
        const int sock = l.sock;
        l.thread = std::thread([impl = FImpl.get(), sock] { impl->accept(sock); });
    }
}

TdmHttpServer::TdmHttpServer() : LastActivation(TDateTime(NowLocal() - 1.0)) {}

// The connection threads may read the settings: they end before the settings go.
TdmHttpServer::~TdmHttpServer() { IdHTTPSrv.SetActive(false); }

TCredential TdmHttpServer::Settings() const {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    return FSettings;
}

void TdmHttpServer::SetSettings(const TCredential &value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FSettings = value;
}

bool TdmHttpServer::ActivateWebServer(const std::string &bindip) {
    IdHTTPSrv.SetActive(false);
    int port = Settings().Port;
    IdHTTPSrv.DefaultPort = port;
    IdHTTPSrv.Bindings = {{bindip, port}};
    IdHTTPSrv.SetActive(true);
    LastActivation = TDateTime(NowLocal());
    return true;
}

} // namespace qn
