#include "preview/IdHTTPServer.h"

#include "platform/Exceptions.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpStatus.h"
#include "platform/text/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <optional>
#include <system_error>
#include <thread>

namespace qn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr size_t kKeepAliveMaxCount = 100;
// A request's line and header fields together; beyond either limit the request is answered 431,
// so that a client cannot grow the server's memory with an endless header.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxHeaderFields = 100;
constexpr size_t kMaxHeaderLine = 8 * 1024;
// How long the rest of a refused request is read and dropped after its answer, so that closing
// with unread bytes does not reset the connection before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
// Connections served at once; the preview's web view opens a handful.
constexpr size_t kMaxConnections = 64;
// A page saved from the editor is the largest body a client of the preview sends.
constexpr size_t kMaxBody = 64u << 20;
// The bodies of all connections together: one that would pass it is refused (503) before it is
// read, so that clients holding large bodies short of their end cannot take the server's memory.
constexpr std::int64_t kMaxBodiesInFlight = std::int64_t(128) << 20;
// Connections receiving a body at once; the others are refused (503), so that clients
// trickling their bodies never hold every slot.
constexpr std::size_t kMaxBodyConnections = 16;
// After the header's own allowance a body must keep up this average rate, in bytes a second.
constexpr std::int64_t kMinBodyRate = 1 << 20;
constexpr const char *kTextHtml = "text/html; charset=\"UTF-8\"";

// What the header callback learns of the request on this connection's thread before the body
// is read: the library would decode form and multipart bodies itself, and the handlers want them
// as they arrived.
thread_local std::string tlsContentType;
class ConnectionStream;

