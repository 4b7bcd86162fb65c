/*
 * Runs an HTTP server on the loopback address that logs the requests it gets and answers them from
 * a table of handlers keyed by method and service name. Clients connect to a relay in front of an
 * inner httplib server; dispatch joins the parsed request with the header lines the relay kept,
 * logs it, picks a handler and passes its Answer to sendBody. The constructor fills the table with
 * default services, which script and handle can replace. mutex_ guards the accounts, handlers and
 * log, while stopMutex_ guards the stopping flag. The port in baseUrl is known once start has
 * returned.
 */
#include "tests/fake_cloud/FakeCloud.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/text/Text.h"
#include "tests/fake_cloud/RawHeaderRelay.h"

namespace qn::test {

// Names that differ only in ASCII case are equivalent here, as neither sorts before the other:
// "CID" and "cid" are one key to a container ordered this way.
bool CaseInsensitiveLess::operator()(const std::string &a, const std::string &b) const {
    return qn::AsciiLower(a) < qn::AsciiLower(b);
}

// The service is whatever follows the last slash, so "/api/ValidateAccount" gives
// "ValidateAccount". A path without a slash is returned whole, and one that ends in a slash gives
// an empty name.
std::string RecordedRequest::service() const {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing header and one with an empty value both come back as an empty string.
std::string RecordedRequest::header(const std::string &name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

// Turns "a%20b" into "a b". A '%' without two hex digits after it is copied as it stands, and '+'
// stays a plus sign instead of becoming a space.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked first because std::stoi throws when it finds no number. The
        // casts are needed as isxdigit is undefined for negative char values.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded value of the first "name=value" pair of the query with that name.
std::optional<std::string> findParam(const std::string &query, const std::string &name) {
    std::size_t pos = 0;
    while (pos <= query.size()) {
        // Without a further '&' the pair runs to the end of the query, and pos then becomes size +
        // 1, which ends the loop. For "a=1&b" the pairs are "a=1" and "b", with pos going 0, 4, 6.
        const auto amp = std::min(query.find('&', pos), query.size());
        const std::string_view pair(query.data() + pos, amp - pos);
        const auto eq = pair.find('=');
        // The query is split before anything is decoded, so an encoded '&' or '=' stays part of
        // its value: "a=x%26y" gives "x&y".
        if (percentDecode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        pos = amp + 1;
    }
    return std::nullopt;
}

} // namespace

// An absent parameter and an empty one look the same here; hasParam tells them apart.
std::string RecordedRequest::param(const std::string &name) const { return findParam(query, name).value_or(""); }

bool RecordedRequest::hasParam(const std::string &name) const { return findParam(query, name).has_value(); }

// Keeps the order of the query and its repeated names, where param gives just the first match. A
// pair without '=' gets an empty value.
std::vector<std::pair<std::string, std::string>> RecordedRequest::params() const {
    std::vector<std::pair<std::string, std::string>> out;
    // Without this check the loop would run once on an empty query and add a pair of empty
    // strings.
    if (query.empty())
        return out;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        const auto amp = std::min(query.find('&', pos), query.size());
        const std::string_view pair(query.data() + pos, amp - pos);
        const auto eq = pair.find('=');
        out.emplace_back(percentDecode(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        pos = amp + 1;
    }
    return out;
}

// The fields refer to each other: the templates in webTemplate and domainTemplates are also in
// customTemplates, the list from which addAccount makes folders. The second domain has neither a
// template nor a full address.
FakeAccount FakeAccount::demo() {
    FakeAccount a;
    a.companyId = "1000";
    a.userName = "demo";
    a.password = "demo";
    a.webAlias = "demo";
    a.additionalDomains = {"www.demo-shop.com", "shop.example.org"};
    a.webTemplate = "demo_tpl";
    a.customTemplates = {"demo_tpl", "summer", "winter"};
    a.domainTemplates = {{"www.demo-shop.com", "summer"}};
    a.fullDomains = {{"www.demo-shop.com", "https://www.demo-shop.com/"}};
    return a;
}

FakeCloud::FakeCloud() : server_(std::make_unique<httplib::Server>()) { installDefaultServices(); }

FakeCloud::~FakeCloud() { stop(); }

// Just the service name is lowercased, so "GET" with "ValidateAccount" becomes "GET
// validateaccount". The method must match in case.
std::string FakeCloud::key(const std::string &method, const std::string &service) {
    return method + " " + qn::AsciiLower(service);
}

// Throws when the inner server cannot bind, and passes on what the relay throws. The given port is
// the relay's; the inner server takes any free one.
void FakeCloud::start(int port) {
    {
        // Clears the flag left by an earlier stop, which would otherwise cut every delayed answer
        // short.
        std::lock_guard lock(stopMutex_);
        stopping_ = false;
    }
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    // HEAD requests are answered by the GET handler, body dropped.
    // The library listens with a queue of 5 connections: when a test opens many at once on a
    // busy machine, the connections beyond it lose their handshake packets, their requests
    // arrive seconds late and the library drops them unanswered after its keep-alive wait. A
    // full-size queue keeps them; and the port is never shared with another listener.
    // A client that keeps its connection keeps it here too, however many requests it sends.
    server_->set_keep_alive_max_count(1000000);
    // A cloud answers many clients at once, whatever the cores of the machine running the tests
    // (the library's pool has one thread a core).
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_tcp_nodelay(true);
    // Shared because the server keeps the callback after this function returns. The -1 shows below
    // whether a socket was ever created.
    auto listening = std::make_shared<int>(-1);
    server_->set_socket_options([listening](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listening = sock;
    });
    const int inner = server_->bind_to_any_port("127.0.0.1");
    if (inner <= 0 || *listening < 0 || ::listen(*listening, SOMAXCONN) != 0)
        throw std::runtime_error("fake cloud: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The library's stop does nothing on a server that is not yet running, so a stop that came too
    // early would leave the join waiting forever.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Clients talk to the relay, which keeps the header lines as they were sent.
    relay_ = std::make_unique<RawHeaderRelay>();
    try {
        port_ = relay_->start(port, inner);
    } catch (...) {
        // The server thread is already running here, so a failed relay must not leave it behind.
        stop();
        throw;
    }
}

// Can be called again, as the destructor does after an explicit stop: the thread is no longer
// joinable then.
void FakeCloud::stop() {
    {
        // Setting the flag under the lock keeps a delayed answer from missing the wake-up between
        // testing the flag and going to sleep. The waits are ended first so that the join below
        // need not sit through them.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    if (relay_)
        relay_->stop();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string FakeCloud::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FakeCloud::addAccount(const FakeAccount &account) {
    std::lock_guard lock(mutex_);
    accounts_.push_back(account);
    // The custom templates are folders of the drive.
    for (const std::string &name : account.customTemplates)
        ensureFolderLocked(account.companyId, "/@web/custom_template/" + name);
}

// The pointer leads into accounts_ itself, while account() hands out a copy.
const FakeAccount *FakeCloud::authenticate(const RecordedRequest &r) const {
    std::lock_guard lock(mutex_);
    return findAccountLocked(r);
}

// The caller holds mutex_. All three headers must match exactly, and among equal accounts the one
// added first wins.
const FakeAccount *FakeCloud::findAccountLocked(const RecordedRequest &r) const {
    for (const FakeAccount &a : accounts_)
        if (r.header("CID") == a.companyId && r.header("username") == a.userName && r.header("password") == a.password)
            return &a;
    return nullptr;
}

// Reuses the const lookup; as_const picks that overload, without which this would call itself
// endlessly. Casting const away is allowed since this object is not const.
FakeAccount *FakeCloud::findAccountLocked(const RecordedRequest &r) {
    return const_cast<FakeAccount *>(std::as_const(*this).findAccountLocked(r));
}

std::optional<FakeAccount> FakeCloud::account(const std::string &userName) const {
    std::lock_guard lock(mutex_);
    for (const FakeAccount &a : accounts_)
        if (a.userName == userName)
            return a;
    return std::nullopt;
}

void FakeCloud::script(const std::string &method, const std::string &service, const Answer &answer) {
    handle(method, service, [answer](const RecordedRequest &) { return answer; });
}

// The last registration for a method and service wins, also over a default one. An empty handler
// makes dispatch answer 404, as for an unknown service.
void FakeCloud::handle(const std::string &method, const std::string &service, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[key(method, service)] = std::move(handler);
}

FakeCloud::Handler FakeCloud::handler(const std::string &method, const std::string &service) const {
    std::lock_guard lock(mutex_);
    const auto it = handlers_.find(key(method, service));
    return it == handlers_.end() ? Handler() : it->second;
}

std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Filters the copy made by requests(), so mutex_ is not held during the comparisons.
std::vector<RecordedRequest> FakeCloud::requestsFor(const std::string &service) const {
    std::vector<RecordedRequest> out;
    for (auto &r : requests())
        if (qn::SameText(r.service(), service))
            out.push_back(r);
    return out;
}

RecordedRequest FakeCloud::lastRequest() const {
    std::lock_guard lock(mutex_);
    if (log_.empty())
        throw std::runtime_error("fake cloud: no request received");
    return log_.back();
}

std::size_t FakeCloud::requestCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void FakeCloud::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void FakeCloud::dispatch(const httplib::Request &req, httplib::Response &res) {
    RecordedRequest r;
    r.remote = req.remote_addr + ":" + std::to_string(req.remote_port);
    r.method = req.method;
    r.target = req.target;
    const auto q = req.target.find('?');
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) {
        r.hasQuery = true;
        r.query = req.target.substr(q + 1);
    }
    RawHeaders raw;
    // The tag header links this request to the lines the relay kept. Without a match the library's
    // parsed headers are used, less the tag, which the client never sent.
    if (relay_ && relay_->take(req.get_header_value(RawHeaderRelay::TagHeader), raw)) {
        for (const auto &[name, value] : raw)
            r.headers.emplace(name, value);
    } else {
        for (const auto &[name, value] : req.headers)
            if (!SameText(name, RawHeaderRelay::TagHeader))
                r.headers.emplace(name, value);
    }
    r.body = req.body;
    for (const auto &[name, file] : req.files)
        r.parts.push_back({file.name, file.filename, file.content_type, file.content});

    // The handler is copied under the lock but called outside it: handlers such as ValidateAccount
    // call authenticate, which locks mutex_ itself.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Logged before the answer is made, so unknown services are recorded too, and a test can
        // see a request whose answer is still delayed.
        log_.push_back(r);
        const std::string method = r.method == "HEAD" ? "HEAD" : r.method;
        // A handler registered for HEAD itself comes first; otherwise HEAD falls back to the GET
        // one.
        auto it = handlers_.find(key(method, r.service()));
        if (it == handlers_.end() && method == "HEAD")
            it = handlers_.find(key("GET", r.service()));
        if (it != handlers_.end())
            handler = it->second;
    }
    Answer a;
    if (handler) {
        a = handler(r);
    } else {
        a.status = 404;
        a.body = "Unknown service: " + r.service();
    }
    if (a.delay.count() > 0) {
        // Waiting on stopMutex_ rather than mutex_ lets other requests be logged and answered
        // meanwhile. The wait releases the lock, and stop() ends it early.
        std::unique_lock lock(stopMutex_);
        stopWake_.wait_for(lock, a.delay, [this] { return stopping_; });
    }
    res.status = a.status;
    for (const auto &[name, value] : a.headers)
        res.set_header(name, value);
    sendBody(a, res);
}

void FakeCloud::sendBody(const Answer &a, httplib::Response &res) {
    if (!a.endless && !a.closeDelimited && a.pieceBytes == 0) {
        res.set_content(a.body, a.contentType);
        return;
    }
    // The providers run after this function and dispatch have returned, when the Answer is gone,
    // so they share ownership of a copy. An endless answer without a body repeats a block of 65536
    // bytes.
    auto body = std::make_shared<const std::string>(a.endless && a.body.empty() ? std::string(0x10000, 'e') : a.body);
    const std::size_t piece = a.pieceBytes > 0 ? a.pieceBytes : std::max<std::size_t>(body->size(), 1);
    const auto pause = a.pause;
    // One piece per call; false once the client has gone, which ends the answer.
    auto writePiece = [body, piece, pause](std::size_t offset, httplib::DataSink &sink) {
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        // The offset wraps so that an endless answer repeats its body. With 10 bytes and pieces of
        // 4, the writes are 4, 4 and 2 bytes, then offset 10 starts again at 0.
        const std::size_t at = body->empty() ? 0 : offset % body->size();
        return sink.write(body->data() + at, std::min(piece, body->size() - at));
    };
    // Nothing here marks the chunked body as done, so it goes on until a write fails. This case
    // wins when closeDelimited is set as well.
    if (a.endless) {
        res.set_chunked_content_provider(a.contentType, writePiece);
    } else if (a.closeDelimited) {
        res.set_header("Connection", "close");
        // The library would keep the connection open for another request; a provider that fails
        // after the last byte makes it close the connection at once, which ends such an answer.
        res.set_content_provider(a.contentType, [body, writePiece](std::size_t offset, httplib::DataSink &sink) {
            return offset < body->size() && writePiece(offset, sink);
        });
    } else {
        // The length is announced up front, and the library calls the provider until that many
        // bytes are written.
        res.set_content_provider(body->size(), a.contentType,
                                 [writePiece](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     return writePiece(offset, sink);
                                 });
    }
}

void FakeCloud::installDefaultServices() {
    // The validation answer: "OK;<limits exceeded>;;;<limit text>;<user id>;<access level>;<mail>".
    handle("GET", "ValidateAccount", [this](const RecordedRequest &r) {
        Answer a;
        // With userId 7, accessLevel 2 and an empty mail the body is "OK;false;;;none;7;2;". A
        // refusal is told by the body alone, as neither branch sets the status.
        if (const FakeAccount *acc = authenticate(r)) {
            a.body = "OK;false;;;none;" + std::to_string(acc->userId) + ";" + std::to_string(acc->accessLevel) + ";" +
                     acc->mail;
        } else {
            a.body = "ko;invalid user";
        }
        return a;
    });
    installAccountServices();
    installDriveServices();
    installEntityServices();
}

} // namespace qn::test
