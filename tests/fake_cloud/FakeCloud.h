#pragma once
// A stand-in for the Quenlox cloud on loopback. It answers the cloud's REST services from a
// small in-memory account model, records every request exactly as received, and lets a test
// script the answer of any service.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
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
    // The client's address and port: requests with the same one came over one connection.
    std::string remote;

    // The last segment of the path: the service name.
    std::string service() const;
    // Headers are the lines as sent, those with an empty value included.
    bool hasHeader(const std::string &name) const { return headers.count(name) > 0; }
    std::string header(const std::string &name) const;
    // A query parameter, percent-decoded ("+" stays "+"); empty when absent.
    std::string param(const std::string &name) const;
    bool hasParam(const std::string &name) const;
    // Every "name=value" pair of the query in order, percent-decoded.
    std::vector<std::pair<std::string, std::string>> params() const;
};

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    HeaderMap headers;
    // Before the answer goes out; cut short when the fake stops, so that a test can let a request
    // wait far longer than any time-out it checks and still end at once.
    std::chrono::milliseconds delay{0};
    // How the body goes out. By default at once, with its Content-Length. With `pieceBytes`, in
    // pieces of that size with `pause` before each. `endless`: the body (or, when empty, 64 KB
    // of "e") again and again without end, chunked. `closeDelimited`: without a declared
    // length, the closing of the connection ending it, as HTTP/1.0 servers answer.
    std::size_t pieceBytes = 0;
    std::chrono::milliseconds pause{0};
    bool endless = false;
    bool closeDelimited = false;

    static Answer text(int status, std::string body) {
        Answer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
    // What the cloud answers a request whose credentials match no account.
    static Answer unauthorized() { return text(401, "invalid user"); }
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
    bool isPublic = false;                  // also served without credentials by "downloadattachmentpub"
    bool deleted = false;                   // soft-deleted: listed and served no more
    std::string sha256;                     // empty: the SHA-256 of the content, in lower-case hex
    bool listsDigest = true;                // false: the file list gives a null CONTENT_SHA256
    std::optional<std::int64_t> listedSize; // the FILE_SIZE the file list gives; none: the content's size
    std::optional<std::string> listedSizeText; // a FILE_SIZE the file list gives as this text instead

    std::string fullName() const { return path + name; }
};

// A folder of the cloud drive, as the entity "folders" lists it.
struct FakeFolder {
    std::int64_t id = 0; // 0: the store gives the next free id
    std::string companyId;
    std::string name;
    std::int64_t parentId = -1; // -1: a folder at the top
    std::string fullPath;       // "/@web/custom_template/shop", without a closing "/"
};

// A web domain of an account (its primary web alias or an additional domain) with the web
// template it uses, as the entity "web_domains" lists it. The account keeps the aliases, the
// templates and the full domains; the fake keeps the row id of each alias.
struct FakeDomain {
    std::int64_t id = 0; // 0: the store gives the next free id
    std::string companyId;
    std::string webAlias;
    std::string templateName; // empty: the account's default template
    std::string fullDomain;
};

// A named query of an account, as "jdataset" answers it by name. The catalogue "q_named_q"
// lists the account's named queries in the order they were added, unless one is added by that
// name.
struct FakeNamedQuery {
    using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
    std::string companyId;
    std::string name;
    // Each column's name and its data type as the table document spells it ("WideString",
    // "String", "Double", "Currency", "Int32", ...) with its size (0: none).
    struct Column {
        std::string name;
        std::string dataType;
        int size = 0;
    };
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows; // in column order; std::monostate is null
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
    // The handler installed for the method and service, or none.
    Handler handler(const std::string &method, const std::string &service) const;

    // The attachment store of the drive services; returns the file's id.
    std::int64_t addFile(FakeFile file);
    std::optional<FakeFile> file(std::int64_t id) const;
    std::vector<FakeFile> files() const;

    // The entity model behind "jdataset" and "entitypk". Folders are made with every missing
    // parent; the id of the (existing or new) folder is returned.
    std::int64_t addFolder(const std::string &companyId, const std::string &fullPath);
    std::int64_t addFolder(FakeFolder folder);
    std::optional<FakeFolder> folder(std::int64_t id) const;
    std::vector<FakeFolder> folders() const;
    // A domain whose alias the account does not hold yet becomes an additional domain of it;
    // its template and full domain go to the account. The account must exist.
    std::int64_t addDomain(FakeDomain domain);
    // The account's domains, the primary alias first, as "web_domains" lists them.
    std::vector<FakeDomain> domains(const std::string &companyId);

    void addNamedQuery(FakeNamedQuery query);
    // The parameters a named query's description ("dsetinfo") lists; none unless set.
    void setNamedQueryParams(const std::string &name, std::vector<FakeNamedQuery::Column> params);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(const std::string &service) const;
    RecordedRequest lastRequest() const;
    std::size_t requestCount() const;
    void clearLog();

  private:
    void dispatch(const httplib::Request &req, httplib::Response &res);
    static void sendBody(const Answer &a, httplib::Response &res);
    void installDefaultServices();
    void installAccountServices();
    void installDriveServices();
    void installEntityServices();
    std::int64_t addFolderLocked(FakeFolder folder);
    std::int64_t ensureFolderLocked(const std::string &companyId, const std::string &fullPath);
    FakeFolder *findFolderLocked(const std::string &companyId, const std::string &fullPath);
    std::vector<FakeDomain> domainsLocked(const std::string &companyId);
    std::int64_t domainIdLocked(const std::string &companyId, const std::string &alias);
    Answer entityGetLocked(const FakeAccount &account, const RecordedRequest &r);
    Answer entityPostLocked(const FakeAccount &account, const RecordedRequest &r);
    // The "dsetinfo" description of a named query of the account, before Base64.
    std::map<std::string, std::vector<FakeNamedQuery::Column>> namedQueryParams_;
    std::optional<std::string> namedQueryDescriptionLocked(const FakeAccount &account, const std::string &entity) const;
    std::optional<Answer> namedQueryLocked(const FakeAccount &account, const std::string &entity,
                                           std::int64_t maxRecords) const;
    std::int64_t addFileLocked(FakeFile file);
    const FakeFile *findFileLocked(const std::string &companyId, const RecordedRequest &request) const;
    FakeAccount *findAccountLocked(const RecordedRequest &request);
    const FakeAccount *findAccountLocked(const RecordedRequest &request) const;
    bool aliasTakenLocked(const std::string &alias) const;
    static std::string key(const std::string &method, const std::string &service);

    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<RawHeaderRelay> relay_;
    std::thread thread_;
    int port_ = 0;
    // Wakes the answers that wait out their delay when the fake stops.
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;

    mutable std::mutex mutex_;
    std::vector<RecordedRequest> log_;
    std::map<std::string, Handler> handlers_;
    std::deque<FakeAccount> accounts_; // a deque keeps handed-out pointers valid as it grows
    std::string nextCompanyId_ = "2000";
    std::vector<FakeFile> files_;
    std::int64_t nextFileId_ = 1000;
    std::vector<FakeFolder> folders_;
    std::int64_t nextFolderId_ = 500;
    std::vector<FakeDomain> domainIds_; // the row id of each alias, made on first sight
    std::int64_t nextDomainId_ = 1;
    std::vector<FakeNamedQuery> namedQueries_;
};

} // namespace qn::test
