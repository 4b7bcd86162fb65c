#pragma once
// The HTTP server under the fake cloud drops headers with an empty value, yet what a client
// sends as an empty header is part of the wire form the tests check. This relay sits in front
// of that server on loopback, keeps each request's header lines exactly as received, and tags
// the request so that the fake cloud can swap the parsed headers for the raw ones.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qn::test {

using RawHeaders = std::vector<std::pair<std::string, std::string>>;

class RawHeaderRelay {
  public:
    static constexpr const char *TagHeader = "X-Fake-Cloud-Raw-Id";

    RawHeaderRelay() = default;
    ~RawHeaderRelay() { stop(); }
    RawHeaderRelay(const RawHeaderRelay &) = delete;
    RawHeaderRelay &operator=(const RawHeaderRelay &) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port) and relays to 127.0.0.1:`target`;
    // returns the port it listens on.
    int start(int port, int target);
    void stop();

    // The header lines of the request tagged `id`, taken out of the store; false if unknown.
    bool take(const std::string &id, RawHeaders &out);

    // The connection threads not yet joined: those still relaying and those ended since the
    // last connection was accepted.
    std::size_t connectionThreads();

  private:
    void acceptLoop();
    void relay(int client, unsigned long connection);
    // Joins the connection threads that have ended.
    void reapEnded();

    int listener_ = -1;
    int target_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    // Every client connection has a thread until it is joined: a long-running server would
    // otherwise keep one ended thread, and its stack, per connection it ever served.
    std::map<unsigned long, std::thread> connections_;
    std::vector<unsigned long> ended_;
    unsigned long nextConnection_ = 0;
    std::vector<int> openSockets_;
    std::map<std::string, RawHeaders> raw_;
    unsigned long nextId_ = 0;
};

} // namespace qn::test
