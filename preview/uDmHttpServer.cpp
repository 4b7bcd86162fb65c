#include "preview/uDmHttpServer.h"

#include "platform/Exceptions.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace qn {

namespace {

// Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, with which a second server on
// a port already listened on would bind silently and share its connections.
void exclusiveSocketOptions(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

struct Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
};

} // namespace

struct TIdHTTPServer::Impl {
    std::vector<Listener> listeners;

    void stop() {
        for (auto &l : listeners) {
            l.server->stop();
            if (l.thread.joinable())
                l.thread.join();
        }
        listeners.clear();
    }
};

TIdHTTPServer::TIdHTTPServer() : FImpl(std::make_unique<Impl>()) {}

TIdHTTPServer::~TIdHTTPServer() { FImpl->stop(); }

bool TIdHTTPServer::Active() const { return !FImpl->listeners.empty(); }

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
    std::vector<Listener> started;
    auto stopStarted = [&] {
        FImpl->listeners = std::move(started);
        FImpl->stop();
    };
    for (const auto &b : Bindings) {
        Listener l;
        l.server = std::make_unique<httplib::Server>();
        l.server->set_address_family(AF_INET);
        l.server->set_socket_options(exclusiveSocketOptions);
        // Stopping waits for the connection threads, and an idle keep-alive connection (the
        // preview's web view keeps one) holds its thread for this long: keep it short, since
        // the live-preview switch stops the server on the UI thread.
        l.server->set_keep_alive_timeout(1);
        // Serving the site comes with the preview engine; until then every document is missing.
        l.server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
            res.status = 404;
            res.set_content("Not Found", "text/html; charset=\"UTF-8\"");
        });
        int port = b.Port ? b.Port : DefaultPort;
        if (port == 0) {
            port = l.server->bind_to_any_port(b.IP);
            if (port < 0) {
                stopStarted();
                throw Exception("Could not bind socket. Address and port are already in use.");
            }
        } else if (!l.server->bind_to_port(b.IP, port)) {
            stopStarted();
            throw Exception("Could not bind socket. Address and port are already in use.");
        }
        l.port = port;
        auto *srv = l.server.get();
        l.thread = std::thread([srv] { srv->listen_after_bind(); });
        // stop() only takes effect once the accept loop runs; an accept loop that ended at
        // once never reports running, and must not keep the UI thread waiting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!srv->is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool running = srv->is_running();
        started.push_back(std::move(l));
        if (!running) {
            stopStarted();
            throw Exception("Could not start listening on " + b.IP + ":" + std::to_string(port));
        }
    }
    FImpl->listeners = std::move(started);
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
