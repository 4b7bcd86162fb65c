/*
 * Runs THttpClient against servers on the loopback interface and checks both ends of an exchange:
 * the answer or exception the caller gets, and the request the server recorded. The fixture's
 * tests script an answer on FakeCloud, execute a request and then read back what arrived.
 * SlowServer takes over where an answer has to stall, be large or come over TLS, with SelfSigned
 * supplying the certificate. The URL helpers are also checked on their own, without a server.
 * Servers run on threads of this same process, so a server object has to outlive the requests made
 * to it.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/net/HttpClient.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::Answer;
using test::FakeCloud;

THttpRequest request(const std::string &method, const std::string &url) {
    THttpRequest r;
    r.Method = method;
    r.Url = url;
    return r;
}

// GoogleTest builds a new fixture for each test, so scripted answers and the request count start
// afresh; the exact counts expected below rely on that.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override { cloud.start(); }
    FakeCloud cloud;
};

TEST_F(HttpClientTest, EachMethodSendsItsHeadersAndBodyAndReturnsTheAnswer) {
    Answer answer;
    answer.status = 207;
    answer.body = "answer body";
    answer.headers.emplace("dsetinfo", "abc");
    for (const char *method : {"GET", "HEAD", "DELETE", "POST"}) {
        // The answer to HEAD is scripted under GET, yet the method recorded further down must
        // still be HEAD.
        cloud.script(method == std::string("HEAD") ? "GET" : method, "svc", answer);
        THttpRequest r = request(method, cloud.baseUrl() + "svc?a=1");
        r.Headers = {{"CID", "7"}, {"password", ""}};
        // The explicit length keeps the zero byte and the y after it; built from the bare literal,
        // the body would end after x.
        if (r.Method == "POST")
            r.Body = std::string("x\0y", 3);

        const THTTPResponse res = THttpClient::Execute(r);
        EXPECT_EQ(res.StatusCode, 207) << method;
        // The header was scripted in lower case, so this lookup also proves that names match
        // whatever their case.
        EXPECT_EQ(res.HeaderValue("DSetInfo"), "abc") << method;
        EXPECT_EQ(res.ContentAsString(), r.Method == "HEAD" ? "" : "answer body") << method;

        const auto sent = cloud.lastRequest();
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.target, "/svc?a=1");
        EXPECT_EQ(sent.header("CID"), "7");
        // libcurl reads a header line with nothing after its colon as a request to leave that
        // header out, so an empty value reaches the server only if the client handles it
        // specially.
        EXPECT_TRUE(sent.hasHeader("password")) << method << ": an empty header is still sent";
        EXPECT_EQ(sent.header("password"), "");
        EXPECT_EQ(sent.body, r.Body) << method;
    }
}

// The preview server's connection threads and the UI thread make requests at the same time:
// each answer reaches the thread that asked, with the headers of its own request.
TEST_F(HttpClientTest, RequestsFromSeveralThreadsEachGetTheirOwnAnswer) {
    // The answer names both the request and its sender: request 5 of thread 3 must get "5/3", so a
    // mixed-up URL, header or answer shows in the text.
    cloud.handle("GET", "echo", [](const test::RecordedRequest &r) {
        return Answer::text(200, r.param("n") + "/" + r.header("CID"));
    });
    const int threads = 6, perThread = 8;
    // The outer vector has its full size before the threads start and each thread appends to its
    // own element, which is why no lock is needed.
    std::vector<std::vector<std::string>> answers(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                THttpRequest r = request("GET", cloud.baseUrl() + "echo?n=" + std::to_string(i));
                r.Headers = {{"CID", std::to_string(t)}};
                r.ReadTimeoutMs = 20000;
                // An exception leaving a thread function would end the whole process. Stored as an
                // answer, its text fails the comparison below instead, and the thread still has
                // perThread entries to index.
                try {
                    answers[t].push_back(THttpClient::Execute(r).ContentAsString());
                } catch (const std::exception &e) {
                    answers[t].push_back(e.what());
                }
            }
        });
    for (auto &th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(answers[t][i], std::to_string(i) + "/" + std::to_string(t));
    EXPECT_EQ(cloud.requestCount(), static_cast<size_t>(threads * perThread));
}

TEST(EncodeUrlQueryForWire, EncodesTheQueryBytesAndLeavesPercentAlone) {
    // The rows fix the rules: encoding starts after the question mark and works byte by byte, so
    // the two bytes C3 A8 become %C3%A8. A percent sign stays as it is, even the lone one in
    // "50%", so %2F does not turn into %252F. The fragment is cut off.
    struct Case {
        const char *url;
        const char *wire;
    } cases[] = {
        {"http://h/s?a=line\nfeed", "http://h/s?a=line%0Afeed"},
        {"http://h/s?a=\xC3\xA8", "http://h/s?a=%C3%A8"},
        {"http://h/s?q=\"x\"&b='<>'", "http://h/s?q=%22x%22&b=%27%3C%3E%27"},
        {"http://h/s?p=%2F&r=50%", "http://h/s?p=%2F&r=50%"},
        {"http://h/s?a b\t\r", "http://h/s?a%20b%09%0D"},
        {"http://h/s?a=1&b=2#c d", "http://h/s?a=1&b=2"},
        {"http://h/s?", "http://h/s?"},
        {"http://h/s", "http://h/s"},
        {"http://h/s?x=\x7F~!", "http://h/s?x=%7F~!"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EncodeUrlQueryForWire(c.url), c.wire) << c.url;
}

TEST_F(HttpClientTest, TheWireQueryReachesTheServerAsBuilt) {
    cloud.script("GET", "svc", Answer{});
    // The encoded string itself is checked above; here the point is that nothing on the way to the
    // server encodes, decodes or normalises it again.
    THttpClient::Execute(request("GET", EncodeUrlQueryForWire(cloud.baseUrl() + "svc?a=x\ny&b=\xC3\xA8&c=\"&d=%2F#e")));
    EXPECT_EQ(cloud.lastRequest().target, "/svc?a=x%0Ay&b=%C3%A8&c=%22&d=%2F");
}

TEST_F(HttpClientTest, MultipartKeepsItsBoundaryWhateverContentTypeTheCallerGives) {
    cloud.script("POST", "upload", Answer{});
    TMultipartFormData form;
    form.AddField("action", "save");
    form.AddBytes("file", std::string("\x01\x02 data", 7), "a.bin", "application/octet-stream");
    THttpRequest r = request("POST", cloud.baseUrl() + "upload?");
    // This Content-Type has no boundary, and without one the server could not split the body into
    // parts. The client has to replace the value, not send a second header beside it, hence the
    // count of one below.
    r.Headers = {{"Content-Type", "multipart/form-data"}, {"CID", "1"}};
    // The request holds just a pointer, so the form must stay alive until Execute returns.
    r.Form = &form;
    THttpClient::Execute(r);

    const auto sent = cloud.lastRequest();
    EXPECT_EQ(sent.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u)
        << sent.header("Content-Type");
    EXPECT_EQ(sent.headers.count("Content-Type"), 1u);
    ASSERT_EQ(sent.parts.size(), 2u);
    // Parts are told apart by name, so their order in the body is not fixed by this test.
    for (const auto &p : sent.parts) {
        if (p.name == "action") {
            EXPECT_EQ(p.content, "save");
        } else {
            EXPECT_EQ(p.name, "file");
            EXPECT_EQ(p.filename, "a.bin");
            EXPECT_EQ(p.content, std::string("\x01\x02 data", 7));
        }
    }
}

TEST_F(HttpClientTest, RedirectsAreReturnedNotFollowed) {
    Answer moved;
    moved.status = 302;
    moved.headers.emplace("Location", cloud.baseUrl() + "elsewhere?");
    cloud.script("GET", "svc", moved);
    const THTTPResponse res = THttpClient::Execute(request("GET", cloud.baseUrl() + "svc?"));
    EXPECT_EQ(res.StatusCode, 302);
    // A followed redirect would have come back to this same server and raised the count to 2.
    EXPECT_EQ(cloud.requestCount(), 1u);
}

TEST_F(HttpClientTest, RefusesWhatWouldChangeTheRequestOrLeaveHttp) {
    struct Case {
        const char *what;
        THttpRequest req;
    } cases[] = {
        {"file scheme", request("GET", "file:///etc/hostname")},
        {"ftp scheme", request("GET", "ftp://127.0.0.1:" + std::to_string(cloud.port()) + "/x")},
        {"line break in a header", request("GET", cloud.baseUrl() + "svc?")},
        {"colon in a header name", request("GET", cloud.baseUrl() + "svc?")},
        {"unknown method", request("PUT", cloud.baseUrl() + "svc?")},
    };
    // These indexes refer to the header rows of the table above, whose URLs are ordinary; a row
    // inserted before them would shift the headers onto the wrong case. Sent as it stands, the
    // line break would start a second header, X-Injected.
    cases[2].req.Headers = {{"username", "demo\r\nX-Injected: 1"}};
    cases[3].req.Headers = {{"a:b", "1"}};
    for (const auto &c : cases)
        EXPECT_THROW(THttpClient::Execute(c.req), EHttpClientError) << c.what;
    // The refusal has to come before anything is sent: an exception after the server has seen the
    // request would not be enough.
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST(HttpClient, ClosedPortRaisesAClientError) {
    // Starting and stopping a server yields a port that was free a moment ago and has no listener
    // now. The URL is taken while the server still runs.
    FakeCloud gone;
    gone.start();
    const std::string url = gone.baseUrl() + "svc?";
    gone.stop();
    try {
        THttpClient::Execute(request("GET", url));
        FAIL() << "no error";
    } catch (const EHttpClientError &e) {
        EXPECT_EQ(e.Code(), CURLE_COULDNT_CONNECT);
    }
}

TEST(ParseUrl, SplitsAnAbsoluteUrl) {
    // The host keeps its case and excludes the user information. A port that is not written comes
    // back empty, not as the scheme's default.
    const TUrlParts p = ParseUrl("https://user:pw@Example.com:8443/a/b?x=1#f");
    EXPECT_EQ(p.scheme, "https");
    EXPECT_EQ(p.host, "Example.com");
    EXPECT_EQ(p.port, "8443");
    EXPECT_EQ(p.path, "/a/b");
    EXPECT_EQ(p.query, "x=1");
    EXPECT_EQ(ParseUrl("http://h").port, "");
    EXPECT_THROW(ParseUrl("not a url"), EConvertError);
}

// A loopback server whose answers trickle or stall until the test lets them go.
class SlowServer {
  public:
    // A server passed in is borrowed and must outlive this object; with null the built-in plain
    // one is used. Once the constructor returns, the port is known and requests can be made.
    explicit SlowServer(httplib::Server *server = nullptr) : server_(server ? server : &plain_) {
        server_->Get("/stall", [this](const httplib::Request &, httplib::Response &res) {
            // The head and one byte go out, then the answer hangs in the middle of its body.
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink &sink) {
                sink.write("x", 1);
                waitForRelease();
                sink.done();
                return true;
            });
        });
        server_->Get("/silent", [this](const httplib::Request &, httplib::Response &res) {
            // Waiting before the content is set holds back even the status line, so the client
            // sees a connection that accepts the request and says nothing.
            waitForRelease();
            res.set_content("late", "text/plain");
        });
        server_->Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(300000, 'b'), "application/octet-stream");
        });
        // httplib tries handlers in the order they were registered, so this catch-all has to come
        // last or it would swallow the paths above.
        server_->Get("/.*", [this](const httplib::Request &, httplib::Response &res) {
            ++served;
            res.set_content("ok", "text/plain");
        });
        // Binding here rather than in the thread makes the port available before listening begins.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SlowServer() {
        {
            // The flag changes under the mutex so that a handler cannot test it, miss the
            // notification and then sleep. Handlers are released before stop and join, because the
            // listening thread finishes only after its workers do; joining also keeps the mutex
            // and condition variable alive until no handler uses them.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string &scheme, const std::string &path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Counts requests that reach the catch-all handler; atomic because handlers run on the
    // server's threads.
    std::atomic<int> served{0};

  private:
    void waitForRelease() {
        std::unique_lock lock(mutex_);
        // The flag stays set once released, so a handler arriving later does not wait. The 20
        // seconds bound the wait should the release never come.
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    }
    httplib::Server plain_;
    httplib::Server *server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST(HttpClientReadTimeOut, AStalledAnswerTimesOut) {
    SlowServer server;
    for (const bool fileTransfer : {false, true}) {
        for (const char *path : {"/stall", "/silent"}) {
            THttpRequest stalled = request("GET", server.url("http", path));
            // Far below the 20 seconds a handler may wait, so the client's own time-out has to end
            // the request.
            stalled.ReadTimeoutMs = 300;
            stalled.FileTransfer = fileTransfer;
            try {
                THttpClient::Execute(stalled);
                ADD_FAILURE() << path << ": no time-out";
            } catch (const EHttpClientError &e) {
                EXPECT_TRUE(e.TimedOut()) << path << ": " << e.what();
            }
        }
    }
}

TEST(HttpClientProgress, ReportsTheBytesReadAndStopsWhenAsked) {
    SlowServer server;
    THttpRequest r = request("GET", server.url("http", "/big"));
    std::int64_t length = 0, last = 0;
    // Each call overwrites both values, so the checks below see the last report, which must cover
    // the whole body.
    r.OnReceiveData = [&](std::int64_t contentLength, std::int64_t readCount, bool &) {
        length = contentLength;
        last = readCount;
    };
    EXPECT_EQ(THttpClient::Execute(r).Content.size(), 300000u);
    EXPECT_EQ(length, 300000);
    EXPECT_EQ(last, 300000);

    r.OnReceiveData = [](std::int64_t, std::int64_t, bool &abort) { abort = true; };
    try {
        THttpClient::Execute(r);
        FAIL() << "not aborted";
    } catch (const EHttpClientError &e) {
        EXPECT_TRUE(e.Aborted()) << e.what();
    }
}

// The TCP sockets of this process whose far end is the given loopback port.
int socketsOpenTo(int port) {
    // Collects the socket inodes this process holds open, then counts the rows of the kernel's TCP
    // table that have both such an inode and the wanted remote port. The server's own end of a
    // connection does not count, as its remote port is the client's.
    std::set<std::string> inodes;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can vanish between listing and reading its link, at the latest when another
        // thread closes it; the error code turns that into a skipped entry instead of an
        // exception.
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // For "socket:[12345]", 14 characters long, this takes 5 characters from position 8:
        // "12345".
        if (!ec && target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    // The first line holds column titles.
    std::getline(tcp, line);
    int count = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = remote.find(':');
        // Addresses are in hexadecimal: "0100007F:1F90" gives port 8080. The inode test drops rows
        // of other processes and of connections already closed here but still listed by the
        // kernel.
        if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port &&
            inodes.count(inode))
            ++count;
    }
    return count;
}

TEST(HttpClientProgress, AnErrorOfTheHandlerEndsTheTransferAndReachesTheCaller) {
    SlowServer server;
    THttpRequest r = request("GET", server.url("http", "/big"));
    // The handler runs in the middle of a transfer, and its exception must reach the caller with
    // its own type and text, not wrapped in an EHttpClientError.
    r.OnReceiveData = [](std::int64_t, std::int64_t, bool &) { throw EConvertError("handler failed"); };
    try {
        THttpClient::Execute(r);
        FAIL() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_EQ(socketsOpenTo(server.port()), 0) << "the connection was left open";
    // The client is whole afterwards.
    r.OnReceiveData = nullptr;
    EXPECT_EQ(THttpClient::Execute(r).Content.size(), 300000u);
}

// A self-signed certificate for 127.0.0.1 that nothing trusts.
struct SelfSigned {
    SelfSigned() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        // The field counts from zero, so 2 means X.509 version 3, the version that allows the
        // extension added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago to an hour ahead, so that the dates cannot be the reason for a
        // refusal.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, which together with signing by its own key makes
        // the certificate self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The name matches, so only the missing trust can make the request fail.
        X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        // Signing comes last because the signature covers the fields and the extension set above.
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
};

TEST(HttpClientTls, AnUntrustedCertificateFailsTheRequest) {
    SelfSigned tls;
    ASSERT_NE(tls.key, nullptr);
    httplib::SSLServer https(tls.cert, tls.key);
    ASSERT_TRUE(https.is_valid());
    // Declared after the certificate and the TLS server, so it is destroyed first and its thread
    // has ended before they go.
    SlowServer server(&https);
    try {
        THttpClient::Execute(request("GET", server.url("https", "/hello")));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const EHttpClientError &e) {
        EXPECT_EQ(e.Code(), CURLE_PEER_FAILED_VERIFICATION) << e.what();
    }
    // The path /hello would reach the counting handler, so zero shows that the client gave up
    // during the handshake, before sending the request.
    EXPECT_EQ(server.served.load(), 0);
}

} // namespace
} // namespace qn
