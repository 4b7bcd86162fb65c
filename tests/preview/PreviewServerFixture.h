/*
 * Gives preview tests a running server with everything it depends on kept local. SetUp makes a
 * site folder, starts the fake cloud, points the credential at both and then activates the server
 * on a port the system picks. Attachments come from MemoryAttachments, whose factory the server
 * calls for its connections, so tests can supply files, count connections or make them fail. Tests
 * send requests through the HTTP client helpers, or through rawExchange when the exact bytes
 * matter. TearDown stops the server before it removes the folder.
 */
#pragma once
// The preview server on a free loopback port in front of the fake cloud, over a site folder of
// its own, with attachments from an in-memory data connection.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files/MemoryStream.h"
#include "preview/uDmHttpServer.h"
#include "preview/uWebMorvelinREST.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/preview/LoopbackSocket.h"

namespace qn::test {

// Attachments by id; a download of an unknown id brings no content. Counts every connection.
struct MemoryAttachments {
    // Guards params and the lookups in files, since the server may open connections on threads
    // other than the test's. The counter and the offline flag are atomic and need no lock.
    std::mutex lock;
    std::map<std::int64_t, std::string> files;
    std::atomic<int> connections{0};
    std::atomic<bool> offline{false};
    std::vector<TDataBaseConnectionParam> params;

    // The returned function keeps a pointer to this object, so the object must outlive each server
    // that holds the function.
    TAttachmentConnectionFactory factory() {
        return [this](const TDataBaseConnectionParam &p) -> std::unique_ptr<TAttachmentConnection> {
            // Counted before the offline check, so a refused attempt counts too and its parameters
            // are recorded.
            ++connections;
            {
                std::lock_guard guard(lock);
                params.push_back(p);
            }
            if (offline)
                throw Exception("connection refused");
            return std::make_unique<Connection>(*this);
        };
    }

    struct Connection : TAttachmentConnection {
        explicit Connection(MemoryAttachments &o) : owner(o) {}
        TRecAllegatoProp dloadAllegato(std::int64_t pk_id, std::int64_t, bool, const std::string &) override {
            TRecAllegatoProp r;
            r.pk_id = pk_id;
            std::lock_guard guard(owner.lock);
            // For an unknown id the stream is left unset, which is how a download without content
            // looks to the server.
            if (auto it = owner.files.find(pk_id); it != owner.files.end()) {
                r.MS = std::make_shared<TMemoryStream>();
                r.MS->bytes() = it->second;
            }
            return r;
        }
        void Close() override {}
        MemoryAttachments &owner;
    };
};

// A request exactly as written, answered on a connection of its own; the whole answer.
inline std::string rawExchange(int port, const std::string &request) {
    const int fd = connectLoopback(port);
    if (fd < 0)
        return {};
    // After 60 seconds without data the receive fails instead of blocking the test for good.
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    // The sending side is already shut down, so the server sees the end of the request while the
    // answer can still arrive. The loop ends when the server closes or the receive fails, and
    // keeps what came until then; an empty answer can also mean that no connection was made.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

class PreviewServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Other builds of these tests may run at the same time on this machine.
        folder = std::filesystem::path(::testing::TempDir()) / (std::string("preview_") + info->test_suite_name() +
                                                                "_" + info->name() + "_" + std::to_string(::getpid()));
        // Clears what an interrupted run with the same process id may have left.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "it");
        site = folder / "it";

        cloud.addAccount(FakeAccount::demo());
        using C = FakeNamedQuery::Column;
        // The query belongs to company 1000, the same id the credential gets below. Its prices mix
        // a floating-point and an integer value in one column.
        cloud.addNamedQuery({"1000",
                             "products",
                             {C{"name", "WideString", 100}, C{"price", "Currency"}},
                             {{std::string("Tè verde"), 12.5}, {std::string("Caffè"), std::int64_t(3)}}});
        cloud.start();
        // Log lines are dropped during a test. The writer is shared by the whole process, so
        // TearDown resets it.
        TKvelWebTools::SetLogWriter([](const std::string &) {});

        credential.companyID = "1000";
        credential.userName = "demo";
        credential.password = "demo";
        credential.CONNECTION_URL = cloud.baseUrl();
        credential.attachment_url = cloud.baseUrl();
        credential.baseTemplateFolder = folder.string();
        credential.cachePath = (folder / "cache").string();
        // Port 0 lets the system pick a free port, so tests in parallel do not collide; start
        // reads the real one.
        credential.Port = 0;
        // Set before start, so the first request already finds the in-memory connection.
        server.CreateAttachmentConnection = attachments.factory();
        start();
    }

    void TearDown() override {
        // The server stops first, because a request still running could use the folder or the log
        // writer.
        server.IdHTTPSrv.SetActive(false);
        TKvelWebTools::SetLogWriter({});
        std::filesystem::remove_all(folder);
    }

    // A test can change the credential and call this again. The port must be read anew each time,
    // as a restart with port 0 may land on another one.
    void start() {
        server.SetSettings(credential);
        server.ActivateWebServer("127.0.0.1");
        port = server.IdHTTPSrv.BoundPort();
        ASSERT_GT(port, 0);
    }

    void write(const std::string &relative, const std::string &content) {
        const auto path = site / relative;
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps line ends as given, and the temporary stream is closed when the
        // statement ends, so a request made next sees the whole file.
        std::ofstream(path, std::ios::binary) << content;
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(40, 0);
        return c;
    }

    // Each call uses a new client, so no connection or client state passes from one request to the
    // next.
    httplib::Result get(const std::string &path) { return client().Get(path.c_str()); }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    std::filesystem::path folder;
    std::filesystem::path site;
    FakeCloud cloud;
    TCredential credential;
    MemoryAttachments attachments;
    // Declared after the cloud and the attachments, so it is destroyed before them and its factory
    // never points at a dead object.
    TdmHttpServer server;
    int port = 0;
};

} // namespace qn::test
