// The template engine against the fake cloud: named queries read through the entity table, the
// catalogue, and attachments fetched for "@" includes.
#include <gtest/gtest.h>

#include "cloud/qnConnection.h"
#include "preview/uWebMorvelinREST.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {
namespace {

// Runs the template engine over a TQnConnection to a fake cloud and checks both the expanded text
// and the requests it caused. SetUp registers an account and three named queries, starts the
// cloud, then points the connection and the attachment address at it. Tests call expand, which
// builds an engine from the fixture's members, and then read the recorded requests through opensOf
// or from the cloud. A change to a member therefore has to come before expand.
class EngineCloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.addAccount(FakeAccount::demo());
        using C = FakeNamedQuery::Column;
        cloud.addNamedQuery({"1000",
                             "prodotti",
                             {C{"nome", "WideString", 100}, C{"prezzo", "Double"}, C{"note", "WideString", 100}},
                             {{std::string("Tè"), 12.5, std::string("O'Brien")},
                              {std::string("Caffè"), std::int64_t(3), std::string("x")}}});
        cloud.addNamedQuery({"1000", "offerte", {C{"titolo", "WideString", 100}}, {}});
        cloud.addNamedQuery({"1000", "filtri", {C{"cat", "WideString", 20}}, {{std::string("bio")}}});
        cloud.start();
        conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});

        credential.companyID = "1000";
        credential.webAlias = "MySite";
        credential.attachment_url = cloud.baseUrl().substr(0, cloud.baseUrl().size() - 1);
        session.Session_UID = "s1";
        session.LoggedIn = true;
        params = {"q=abc"};
        // The writer is set on the class, not on an engine, so TearDown has to replace it or it
        // would outlast the test.
        TKvelWebTools::SetLogWriter([](const std::string &) {});
    }
    void TearDown() override { TKvelWebTools::SetLogWriter({}); }

    std::string expand(const std::string &text) {
        // A new engine for each call, so nothing an earlier engine has read can answer a later
        // text and lower the request count.
        TKvelWebEngine engine(&conn, params, credential, session, 0);
        return engine.parseHtml("/site/it/index.html", text);
    }

    std::vector<RecordedRequest> opensOf(const std::string &entity) const {
        std::vector<RecordedRequest> out;
        for (const auto &r : cloud.requestsFor("jdataset"))
            if (r.param("qnEntity") == entity)
                out.push_back(r);
        return out;
    }

    // Declared before conn so that it is destroyed after it: members go in reverse order.
    FakeCloud cloud;
    TQnConnection conn;
    TCredential credential;
    TSession session;
    TStringList params;
};

TEST_F(EngineCloudTest, FieldsOfOneQueryCostOneRequestCarryingTheParameterLines) {
    // The names differ in case yet share one open. 12.5 comes out as 12.50, and #js puts a
    // backslash before the apostrophe.
    EXPECT_EQ(expand("<!--field=prodotti.nome--> <!--field=PRODOTTI.PREZZO--> '<!--field=prodotti.note#js-->'"),
              "Tè 12.50 'O\\'Brien'");
    const auto opens = opensOf("prodotti");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].method, "GET");
    using P = std::pair<std::string, std::string>;
    // The lines q=abc and session_uid=s1 travel as one block of text; split at its first "=", it
    // reads as a parameter q whose value holds the rest, line breaks included.
    EXPECT_EQ(opens[0].params(),
              (std::vector<P>{{"qnEntity", "prodotti"}, {"max_records", "10"}, {"q", "abc\nsession_uid=s1\n"}}));
}

TEST_F(EngineCloudTest, LoopsWalkTheCatalogueAskedForUpTo5000Rows) {
    EXPECT_EQ(expand("<ul><!--loop=prodotti&templateHTML=\"<li>{{#field=prodotti.nome#}}</li>\"--></ul>"),
              "<ul><li>Tè</li><li>Caffè</li></ul>");
    // The loop finds its dataset through q_named_q, opened with a limit of 5000 rows against 10
    // for the field lookup above.
    const auto catalogue = opensOf("q_named_q");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].param("max_records"), "5000");
    EXPECT_EQ(opensOf("prodotti").size(), 1u);
}

TEST_F(EngineCloudTest, InlineParametersReachTheCloudWithTheRequestOnes) {
    expand("<!--field=filtri.cat--><!--loop=prodotti&templateHTML=\"x\"?categoria=@filtri.cat&vuoto=-->");
    const auto opens = opensOf("prodotti");
    // filtri.cat gives bio, so the inline line is categoria=bio, placed before q=abc; the empty
    // vuoto leaves no line. The second open is the one that carries them.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].param("categoria"), "bio\nq=abc\nsession_uid=s1\n");
}

TEST_F(EngineCloudTest, AnUnknownQueryFailsWithTheCloudAnswer) {
    try {
        expand("<!--field=manca.x-->");
        // FAIL returns from the test instead of throwing, so the catch below does not swallow it.
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("[TKvelWebEngine.CreateDataSet]errore apertura query[manca]"
                                                    "[TqnDatasetEntity.SetActive] Error on open query: Unknown "
                                                    "entity: manca"))
            << e.what();
    }
}

TEST_F(EngineCloudTest, AnEngineWithoutAConnectionFailsToOpenItsQueries) {
    // Built here because expand passes &conn every time.
    TKvelWebEngine engine(nullptr, params, credential, session, 0);
    try {
        engine.parseHtml("/site/it/index.html", "<!--field=prodotti.nome-->");
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(
            "[TKvelWebEngine.CreateDataSet]errore apertura query[prodotti]connection is not defined"))
            << e.what();
    }
    // The failure comes before any request is sent.
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(EngineCloudTest, AttachmentIncludesInsertTheBodyWhateverTheStatus) {
    FakeFile f;
    f.companyId = "1000";
    f.name = "terms.html";
    f.content = "<p>terms</p>";
    f.isPublic = true;
    const std::int64_t id = cloud.addFile(f);
    // No file was added under the id 999999, and the text of that answer still goes into the page
    // after the bar.
    EXPECT_EQ(expand("<!--include=@" + std::to_string(id) + "-->|<!--include=@999999-->"),
              "<p>terms</p>|file not found");
    const auto fetches = cloud.requestsFor("downloadattachmentpub");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].param("cid"), "1000");
    EXPECT_EQ(fetches[0].param("docId"), std::to_string(id));
    // The public download carries no credentials.
    EXPECT_FALSE(fetches[0].hasHeader("password"));
}

TEST_F(EngineCloudTest, AnUnreachableAttachmentAddressEndsThePage) {
    credential.attachment_url = "http://127.0.0.1:1";
    try {
        expand("<!--include=@5-->");
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("<b>Il file specificato per i termini di utilizzo")) << e.what();
    }
}

} // namespace
} // namespace qn::test
