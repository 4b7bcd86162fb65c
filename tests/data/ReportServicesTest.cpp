/*
 * Drives a connection's calls for reports, templates, database scripts, sign-up and digests, and
 * checks both the HTTP requests they send and what they give back. The fixture joins a fake cloud
 * that records requests, a report service registered on it, and a scripted database provider.
 * Where a call needs a report's key or name it asks the provider first and the cloud afterwards,
 * so a test sets script->firstField before the call and reads cloud.lastRequest() after it. The
 * last tests need no cloud: they cover finding components, copying datasets and padding text.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cloud/qnConnection.h"
#include "data/kvelConnection.h"
#include "platform/files/Digests.h"
#include "platform/data/MemDataSet.h"
#include "platform/text/Text.h"
#include "tests/data/FailureText.h"
#include "tests/data/FakeCloudConnection.h"
#include "tests/data/FakeProvider.h"
#include "tests/fake_cloud/DataServices.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/fake_cloud/ReportServices.h"

namespace qn {
namespace {

using test::failureOf;
using test::FakeCloud;
using test::FakeReport;
using test::FakeReportService;
using test::ProviderScript;

class ReportServices : public ::testing::Test {
  protected:
    void SetUp() override {
        test::addTestAccount(cloud);
        cloud.start();
        service = test::serviceOf(cloud);
        test::pointAtFakeCloud(conn, cloud);
        conn.SetConnectionTimeout(30000);
        // The rendered text and the template text differ, so a test can tell which of the two
        // services answered for key 5.
        reports.addReport(5, {"Fattura 1.frx", "rendered five", "template five"});
    }

    // The statements the connection asked of its provider.
    std::vector<std::string> statements() const {
        std::vector<std::string> out;
        // The 17 characters cut off are "QuReadFirstField " with its space. What stays is the
        // statement, a bar and the field asked for, as in "select ...|pk_id"; a call without a
        // field name leaves the bar last.
        for (const auto &call : script->calls)
            if (call.starts_with("QuReadFirstField "))
                out.push_back(call.substr(17));
        return out;
    }

    // The report service is built from the cloud, so the cloud must be declared before it. Members
    // are destroyed in reverse order, so conn goes first and the cloud last.
    FakeCloud cloud;
    FakeReportService reports{cloud};
    std::string service;
    // Shared by the test and the providers made from it, so a test can set answers and read calls
    // without holding the provider itself.
    std::shared_ptr<ProviderScript> script = std::make_shared<ProviderScript>();
    // The second argument is the factory the connection uses to get its provider, here a fake one
    // for whatever type is asked. It reads script through this when it runs, not when conn is
    // built.
    TKvelConnection conn{nullptr,
                         [this](TConnectionType type) { return std::make_unique<test::FakeProvider>(script, type); }};
};

TEST_F(ReportServices, RenderedReportPutsTheExtraParametersAfterTheFormat) {
    // Extra parameters are trimmed and joined with exactly one ampersand: "  lang=it " gains one,
    // "&lang=it" keeps its own, and blank text adds nothing after the format.
    const struct {
        const char *urlParams;
        const char *tail;
    } cases[] = {
        {"  lang=it ", "&rptformat=pdf&lang=it"},
        {"&lang=it", "&rptformat=pdf&lang=it"},
        {"", "&rptformat=pdf"},
        {"   ", "&rptformat=pdf"},
    };
    for (const auto &c : cases) {
        const TMemoryStreamRef report = conn.downloadReport(5, c.urlParams, "pdf");
        ASSERT_NE(report, nullptr) << c.urlParams;
        EXPECT_EQ(report->bytes(), "rendered five");
        // The stream comes back rewound, so a caller can read it from the start.
        EXPECT_EQ(report->position, 0u);
        const auto req = cloud.lastRequest();
        EXPECT_EQ(req.method, "POST");
        // Although the method is POST, the parameters travel in the address and the body stays
        // empty.
        EXPECT_EQ(req.body, "");
        EXPECT_EQ(req.target, std::string("/DownloadReport?username=u&password=p&companyid=C1&pk_report=5") + c.tail)
            << c.urlParams;
    }
}

TEST_F(ReportServices, ReportKeysBelowOneAndUnknownNamesSendNothing) {
    EXPECT_EQ(conn.downloadReport(0, "", "pdf"), nullptr);
    EXPECT_EQ(conn.downloadReport(-3, "", "pdf"), nullptr);
    // An empty first field means the name was not found. That case and the failing lookup below
    // both answer null instead of raising.
    script->firstField = "";
    EXPECT_EQ(conn.downloadReport("O'Brien", "", "pdf"), nullptr);
    script->queryFailure = "no table";
    EXPECT_EQ(conn.downloadReport("Fattura", "", "pdf"), nullptr);
    EXPECT_EQ(cloud.requestCount(), 0u);
    ASSERT_FALSE(statements().empty());
    // This lookup being the first recorded shows that keys 0 and -3 caused none. The name is put
    // in lower case and its quote is doubled, so O'Brien becomes 'o''brien' inside the SQL text.
    EXPECT_EQ(statements().front(), "select pk_id from custom_report where lower(report_name) = 'o''brien'|pk_id");
}

TEST_F(ReportServices, RenderedReportByNameUsesTheKeyFound) {
    // The provider answers 5 whatever the name is, so the test shows that the key found, and not
    // the name, goes into pk_report.
    script->firstField = "5";
    const TMemoryStreamRef report = conn.downloadReport("FATTURA 1.frx", "", "html");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->bytes(), "rendered five");
    EXPECT_EQ(cloud.lastRequest().param("pk_report"), "5");
    EXPECT_EQ(cloud.lastRequest().param("rptformat"), "html");
}

TEST_F(ReportServices, AFailedRenderedReportNeverShowsThePassword) {
    // Report 77 was never added, hence the 404. The address requested holds the password, so the
    // error text must not quote it as it was sent.
    const std::string text = failureOf([&] { conn.downloadReport(77, "", "pdf"); });
    EXPECT_NE(text.find("Http Response code 404"), std::string::npos) << text;
    EXPECT_EQ(text.find("password=p"), std::string::npos) << text;
}

TEST_F(ReportServices, TemplateDownloadByKeyAndName) {
    // Key 0 with no name answers null and sends nothing. With a name, key 0 is a usable template
    // key, as the next step shows, unlike in downloadReport.
    EXPECT_EQ(conn.downloadReportTemplate(0, ""), nullptr);
    EXPECT_EQ(cloud.requestCount(), 0u);

    reports.addReport(0, {"x", "", "template zero"});
    const TMemoryStreamRef zero = conn.downloadReportTemplate(0, "x");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->bytes(), "template zero");
    EXPECT_EQ(cloud.lastRequest().target,
              "/DownloadReportTemplate?username=u&password=p&companyid=C1&pk_report=0&reportname=x");

    // Without a name argument the call first reads the report's name from the database and then
    // sends it as reportname, with its space written as %20.
    script->firstField = "Fattura 1.frx";
    EXPECT_EQ(conn.downloadReportTemplate(5)->bytes(), "template five");
    EXPECT_EQ(cloud.lastRequest().target,
              "/DownloadReportTemplate?username=u&password=p&companyid=C1&pk_report=5&reportname=Fattura%201.frx");
    EXPECT_EQ(statements().back(), "select report_name from custom_report where pk_id = 5|");
}

TEST_F(ReportServices, TemplateOfAReportNotInTheDatabase) {
    script->firstField = "";
    // The download raises this text while the upload returns it, so a caller of the upload has to
    // look at the returned string to notice a failure. Neither sends a request.
    EXPECT_EQ(failureOf([&] { conn.downloadReportTemplate(9); }), "Report (pk_id=9) not defined in your database (C1)");
    std::istringstream content("frx");
    EXPECT_EQ(conn.uploadReportTemplate(9, content), "Report (pk_id=9) not defined in your database (C1)");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(ReportServices, TemplateUploadSendsTheStreamAsTheAllegatoPart) {
    std::vector<std::string> events;
    conn.OnWorkBegin = [&](TComponent *, TWorkMode mode, std::int64_t max) {
        if (mode == TWorkMode::wmWrite)
            events.push_back("begin " + std::to_string(max));
    };
    // Repeated reports of the same count are folded into one entry, so the expected list does not
    // depend on how often the callback fires with an unchanged count.
    conn.OnWork = [&](TComponent *, TWorkMode mode, std::int64_t count) {
        if (mode == TWorkMode::wmWrite && (events.empty() || events.back() != "work " + std::to_string(count)))
            events.push_back("work " + std::to_string(count));
    };
    conn.OnWorkEnd = [&](TComponent *, TWorkMode mode) {
        if (mode == TWorkMode::wmWrite)
            events.push_back("end");
    };
    std::istringstream content("<frx>new</frx>");
    // The stream is left at offset 3 on purpose. The upload must still send it from the beginning:
    // 14 bytes arrive, where reading on from the offset would give 11.
    content.seekg(3);
    EXPECT_EQ(conn.uploadReportTemplate(5, "Fattura 1.frx", content), "OK");
    // The 14 is the length of "<frx>new</frx>" (5 + 3 + 6), so the progress figures count the
    // template and leave out the multipart framing around it.
    EXPECT_EQ(events, (std::vector<std::string>{"begin 14", "work 14", "end"}));
    const auto req = cloud.lastRequest();
    // The upload names its parameter company, where the downloads use companyid, and puts
    // reportname before pk_report.
    EXPECT_EQ(req.target, "/UploadReportTemplate?username=u&password=p&company=C1&reportname=Fattura%201.frx"
                          "&pk_report=5");
    ASSERT_EQ(req.parts.size(), 1u);
    EXPECT_EQ(req.parts[0].name, "allegato");
    EXPECT_EQ(req.parts[0].filename, "Fattura 1.frx");
    EXPECT_EQ(req.parts[0].contentType, "frx");
    EXPECT_EQ(reports.report(5).templateText, "<frx>new</frx>");

    // The overload without a name takes it from the database, as the download does.
    script->firstField = "Fattura 1.frx";
    std::istringstream again("second");
    EXPECT_EQ(conn.uploadReportTemplate(5, again), "OK");
    EXPECT_EQ(reports.report(5).templateText, "second");
}

TEST_F(ReportServices, TemplateUploadAnswersOtherThan200AreErrors) {
    // A 201 is a success in HTTP terms, yet the upload reports it as an error with the code and
    // the body.
    cloud.script("POST", "UploadReportTemplate", test::Answer::text(201, "created"));
    std::istringstream content("x");
    EXPECT_EQ(conn.uploadReportTemplate(5, "a.frx", content),
              "Errore di upload report template (http code:201): created");

    // With the cloud stopped there is no HTTP answer at all, so the text is a different one,
    // without the prefix that goes with a status code.
    cloud.stop();
    std::istringstream refused("x");
    const std::string text = conn.uploadReportTemplate(5, "a.frx", refused);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(text.starts_with("Errore di upload")) << text;
    EXPECT_EQ(text.find("password=p"), std::string::npos) << text;
}

TEST_F(ReportServices, NextScriptReadsItsKeyFromTheFirstLine) {
    reports.addScript(41, "/*DBSCRIPTID=42*/\r\nalter table t add c integer;\r\ncommit;");
    // The argument 41 is the version the database has; the new script's key, 42, comes from the
    // comment on its first line. The text comes back with CR LF turned into LF and a line end
    // added after the last line.
    const TDBSCript script42 = conn.getNextScript(41, "shop & co");
    EXPECT_EQ(script42.scriptID, 42);
    EXPECT_EQ(script42.app_scope, "shop & co");
    EXPECT_EQ(script42.psql, "/*DBSCRIPTID=42*/\nalter table t add c integer;\ncommit;\n");
    EXPECT_EQ(cloud.lastRequest().target, "/getnextscript?db_version=41&app_scope=shop%20%26%20co");

    // A UTF-8 byte-order mark before the comment must not hide the key.
    reports.addScript(42, "\xEF\xBB\xBF/*DBSCRIPTID=43*/\ntext");
    EXPECT_EQ(conn.getNextScript(42, "").scriptID, 43);

    // A byte-order mark of UTF-16 says how the rest is written.
    reports.addScript(43, std::string("\xFF\xFE/\0*\0D\0B\0S\0C\0R\0I\0P\0T\0I\0D\0=\0004\0004\0*\0/\0\n\0\xE8\0", 40));
    // The 40 bytes are the mark (2), the 17 characters of the first line (34), its line feed (2)
    // and one accented letter (2). The length is passed explicitly because the zero bytes would
    // otherwise end the string early.
    const TDBSCript script44 = conn.getNextScript(43, "");
    EXPECT_EQ(script44.scriptID, 44);
    // The letter sent as E8 00 comes back in UTF-8 as C3 A8.
    EXPECT_EQ(script44.psql, "/*DBSCRIPTID=44*/\n\xC3\xA8\n");
}

