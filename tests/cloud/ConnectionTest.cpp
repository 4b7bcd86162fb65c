/*
 * Exercises TQnConnection against a fake cloud server: opening and closing, account validation,
 * registration, time-outs, digests and cache clearing. Open sends one ValidateAccount request with
 * the credentials in headers and keeps the user data from the answer until the connection closes.
 * Changing a credential or the URL closes the connection, while time-outs and agent leave it open.
 * Failures of Open arrive as exceptions with a fixed prefix, whereas registerAccount reports its
 * failures in the returned record. Tests that need no server use a bare connection.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/qnConnection.h"
#include "platform/Exceptions.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::Answer;
using test::FakeAccount;
using test::FakeCloud;

class ConnectionTest : public ::testing::Test {
  protected:
    // The server has to be started before its base URL is read into the connection. The
    // credentials match the demo account, so a plain Open succeeds and a test spoils just what it
    // wants to see fail.
    void SetUp() override {
        cloud.addAccount(FakeAccount::demo());
        cloud.start();
        conn.SetConnectionURL(cloud.baseUrl());
        conn.SetCompanyID("1000");
        conn.SetuserName("demo");
        conn.Setpassword("demo");
    }
    // Turns the outcome of Open into text, so that a missing exception shows up as "(no error)" in
    // a failed comparison.
    std::string openError() {
        try {
            conn.Open();
        } catch (const Exception &e) {
            return e.what();
        }
        return "(no error)";
    }
    FakeCloud cloud;
    TQnConnection conn;
};

TEST_F(ConnectionTest, OpenValidatesTheAccountWithItsCredentialHeaders) {
    conn.Open();
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(conn.UserId(), 12);
    EXPECT_EQ(conn.UserLev(), 3);
    EXPECT_EQ(conn.UserMail(), "user mail");
    const auto r = cloud.lastRequest();
    // The query is empty because the credentials travel in the headers checked below.
    EXPECT_EQ(r.target, "/ValidateAccount?");
    EXPECT_EQ(r.header("CID"), "1000");
    EXPECT_EQ(r.header("username"), "demo");
    EXPECT_EQ(r.header("password"), "demo");

    conn.Open();
    EXPECT_EQ(cloud.requestCount(), 1u) << "an open connection is not validated again";

    conn.Close();
    EXPECT_FALSE(conn.Connected());
    // Close resets the user data as well: -1 stands for no user, the same value a refused Open
    // leaves.
    EXPECT_EQ(conn.UserId(), -1);
    EXPECT_EQ(conn.UserMail(), "");
}

TEST_F(ConnectionTest, ARefusalRaisesTheWrappedAnswerAndStaysClosed) {
    conn.Setpassword("wrong");
    EXPECT_EQ(openError(), "[TQnConnection.Open] Error: Quenlox connection error: \"ko\";\"invalid user\"");
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.UserId(), -1);

    try {
        // Setting Connected to true goes through Open, hence the identical message and the same
        // closed state afterwards.
        conn.SetConnected(true);
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "[TQnConnection.Open] Error: Quenlox connection error: \"ko\";\"invalid user\"");
    }
    EXPECT_FALSE(conn.Connected());
}

TEST_F(ConnectionTest, TransportAndConversionErrorsAreWrappedToo) {
    Answer bad;
    // The answer starts with OK but holds a field that does not convert, so a positive first field
    // alone does not open the connection.
    bad.body = "OK;false;;;none;x;3;m";
    cloud.script("GET", "ValidateAccount", bad);
    EXPECT_EQ(openError().rfind("[TQnConnection.Open] Error: ", 0), 0u);

    // With the server gone the transport itself fails. Its wording can differ between systems, so
    // the check covers the prefix alone: rfind with position 0 is a starts-with test.
    cloud.stop();
    EXPECT_EQ(openError().rfind("[TQnConnection.Open] Error: ", 0), 0u);
    EXPECT_FALSE(conn.Connected());
    // Disconnecting needs no server, so it must not throw even now.
    EXPECT_NO_THROW(conn.SetConnected(false));
}

TEST_F(ConnectionTest, ChangingACredentialDisconnectsWithoutARequest) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> set;
        std::string current;
    } cases[] = {
        {"userName", [&](const std::string &v) { conn.SetuserName(v); }, "demo"},
        {"password", [&](const std::string &v) { conn.Setpassword(v); }, "demo"},
        {"CompanyID", [&](const std::string &v) { conn.SetCompanyID(v); }, "1000"},
        {"ConnectionURL", [&](const std::string &v) { conn.SetConnectionURL(v); }, cloud.baseUrl()},
    };
    for (const auto &c : cases) {
        conn.Open();
        const auto sent = cloud.requestCount();
        // The setters compare before they act: setting "demo" over "demo" changes nothing, "demox"
        // disconnects.
        c.set(c.current);
        EXPECT_TRUE(conn.Connected()) << c.what << ": the same value keeps it connected";
        c.set(c.current + "x");
        EXPECT_FALSE(conn.Connected()) << c.what;
        EXPECT_EQ(cloud.requestCount(), sent) << c.what;
        // Restores the valid value so that the next round can open again; doing so does not
        // reconnect by itself.
        c.set(c.current);
    }
    conn.Open();
    // These settings are not part of the login, so they reach the request parameters without
    // closing the connection.
    conn.SetReadTimeout(1234);
    conn.SetConnectionTimeout(99);
    conn.SetAgent("agent");
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(conn.ConnectionParams().readTimeOut, 1234);
    EXPECT_EQ(conn.ConnectionParams().connectionTimeOut, 99);
    EXPECT_EQ(conn.ConnectionParams().agent, "agent");
}

// The properties and the parameters used for requests start with different values, 30000 against
// 20000 and 3000 against 500. A property reaches the parameters when its setter is called.
TEST(Connection, TimeOutPropertiesAndRequestTimeOutsStartApart) {
    TQnConnection conn;
    EXPECT_EQ(conn.ReadTimeout(), 30000);
    EXPECT_EQ(conn.ConnectionTimeout(), 3000);
    EXPECT_EQ(conn.ConnectionParams().readTimeOut, 20000);
    EXPECT_EQ(conn.ConnectionParams().connectionTimeOut, 500);
    // 30000 is already the property's value, yet the parameter moves from 20000 to 30000. A
    // shortcut in the setter for equal values would break this.
    conn.SetReadTimeout(30000);
    EXPECT_EQ(conn.ConnectionParams().readTimeOut, 30000);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.cachepath().substr(conn.cachepath().size() - 8), "dscache/");
}

TEST(Connection, ApplyConnParamsCopiesAllButTheAgent) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "apply-conn-params";
    // Leftovers of an earlier run would make the directory check below pass without the
    // constructor creating anything.
    std::filesystem::remove_all(dir);
    TConnectionParam p;
    p.ServerAddress = "http://127.0.0.1:1/";
    p.companyId = "7";
    p.userName = "u";
    p.password = "p";
    p.attachmentCachePath = (dir / "a" / "b").string();
    p.readTimeOut = 111;
    p.connectionTimeOut = 222;
    p.agent = "agent";
    TQnConnection conn(nullptr, p);
    const TConnectionParam got = conn.ConnectionParams();
    EXPECT_EQ(got.ServerAddress, p.ServerAddress);
    EXPECT_EQ(got.companyId, "7");
    EXPECT_EQ(got.userName, "u");
    EXPECT_EQ(got.password, "p");
    EXPECT_EQ(got.readTimeOut, 111);
    EXPECT_EQ(got.connectionTimeOut, 222);
    EXPECT_EQ(got.agent, "");
    EXPECT_EQ(got.attachmentCachePath, "") << "the cache path lives in the property alone";
    // The property gains a trailing slash, and the two missing levels a/b are created on disk.
    EXPECT_EQ(conn.attchmentCachePath(), p.attachmentCachePath + "/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
    std::filesystem::remove_all(dir);
}

TEST_F(ConnectionTest, ValidationOutsideOpenChangesNoState) {
    const TValidateAccount v = conn.ValidateAccount();
    EXPECT_TRUE(v.Ok);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.UserId(), -1);
    EXPECT_EQ(conn.UserLev(), -1);

    EXPECT_EQ(conn.LastValidateAccountData().UserId, 12);
    EXPECT_EQ(conn.LastValidateAccountData().UserId, 12);
    // One request from ValidateAccount and one from each of the two LastValidateAccountData calls:
    // while closed, nothing is kept between calls.
    EXPECT_EQ(cloud.requestsFor("ValidateAccount").size(), 3u);
    EXPECT_FALSE(conn.Connected());

    conn.Open();
    conn.LastValidateAccountData();
    // The fourth request is that of Open; once connected, LastValidateAccountData answers from
    // what Open received.
    EXPECT_EQ(cloud.requestsFor("ValidateAccount").size(), 4u);
}

TEST_F(ConnectionTest, RegisterAccountCarriesNoCredentialsAndReportsTheOutcome) {
    TCreateQNAccountParams reg;
    reg.reg_ragione_sociale = "Acme srl";
    reg.reg_PIVA = "IT123";
    reg.reg_username = "new@acme.it";
    reg.reg_password = "s&cret";
    reg.reg_mail = "new@acme.it";
    TEsitoRegistrazioneAccount out = conn.registerAccount(reg);
    EXPECT_TRUE(out.registratoCorrettamente);
    EXPECT_EQ(out.errorCode, 0);
    EXPECT_EQ(out.messaggio, "OK");
    const auto r = cloud.lastRequest();
    // Empty fields are sent too, and values are escaped: the space becomes %20, @ becomes %40 and
    // & becomes %26, so the password "s&cret" stays one parameter.
    EXPECT_EQ(r.target, "/registeraccount?reg_ragione_sociale=Acme%20srl&reg_PIVA=IT123&reg_nome=&reg_cognome=&"
                        "reg_username=new%40acme.it&reg_password=s%26cret&reg_mail=new%40acme.it&"
                        "reg_code_reseller=&reg_naz=");
    for (const char *h : {"CID", "username", "password"})
        EXPECT_FALSE(r.hasHeader(h)) << h;
    const auto created = cloud.account("new@acme.it");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->password, "s&cret");

    struct Case {
        int status;
        const char *body;
        bool registered;
        // The body decides, not the status: exactly "OK" registers even with 201, while "ok" does
        // not. That case still gives code 0, so errorCode alone does not prove a registration.
        int code;
    } cases[] = {{500, "dup", false, 500}, {200, "ok", false, 0}, {201, "OK", true, 0}};
    for (const auto &c : cases) {
        Answer a;
        a.status = c.status;
        a.body = c.body;
        cloud.script("GET", "registeraccount", a);
        out = conn.registerAccount(reg);
        EXPECT_EQ(out.registratoCorrettamente, c.registered) << c.body;
        EXPECT_EQ(out.errorCode, c.code) << c.body;
        EXPECT_EQ(out.messaggio, c.body);
    }

    cloud.stop();
    out = conn.registerAccount(reg);
    EXPECT_FALSE(out.registratoCorrettamente);
    // Without an answer there is no HTTP status to report, so -2000 marks the transport failure
    // and messaggio carries its text.
    EXPECT_EQ(out.errorCode, -2000);
    EXPECT_FALSE(out.messaggio.empty());
}

TEST(Connection, DigestsAreLowerCaseHex) {
    EXPECT_EQ(TQnConnection::String2MD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(TQnConnection::String2MD5("\xC3\xA8"), "0a35e149dbbb2d10d744bf675c7744b1");

    TMemoryStream stream;
    // The expected values are the 40-digit SHA-1 digests of empty input and of "abc", whatever the
    // method's name suggests.
    EXPECT_EQ(TQnConnection::MakeHash256(stream), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    stream.bytes() = "abc";
    // Starts at the end on purpose: the digest still covers the whole stream. The position is 0
    // afterwards, so a caller in the middle of a stream has to seek back.
    stream.position = 3;
    EXPECT_EQ(TQnConnection::MakeHash256(stream), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(stream.position, 0u);
}

TEST(Connection, ClearCacheDeletesOnlyTheCdsFilesOfTheCacheFolder) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "clear-cache";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "sub");
    // One file to delete and three near misses: another extension, a .cds file one level down, and
    // a name that has .cds in the middle.
    for (const char *name : {"a.cds", "b.txt", "sub/c.cds", "d.cds.bak"})
        std::ofstream(dir / name) << "x";
    TQnConnection conn;
    conn.Setcachepath(dir.string() + "/");
    conn.clearCache();
    EXPECT_FALSE(std::filesystem::exists(dir / "a.cds"));
    for (const char *name : {"b.txt", "sub/c.cds", "d.cds.bak"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    std::filesystem::remove_all(dir);

    // A cache folder that does not exist counts as already clear.
    conn.Setcachepath((dir / "missing/").string());
    EXPECT_NO_THROW(conn.clearCache());
}

} // namespace
} // namespace qn
