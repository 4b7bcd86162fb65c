#include "tests/fake_cloud/RawHeaderRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/text/Text.h"

namespace qn::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool sendAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int RawHeaderRelay::start(int port, int target) {
    target_ = target;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr = loopback(port);
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0) {
        ::close(listener_);
        listener_ = -1;
        throw std::runtime_error("fake cloud: cannot bind 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return ntohs(addr.sin_port);
}

void RawHeaderRelay::stop() {
    if (!acceptThread_.joinable())
        return;
    stopping_ = true;
    acceptThread_.join();
    std::map<unsigned long, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : openSockets_)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(connections_);
        ended_.clear();
    }
    for (auto &[connection, t] : threads)
        t.join();
    ::close(listener_);
    listener_ = -1;
}

bool RawHeaderRelay::take(const std::string &id, RawHeaders &out) {
    std::lock_guard lock(mutex_);
    const auto it = raw_.find(id);
    if (it == raw_.end())
        return false;
    out = std::move(it->second);
    raw_.erase(it);
    return true;
}

std::size_t RawHeaderRelay::connectionThreads() {
    reapEnded();
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void RawHeaderRelay::reapEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        for (unsigned long connection : ended_) {
            const auto it = connections_.find(connection);
            if (it == connections_.end())
                continue;
            ended.push_back(std::move(it->second));
            connections_.erase(it);
        }
        ended_.clear();
    }
    for (auto &t : ended)
        t.join();
}

void RawHeaderRelay::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        reapEnded();
        std::lock_guard lock(mutex_);
        openSockets_.push_back(client);
        const unsigned long connection = ++nextConnection_;
        connections_.emplace(connection, std::thread([this, client, connection] { relay(client, connection); }));
    }
}

// Copies bytes both ways. From the client it reads each request's header block, stores its
// lines under a fresh id and forwards the block with the id added; a body of known length is
// passed through before the next header block. A chunked body ends the tagging for that
// connection: everything after it is passed through untouched.
void RawHeaderRelay::relay(int client, unsigned long connection) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    // A kept-alive connection carries request after request: without this, each small write
    // waits for the peer's delayed acknowledgement.
    const int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (server >= 0)
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in addr = loopback(target_);
    {
        std::lock_guard lock(mutex_);
        openSockets_.push_back(server);
    }
    std::string pending; // client bytes not yet forwarded, while a header block is being read
    size_t bodyLeft = 0;
    bool passThrough = false;
    // The server behind waits only a few seconds for a request on a connection it accepted and
    // then drops it unanswered: the connection is opened once the first request is here to go,
    // not when the client connects, so that a client or a relay thread held up on a busy
    // machine cannot run out that wait.
    bool connected = false;
    bool ok = server >= 0;
    char buffer[16384];
    while (ok && !stopping_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {connected ? server : -1, POLLIN, 0}};
        if (::poll(fds, 2, 50) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(client, buffer, static_cast<size_t>(n)))
                break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        while (ok && !pending.empty()) {
            if (passThrough || bodyLeft > 0) {
                const size_t part = passThrough ? pending.size() : std::min(bodyLeft, pending.size());
                ok = sendAll(server, pending.data(), part);
                if (!passThrough)
                    bodyLeft -= part;
                pending.erase(0, part);
                continue;
            }
            const auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                break;
            const std::string block = pending.substr(0, end + 2);
            pending.erase(0, end + 4);
            RawHeaders headers;
            size_t pos = block.find("\r\n") + 2;
            while (pos < block.size()) {
                const auto eol = block.find("\r\n", pos);
                const std::string line = block.substr(pos, eol - pos);
                pos = eol + 2;
                const auto colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                const std::string name = line.substr(0, colon);
                const std::string value = Trim(line.substr(colon + 1));
                if (SameText(name, "Content-Length"))
                    bodyLeft = std::stoul(value);
                if (SameText(name, "Transfer-Encoding"))
                    passThrough = true;
                headers.emplace_back(name, value);
            }
            std::string id;
            {
                std::lock_guard lock(mutex_);
                id = std::to_string(++nextId_);
                raw_[id] = std::move(headers);
            }
            const std::string tagged = block + TagHeader + ": " + id + "\r\n\r\n";
            if (!connected)
                ok = connected = ::connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
            ok = ok && sendAll(server, tagged.data(), tagged.size());
        }
    }
    std::lock_guard lock(mutex_);
    for (int fd : {client, server}) {
        openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), fd), openSockets_.end());
        ::close(fd);
    }
    ended_.push_back(connection);
}

} // namespace qn::test
