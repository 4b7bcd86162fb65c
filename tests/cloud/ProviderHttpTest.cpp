/*
 * Checks how requests to the cloud service are built and how their answers are handed back. The
 * first tests call the string helpers directly: escaping, joining of parameters, walking a record,
 * cutting a URL down to its host. The fixture tests send requests to a FakeCloud, which answers
 * from scripts and logs what arrives, so that targets, headers and bodies can be compared. A test
 * scripts its answer before sending, then reads the log.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cloud/uProviderHTTP.h"
#include "platform/Exceptions.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {

struct TTestUploadQuery {
    std::string filename;
    std::int64_t userid = 0;
    std::string _internal = "never sent";
};
// _internal is registered like the other members, so its absence from the query is the work of
// record2paramList and not of this list.
QN_RECORD(TTestUploadQuery, filename, userid, _internal)

namespace {

using test::Answer;
using test::FakeCloud;

// Outer whitespace is trimmed first, so the "\t\n " case ends up empty, while a tab or line break
// inside the text becomes %20. A percent sign is escaped as well, so text that is already escaped
// gets escaped again: "%2F" turns into "%252F". The equals sign, semicolon, comma, quotes and
// non-ASCII bytes pass unchanged.
TEST(EncodeStringToUrl, TrimsAndEscapesInItsOwnOrder) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {" a b/c ", "a%20b%2Fc"},
        {"50%", "50%25"},
        {"%2F", "%252F"},
        {"a+b@c", "a%2Bb%40c"},
        {"x=y", "x=y"},
        {"a\\b&c#d$e", "a%5Cb%26c%23d%24e"},
        {"<p>?", "%3Cp%3E%3F"},
        {"l\nm\rn\to", "l%20m%20n%20o"},
        {"\xC3\xA8;,\"'", "\xC3\xA8;,\"'"},
        {"\t\n ", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TProviderHttp::EncodeStringToUrl(c.in), c.out) << c.in;
}

// Each item gives its name, and the value is then looked up by that name without regard to case,
// so the first match wins: "A=1", "a=2" gives "A=1&a=1". An item without an equals sign has an
// empty name, which is why "abc" next to "=5" also yields "=5". Nothing is escaped here, and a
// null list gives an empty string.
TEST(ParamsToUrlParams, JoinsPairsLookingValuesUpByName) {
    struct Case {
        TStringList items;
        const char *out;
    } cases[] = {
        {{"a=1", "b=2"}, "a=1&b=2"},         {{}, ""},       {{"a=1", "a=2"}, "a=1&a=1"},
        {{"A=1", "a=2"}, "A=1&a=1"},         {{"abc"}, "="}, {{"abc", "=5"}, "=5&=5"},
        {{"q=a b", "p=%2F"}, "q=a b&p=%2F"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TProviderHttp::ParamsToUrlParams(&c.items), c.out);
    EXPECT_EQ(TProviderHttp::ParamsToUrlParams(nullptr), "");
}

// Values are escaped, and an ampersand is put in front only when params already holds something.
// The string is extended, not replaced, so a caller that wants a fresh list has to clear it first.
TEST(Record2ParamList, WalksTheVisibleMembersInOrderAndAppends) {
    TTestUploadQuery q;
    q.filename = "my file";
    q.userid = 12;
    std::string params;
    TProviderHttp::record2paramList(params, q);
    EXPECT_EQ(params, "filename=my%20file&userid=12");
    params = "a=1";
    TProviderHttp::record2paramList(params, q);
    EXPECT_EQ(params, "a=1&filename=my%20file&userid=12");

    // Members left empty are still sent, as a name with nothing after the equals sign.
    TCreateQNAccountParams reg;
    reg.reg_username = "me@x";
    params.clear();
    TProviderHttp::record2paramList(params, reg);
    EXPECT_EQ(params, "reg_ragione_sociale=&reg_PIVA=&reg_nome=&reg_cognome=&reg_username=me%40x&reg_password=&"
                      "reg_mail=&reg_code_reseller=&reg_naz=");
}

// User info, port, path, query and fragment are dropped, and the case of the host is kept. The
// result ends in a slash even when the input has none.
TEST(GetDomain, KeepsSchemeAndHostOnly) {
    EXPECT_EQ(TProviderHttp::getDomain("https://user:pw@Host.example.com:8443/a/b?c=1#d"), "https://Host.example.com/");
    EXPECT_EQ(TProviderHttp::getDomain("http://h"), "http://h/");
}

// Starts the server before reading its address and scripts a default answer for "svc". A test
// overrides an answer by scripting the same method and service again. The password stays empty,
// which the test of the credential headers depends on.
class ProviderHttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.start();
        param.ServerAddress = cloud.baseUrl();
        param.companyId = "1000";
        param.userName = "demo";
        cloud.script("GET", "svc", Answer{});
        cloud.script("DELETE", "svc", Answer{});
        cloud.script("POST", "svc", Answer{});
    }
    FakeCloud cloud;
    TConnectionParam param;
};

// baseUrl() ends in a slash, so the second case cuts it off to show that the separator is added
// only when missing. The question mark is sent even with an empty query.
TEST_F(ProviderHttpTest, UrlIsAddressSlashServiceQuestionMarkQuery) {
    struct Case {
        std::string address;
        std::string query;
        std::string target;
    } cases[] = {
        {cloud.baseUrl(), "", "/svc?"},
        {cloud.baseUrl().substr(0, cloud.baseUrl().size() - 1), "a=1", "/svc?a=1"},
        {cloud.baseUrl() + "api", "a=1&b=2", "/api/svc?a=1&b=2"},
        {cloud.baseUrl() + "api/", "", "/api/svc?"},
    };
    for (const auto &c : cases) {
        param.ServerAddress = c.address;
        TProviderHttp::doGet(param, "svc", c.query, "application/json", "utf-8");
        EXPECT_EQ(cloud.lastRequest().target, c.target) << c.address;
    }
}

// The methods differ on empty credentials: GET, HEAD and DELETE leave the header out, while both
// kinds of POST send it with an empty value.
TEST_F(ProviderHttpTest, CredentialHeadersPerMethod) {
    TMultipartFormData form;
    form.AddField("a", "1");
    struct Case {
        const char *what;
        std::function<void()> send;
        bool emptyPasswordSent;
    } cases[] = {
        {"GET", [&] { TProviderHttp::doGet(param, "svc", "", "application/json", "utf-8"); }, false},
        {"HEAD", [&] { TProviderHttp::doHead(param, "svc", "", "application/json", "utf-8"); }, false},
        {"DELETE", [&] { TProviderHttp::doDelete(param, "svc", "", "application/json", "utf-8"); }, false},
        {"POST", [&] { TProviderHttp::doPost(param, "svc", "", "{}", "application/json", "utf-8"); }, true},
        {"multipart", [&] { TProviderHttp::doPostMultiPart(param, "svc", "", form, "multipart/form-data", "utf-8"); },
         true},
    };
    for (const auto &c : cases) {
        c.send();
        const auto r = cloud.lastRequest();
        EXPECT_EQ(r.header("CID"), "1000") << c.what;
        EXPECT_EQ(r.header("username"), "demo") << c.what;
        EXPECT_EQ(r.hasHeader("password"), c.emptyPasswordSent) << c.what;
        // header() gives an empty string for an absent header too, so the hasHeader check above is
        // the one that tells the two cases apart.
        EXPECT_EQ(r.header("password"), "") << c.what;
        EXPECT_EQ(r.header("Accept-Charset"), "utf-8") << c.what;
        // The boundary is made by the client, so only the start of the header is compared. rfind
        // with position 0 finds nothing but a match at the very beginning.
        if (std::string(c.what) == "multipart")
            EXPECT_EQ(r.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
        else
            EXPECT_EQ(r.header("Content-Type"), "application/json") << c.what;
    }
    // Index 3 is the POST, the fourth entry in cases. Reordering or inserting entries before it
    // breaks this check.
    EXPECT_EQ(cloud.requestsFor("svc")[3].body, "{}");

    // The company id follows the same rule as the password: left out of a GET when empty, but sent
    // empty by a POST.
    param.companyId.clear();
    TProviderHttp::doGet(param, "svc", "", "application/json", "utf-8");
    EXPECT_FALSE(cloud.lastRequest().hasHeader("CID"));
    TProviderHttp::doPost(param, "svc", "", "", "application/json", "utf-8");
    EXPECT_TRUE(cloud.lastRequest().hasHeader("CID"));
}

// The last count reported to the callback must equal the whole body of 4096 bytes. lastRead starts
// at 0 for each method, so a method that does not call back fails.
TEST_F(ProviderHttpTest, GetAndDeleteReportTheAnswerAsItArrives) {
    const std::string body(4096, 'x');
    cloud.script("GET", "svc", Answer::text(200, body));
    cloud.script("DELETE", "svc", Answer::text(200, body));
    using Send = std::function<IHTTPResponse(const TReceiveDataEvent &)>;
    const std::pair<const char *, Send> cases[] = {
        {"GET", [&](const TReceiveDataEvent &e) { return TProviderHttp::doGet(param, "svc", "", "", "", e); }},
        {"DELETE", [&](const TReceiveDataEvent &e) { return TProviderHttp::doDelete(param, "svc", "", "", "", e); }},
    };
    for (const auto &[what, send] : cases) {
        std::int64_t lastRead = 0;
        const IHTTPResponse response =
            send([&](std::int64_t, std::int64_t readCount, bool &) { lastRead = readCount; });
        EXPECT_EQ(response.ContentAsString(), body) << what;
        EXPECT_EQ(lastRead, static_cast<std::int64_t>(body.size())) << what;
    }
}

// In a query given as text, the line break, the quote and the non-ASCII bytes are escaped on
// sending, while the %2F already there is kept and not escaped twice.
TEST_F(ProviderHttpTest, WireFormOfTheQuery) {
    TProviderHttp::doGet(param, "svc", "a=x\ny&b=\xC3\xA8&c=\"&d=%2F", "application/json", "utf-8");
    EXPECT_EQ(cloud.lastRequest().target, "/svc?a=x%0Ay&b=%C3%A8&c=%22&d=%2F");

    // List items reach the URL unescaped, so the # in "h=1#2" starts a fragment. Everything after
    // it, z=3 included, is not sent.
    const TStringList raw = {"q=a b", "h=1#2", "z=3"};
    TProviderHttp::doGet(param, "svc", &raw, "application/json", "utf-8");
    EXPECT_EQ(cloud.lastRequest().target, "/svc?q=a%20b&h=1");

    // Record values are escaped by record2paramList before they enter the URL. The trailing line
    // break is trimmed there, and the resulting %2F and %20 arrive as they are.
    TTestUploadQuery q;
    q.filename = "a/b c\n";
    q.userid = 7;
    TProviderHttp::doGet(param, "svc", q, "application/json", "utf-8");
    EXPECT_EQ(cloud.lastRequest().target, "/svc?filename=a%2Fb%20c&userid=7");

    // With a multipart POST the record still travels in the URL, and the form alone makes up the
    // body.
    TMultipartFormData form;
    form.AddBytes("file", "content", "f.txt");
    TProviderHttp::doPostMultiPart(param, "svc", q, form, "multipart/form-data", "utf-8");
    EXPECT_EQ(cloud.lastRequest().target, "/svc?filename=a%2Fb%20c&userid=7");
    ASSERT_EQ(cloud.lastRequest().parts.size(), 1u);
    EXPECT_EQ(cloud.lastRequest().parts[0].content, "content");
}

// An error status does not raise, so callers have to look at StatusCode themselves.
TEST_F(ProviderHttpTest, AnswersComeBackWhateverTheirStatus) {
    Answer refused;
    refused.status = 500;
    refused.body = "boom";
    cloud.script("GET", "svc", refused);
    const auto response = TProviderHttp::doGet(param, "svc", "", "application/json", "utf-8");
    EXPECT_EQ(response.StatusCode, 500);
    EXPECT_EQ(response.ContentAsString(), "boom");
}

TEST_F(ProviderHttpTest, TheReadTimeOutOfTheParametersApplies) {
    // Far past the time-out: only a client that stops waiting ends the request before the fake
    // stops (which cuts the delay short).
    Answer late;
    late.delay = std::chrono::seconds(60);
    cloud.script("GET", "svc", late);
    param.readTimeOut = 300;
    try {
        TProviderHttp::doGet(param, "svc", "", "application/json", "utf-8");
        FAIL() << "no time-out";
    } catch (const EHttpClientError &e) {
        // Unlike an error status, a time-out has no response to return and arrives as an
        // exception. TimedOut() sets it apart from other client errors.
        EXPECT_TRUE(e.TimedOut()) << e.what();
    }
}

// The answer is split at semicolons: status, limit flag, two fields not checked here, limit text,
// user id, access level, mail. Success takes "ok" in any case plus at least one more field, so
// "ok" alone fails and "ok;short" passes. Short answers keep the defaults -1 and 1000000, and a
// ninth field shows up only in ResultString. A full "ko" answer still fills the details. On
// failure ErrorString is the raw answer.
TEST_F(ProviderHttpTest, ValidationAnswers) {
    struct Case {
        const char *answer;
        bool ok;
        std::int32_t userId;
        std::int32_t level;
        bool limits;
        const char *limitText;
        const char *mail;
        const char *resultString;
        const char *error;
    } cases[] = {
        {"OK;false;;;none;12;3;user mail", true, 12, 3, false, "none", "user mail",
         "\"OK\";\"false\";\"\";\"\";\"none\";\"12\";\"3\";\"user mail\"", ""},
        {"ko;invalid user", false, -1, 1000000, false, "", "", "\"ko\";\"invalid user\"", "ko;invalid user"},
        {"ok", false, -1, 1000000, false, "", "", "\"ok\"", "ok"},
        {"ok;short", true, -1, 1000000, false, "", "", "\"ok\";\"short\"", ""},
        {"Ok;TRUE;;;over;5;7;m;extra", true, 5, 7, true, "over", "m",
         "\"Ok\";\"TRUE\";\"\";\"\";\"over\";\"5\";\"7\";\"m\";\"extra\"", ""},
        {"ko;x;;;none;9;1;m", false, 9, 1, false, "none", "m", "\"ko\";\"x\";\"\";\"\";\"none\";\"9\";\"1\";\"m\"",
         "ko;x;;;none;9;1;m"},
    };
    for (const auto &c : cases) {
        Answer a;
        a.body = c.answer;
        cloud.script("GET", "ValidateAccount", a);
        const TValidateAccount v = TProviderHttp::validateAccount(param);
        EXPECT_EQ(v.Success, c.ok) << c.answer;
        EXPECT_EQ(v.Ok, c.ok) << c.answer;
        EXPECT_EQ(v.UserId, c.userId) << c.answer;
        EXPECT_EQ(v.accesslevel, c.level) << c.answer;
        EXPECT_EQ(v.LimitiSuperati, c.limits) << c.answer;
        EXPECT_EQ(v.LimitString, c.limitText) << c.answer;
        EXPECT_EQ(v.userMail, c.mail) << c.answer;
        EXPECT_EQ(v.ResultString, c.resultString) << c.answer;
        EXPECT_EQ(v.ErrorString, c.error) << c.answer;
    }
    EXPECT_EQ(cloud.lastRequest().target, "/ValidateAccount?");
    EXPECT_EQ(cloud.lastRequest().method, "GET");

    // With all fields present, a user id that is not a number raises instead of falling back to
    // -1.
    Answer bad;
    bad.body = "OK;false;;;none;twelve;3;m";
    cloud.script("GET", "ValidateAccount", bad);
    EXPECT_THROW(TProviderHttp::validateAccount(param), EConvertError);
}

// The URL is used as given, query included, and the request is a POST without the account headers.
// A 404 is not an error at this level: its body comes back as the stream, positioned at the start,
// so the caller cannot tell it from a real file by the stream alone.
TEST_F(ProviderHttpTest, DownloadPostsToTheUrlAndWrapsFailures) {
    Answer missing;
    missing.status = 404;
    missing.body = "not here";
    cloud.script("POST", "file.bin", missing);
    const auto stream = TProviderHttp::dloadFromUrl(cloud.baseUrl() + "pub/file.bin?x=1", 2000, 2000);
    EXPECT_EQ(stream->bytes(), "not here");
    EXPECT_EQ(stream->position, 0u);
    EXPECT_EQ(cloud.lastRequest().method, "POST");
    EXPECT_EQ(cloud.lastRequest().target, "/pub/file.bin?x=1");
    EXPECT_FALSE(cloud.lastRequest().hasHeader("CID"));

    // The address is taken while the server is running. Stopping it makes the connection fail, and
    // that failure must come out as an Exception whose message starts with the fixed prefix.
    const std::string url = cloud.baseUrl() + "pub/file.bin";
    cloud.stop();
    try {
        TProviderHttp::dloadFromUrl(url, 2000, 2000);
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()).rfind("[TKvelConnection.dloadFromUrl] : ", 0), 0u) << e.what();
    }
}

} // namespace
} // namespace qn