TEST_F(ReportServices, NextScriptFailures) {
    // Script 1 is empty, script 2 has no key on its first line and script 3 does not exist. The
    // first two must raise something, whatever its wording; the third must name the status.
    reports.addScript(1, "");
    reports.addScript(2, "select 1;\n");
    EXPECT_NE(failureOf([&] { conn.getNextScript(1, ""); }), "(no failure)");
    EXPECT_NE(failureOf([&] { conn.getNextScript(2, ""); }), "(no failure)");
    EXPECT_NE(failureOf([&] { conn.getNextScript(3, ""); }).find("Http Response code 404"), std::string::npos);
}

TEST_F(ReportServices, SignUpIsRegisteredOnlyForExactlyOK) {
    TCreateQNAccountParams params;
    params.reg_ragione_sociale = "Rossi & Figli";
    params.reg_PIVA = "IT1";
    params.reg_username = "newbie";
    params.reg_password = "pa ss&x=1";
    params.reg_mail = "n@example.com";
    // An empty address falls back on the connection's own, so the request still reaches this
    // cloud. Further down, passing service explicitly leads to the same place.
    const TEsitoRegistrazioneAccount ok = conn.registerAccount("", params);
    EXPECT_TRUE(ok.registratoCorrettamente);
    EXPECT_EQ(ok.errorCode, 200);
    EXPECT_EQ(ok.messaggio, "OK");
    const auto req = cloud.lastRequest();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/registeraccount");
    // Fields left unset are still sent, with empty values. The ampersand and equals sign inside
    // values are escaped, so the password "pa ss&x=1" reaches the account whole.
    EXPECT_EQ(req.query, "reg_ragione_sociale=Rossi%20%26%20Figli&reg_PIVA=IT1&reg_nome=&reg_cognome="
                         "&reg_username=newbie&reg_password=pa%20ss%26x%3D1&reg_mail=n%40example.com"
                         "&reg_code_reseller=&reg_naz=");
    EXPECT_EQ(cloud.account("newbie")->password, "pa ss&x=1");

    // Status and text both count: "ok" in lower case fails although the code is 200, and "OK" with
    // status 500 fails as well.
    cloud.script("GET", "registeraccount", test::Answer::text(200, "ok"));
    const TEsitoRegistrazioneAccount lower = conn.registerAccount(service, params);
    EXPECT_FALSE(lower.registratoCorrettamente);
    EXPECT_EQ(lower.errorCode, 200);
    EXPECT_EQ(lower.messaggio, "ok");

    cloud.script("GET", "registeraccount", test::Answer::text(500, "OK"));
    EXPECT_FALSE(conn.registerAccount("", params).registratoCorrettamente);
    EXPECT_EQ(conn.registerAccount("", params).errorCode, 500);

    cloud.stop();
    const TEsitoRegistrazioneAccount failed = conn.registerAccount("", params);
    EXPECT_FALSE(failed.registratoCorrettamente);
    // No HTTP status exists when the server cannot be reached, so errorCode takes this negative
    // value, which cannot be mistaken for one.
    EXPECT_EQ(failed.errorCode, -2000);
    EXPECT_FALSE(failed.messaggio.empty());
    EXPECT_EQ(failed.messaggio.find("pa ss"), std::string::npos);
}

