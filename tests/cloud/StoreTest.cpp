/*
 * Checks how a store bound to a cloud connection reads and writes its web alias, web template and
 * additional domains. The tests drive TqnStore and then look at two sides: the requests that
 * reached the FakeCloud, and what the store kept or announced. Control runs from the store through
 * TQnConnection to the fake, so the fake must be started and the connection opened before the
 * store is activated. Scripted answers replace the fake's own where a test needs a particular text
 * or status.
 */
#include <gtest/gtest.h>

#include "cloud/qnConnection.h"
#include "cloud/uqnStore.h"
#include "core/qnSettings.h"
#include "platform/Exceptions.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::Answer;
using test::FakeAccount;
using test::FakeCloud;

// Without an alias the scheme is https whatever the port; with one, only 443 gives https. Ports 80
// and 443 are left out of the address in these cases, and so is 0 with an alias: "shop" on 8443
// gives plain http with ":8443" appended, while "shop" on 0 gives no port.
TEST(StoreUrl, FromAliasPortAndStoreDomain) {
    const std::string domain = settings::StoreDomain;
    struct Case {
        const char *alias;
        int port;
        std::string url;
    } cases[] = {
        {"", 443, "https://" + domain},
        {"", 8080, "https://" + domain + ":8080"},
        {"", 80, "https://" + domain},
        {"shop", 443, "https://shop." + domain},
        {"shop", 80, "http://shop." + domain},
        {"shop", 0, "http://shop." + domain},
        {"shop", 8080, "http://shop." + domain + ":8080"},
        {"shop", 8443, "http://shop." + domain + ":8443"},
    };
    for (const auto &c : cases) {
        TqnStore store;
        EXPECT_EQ(store.http_port(), 443);
        store.Sethttp_port(c.port);
        // The stored alias comes only from the cloud: activate against a fake that answers it.
        FakeCloud cloud;
        FakeAccount account = FakeAccount::demo();
        account.webAlias = c.alias;
        cloud.addAccount(account);
        cloud.start();
        TQnConnection conn(nullptr, TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
        conn.Open();
        store.SetqnConnection(&conn);
        // Activation fetches the alias, so it has to come after the connection is open and bound.
        // Activating earlier would store an empty alias, and the "shop" cases would get the
        // address of a store without one.
        store.Setactive(true);
        EXPECT_EQ(store.StoreUrl(), c.url) << c.alias << " " << c.port;
    }
}

// Gives each test an open connection and a bound but still inactive store, so a test decides
// itself when the first alias fetch happens.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeAccount account = FakeAccount::demo();
        account.webAlias = "shop";
        account.webTemplate = "fashion";
        account.additionalDomains = {"old.example.com"};
        cloud.addAccount(account);
        // The second account exists only to own the alias "taken", which lets a test provoke a
        // refusal from the fake itself.
        FakeAccount other;
        other.companyId = "2";
        other.userName = "other";
        other.password = "pw";
        other.webAlias = "taken";
        cloud.addAccount(other);
        cloud.start();
        conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
        conn.Open();
        store.SetqnConnection(&conn);
        store.SetonWebAliasChange([this](TComponent *sender) {
            EXPECT_EQ(sender, &store);
            ++changes;
        });
        // Drops what opening the connection logged, so request counts in the tests start at zero
        // and cover the store's own commands.
        cloud.clearLog();
    }
    // Returns the message of a qn Exception, or a marker text when nothing was thrown. Other
    // exception types pass through and fail the test.
    std::string errorOf(const std::function<void()> &f) {
        try {
            f();
        } catch (const Exception &e) {
            return e.what();
        }
        return "(no error)";
    }
    // Members are destroyed in reverse order: the store goes first, then the connection it points
    // to, then the cloud both talk to. Keep this order when adding members.
    FakeCloud cloud;
    TQnConnection conn;
    TqnStore store;
    int changes = 0;
};

