#pragma once
// A stand-in for the Quenlox cloud on loopback. It answers the cloud's REST services from a
// small in-memory account model, records every request exactly as received, and lets a test
// script the answer of any service.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace qn::test {

class RawHeaderRelay;

struct CaseInsensitiveLess {
    bool operator()(const std::string &a, const std::string &b) const;
};
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct RecordedPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string target; // the raw request target, exactly as sent
    std::string path;   // the target up to "?"
    std::string query;  // the raw text after "?", empty when there is none
    bool hasQuery = false;
    HeaderMap headers;
    std::string body;
    std::vector<RecordedPart> parts;

    // The last segment of the path: the service name.
    std::string service() const;
    // Headers are the lines as sent, those with an empty value included.
    bool hasHeader(const std::string &name) const { return headers.count(name) > 0; }
    std::string header(const std::string &name) const;
    // A query parameter, percent-decoded ("+" stays "+"); empty when absent.
    std::string param(const std::string &name) const;
    bool hasParam(const std::string &name) const;
};

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    HeaderMap headers;
    std::chrono::milliseconds delay{0};
};

struct FakeAccount {
    std::string companyId;
    std::string userName;
    std::string password;
    int userId = 12;
    int accessLevel = 3;
    std::string mail = "user mail";
    std::string companyName;
    std::string vatNumber;
    // Site settings: the primary web alias, the additional domains and the web template.
    std::string webAlias;
    std::vector<std::string> additionalDomains;
    std::string webTemplate;
    // The custom web templates: folder names under "/@web/custom_template/".
    std::vector<std::string> customTemplates;
    // Per alias (primary or additional): the template it uses (none: the default template) and
    // the domain as the user wrote it.
    std::map<std::string, std::string> domainTemplates;
    std::map<std::string, std::string> fullDomains;

    // The account the standalone server starts with.
    static FakeAccount demo();
};

// An attachment of the cloud drive.
struct FakeFile {
    std::int64_t id = 0;   // 0: the store gives the next free id
    std::string companyId; // the account that owns it
    std::string name;
    std::string path = "/"; // its folder, ending with "/"
    std::string revision = "1";
    std::string content;
    std::int64_t folderId = -1;
    bool isPublic = false; // also served without credentials by "downloadattachmentpub"

    std::string fullName() const { return path + name; }
};

class FakeCloud {
  public:
    using Handler = std::function<Answer(const RecordedRequest &)>;

    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud &) = delete;
    FakeCloud &operator=(const FakeCloud &) = delete;

    // Binds 127.0.0.1 on `port` (0: any free port) and serves on a thread of its own.
    void start(int port = 0);
    void stop();
    int port() const { return port_; }
    // "http://127.0.0.1:<port>/", the server address a connection uses.
    std::string baseUrl() const;

    void addAccount(const FakeAccount &account);
    // The account whose credential headers the request carries, or null.
    const FakeAccount *authenticate(const RecordedRequest &request) const;
    // A copy of the account with this user name, as the services left it.
    std::optional<FakeAccount> account(const std::string &userName) const;

    // Replaces the behaviour of a service for one method ("GET", "POST", ...) with a fixed
    // answer or with a handler; services are matched ignoring case.
    void script(const std::string &method, const std::string &service, const Answer &answer);
    void handle(const std::string &method, const std::string &service, Handler handler);

    // The attachment store of the drive services; returns the file's id.
    std::int64_t addFile(FakeFile file);
    std::optional<FakeFile> file(std::int64_t id) const;
    std::vector<FakeFile> files() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(const std::string &service) const;
    RecordedRequest lastRequest() const;
    std::size_t requestCount() const;
    void clearLog();

  private:
    void dispatch(const httplib::Request &req, httplib::Response &res);
    void installDefaultServices();
    void installAccountServices();
    void installDriveServices();
    std::int64_t addFileLocked(FakeFile file);
    const FakeFile *findFileLocked(const std::string &companyId, const RecordedRequest &request) const;
    std::int64_t folderIdLocked(const std::string &path);
    FakeAccount *findAccountLocked(const RecordedRequest &request);
    const FakeAccount *findAccountLocked(const RecordedRequest &request) const;
    bool aliasTakenLocked(const std::string &alias) const;
    static std::string key(const std::string &method, const std::string &service);

    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<RawHeaderRelay> relay_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::vector<RecordedRequest> log_;
    std::map<std::string, Handler> handlers_;
    std::deque<FakeAccount> accounts_; // a deque keeps handed-out pointers valid as it grows
    std::string nextCompanyId_ = "2000";
    std::vector<FakeFile> files_;
    std::int64_t nextFileId_ = 1000;
    std::map<std::string, std::int64_t> folderIds_;
    std::int64_t nextFolderId_ = 500;
};

} // namespace qn::test
