/*
 * Accepts loopback TCP connections and runs a test's script on each, once the received bytes hold
 * the blank line that ends an HTTP request head. One thread polls and accepts; each accepted
 * socket gets its own thread, which reads, runs the script and closes. The open sockets and the
 * threads are listed under one mutex, and the destructor uses the lists to unblock and join them.
 */
#include "tests/fake_cloud/RawSocketServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qn::test {

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping_)
            return false;
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // vanished client into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return !stopping_;
}

bool RawConnection::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    // Yields the predicate's value, so a full wait gives true and a spurious wake-up waits on.
    return !wake_.wait_for(lock, time, [this] { return stopping_.load(); });
}

RawSocketServer::RawSocketServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 in the zeroed address lets the system pick a free one; getsockname reads it back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error("the raw test server cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawSocketServer::~RawSocketServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Wakes every read and send still waiting on a client.
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    // No lock here: serve needs the mutex to finish, and with the acceptor joined nothing adds
    // threads.
    for (auto &t : threads_)
        t.join();
}

std::string RawSocketServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawSocketServer::acceptLoop() {
    for (;;) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) < 0 || stopping_)
            return;
        if (!(p.revents & POLLIN))
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        // Checked again under the lock: a socket added after the destructor's shutdown pass could
        // block its thread in recv for good.
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        open_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void RawSocketServer::serve(int fd) {
    RawConnection connection(fd, stopping_, mutex_, wake_);
    char buffer[4096];
    while (connection.requestHead.find("\r\n\r\n") == std::string::npos && !stopping_) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        connection.requestHead.append(buffer, static_cast<std::size_t>(n));
    }
    if (connection.requestHead.find("\r\n\r\n") != std::string::npos)
        script_(connection);
    std::lock_guard lock(mutex_);
    // Removed and closed under one lock, so the destructor cannot shut down a reused descriptor
    // number.
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
}

} // namespace qn::test
