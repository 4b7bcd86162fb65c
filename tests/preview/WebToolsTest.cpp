// The engine tools' entry points over named queries held in memory.
#include "tests/preview/EngineFixture.h"

#include <nlohmann/json.hpp>

#include "cloud/qnConnection.h"

namespace qn::test {
namespace {

// The last extension decides, compared in lower case: "archive.tar.gz" gives application/gz. An
// extension without a type of its own becomes "application/" plus the extension, as woff2 and mp4
// do, while txt, php and names without an extension fall back to text/html. A dot in a folder name
// does not count, which the "dir.v2" row holds down.
TEST(WebToolsContentTypeTest, ByLowerCaseExtension) {
    const std::pair<const char *, const char *> cases[] = {
        {"index.HTML", "text/html"},
        {"page.htm", "text/html"},
        {"app.js", "text/javascript"},
        {"app.JS", "text/javascript"},
        {"module.mjs", "text/javascript"},
        {"site.css", "text/css"},
        {"photo.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"notes.txt", "text/html"},
        {"form.php", "text/html"},
        {"README", "text/html"},
        {"font.woff2", "application/woff2"},
        {"archive.tar.gz", "application/gz"},
        {"theme.qnjs", "application/qnjs"},
        {"theme.qncss", "text/css"},
        {"logo.svg", "image/svg+xml"},
        {"clip.mp4", "application/mp4"},
        {"a.mp3", "audio/mpeg"},
        {"a.m4a", "audio/m4a"},
        {"a.aac", "audio/aac"},
        {"a.ogg", "application/ogg"},
        {"a.wav", "audio/wav"},
        {"data.json", "application/json"},
        {"/site/it/dir.v2/file", "text/html"},
        {"a.png", "image/png"},
    };
    for (const auto &[name, type] : cases)
        EXPECT_EQ(TKvelWebTools::getContentTypeByFileName(name), type) << name;
}

class WebToolsTest : public EngineTest {
  protected:
    // The base set-up runs first, so the values given here are the last ones assigned before a
    // test starts.
    void SetUp() override {
        EngineTest::SetUp();
        session.Host = "127.0.0.1:8888";
        session.User_Id = -1;
        // The first name holds a two-byte UTF-8 letter and a control byte, so a test sees at once
        // whether a text is escaped or passed through raw.
        queries.add("PRODUCTS", {{{"name", TFieldType::ftWideString, 100}, {"price", TFieldType::ftFloat, 0}},
                                 {{std::string("Tè\x01"), 3.5}, {std::string("b"), 1.0}}});
    }
    // The list goes in by pointer: a test can pass null, and it sees in its own list whatever the
    // call adds.
    std::string json(TStringList *list) { return TKvelWebTools::getJSON(queries, credential, list, session, 0); }
};

TEST_F(WebToolsTest, GetJsonOpensTheUpperCasedQueryWithTheWholeList) {
    // Spelling is mixed on purpose: the query name must be upper-cased, and the names already
    // present must be found whatever their case.
    TStringList list = {"QU=products", "main_company_id=OTHER", "Current_User_Id=5"};
    const std::string text = json(&list);
    // Bytes outside 32 to 127 must leave as JSON escapes; parsing the text below has to bring the
    // original name back.
    for (const unsigned char c : text)
        EXPECT_TRUE(c >= 32 && c < 128) << text;
    const auto doc = nlohmann::json::parse(text);
    ASSERT_EQ(doc["dataset"].size(), 2u);
    EXPECT_EQ(doc["dataset"][0]["name"], "Tè\x01");
    // A display format makes the number a money text.
    EXPECT_TRUE(doc["dataset"][0]["price"].is_string()) << text;
    ASSERT_EQ(queries.opened.size(), 1u);
    EXPECT_EQ(queries.opened[0].name, "PRODUCTS");
    // The list asks for no limit, so the 10 comes from the call itself.
    EXPECT_EQ(queries.opened[0].maxRecords, 10);
    const TStringList &sent = queries.opened[0].params;
    EXPECT_EQ(ParamValue(sent, "main_company_id"), "OTHER");
    // Index 2 is the caller's own entry, so no other entry of that name was put before it.
    EXPECT_EQ(ParamIndexOfName(sent, "current_user_id"), 2);
    EXPECT_EQ(ParamValue(sent, "main_host_url"), "127.0.0.1:8888");
    EXPECT_EQ(ParamValue(sent, "session_uid"), "s1");
    // The defaults are added to the caller's list itself, so both lists end up equal, entry for
    // entry.
    EXPECT_EQ(sent, list);
}

TEST_F(WebToolsTest, GetJsonRules) {
    EXPECT_EQ(json(nullptr), "");
    TStringList none = {"a=1"};
    try {
        json(&none);
        ADD_FAILURE();
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "[getJSON Servlet] missing qu parameters");
    }
    // A space, a semicolon or a quote makes the name invalid; even one trailing space is refused
    // instead of trimmed.
    for (const std::string qu : {"select 1", "a;b", "x'--", "PRODUCTS "}) {
        TStringList list = {"qu=" + qu};
        EXPECT_THROW(json(&list), Exception) << qu;
    }
    // Every refusal above came before a query was opened.
    EXPECT_TRUE(queries.opened.empty());

    // Three cases: an empty value becomes "-1", a given 7 stays, and an absent parameter is not
    // added. The last -1 is the index for "not found", not a value.
    TStringList empty = {"qu=products", "fk_allegato_img_predefinita="};
    json(&empty);
    EXPECT_EQ(ParamValue(queries.opened.back().params, "fk_allegato_img_predefinita"), "-1");
    TStringList seven = {"qu=products", "fk_allegato_img_predefinita=7"};
    json(&seven);
    EXPECT_EQ(ParamValue(queries.opened.back().params, "fk_allegato_img_predefinita"), "7");
    TStringList without = {"qu=products"};
    json(&without);
    EXPECT_EQ(ParamIndexOfName(queries.opened.back().params, "fk_allegato_img_predefinita"), -1);
}

TEST_F(WebToolsTest, ParseHtmlLeavesTheDefaultsInTheCallersList) {
    TStringList list = {"q=abc"};
    // The upper-case code must reach the list as "it".
    session.current_Lang = "IT";
    // With an empty address no main_att_url entry is made at all, rather than one with an empty
    // value.
    credential.attachment_url = "";
    const std::string out =
        TKvelWebTools::parseHtml(page, "<!--field=products.name-->", credential, "", queries, list, session, 0);
    EXPECT_EQ(out, "Tè\x01");
    EXPECT_EQ(ParamValue(list, "session_uid"), "s1");
    EXPECT_EQ(ParamValue(list, "main_company_id"), "IT123");
    EXPECT_EQ(ParamValue(list, "current_language"), "it");
    EXPECT_EQ(ParamIndexOfName(list, "main_att_url"), -1);
}

TEST_F(WebToolsTest, UserLookUpsBindTheirTextsByName) {
    // Tables are stored under the full statement text, so the look-up has to send exactly this
    // wording, placeholders included.
    queries.add("select user_id from users where upper(mail) = :user_name and upper(user_pw) = :user_pw",
                {{{"user_id", TFieldType::ftLargeint, 0}}, {{std::int64_t(7)}}});
    // The 7 found by the first statement is written into this second one.
    queries.add("select * from users where user_id = 7",
                {{{"PK_ID", TFieldType::ftInteger, 0},
                  {"USER_NAME", TFieldType::ftWideString, 50},
                  {"ID_LIVELLO", TFieldType::ftInteger, 0},
                  {"ATTIVO", TFieldType::ftWideString, 1}},
                 {{std::int64_t(7), std::string("ann@x"), std::int64_t(1001), std::string("S")}}});
    // The password carries a quote and statement text. It must travel as a parameter, and not as
    // typed: 10 characters go in and 32 are bound.
    const TUserProperty u = TKvelWebTools::getUserProperty(queries, "Ann@x", "pw'); drop");
    EXPECT_EQ(u.User_ID, 7);
    EXPECT_EQ(u.mail, "ann@x");
    EXPECT_EQ(u.user_Level, 1001);
    EXPECT_TRUE(u.Attivo);
    ASSERT_GE(queries.opened.size(), 1u);
    EXPECT_EQ(queries.opened[0].name.find("drop"), std::string::npos);
    EXPECT_EQ(ParamValue(queries.opened[0].params, "user_name"), "ANN@X");
    EXPECT_EQ(ParamValue(queries.opened[0].params, "user_pw").size(), 32u);

    // Column 2 is the level. 1001 was accepted above; 1002 turns the same user into nobody, with
    // id -1 and level 10000.
    queries.queries["select * from users where user_id = 7"].rows[0][2] = std::int64_t(1002);
    const TUserProperty high = TKvelWebTools::getUserProperty(queries, std::int64_t(7));
    EXPECT_EQ(high.User_ID, -1);
    EXPECT_EQ(high.user_Level, 10000);
    // A single text selects the look-up by uid, which throws when nothing matches instead of
    // returning the -1 user.
    EXPECT_THROW(TKvelWebTools::getUserProperty(queries, "no such uid"), Exception);
}

TEST_F(WebToolsTest, StatementsAreNeverRun) {
    // Both calls get a null connection and still return normally, with false and with an empty
    // record.
    EXPECT_FALSE(TKvelWebTools::ExecQu(nullptr, "delete from x", true, {}));
    EXPECT_TRUE(TKvelWebTools::QuReadFirstRecord(nullptr, "select 1", {}).empty());
    // The connection object carries the company of the credential but is not opened by being
    // created.
    auto conn = TKvelWebTools::CreaKvelConn(credential, false);
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->Connected());
    EXPECT_EQ(conn->CompanyID(), "IT123");
}

} // namespace
} // namespace qn::test
