/*
 * Runs the preview server on real loopback ports and talks to it over HTTP. The order in each test
 * is the one the server needs: settings first, then activation, then requests. The tests cover
 * starting and restarting on the configured port, the exception when that port is taken, and a
 * change of settings while a request is being answered. That last test holds the request inside
 * the attachment connection factory, so that the change is sure to fall in the middle of it.
 */
#include "platform/Exceptions.h"
#include "preview/uDmHttpServer.h"
#include "tests/LoopbackPorts.h"
#include "tests/preview/PreviewServerFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <future>
#include <utility>

namespace qn {
namespace {

// A port that was free a moment ago.
int freePort() {
    TIdHTTPServer probe;
    // Port 0 lets the system choose a free port. BoundPort is read while the probe still listens,
    // and the port is then released for the caller; nothing reserves it in between.
    probe.Bindings = {{"127.0.0.1", 0}};
    probe.DefaultPort = 0;
    probe.SetActive(true);
    int port = probe.BoundPort();
    probe.SetActive(false);
    return port;
}

TEST(HttpServerTest, ServesOnTheLoopbackAtTheSettingsPort) {
    TdmHttpServer server;
    TCredential c;
    c.Port = static_cast<Word>(freePort());
    server.SetSettings(c);
    auto before = server.LastActivation.value;
    EXPECT_TRUE(server.ActivateWebServer("127.0.0.1"));
    EXPECT_TRUE(server.IdHTTPSrv.Active());
    EXPECT_GT(server.LastActivation.value, before);
    ASSERT_EQ(server.IdHTTPSrv.Bindings.size(), 1u);
    EXPECT_EQ(server.IdHTTPSrv.Bindings[0].IP, "127.0.0.1");
    EXPECT_EQ(server.IdHTTPSrv.DefaultPort, c.Port);

    httplib::Client client("127.0.0.1", c.Port);
    auto res = client.Get("/index.html");
    ASSERT_TRUE(res);
    // A 404 is enough here: it proves that the server on this port took the request and answered
    // it.
    EXPECT_EQ(res->status, 404);

    // Activating again restarts on the same port.
    server.ActivateWebServer("127.0.0.1");
    EXPECT_TRUE(client.Get("/"));
    server.IdHTTPSrv.SetActive(false);
    EXPECT_FALSE(server.IdHTTPSrv.Active());
    EXPECT_FALSE(test::Serving(c.Port));
}

TEST(HttpServerTest, ABusyPortRaisesAndLeavesTheServerStopped) {
    TdmHttpServer first, second;
    TCredential c;
    c.Port = static_cast<Word>(freePort());
    first.SetSettings(c);
    second.SetSettings(c);
    first.ActivateWebServer("127.0.0.1");
    // Both servers have the same port and the first one holds it, so the second activation must
    // raise. It must neither count as active afterwards nor disturb the first.
    EXPECT_THROW(second.ActivateWebServer("127.0.0.1"), Exception);
    EXPECT_FALSE(second.IdHTTPSrv.Active());
    httplib::Client client("127.0.0.1", c.Port);
    EXPECT_TRUE(client.Get("/"));
}

TEST(HttpServerTest, SettingsAreCopiedNotShared) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / ("settings_copy_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    test::MemoryAttachments attachments;
    attachments.files[7] = std::string(600, 'a');
    attachments.files[8] = std::string(600, 'b');
    // The first promise tells the test that the request has reached the factory; the second lets
    // the request go on once the settings have changed.
    std::promise<void> asked, changed;
    auto inner = attachments.factory();
    TdmHttpServer server;
    server.CreateAttachmentConnection = [&, first = true](const TDataBaseConnectionParam &p) mutable {
        // Only the first connection waits. A later one would fulfil the first promise a second
        // time, which throws.
        if (std::exchange(first, false)) {
            asked.set_value();
            changed.get_future().wait();
        }
        return inner(p);
    };
    TCredential c;
    c.companyID = "1000";
    c.cachePath = (folder / "a").string();
    c.Port = static_cast<Word>(freePort());
    server.SetSettings(c);
    server.ActivateWebServer("127.0.0.1");

    // The request runs on another thread because it stays blocked until this one has changed the
    // settings. It reads c by reference, which is fine as c is not altered; the change is made in
    // a copy.
    auto pending = std::async(std::launch::async, [&c] {
        httplib::Client client("127.0.0.1", c.Port);
        client.set_read_timeout(30, 0);
        return client.Get("/downloadattachmentpub?docId=7");
    });
    asked.get_future().wait();
    // The request is in flight while the settings change under it.
    TCredential other = c;
    other.companyID = "2000";
    other.cachePath = (folder / "b").string();
    server.SetSettings(other);
    changed.set_value();
    const auto res = pending.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, std::string(600, 'a'));
    // The cached file is named by company and document id, so its path tells which settings the
    // request used: the old company 1000 in folder a, and nothing yet in b.
    EXPECT_TRUE(std::filesystem::exists(folder / "a" / "1000_7"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b"));

    // The next request starts with the new settings; the caller's record stays its own.
    httplib::Client client("127.0.0.1", c.Port);
    EXPECT_EQ(client.Get("/downloadattachmentpub?docId=8")->status, 200);
    EXPECT_TRUE(std::filesystem::exists(folder / "b" / "2000_8"));
    other.companyID = "changed";
    // The caller's record was altered after being handed over, and the server must still hold the
    // value from the time of the call.
    EXPECT_EQ(server.Settings().companyID, "2000");
    server.IdHTTPSrv.SetActive(false);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace qn