TEST_F(StoreTest, ActivationFetchesTheAliasOnceUntilSwitchedOff) {
    store.Setactive(true);
    EXPECT_EQ(store.webAlias(), "shop");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(cloud.lastRequest().target, "/getwebalias?");
    // Activating an already active store is a no-op: still one request. Only off and on again
    // fetches a second time.
    store.Setactive(true);
    EXPECT_EQ(cloud.requestCount(), 1u);
    store.Setactive(false);
    store.Setactive(true);
    EXPECT_EQ(cloud.requestCount(), 2u);
    // The cloud answers "shop" both times, so the second announcement shows that the handler does
    // not depend on the alias being different.
    EXPECT_EQ(changes, 2);
}

// The first activation accounts for the single request. The second finds the connection closed,
// sends nothing, replaces "shop" with an empty alias and still runs the handler, which makes two
// changes.
TEST_F(StoreTest, ActivationWhileNotConnectedStoresTheEmptyAliasAndStillAnnouncesIt) {
    store.Setactive(true);
    store.Setactive(false);
    conn.Close();
    store.Setactive(true);
    EXPECT_EQ(store.webAlias(), "");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(cloud.requestCount(), 1u);
}

TEST_F(StoreTest, WritingTheAliasSendsItLoweredAndStoresTheAnswer) {
    store.Setactive(true);
    Answer answer;
    // The answer differs from the name that was sent, so the test can tell whether the store keeps
    // the answer or its own lowered text.
    answer.body = "myshop-as-stored";
    cloud.script("GET", "setwebalias", answer);
    store.SetwebAlias("MyShop");
    EXPECT_EQ(cloud.lastRequest().target, "/setwebalias?web_alias=myshop");
    EXPECT_EQ(store.webAlias(), "myshop-as-stored");
    EXPECT_EQ(changes, 2);

    const auto sent = cloud.requestCount();
    // Writing the value already stored is cut short: no request and no announcement.
    store.SetwebAlias("myshop-as-stored");
    EXPECT_EQ(cloud.requestCount(), sent);
    EXPECT_EQ(changes, 2);
}

// The setter needs both an active store and an open connection. Failing either, it leaves the
// alias as it was and raises no error; the one request counted is the activation's fetch.
TEST_F(StoreTest, WritingTheAliasWhileInactiveOrDisconnectedSendsNothing) {
    store.SetwebAlias("other");
    EXPECT_EQ(store.webAlias(), "");
    store.Setactive(true);
    conn.Close();
    store.SetwebAlias("other");
    EXPECT_EQ(store.webAlias(), "shop");
    EXPECT_EQ(cloud.requestCount(), 1u);
}

TEST_F(StoreTest, ARefusedAliasKeepsTheOldOne) {
    store.Setactive(true);
    // "Taken" is lowered before it is sent, which is why it collides with the other account's
    // "taken". The error text carries the getWebAlias name although the command was a write.
    EXPECT_EQ(errorOf([&] { store.SetwebAlias("Taken"); }), "getWebAlias error [409]: web alias already in use");
    EXPECT_EQ(store.webAlias(), "shop");
    EXPECT_EQ(changes, 1);
}

// The values hold characters with a meaning in a request target (#, &, =, /), a space or non-ASCII
// bytes. Each must be stopped by the store itself, and the error must quote the value.
TEST_F(StoreTest, NamesThatWouldChangeTheCommandAreRefusedBeforeSending) {
    store.Setactive(true);
    // Activation has just fetched the alias; clearing that entry makes the zero count below exact.
    cloud.clearLog();
    struct Case {
        const char *value;
        std::function<void()> call;
    } cases[] = {
        {"evil.com#", [&] { store.SetwebAlias("evil.com#"); }},
        {"a&additional_domain=N", [&] { store.addNonPrimaryWebAlias("a&additional_domain=N"); }},
        {"x y", [&] { store.deleteWebAlias("x y"); }},
        {"t=1", [&] { store.setWebTemplate("t=1"); }},
        {"caf\xC3\xA8", [&] { store.SetwebAlias("caf\xC3\xA8"); }},
        {"a/b", [&] { store.addNonPrimaryWebAlias("a/b"); }},
    };
    for (const auto &c : cases) {
        const std::string error = errorOf(c.call);
        EXPECT_NE(error.find(std::string("\"") + c.value + "\""), std::string::npos) << error;
    }
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_EQ(store.webAlias(), "shop");
}

