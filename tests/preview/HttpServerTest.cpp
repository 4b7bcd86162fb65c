#include "platform/Exceptions.h"
#include "preview/uDmHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qn {
namespace {

// A port that was free a moment ago.
int freePort() {
    TIdHTTPServer probe;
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
    EXPECT_EQ(res->status, 404);

    // Activating again restarts on the same port.
    server.ActivateWebServer("127.0.0.1");
    EXPECT_TRUE(client.Get("/"));
    server.IdHTTPSrv.SetActive(false);
    EXPECT_FALSE(server.IdHTTPSrv.Active());
    EXPECT_FALSE(client.Get("/"));
}

TEST(HttpServerTest, ABusyPortRaisesAndLeavesTheServerStopped) {
    TdmHttpServer first, second;
    TCredential c;
    c.Port = static_cast<Word>(freePort());
    first.SetSettings(c);
    second.SetSettings(c);
    first.ActivateWebServer("127.0.0.1");
    EXPECT_THROW(second.ActivateWebServer("127.0.0.1"), Exception);
    EXPECT_FALSE(second.IdHTTPSrv.Active());
    httplib::Client client("127.0.0.1", c.Port);
    EXPECT_TRUE(client.Get("/"));
}

TEST(HttpServerTest, SettingsAreCopiedNotShared) {
    TdmHttpServer server;
    TCredential c;
    c.companyID = "1000";
    server.SetSettings(c);
    c.companyID = "changed";
    EXPECT_EQ(server.Settings().companyID, "1000");
}

} // namespace
} // namespace qn
