#pragma once
// The preview server module: serves the project's site on one loopback address while live
// preview is on. The UI thread configures and starts it; requests run on the server's threads.

#include "core/uWebMorvelinTypes.h"
#include "platform/DateUtils.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qn {

struct TIdSocketHandle {
    std::string IP;
    int Port = 0;
};

// The HTTP server component: listens on its bindings while active, one thread per connection.
class TIdHTTPServer {
  public:
    TIdHTTPServer();
    ~TIdHTTPServer();
    TIdHTTPServer(const TIdHTTPServer &) = delete;
    TIdHTTPServer &operator=(const TIdHTTPServer &) = delete;

    int DefaultPort = 9999;
    std::vector<TIdSocketHandle> Bindings{{"127.0.0.1", 9999}};
    // The whole request line and header of each request must arrive within this time, so a
    // client trickling its header cannot hold a connection thread indefinitely. Read on start.
    std::chrono::milliseconds RequestHeaderTimeout{10000};

    bool Active() const;
    // Starting binds every binding and throws when one cannot be bound (the port is taken, the
    // address is not available), leaving the server inactive. Stopping closes the listeners and
    // every open connection at once, whatever its client is doing, and returns when the
    // connection threads have ended (a request handler that is running is waited for).
    void SetActive(bool value);
    // The port actually listened on for a binding of port 0.
    int BoundPort(size_t binding = 0) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

class TdmHttpServer {
  public:
    TdmHttpServer();
    ~TdmHttpServer();

    TIdHTTPServer IdHTTPSrv;
    TDateTime LastActivation;

    // The preview credential. The UI thread replaces it only while the server is stopped; each
    // request works on its own copy.
    TCredential Settings() const;
    void SetSettings(const TCredential &value);

    // Restarts the server on one binding: `bindip` at the settings' port. Throws the server's
    // error when the port cannot be bound.
    bool ActivateWebServer(const std::string &bindip);

  private:
    mutable std::mutex FSettingsLock;
    TCredential FSettings;
};

} // namespace qn