// What the bodies being received take of the server, shared by its connections.
struct BodyBudget {
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::size_t> connections{0};
};
thread_local ConnectionStream *tlsStream = nullptr;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "+" is a blank; a "%" not followed by two hex digits stays as it is.
std::string decodeFormText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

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
    ConnectionStream(int sock, int wake, const std::atomic<bool> *stopping = nullptr, int evict = -1,
                     BodyBudget *budget = nullptr)
        : FSock(sock), FWake(wake), FEvict(evict), FStopping(stopping), FBudget(budget) {}
    ~ConnectionStream() override { endBody(); }

    // Once the handler's answer is written, what the parser writes after it goes nowhere.
    mutable bool discard = false;
    // Whether this request is the connection's last.
    bool lastRequest = false;
    bool closeAfter = false;

    // Writes everything or reports the failure.
    bool writeAll(const char *ptr, size_t size) {
        while (size > 0) {
            const ssize_t n = write(ptr, size);
            if (n <= 0)
                return false;
            ptr += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Writes the pieces in order, as few packets as they fit in.
    bool writeAll(std::string_view head, std::string_view body) {
        while (!head.empty() || !body.empty()) {
            if (discard)
                return true;
            if (FStopping && *FStopping)
                return false;
            iovec parts[2] = {{const_cast<char *>(head.data()), head.size()},
                              {const_cast<char *>(body.data()), body.size()}};
            msghdr msg{};
            msg.msg_iov = head.empty() ? parts + 1 : parts;
            msg.msg_iovlen = head.empty() ? 1 : 2;
            const ssize_t n = ::sendmsg(FSock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if ((errno == EAGAIN || errno == EWOULDBLOCK) && is_writable())
                    continue;
                return false;
            }
            size_t sent = static_cast<size_t>(n);
            const size_t fromHead = std::min(sent, head.size());
            head.remove_prefix(fromHead);
            body.remove_prefix(sent - fromHead);
        }
        return true;
    }

    // Sends `length` bytes of the file from its start, the header first in the same packets.
    bool sendFile(std::string_view head, int fd, std::int64_t length) {
        if (!head.empty()) {
            // The header waits for the file's first bytes instead of leaving alone; with no bytes
            // to follow it goes at once.
            const int more = length > 0 ? MSG_MORE : 0;
            for (;;) {
                const ssize_t n = ::send(FSock, head.data(), head.size(), MSG_DONTWAIT | MSG_NOSIGNAL | more);
                if (n >= 0) {
                    head.remove_prefix(static_cast<size_t>(n));
                    if (head.empty())
                        break;
                    continue;
                }
                if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()))
                    continue;
                return false;
            }
        }
        // sendfile has no flag to keep it from blocking: the socket itself stops blocking, which
        // every other read and write of it already asks for on each call.
        if (!FNonBlocking) {
            const int flags = ::fcntl(FSock, F_GETFL);
            if (flags < 0 || ::fcntl(FSock, F_SETFL, flags | O_NONBLOCK) != 0)
                return false;
            FNonBlocking = true;
        }
        off_t offset = 0;
        while (offset < length) {
            if (FStopping && *FStopping)
                return false;
            const auto chunk = static_cast<size_t>(std::min<std::int64_t>(length - offset, 1 << 30));
            const ssize_t n = ::sendfile(FSock, fd, &offset, chunk);
            if (n > 0)
                continue;
            // A file that shrank while it was sent cannot keep its announced length.
            if (n == 0)
                return false;
            if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()))
                continue;
            return false;
        }
        return true;
    }

    void startHeader(Clock::time_point deadline) {
        FHeaderDeadline = deadline;
        FHeaderBytes = FHeaderLines = FLineBytes = 0;
        headerTooLarge = headerExpired = false;
    }
    void endHeader() { FHeaderDeadline.reset(); }

    // The header is whole and announces a body of `announced` bytes (-1: chunked, its length
    // unknown): the body takes its share of the server's memory and a slot for bodies, and must
    // come within `allowance` plus a second for each kMinBodyRate bytes. One that cannot have
    // them is refused at once with the status of bodyRefusal, without a byte of it read.
    void startBody(std::int64_t announced, Clock::duration allowance) {
        endBody();
        if (announced == 0)
            return;
        if (announced > static_cast<std::int64_t>(kMaxBody)) {
            refuseBody(413);
            return;
        }
        if (!FBudget)
            return;
        if (FBudget->connections.fetch_add(1) >= kMaxBodyConnections) {
            FBudget->connections.fetch_sub(1);
            refuseBody(503);
            return;
        }
        FBodySlot = true;
        FBodyStart = Clock::now();
        FBodyAllowance = allowance;
        FBodyRead = 0;
        FBodyDeadline = FBodyStart + allowance;
        if (announced > 0 && !reserve(announced))
            refuseBody(503);
    }
    // The body is whole: the handler and the answer take the time they need. Its memory is held
    // until the answer is written.
    void bodyDone() { FBodyDeadline.reset(); }
    // The request is answered: its body's memory and slot go back to the server.
    void endBody() {
        if (FBudget) {
            FBudget->bytes.fetch_sub(FBodyReserved);
            if (FBodySlot)
                FBudget->connections.fetch_sub(1);
        }
        FBodyReserved = 0;
        FBodySlot = false;
        FBodyDeadline.reset();
        bodyRefusal = 0;
    }
    // 413, 503, or 408 for a body past its deadline; 0 while the body may come.
    mutable int bodyRefusal = 0;
    // The request's header has not come whole: read failed, the header was refused or the
    // parser gave up on it.
    bool inHeader() const { return FHeaderDeadline.has_value(); }
    bool headerStarted() const { return FHeaderBytes > 0; }

    // Set when the request line and header fields pass their limits, or their deadline.
    bool headerTooLarge = false;
    mutable bool headerExpired = false;

    // True when the socket is ready before the time-out, the header deadline and the stop; a
    // wait for the next request also ends when the server takes the connection's slot.
    bool waitFor(short events, Clock::duration timeout, bool evictable = false) const {
        auto limit = Clock::now() + timeout;
        const std::optional<Clock::time_point> deadline = FHeaderDeadline ? FHeaderDeadline : FBodyDeadline;
        const bool byDeadline = deadline && *deadline <= limit;
        if (byDeadline)
            limit = *deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
            if (left.count() <= 0) {
                if (byDeadline)
                    expire();
                return false;
            }
            pollfd fds[3] = {{FSock, events, 0}, {FWake, POLLIN, 0}, {FEvict, POLLIN, 0}};
            const int n = ::poll(fds, evictable && FEvict >= 0 ? 3 : 2, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                continue;
            if (n < 0 || fds[1].revents || fds[2].revents)
                return false;
            return true;
        }
    }

    // Writes an answer of the server's own after the handler's would go nowhere.
    void answer(int status) {
        discard = false;
        const std::string body = HttpReasonPhrase(status);
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + body + "\r\nContent-Type: " + kTextHtml +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
        writeAll(text.data(), text.size());
        discard = true;
    }

    // Ends sending and drops what the client still sends, for a moment, before the close.
    void linger() {
        endHeader();
        ::shutdown(FSock, SHUT_WR);
        const auto end = Clock::now() + kLingerTime;
        char buffer[4096];
        while (waitFor(POLLIN, end - Clock::now())) {
            const ssize_t n = ::recv(FSock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
        }
    }

    bool is_readable() const override { return waitFor(POLLIN, kReadTimeout); }
    bool is_writable() const override { return waitFor(POLLOUT, kWriteTimeout); }

    // The parser reads its request line and header a byte at a time: they come from a buffer.
    ssize_t read(char *ptr, size_t size) override {
        // A refused body is not read on, not even the part that came with the header.
        if (bodyRefusal)
            return -1;
        if (FReadPos == FReadEnd) {
            // The connection's loop waited for the request already: the bytes are there before
            // any further wait. The header's deadline holds whether bytes wait or not.
            for (bool wait = false;; wait = true) {
                if (FStopping && *FStopping)
                    return -1;
                if ((FHeaderDeadline && Clock::now() >= *FHeaderDeadline) ||
                    (FBodyDeadline && Clock::now() >= *FBodyDeadline)) {
                    expire();
                    return -1;
                }
                if (wait && !is_readable())
                    return -1;
                const ssize_t n = ::recv(FSock, FReadBuffer, sizeof FReadBuffer, MSG_DONTWAIT);
                if (n == 0)
                    return 0;
                if (n > 0) {
                    FReadPos = 0;
                    FReadEnd = static_cast<size_t>(n);
                    break;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return n;
            }
        }
        size_t n = std::min(size, FReadEnd - FReadPos);
        if (FHeaderDeadline) {
            n = std::min(n, kMaxHeaderBytes - FHeaderBytes);
            if (n == 0 || FHeaderLines > kMaxHeaderFields + 1 || (FHeaderLines > 0 && FLineBytes > kMaxHeaderLine)) {
                refuseHeader();
                return -1;
            }
            for (size_t i = 0; i < n; ++i) {
                if (FReadBuffer[FReadPos + i] == '\n') {
                    ++FHeaderLines;
                    FLineBytes = 0;
                } else {
                    ++FLineBytes;
                }
            }
            FHeaderBytes += n;
        } else if (FBodySlot) {
            // What a body without a length brings is counted as it comes; every byte in time
            // moves its deadline on.
            FBodyRead += static_cast<std::int64_t>(n);
            if (FBodyRead > FBodyReserved && !reserve(FBodyRead - FBodyReserved)) {
                refuseBody(503);
                return -1;
            }
            FBodyDeadline = FBodyStart + FBodyAllowance +
                            std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(FBodyRead)) / kMinBodyRate;
        }
        std::memcpy(ptr, FReadBuffer + FReadPos, n);
        FReadPos += n;
        return static_cast<ssize_t>(n);
    }

    // A request already waiting in the buffer (a pipelining client) needs no wait.
    bool hasBuffered() const { return FReadPos < FReadEnd; }

    ssize_t write(const char *ptr, size_t size) override {
        if (discard)
            return static_cast<ssize_t>(size);
        if (FStopping && *FStopping)
            return -1;
        // Most writes fit the socket's buffer: try before waiting.
        const ssize_t sent = ::send(FSock, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return sent;
        for (;;) {
            if (!is_writable())
                return -1;
            const ssize_t n = ::send(FSock, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
        }
    }

    // Both ends stay the same for the connection's life: asked of the system once.
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        endpoint(FRemote, ::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override { endpoint(FLocal, ::getsockname, ip, port); }

    socket_t socket() const override { return FSock; }

  private:
    // The parser answers a header it could not read itself; these answers are the server's.
    void refuseHeader() {
        headerTooLarge = true;
        discard = true;
    }
    void expire() const {
        if (FHeaderDeadline) {
            headerExpired = true;
            discard = true;
        } else if (FBodyDeadline) {
            bodyRefusal = 408;
            discard = true;
        }
    }
    // The parser's own answer to the failed read goes nowhere: the server answers.
    void refuseBody(int status) const {
        bodyRefusal = status;
        discard = true;
    }
    // Takes `bytes` more of the memory for bodies; false, taking nothing, past the bound.
    bool reserve(std::int64_t bytes) {
        if (!FBudget)
            return true;
        std::int64_t used = FBudget->bytes.load();
        do {
            if (used + bytes > kMaxBodiesInFlight)
                return false;
        } while (!FBudget->bytes.compare_exchange_weak(used, used + bytes));
        FBodyReserved += bytes;
        return true;
    }

    using Endpoint = std::optional<std::pair<std::string, int>>;
    void endpoint(Endpoint &known, int (*ask)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const {
        if (!known) {
            known.emplace();
            sockaddr_in a{};
            socklen_t len = sizeof a;
            if (ask(FSock, reinterpret_cast<sockaddr *>(&a), &len) == 0)
                describe(a, known->first, known->second);
        }
        ip = known->first;
        port = known->second;
    }

    static void describe(const sockaddr_in &a, std::string &ip, int &port) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(a.sin_port);
    }

    int FSock;
    int FWake;
    int FEvict;
    bool FNonBlocking = false;
    mutable Endpoint FRemote;
    mutable Endpoint FLocal;
    std::optional<Clock::time_point> FHeaderDeadline;
    size_t FHeaderBytes = 0;
    size_t FHeaderLines = 0;
    size_t FLineBytes = 0;
    const std::atomic<bool> *FStopping = nullptr;
    BodyBudget *FBudget = nullptr;
    bool FBodySlot = false;
    std::int64_t FBodyReserved = 0;
    std::int64_t FBodyRead = 0;
    Clock::time_point FBodyStart;
    Clock::duration FBodyAllowance{};
    std::optional<Clock::time_point> FBodyDeadline;
    char FReadBuffer[4096];
    size_t FReadPos = 0;
    size_t FReadEnd = 0;
};

bool headerSafe(const std::string &text) {
    return text.find_first_of("\r\n") == std::string::npos && text.find('\0') == std::string::npos;
}

// The parser can only send a body it holds whole, and only while it runs its own listener: the
// answer is written here, files included, with the parser's own keep-alive rule.
void writeResponse(ConnectionStream &strm, const httplib::Request &req, const TIdHTTPResponseInfo &info) {
    const std::string connection = req.get_header_value("Connection");
    strm.closeAfter = strm.lastRequest || SameText(connection, "close") ||
                      (req.version == "HTTP/1.0" && !SameText(connection, "keep-alive"));
    const std::int64_t length =
        info.ContentFile && *info.ContentFile ? info.ContentLength : static_cast<std::int64_t>(info.ContentText.size());
    std::string head = "HTTP/1.1 " + std::to_string(info.ResponseNo) + " " + HttpReasonPhrase(info.ResponseNo) + "\r\n";
    if (!info.ContentType.empty() && headerSafe(info.ContentType))
        head += "Content-Type: " + info.ContentType + "\r\n";
    for (const auto &[name, value] : info.CustomHeaders)
        if (!name.empty() && headerSafe(name) && name.find(':') == std::string::npos && headerSafe(value))
            head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += strm.closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    const bool withBody = req.method != "HEAD";
    bool ok;
    if (!withBody) {
        ok = strm.writeAll(head.data(), head.size());
    } else if (info.ContentFile && *info.ContentFile) {
        ok = strm.sendFile(head, info.ContentFile->fd(), length);
    } else {
        ok = strm.writeAll(head, info.ContentText);
    }
    if (!ok)
        strm.closeAfter = true;
    strm.discard = true;
}

// Binds and listens on an IPv4 address; -1 when that fails. Only SO_REUSEADDR: with
// SO_REUSEPORT a second server on a port already listened on would bind silently and share
// its connections.
void toRequestInfo(const httplib::Request &req, TIdHTTPRequestInfo &info) {
    info.Command = req.method;
    info.Document = req.path;
    info.Host = req.get_header_value("Host");
    info.ContentType = tlsContentType;
    info.LocalPort = req.local_port;
    for (const auto &[name, value] : req.headers)
        if (!SameText(name, "Content-Type"))
            info.RawHeaders.emplace_back(name, value);
    if (!info.ContentType.empty())
        info.RawHeaders.emplace_back("Content-Type", info.ContentType);
    const auto q = req.target.find('?');
    if (q != std::string::npos)
        info.Params = DecodeQueryParams(std::string_view(req.target).substr(q + 1));
    info.HasPostStream = !req.body.empty();
    info.PostBody = req.body;
    const std::string type = AsciiLower(Trim(info.ContentType.substr(0, info.ContentType.find(';'))));
    if (type == "application/x-www-form-urlencoded")
        for (auto &line : DecodeQueryParams(info.PostBody))
            info.Params.push_back(std::move(line));
}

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
    enum State { Busy, Idle, Evicted };

    std::thread thread;
    std::atomic<bool> done{false};
    // Idle while it waits for a request with nothing read of it; the server may then take the
    // slot for a new client, waking the wait through `evict`.
    std::atomic<int> state{Busy};
    int evict = -1;
};

} // namespace

std::string TIdHTTPRequestInfo::RawHeader(const std::string &name) const {
    for (const auto &[n, v] : RawHeaders)
        if (SameText(n, name))
            return v;
    return {};
}

TStringList DecodeQueryParams(std::string_view query) {
    TStringList lines;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            lines.push_back(eq == std::string_view::npos
                                ? decodeFormText(pair) + "="
                                : decodeFormText(pair.substr(0, eq)) + "=" + decodeFormText(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return lines;
}

struct TIdHTTPServer::Impl {
    RequestParser parser;
    std::vector<Listener> listeners;
    // Readable once the server stops: every wait of every connection watches it.
    int wake[2] = {-1, -1};
    std::chrono::milliseconds headerTimeout{10000};
    std::chrono::milliseconds keepAliveTimeout{5000};

    // Set when the server stops: the cloud requests of the running handlers end.
    std::atomic<bool> stopping{false};
    BodyBudget bodies;
    TIdHTTPServer::TCommandEvent handler;

    std::mutex connectionsLock;
    std::list<Connection> connections;

    Impl() {
        parser.set_payload_max_length(kMaxBody);
        auto command = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
        parser.Get(".*", command);
        parser.Post(".*", command);
    }

    void dispatch(const httplib::Request &req, httplib::Response &res) {
        if (tlsStream)
            tlsStream->bodyDone();
        TIdHTTPResponseInfo out;
        try {
            if (!handler) {
                out.ResponseNo = 404;
                out.ContentType = kTextHtml;
                out.ContentText = "Not Found";
            } else {
                TIdHTTPRequestInfo in;
                toRequestInfo(req, in);
                THttpStopScope scope(stopping);
                handler(in, out);
            }
        } catch (const std::exception &e) {
            // The message may quote the request: it is shown as text, never read as a page.
            out = {};
            out.ResponseNo = 500;
            out.ContentType = "text/plain; charset=\"UTF-8\"";
            out.ContentText = e.what();
        }
        if (tlsStream) {
            writeResponse(*tlsStream, req, out);
        } else {
            res.status = out.ResponseNo;
            res.set_content(out.ContentText, out.ContentType);
        }
    }

    bool running() const { return wake[0] >= 0; }

    bool openWake() { return ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0; }

    // Joins the threads of the connections that ended; the number still open.
    size_t reap() {
        std::lock_guard<std::mutex> lock(connectionsLock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                ::close(it->evict);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        return connections.size();
    }

    void accept(int listenSock) {
        for (;;) {
            // At the limit, new clients wait in the listen queue until a connection ends; one
            // that waits makes an idle connection give its slot up.
            const bool full = reap() >= kMaxConnections;
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {listenSock, POLLIN, 0}};
            const int n = ::poll(fds, 2, full ? 10 : -1);
            if (n < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (full) {
                if (fds[1].revents)
                    evictIdle();
                // Not the listener again at once: it stays ready until the slot is free.
                pollfd stop = {wake[0], POLLIN, 0};
                if (::poll(&stop, 1, 5) > 0)
                    return;
                continue;
            }
            if (n <= 0)
                continue;
            const int sock = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) {
                // Out of descriptors: give the connections a moment to end.
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // An answer goes out as its header and then its body: without this the body of
            // every streamed file would wait for the client's delayed acknowledgement.
            int yes = 1;
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::lock_guard<std::mutex> lock(connectionsLock);
            auto &c = connections.emplace_back();
            c.evict = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            try {
                c.thread = std::thread([this, sock, &c] {
                    serve(sock, c);
                    c.done = true;
                });
            } catch (const std::system_error &) {
                ::close(c.evict);
                connections.pop_back();
                ::close(sock);
            }
        }
    }

    void serve(int sock, Connection &c) {
        ConnectionStream strm(sock, wake[0], &stopping, c.evict, &bodies);
        for (size_t left = kKeepAliveMaxCount; left > 0; --left) {
            // The time a kept-alive connection waits for its next request counts against the
            // header's deadline too.
            strm.startHeader(Clock::now() + headerTimeout);
            if (!strm.hasBuffered()) {
                c.state = Connection::Idle;
                const bool ready = strm.waitFor(POLLIN, keepAliveTimeout, true);
                int idle = Connection::Idle;
                if (!c.state.compare_exchange_strong(idle, Connection::Busy) || !ready)
                    break;
            }
            bool closed = false;
            strm.discard = false;
            strm.closeAfter = false;
            strm.lastRequest = left == 1;
            tlsStream = &strm;
            const bool ok = parser.serve(strm, left == 1, closed, [this, &strm](httplib::Request &req) {
                strm.endHeader();
                strm.startBody(announcedBody(req), headerTimeout);
                // Bodies reach the handler as sent, and answers go out as the handler made them.
                tlsContentType = req.get_header_value("Content-Type");
                req.headers.erase("Content-Type");
                req.headers.erase("Accept-Encoding");
                if (!tlsContentType.empty())
                    req.headers.emplace("Content-Type", "application/octet-stream");
            });
            tlsStream = nullptr;
            if (strm.inHeader()) {
                // After a header that was refused or never came whole, what the client sends
                // next cannot be told from the rest of it.
                if (strm.headerTooLarge || (strm.headerExpired && strm.headerStarted())) {
                    strm.answer(strm.headerTooLarge ? 431 : 408);
                    strm.linger();
                }
                break;
            }
            const int refused = strm.bodyRefusal;
            strm.endBody();
            if (refused) {
                // The rest of a body that was not read cannot be told from a next request.
                strm.answer(refused);
                strm.linger();
                break;
            }
            if (!ok || closed || strm.closeAfter)
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

    // The body a header announces: its length, -1 for a chunked one, 0 for none.
    static std::int64_t announcedBody(const httplib::Request &req) {
        if (req.has_header("Transfer-Encoding") && !SameText(req.get_header_value("Transfer-Encoding"), "identity"))
            return -1;
        const std::string length = Trim(req.get_header_value("Content-Length"));
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
        if (length.empty())
            return 0;
        // A length that is no number is refused by the parser; too large for a number is too large.
        if (ec == std::errc::result_out_of_range)
            return std::numeric_limits<std::int64_t>::max();
        return ec == std::errc() && end == length.data() + length.size() && value > 0 ? value : 0;
    }

    // Ends the wait of one connection that waits for a request with nothing read of it, so that
    // a new client gets its slot; none while an earlier one is still giving its slot up.
    void evictIdle() {
        std::lock_guard<std::mutex> lock(connectionsLock);
        for (auto &c : connections)
            if (c.state == Connection::Evicted && !c.done)
                return;
        for (auto &c : connections) {
            int idle = Connection::Idle;
            if (c.state.compare_exchange_strong(idle, Connection::Evicted)) {
                const std::uint64_t one = 1;
                while (::write(c.evict, &one, sizeof one) < 0 && errno == EINTR) {
                }
                return;
            }
        }
    }

    void stop() {
        stopping = true;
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
            for (auto &c : connections) {
                c.thread.join();
                ::close(c.evict);
            }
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
    FImpl->keepAliveTimeout = KeepAliveTimeout;
    FImpl->handler = OnCommandGet;
    FImpl->stopping = false;
    FImpl->listeners = std::move(bound);
    for (auto &l : FImpl->listeners) {
        const int sock = l.sock;
        l.thread = std::thread([impl = FImpl.get(), sock] { impl->accept(sock); });
    }
}

} // namespace qn