TEST_F(ReportServices, DigestsGoThroughServletProvidersOnly) {
    std::istringstream document("the document");
    // The fixture's provider is not a servlet one, so the digest is not sent and the answer is
    // empty.
    EXPECT_EQ(conn.BlockChainProtocol(document), "");
    EXPECT_EQ(cloud.requestCount(), 0u);

    test::FakeDataService data(cloud);
    TKvelConnection servlet;
    servlet.SetConnectionString(service);
    servlet.SetuserName("u");
    servlet.Setpassword("p");
    servlet.SetCompanyID("C1");
    // Skipping the account validation keeps Open from depending on it; this test is about the hash
    // request.
    servlet.SetignoreValidateAccount(true);
    servlet.Open();
    const std::string digest = AsciiUpper(Sha256Hex("the document"));
    // The stream already went through the first call, and the digest must still cover the whole
    // text. It is sent as upper-case hexadecimal.
    EXPECT_EQ(servlet.BlockChainProtocol(document), "OK;" + digest);
    EXPECT_EQ(data.hashes(), std::vector<std::string>{digest});
}

TEST_F(ReportServices, CloudConnectionCarriesTheCredentialsUnconnected) {
    // The new object's Owner is conn, so the test does not free it. A second call below makes
    // another object instead of returning this one.
    TQnConnection *qn = conn.getQnConnection();
    ASSERT_NE(qn, nullptr);
    EXPECT_EQ(qn->Owner(), &conn);
    EXPECT_EQ(qn->ConnectionURL(), service);
    EXPECT_EQ(qn->userName(), "u");
    EXPECT_EQ(qn->password(), "p");
    EXPECT_EQ(qn->CompanyID(), "C1");
    EXPECT_FALSE(qn->Connected());
    EXPECT_NE(conn.getQnConnection(), qn);
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST(FindComponent, LooksAmongTheOwnersComponents) {
    TComponent owner;
    TComponent sibling(&owner);
    sibling.Name = "dsOrders";
    TKvelConnection conn(&owner);
    // The search covers the components that share the connection's owner and ignores case. Without
    // an owner, as for alone below, it finds nothing.
    EXPECT_EQ(conn.findComponent("DSORDERS"), &sibling);
    EXPECT_EQ(conn.findComponent("missing"), nullptr);
    TKvelConnection alone;
    EXPECT_EQ(alone.findComponent("dsOrders"), nullptr);
}

std::unique_ptr<TMemDataSet> table(const std::vector<std::string> &names) {
    auto ds = std::make_unique<TMemDataSet>();
    for (const auto &n : names)
        ds->FieldDefs().Add(n, TFieldType::ftString, 20);
    // The field definitions must be complete before the dataset is created from them.
    ds->CreateDataSet();
    return ds;
}

TEST(DatasetCopy, EverySourceRecordBecomesARecordOfItsOwn) {
    auto src = table({"id", "name", "secret"});
    src->AppendRecord({std::string("1"), std::string("uno"), std::string("s1")});
    src->AppendRecord({std::string("2"), std::string("due"), std::string("s2")});
    auto dest = table({"ID", "NAME", "secret", "extra"});
    // This record is there before the copy and must survive it, so the total becomes 1 + 2 = 3 and
    // the checks step past it with Next.
    dest->AppendRecord({std::string("0"), std::string("zero"), std::monostate{}, std::string("kept")});

    // The exclusion is case-sensitive: "ID" does not exclude "id".
    EXPECT_EQ(TKvelConnection::copyDatasetInto(*src, *dest, {"ID", "secret"}), 2);
    ASSERT_EQ(dest->RecordCount(), 3);
    dest->First();
    dest->Next();
    EXPECT_EQ(dest->FieldByName("id").AsString(), "1");
    EXPECT_EQ(dest->FieldByName("name").AsString(), "uno");
    // An excluded field and a field the source lacks both stay null in the new record; "kept" from
    // the earlier record does not carry over.
    EXPECT_TRUE(dest->FieldByName("secret").IsNull());
    EXPECT_TRUE(dest->FieldByName("extra").IsNull());
    dest->Next();
    EXPECT_EQ(dest->FieldByName("name").AsString(), "due");

    auto empty = table({"id"});
    EXPECT_EQ(TKvelConnection::copyDatasetInto(*empty, *dest, {}), 0);
    EXPECT_EQ(dest->RecordCount(), 3);
}

TEST(DatasetCopy, ARecordIntoTheCurrentDestinationRecord) {
    auto src = table({"a", "b"});
    src->AppendRecord({std::string("x"), std::string("y")});
    auto dest = table({"b"});
    // The copy fills the record being edited and leaves opening and posting it to the caller.
    // Source field a has no counterpart and is passed over.
    dest->Append();
    EXPECT_EQ(TKvelConnection::copyDatasetRecord(*src, *dest, {}), 1);
    dest->Post();
    EXPECT_EQ(dest->FieldByName("b").AsString(), "y");
}

TEST(Padding, CountsCharactersAndNeverCutsInsideOne) {
    // The length counts characters, not bytes, and the pad is added whole until the length is
    // reached: "7" padded with "ab" to 4 grows from 1 to 3 to 5 characters. Longer text keeps its
    // first characters on either side, and an empty pad changes nothing. The last expected text is
    // split because a hex escape would swallow the following "a" as another digit.
    const struct {
        bool left;
        const char *str;
        const char *pad;
        int len;
        const char *expected;
    } cases[] = {
        {true, "7", "0", 3, "007"},
        {true, "7", "ab", 4, "abab7"},
        {false, "7", "ab", 4, "7abab"},
        {false, "abcdef", " ", 3, "abc"},
        {true, "abcdef", " ", 3, "abc"},
        {true, "abc", "0", 3, "abc"},
        {true, "7", "", 3, "7"},
        {true, "7", "0", 0, ""},
        {true, "7", "0", -1, ""},
        {true, "\xC3\xA8", "0", 3, "00\xC3\xA8"},                 // "è" is one character
        {false, "\xC3\xA8\xC3\xA9x", " ", 2, "\xC3\xA8\xC3\xA9"}, // cut after two characters
        {true, "a", "\xE2\x82\xAC", 3,
         "\xE2\x82\xAC\xE2\x82\xAC"
         "a"},
    };
    for (const auto &c : cases) {
        const std::string got = c.left ? TKvelConnection::StrPadLeft(c.str, c.pad, c.len)
                                       : TKvelConnection::StrPadRight(c.str, c.pad, c.len);
        EXPECT_EQ(got, c.expected) << c.str << "|" << c.pad << "|" << c.len;
    }
}

} // namespace
} // namespace qn