// Unlike the alias setter, these two calls work with a closed connection and on a store that was
// never activated. Names are lowered first, so "Old.Example.com" finds the account's
// "old.example.com".
TEST_F(StoreTest, AdditionalDomainsAreAddedAndDeletedEvenWhenDisconnected) {
    conn.Close();
    EXPECT_EQ(store.addNonPrimaryWebAlias("New.Example.com"), "new.example.com");
    EXPECT_EQ(cloud.lastRequest().target, "/setwebalias?web_alias=new.example.com&additional_domain=Y");
    EXPECT_EQ(cloud.account("demo")->additionalDomains,
              (std::vector<std::string>{"old.example.com", "new.example.com"}));

    EXPECT_EQ(store.deleteWebAlias("Old.Example.com"), "OK");
    EXPECT_EQ(cloud.lastRequest().method, "DELETE");
    EXPECT_EQ(cloud.lastRequest().target, "/setwebalias?web_alias=old.example.com&additional_domain=Y");
    EXPECT_EQ(cloud.account("demo")->additionalDomains, (std::vector<std::string>{"new.example.com"}));

    // The domain went with the previous call, so deleting it again reaches the cloud and comes
    // back as a 404.
    EXPECT_EQ(errorOf([&] { store.deleteWebAlias("old.example.com"); }),
              "getWebAlias error [404]: web alias not found");
}

TEST_F(StoreTest, WebTemplateIsReadAndWrittenThroughTheCloud) {
    EXPECT_EQ(store.webTemplate(), "fashion");
    EXPECT_EQ(cloud.lastRequest().target, "/getwebtemplate?");
    store.SetwebTemplate("Summer_2");
    EXPECT_EQ(cloud.lastRequest().target, "/setwebtemplate?template_name=summer_2");
    EXPECT_EQ(cloud.account("demo")->webTemplate, "summer_2");

    // Reading and writing differ once the connection is closed: the read gives an empty text,
    // while the write still reaches the account.
    conn.Close();
    EXPECT_EQ(store.webTemplate(), "");
    store.SetwebTemplate("winter");
    EXPECT_EQ(cloud.account("demo")->webTemplate, "winter") << "writing needs no open connection";
}

// The store is not activated here, so these commands do not depend on activity. Only reading the
// template has its own operation text; the other four calls report getWebAlias.
TEST_F(StoreTest, FailedAnswersRaiseTheirOperationTexts) {
    struct Case {
        const char *method;
        const char *service;
        std::function<void()> call;
        const char *operation;
    } cases[] = {
        {"GET", "getwebtemplate", [&] { store.getWebTemplate(); }, "getwebtemplate"},
        {"GET", "getwebalias", [&] { store.getWebAlias(); }, "getWebAlias"},
        {"GET", "setwebtemplate", [&] { store.setWebTemplate("x"); }, "getWebAlias"},
        {"GET", "setwebalias", [&] { store.addNonPrimaryWebAlias("x"); }, "getWebAlias"},
        {"DELETE", "setwebalias", [&] { store.deleteWebAlias("x"); }, "getWebAlias"},
    };
    // A redirect is not an answer to the command either.
    for (const int status : {302, 404}) {
        for (const auto &c : cases) {
            Answer a;
            a.status = status;
            a.body = "nf";
            cloud.script(c.method, c.service, a);
            EXPECT_EQ(errorOf(c.call), std::string(c.operation) + " error [" + std::to_string(status) + "]: nf");
        }
    }
}

// Without a connection, commands return empty texts instead of raising. The fixture's cloud serves
// only to prove that nothing was sent.
TEST_F(StoreTest, AnUnboundStoreSendsNothing) {
    TqnStore unbound;
    unbound.Setactive(true);
    unbound.SetwebAlias("x");
    unbound.setWebTemplate("x");
    EXPECT_EQ(unbound.getWebAlias(), "");
    EXPECT_EQ(unbound.getWebTemplate(), "");
    EXPECT_EQ(unbound.addNonPrimaryWebAlias("x"), "");
    EXPECT_EQ(unbound.deleteWebAlias("x"), "");
    EXPECT_EQ(unbound.webAlias(), "");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

} // namespace
} // namespace qn
