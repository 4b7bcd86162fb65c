#pragma once
// A loopback server that writes its answers byte by byte as a test script says: answers that
// trickle, never end, or are cut short, which a regular HTTP server library will not send.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qn::test {

class RawConnection {
  public:
    RawConnection(int fd, const std::atomic<bool> &stopping, std::mutex &mutex, std::condition_variable &wake)
        : fd_(fd), stopping_(stopping), mutex_(mutex), wake_(wake) {}
    // False once the client has gone or the server stops.
    bool send(std::string_view bytes);
    // Waits; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds time);
    // The request line and headers as received.
    std::string requestHead;

  private:
    int fd_;
    const std::atomic<bool> &stopping_;
    std::mutex &mutex_;
    std::condition_variable &wake_;
};

class RawSocketServer {
  public:
    // Runs for each connection once its request head has arrived; the connection is closed
    // when it returns.
    using Script = std::function<void(RawConnection &)>;

    explicit RawSocketServer(Script script);
    ~RawSocketServer();
    RawSocketServer(const RawSocketServer &) = delete;
    RawSocketServer &operator=(const RawSocketServer &) = delete;

    int port() const { return port_; }
    std::string url(const std::string &path) const;
    int connections() const { return connections_; }

  private:
    void acceptLoop();
    void serve(int fd);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace qn::test
