/*
 * Drives TqnDatasetEntity, a table whose rows live in the cloud, and the drive commands built on
 * it. Open turns entity name, record limit and custom parameters into a jdataset GET and loads the
 * answered table document. Edits go to a change log when cached updates are on, and qnApplyUpdates
 * posts that log as one change set, either on request or right after a post or delete. Inserts
 * first fetch a key from entitypk, and deletes in the files entity become a flag in the cloud. The
 * tests read the recorded requests and the fake cloud's state, so both ends of each exchange are
 * checked.
 */
#include <gtest/gtest.h>

#include "cloud/FDDatSStorage.h"
#include "cloud/qnDatasetEntity.h"
#include "core/qnCommonTypes.h"
#include "platform/text/Base64.h"
#include "tests/cloud/DriveFixture.h"

namespace qn::test {
namespace {

class EntityTest : public DriveTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first, then the table is bound to its connection, so that
        // table and drive talk to the same fake cloud.
        DriveTest::SetUp();
        table.SetqnConnection(&conn);
    }

    // A table document of one "folders" row, written by hand.
    static std::string folderDocument(std::int64_t id) {
        // RelationList comes last, behind the complete table, which lets a test cut the text off
        // there and get a document with a whole table but no proper end.
        return R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"folders","TabID":0,)"
               R"("ColumnList":[{"class":"Column","Name":"PK_ID","DataType":"Int32"},{"class":"Column","Name":"NAME","DataType":"WideString","Size":200,"AllowNull":true}],)"
               R"("ConstraintList":[],"ViewList":[],"RowList":[{"RowID":0,"Original":{"PK_ID":)" +
               std::to_string(id) + R"(,"NAME":"x"}}]}],"RelationList":[]}}})";
    }

    // Loads, changes and descriptions share the jdataset name, so the method is what tells a sent
    // change from a read.
    std::vector<RecordedRequest> posts() const {
        std::vector<RecordedRequest> out;
        for (const auto &r : cloud.requestsFor("jdataset"))
            if (r.method == "POST")
                out.push_back(r);
        return out;
    }

    // The change set a POST carried, read back.
    static std::unique_ptr<TFDDatSManager> changeSet(const RecordedRequest &r) {
        // Reads the posted body with the same loader the storage code offers, so the tests compare
        // rows and states instead of raw text.
        auto m = std::make_unique<TFDDatSManager>();
        TMemoryStream s;
        s.bytes() = r.body;
        FDDatSLoadFromStream(*m, s);
        return m;
    }

    // Looks at the first table alone, with one state per row in row order; a change set should
    // hold nothing but changed rows.
    static std::vector<TFDDatSRowState> states(const TFDDatSManager &m) {
        std::vector<TFDDatSRowState> out;
        for (const auto &row : m.Tables()[0].Rows())
            out.push_back(row->RowState);
        return out;
    }

    // Reads one column of the first row, as it was (rvOriginal) or as it is now (rvCurrent). The
    // change set needs a table, a row and that column. A value that is neither text nor an integer
    // comes out as "(null)".
    static std::string value(const TFDDatSManager &m, TFDDatSRowVersion v, const char *column) {
        const TFDDatSTable &t = m.Tables()[0];
        const int i = t.Columns.IndexOfName(column);
        const TFieldValue f =
            FDColumnValueToField(t.Columns[i], t.Rows()[0].Version(v)->at(static_cast<std::size_t>(i)));
        if (const auto *s = std::get_if<std::string>(&f))
            return *s;
        if (const auto *n = std::get_if<std::int64_t>(&f))
            return std::to_string(*n);
        return "(null)";
    }

    // Walks the whole table and leaves the cursor at its end, so a test that cares about the
    // current row has to check it before calling this.
    std::vector<std::string> column(const char *name) {
        std::vector<std::string> out;
        for (table.First(); !table.Eof(); table.Next())
            out.push_back(table.FieldByName(name).AsString());
        return out;
    }

    // The demo account's domains: "demo" (primary, default template), "www.demo-shop.com"
    // (template "summer") and "shop.example.org".
    std::string templateOf(const std::string &alias) const {
        // An alias without an entry and one with an empty template both give an empty string.
        const auto a = cloud.account("demo");
        const auto it = a->domainTemplates.find(alias);
        return it == a->domainTemplates.end() ? std::string() : it->second;
    }

    // As a member of the derived fixture the table is destroyed before the base fixture's members,
    // so the connection it points to outlives it.
    TqnDatasetEntity table;
};

// ---- opening ----

TEST_F(EntityTest, OpenSendsEntityLimitAndCustomLinesAndLoadsTheRows) {
    cloud.addFolder("1000", "/@web");
    cloud.addFolder("1000", "/media");
    cloud.addFolder("1000", "/@web/custom_template");
    table.SetqnEntityName("folders");
    table.SetqnMaxRecords(5000);
    // Without a path, -1000 selects the top level: /@web/custom_template is left out, and the rows
    // that do come back have -1 as their parent.
    table.SetqnParams({"fkparentfolder=-1000"});
    table.Open();
    const RecordedRequest r = cloud.lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/jdataset?qnEntity=folders&max_records=5000&fkparentfolder=-1000%0A");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept-Charset"), "utf-8");
    EXPECT_EQ(column("FULLPATH"), (std::vector<std::string>{"/@web", "/media"}));
    EXPECT_EQ(table.FieldByName("FKPARENTDIRECTORY").AsLargeInt(), -1);
}

// The custom lines are joined with line feeds into one query value: "a=1" and "b=2" become a with
// the value "1", line feed, "b=2", line feed. An empty list still leaves a bare "&=".
TEST_F(EntityTest, CustomParametersBecomeOneValueOfLines) {
    struct Case {
        TStringList params;
        const char *query;
    } cases[] = {
        {{}, "qnEntity=folders&max_records=10&="},
        {{"a=1", "b=2"}, "qnEntity=folders&max_records=10&a=1%0Ab=2%0A"},
        {{"fullpath=/@web/custom_template/shop"},
         "qnEntity=folders&max_records=10&fullpath=/@web/custom_template/shop%0A"},
        // Characters that would end, start or change a parameter stay inside the value.
        {{"fullpath=/a&b=1#c%41+d"}, "qnEntity=folders&max_records=10&fullpath=/a%26b=1%23c%2541%2Bd%0A"},
    };
    table.SetqnEntityName("folders");
    for (const auto &c : cases) {
        table.SetqnParams(c.params);
        table.Open();
        EXPECT_EQ(cloud.lastRequest().query, c.query);
    }
}

TEST_F(EntityTest, TheCloudReadsAnEscapedValueBackAsItWasGiven) {
    table.SetqnEntityName("folderexists");
    table.SetqnParam("fullpath", "/a&b=1#c%41+d");
    table.SetqnParam("create_if_not_exists", "Y");
    table.Open();
    // The fake cloud created this folder from the value it decoded, so the path proves the round
    // trip and not just the escaping.
    const auto folder = cloud.folder(table.FieldByName("PK_ID").AsLargeInt());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->fullPath, "/a&b=1#c%41+d");
}

TEST_F(EntityTest, AValueWithALineBreakIsRefusedBeforeAnyRequest) {
    table.SetqnEntityName("folders");
    // A line feed separates parameters inside the value, so this path would be read as two
    // parameters. A carriage return is refused as well.
    for (const char *value : {"/x\ncreate_if_not_exists=Y", "/x\rcreate_if_not_exists=Y"}) {
        table.SetqnParam("fullpath", value);
        EXPECT_THROW(table.Open(), EArgumentException);
    }
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(EntityTest, OpeningAnOpenTableAsksAgainAndReplacesTheRows) {
    cloud.addFolder("1000", "/a");
    table.SetqnEntityName("folders");
    table.Open();
    cloud.addFolder("1000", "/b");
    table.Open();
    // "b" was added after the first Open, so its presence shows a fresh request, and "a" appearing
    // once shows that rows are replaced, not appended.
    EXPECT_EQ(column("NAME"), (std::vector<std::string>{"@web", "a", "b"}));
    EXPECT_EQ(cloud.requestsFor("jdataset").size(), 2u);
}

TEST_F(EntityTest, RefusedOpenRaisesAndLeavesTheTableAsItWas) {
    cloud.addFolder("1000", "/a");
    table.SetqnEntityName("folders");
    table.Open();
    // The status is checked before the old rows are touched, which is why a refused Open leaves
    // the table active with its contents.
    cloud.script("GET", "jdataset", reply(500, "boom"));
    EXPECT_EQ(errorOf([&] { table.Open(); }), "[TqnDatasetEntity.SetActive] Error on open query: boom");
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(column("NAME"), (std::vector<std::string>{"@web", "a"}));
}

TEST_F(EntityTest, AnAnswerThatIsNoDocumentLeavesTheTableClosedAndEmpty) {
    cloud.addFolder("1000", "/a");
    table.SetqnEntityName("folders");
    table.Open();
    // Not a document at all, and a document cut short after its first table.
    const std::string doc = folderDocument(5);
    // Here the status is 200 and the failure comes while loading, when the old rows are already
    // gone. The second answer holds a complete table, and even that must not survive: a half-read
    // document leaves no tables at all.
    for (const std::string &answer : {std::string("hello"), doc.substr(0, doc.find(R"(,"RelationList")"))}) {
        cloud.script("GET", "jdataset", reply(200, answer));
        const std::string error = errorOf([&] { table.Open(); });
        EXPECT_TRUE(error.starts_with("[FireDAC][Stan]-")) << error;
        EXPECT_TRUE(error.ends_with("[" + answer + "]")) << error;
        EXPECT_FALSE(table.Active());
        // Controls have to be enabled again on the failing path too, or bound views would stay
        // frozen.
        EXPECT_FALSE(table.ControlsDisabled());
        EXPECT_EQ(table.DatSManager().Tables().Count(), 0);
    }
}

TEST_F(EntityTest, RequestsNeedAConnection) {
    // This table has no connection set, unlike the fixture's, and must fail before a request is
    // built.
    TqnDatasetEntity unbound;
    unbound.SetqnEntityName("folders");
    EXPECT_EQ(errorOf([&] { unbound.Open(); }), "connection is not defined");
    EXPECT_EQ(errorOf([&] { unbound.getDataSetInfo(); }), "connection is not defined");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(EntityTest, RefreshReadsTheEntityAgainAndKeepsTheCurrentRow) {
    const std::int64_t x = cloud.addFolder("1000", "/x");
    cloud.addFolder(FakeFolder{7, "1000", "a", x, "/x/a"});
    cloud.addFolder(FakeFolder{8, "1000", "b", x, "/x/b"});
    table.SetqnEntityName("folders");
    table.SetqnParam("fkparentfolder", std::to_string(x));
    table.Open();
    table.Last();
    // The new row has a lower id than the two loaded ones, so it may be listed ahead of them. The
    // table must then find "b" again by more than its row number.
    cloud.addFolder(FakeFolder{6, "1000", "c", x, "/x/c"});
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.FieldByName("NAME").AsString(), "b");
    EXPECT_EQ(cloud.requestsFor("jdataset").size(), 2u);
}

// ---- new keys ----

TEST_F(EntityTest, InsertTakesTheKeyFromTheCloud) {
    table.SetqnEntityName("web_domains");
    table.Open();
    cloud.script("GET", "entitypk", reply(200, "77"));
    table.Append();
    EXPECT_EQ(table.FieldByName("pk_id").AsLargeInt(), 77);
    // The order differs from Open: the custom parameters come first, here the bare "=" of an empty
    // list, then entity and limit.
    EXPECT_EQ(cloud.lastRequest().target, "/entitypk?=&qnEntity=web_domains&max_records=10");

    // Leaves the pending insert first, so that the next Append starts a new row and asks for
    // another key.
    table.Cancel();
    table.SetqnParams({"a=1"});
    table.Append();
    EXPECT_EQ(cloud.lastRequest().target, "/entitypk?a=1%0A&qnEntity=web_domains&max_records=10");
}

TEST_F(EntityTest, RefusedKeyRaisesFromTheInsert) {
    table.SetqnEntityName("web_domains");
    table.Open();
    cloud.script("GET", "entitypk", reply(404, "nope"));
    EXPECT_EQ(errorOf([&] { table.Append(); }), "Error on insert record: nope");
    // The failed request leaves the key empty; no substitute value is made up for it.
    EXPECT_TRUE(table.FieldByName("pk_id").IsNull());
}

// ---- soft delete of files ----

TEST_F(EntityTest, DeletingAFileMarksItDeletedInTheCloudAndKeepsTheRow) {
    const std::int64_t folder = cloud.addFolder("1000", "/@web/custom_template/shop/it");
    cloud.addFile(fakeFile(5, "index.html", "/@web/custom_template/shop/it/", "<html>"));
    cloud.addFile(fakeFile(6, "about.html", "/@web/custom_template/shop/it/", "<p>"));
    // The entity name is compared without regard to case, but it is sent as it was written.
    for (const char *entity : {"files", "Files"}) {
        table.SetqnEntityName(entity);
        table.SetqnParams({"CURRENT_FOLDER=" + std::to_string(folder), "ONLY_LAST_REVISION=S", "RECOURSIVE=N"});
        table.Open();
        // Counted in each round: the file deleted in the first round no longer heads the second
        // listing, so the two rounds together delete both files.
        const int count = table.RecordCount();
        ASSERT_GT(count, 0);
        table.First();
        const std::string id = table.FieldByName("PK_ID").AsString();
        table.Delete();
        EXPECT_EQ(cloud.lastRequest().target, "/jdataset?PK_ID=" + id + "&DELETED=S&qnEntity=" + entity);
        EXPECT_EQ(cloud.lastRequest().body, "");
        // The row stays and nothing enters the change log, since the deletion is a request of its
        // own with PK_ID and DELETED=S in the query and an empty body.
        EXPECT_EQ(table.RecordCount(), count);
        EXPECT_EQ(table.FieldByName("PK_ID").AsString(), id);
        EXPECT_EQ(table.ChangeCount(), 0);
        EXPECT_TRUE(cloud.file(std::stoll(id))->deleted);
    }
    EXPECT_TRUE(cloud.file(5)->deleted);
    EXPECT_TRUE(cloud.file(6)->deleted);
}

TEST_F(EntityTest, RefusedSoftDeleteRaisesAndKeepsTheRow) {
    cloud.addFile(fakeFile(5, "index.html", "/it/", "x"));
    table.SetqnEntityName("files");
    table.Open();
    cloud.script("POST", "jdataset", reply(500, "locked"));
    // The body follows "Error " directly, and the row must survive because the cloud still has the
    // file.
    EXPECT_EQ(errorOf([&] { table.Delete(); }), "Error locked");
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_FALSE(cloud.file(5)->deleted);
}

TEST_F(EntityTest, FilesListTheLastRevisionBelowAFolderWithTheirDigests) {
    const std::int64_t shop = cloud.addFolder("1000", "/@web/custom_template/shop");
    cloud.addFile(fakeFile(5, "index.html", "/@web/custom_template/shop/it/", "old"));
    FakeFile newer = fakeFile(9, "index.html", "/@web/custom_template/shop/it/", "abc");
    newer.revision = "2";
    cloud.addFile(newer);
    cloud.addFile(fakeFile(6, "x.css", "/@web/custom_template/blog/", "x"));
    table.SetqnEntityName("files");
    table.SetqnMaxRecords(5000);
    // ONLY_LAST_REVISION drops id 5 in favour of revision 2 of the same path, RECOURSIVE reaches
    // the it folder below shop, and CURRENT_FOLDER keeps blog out. One row is left.
    table.SetqnParams({"CURRENT_FOLDER=" + std::to_string(shop), "ONLY_LAST_REVISION=S", "RECOURSIVE=S"});
    table.Open();
    ASSERT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.FieldByName("PK_ID").AsLargeInt(), 9);
    EXPECT_EQ(table.FieldByName("FILE_NAME").AsString(), "/@web/custom_template/shop/it/index.html");
    EXPECT_EQ(table.FieldByName("EXTERNAL_REVISION").AsString(), "2");
    // The SHA-256 of "abc", the content of revision 2, so the digest belongs to the listed
    // revision and not to "old".
    EXPECT_EQ(table.FieldByName("CONTENT_SHA256").AsString(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- sending the change log ----

TEST_F(EntityTest, AnEditSentAtOnceIsOnePostOfOneModifiedRow) {
    table.SetqnEntityName("web_domains");
    table.SetqnApplyUpdateAfterPost(true);
    table.Open();
    // Setting qnApplyUpdateAfterPost has switched cached updates on; without the log there would
    // be no change to send.
    ASSERT_TRUE(table.CachedUpdates());
    table.First();
    ASSERT_EQ(table.FieldByName("web_alias").AsString(), "demo");
    table.Edit();
    table.FieldByName("template_name").SetAsString("shop");
    table.Post();

    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/jdataset?qnEntity=web_domains&max_records=10&=");
    const auto changes = changeSet(sent[0]);
    ASSERT_EQ(changes->Tables().Count(), 1);
    EXPECT_EQ(states(*changes), std::vector<TFDDatSRowState>{rsModified});
    // Both versions of the row travel: the original lets the receiver see what the edit started
    // from, the current one carries the new value.
    EXPECT_EQ(value(*changes, rvOriginal, "template_name"), "");
    EXPECT_EQ(value(*changes, rvCurrent, "template_name"), "shop");
    EXPECT_EQ(value(*changes, rvCurrent, "pk_id"), "1");
    EXPECT_EQ(changes->ChangeCount(), 1);

    // An accepted change set is merged into the table: the log is empty while the edited value
    // stays.
    EXPECT_EQ(table.ChangeCount(), 0);
    EXPECT_EQ(table.FieldByName("template_name").AsString(), "shop");
    EXPECT_EQ(templateOf("demo"), "shop");
    EXPECT_EQ(cloud.requestsFor("jdataset").size(), 2u); // the open and the post: no reload
}

TEST_F(EntityTest, NothingIsSentWithoutChangesOrCachedUpdates) {
    table.SetqnEntityName("web_domains");
    table.Open();
    table.Edit();
    table.FieldByName("full_domain").SetAsString("www.shop.example");
    table.Post();
    table.qnApplyUpdates(); // cached updates off
    // Reloads before the log is switched on, so the earlier edit, which was never logged, cannot
    // count as pending.
    table.Open();
    table.SetCachedUpdates(true);
    table.qnApplyUpdates(); // on, but nothing pending
    EXPECT_TRUE(posts().empty());
}

TEST_F(EntityTest, ARefusedChangeSetRaisesAndStaysPending) {
    table.SetqnEntityName("web_domains");
    table.SetqnApplyUpdateAfterPost(true);
    table.Open();
    std::size_t sent = 0;
    // A redirect is no more an acceptance than an error is.
    for (const int status : {302, 404, 500}) {
        SCOPED_TRACE(status);
        cloud.script("POST", "jdataset", reply(status, "boom"));
        table.Edit();
        table.FieldByName("template_name").SetAsString("shop" + std::to_string(status));
        EXPECT_EQ(errorOf([&] { table.Post(); }), "[TqnDatasetEntity.qnApplyUpdates] Error on apply updates: boom");
        EXPECT_EQ(table.ChangeCount(), 1);
        EXPECT_EQ(table.FieldByName("template_name").AsString(), "shop" + std::to_string(status));
        EXPECT_EQ(posts().size(), ++sent);
    }
    EXPECT_EQ(templateOf("demo"), "");
}

TEST_F(EntityTest, DeferredChangesGoTogetherWhenAsked) {
    const std::int64_t x = cloud.addFolder("1000", "/x");
    cloud.addFolder(FakeFolder{7, "1000", "a", x, "/x/a"});
    cloud.addFolder(FakeFolder{8, "1000", "b", x, "/x/b"});
    table.SetqnEntityName("folders");
    table.SetqnParam("fkparentfolder", std::to_string(x));
    table.SetCachedUpdates(true);
    table.Open();
    table.First();
    table.Edit();
    table.FieldByName("NAME").SetAsString("a2");
    table.Post();
    // Moves from "a" to "b", so that one change set carries an edit of one row and the deletion of
    // another.
    table.Next();
    table.Delete();
    EXPECT_TRUE(posts().empty());
    table.qnApplyUpdates();
    ASSERT_EQ(posts().size(), 1u);
    // The change set lists both rows in table order, and the deleted one is included although the
    // table no longer shows it.
    EXPECT_EQ(states(*changeSet(posts()[0])), (std::vector<TFDDatSRowState>{rsModified, rsDeleted}));
    EXPECT_EQ(cloud.folder(7)->name, "a2");
    EXPECT_FALSE(cloud.folder(8));
    EXPECT_EQ(table.ChangeCount(), 0);
}

TEST_F(EntityTest, ARowStillBeingInsertedIsPostedAndSent) {
    const std::int64_t x = cloud.addFolder("1000", "/x");
    table.SetqnEntityName("folders");
    table.SetqnParam("fkparentfolder", std::to_string(x));
    table.SetCachedUpdates(true);
    table.Open();
    cloud.script("GET", "entitypk", reply(200, "77"));
    table.Append();
    table.FieldByName("NAME").SetAsString("new");
    table.FieldByName("FULLPATH").SetAsString("/x/new");
    table.FieldByName("FKPARENTDIRECTORY").SetAsLargeInt(x);
    // The pending row is posted to the log first; otherwise the new folder would be missing from
    // the change set.
    table.qnApplyUpdates(); // still inserting
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(states(*changeSet(posts()[0])), std::vector<TFDDatSRowState>{rsInserted});
    // The key from entitypk travels with the row, so the cloud stores the folder under 77 and no
    // key has to be read back.
    ASSERT_TRUE(cloud.folder(77));
    EXPECT_EQ(cloud.folder(77)->fullPath, "/x/new");
    EXPECT_EQ(table.ChangeCount(), 0);
}

TEST_F(EntityTest, RefreshAfterPostReadsTheCloudsRows) {
    table.SetqnEntityName("web_domains");
    table.SetqnApplyUpdateAfterPost(true);
    table.SetqnRefreshAfterPost(true);
    table.Open();
    // Added behind the table's back after Open, so it can only show up below if the rows are
    // really read again.
    cloud.addDomain(FakeDomain{0, "1000", "new.example", "", ""});
    table.First();
    table.Next();
    table.Edit();
    table.FieldByName("template_name").SetAsString("shop");
    table.Post();
    EXPECT_EQ(table.FieldByName("web_alias").AsString(), "www.demo-shop.com"); // the edited row stays current
    const auto all = cloud.requestsFor("jdataset");
    // Open, change set, reload, in that order. Reloading before the POST would throw the edit
    // away.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].method, "POST");
    EXPECT_EQ(all[2].method, "GET");
    EXPECT_EQ(column("web_alias"),
              (std::vector<std::string>{"demo", "www.demo-shop.com", "shop.example.org", "new.example"}));
    EXPECT_EQ(column("template_name"), (std::vector<std::string>{"", "shop", "", ""}));
    EXPECT_EQ(table.ChangeCount(), 0);
}

TEST_F(EntityTest, RefreshAfterPostWithAnAnswerThatIsNoDocumentKeepsTheChangePending) {
    table.SetqnEntityName("web_domains");
    table.SetqnApplyUpdateAfterPost(true);
    table.SetqnRefreshAfterPost(true);
    table.Open();
    // Only the POST is given this answer, so the error comes from reading its body: with refresh
    // on, that body has to be a table document even when the status is 200.
    cloud.script("POST", "jdataset", reply(200, "OK"));
    table.Edit();
    table.FieldByName("template_name").SetAsString("shop");
    EXPECT_TRUE(errorOf([&] { table.Post(); }).starts_with("[FireDAC][Stan]-"));
    EXPECT_TRUE(table.Active());
    // Unlike a failed Open, this keeps the rows, and the change can be sent again.
    EXPECT_EQ(table.ChangeCount(), 1);
}

TEST_F(EntityTest, DeletedDomainsLeaveTheAccountButThePrimaryAliasStays) {
    table.SetqnEntityName("web_domains");
    table.SetqnApplyUpdateAfterDelete(true);
    table.Open();
    table.Last();
    ASSERT_EQ(table.FieldByName("web_alias").AsString(), "shop.example.org");
    table.Delete();
    // The deletion was sent by Delete itself, without a call to qnApplyUpdates, because
    // qnApplyUpdateAfterDelete is set.
    EXPECT_EQ(cloud.account("demo")->additionalDomains, std::vector<std::string>{"www.demo-shop.com"});
    table.First();
    EXPECT_EQ(errorOf([&] { table.Delete(); }),
              "[TqnDatasetEntity.qnApplyUpdates] Error on apply updates: the primary web alias cannot be deleted");
    EXPECT_EQ(cloud.account("demo")->webAlias, "demo");
    // The cloud refuses to drop "demo", so the local deletion stays in the log as one pending
    // change.
    EXPECT_EQ(table.ChangeCount(), 1);
}

// ---- custom post and description ----

TEST_F(EntityTest, CustomPostSendsItsParametersAndBody) {
    cloud.script("POST", "jdataset", reply(200, ""));
    // These lines become separate query parameters, not one value of lines as with SetqnParams,
    // and the table's own entity and limit are not added. The caller has to name the entity.
    TStringList params = {"X=1", "qnEntity=files"};
    TMemoryStream body;
    body.bytes() = "{}";
    table.customPost(&params, &body);
    EXPECT_EQ(cloud.lastRequest().target, "/jdataset?X=1&qnEntity=files");
    EXPECT_EQ(cloud.lastRequest().body, "{}");
    cloud.script("POST", "jdataset", reply(201, "created"));
    // A missing body is allowed: the request goes out and the error is the cloud's answer. As with
    // a download by name, 201 is not accepted.
    EXPECT_EQ(errorOf([&] { table.customPost(&params, nullptr); }), "Error created");
}

TEST_F(EntityTest, DescriptionComesFromTheHeaderOfAHeadRequest) {
    table.SetqnEntityName("folders");
    const TNamedDataSetInfo info = table.getDataSetInfo();
    EXPECT_EQ(cloud.lastRequest().method, "HEAD");
    // No record limit is sent, since a description returns no rows.
    EXPECT_EQ(cloud.lastRequest().target, "/jdataset?qnEntity=folders");
    EXPECT_EQ(info.Name, "folders");
    ASSERT_EQ(info.Fields.size(), 4u);
    EXPECT_EQ(info.Fields[1].Name, "NAME");
    EXPECT_EQ(info.Fields[1].dataType, TFieldType::ftWideString);
    EXPECT_EQ(info.Fields[1].size, 200);
    ASSERT_EQ(info.Params.size(), 3u);
    EXPECT_EQ(info.Params[0].Name, "fkparentfolder");
}

TEST_F(EntityTest, AMissingOrUnreadableDescriptionIsEmpty) {
    table.SetqnEntityName("folders");
    // One header for each stage that can fail: absent, not Base64, Base64 of something that is not
    // JSON, and valid JSON that is an array where an object is needed. None of them raises.
    const std::string headers[] = {"", "not base64!", Base64Encode("not json"), Base64Encode("[1,2]")};
    for (const auto &h : headers) {
        Answer a = reply(200, "");
        if (!h.empty())
            a.headers.emplace("dsetinfo", h);
        cloud.script("HEAD", "jdataset", a);
        const TNamedDataSetInfo info = table.getDataSetInfo();
        EXPECT_EQ(info.Name, "") << h;
        EXPECT_TRUE(info.Fields.empty()) << h;
        EXPECT_TRUE(info.Params.empty()) << h;
    }
}

TEST_F(EntityTest, PropertiesStartAsTheLayoutsExpect) {
    TqnDatasetEntity fresh;
    EXPECT_EQ(fresh.qnConnection(), nullptr);
    EXPECT_EQ(fresh.qnEntityName(), "");
    EXPECT_EQ(fresh.qnMaxRecords(), 10);
    EXPECT_TRUE(fresh.qnParams().empty());
    EXPECT_FALSE(fresh.qnApplyUpdateAfterPost());
    EXPECT_FALSE(fresh.qnApplyUpdateAfterDelete());
    EXPECT_FALSE(fresh.qnRefreshAfterPost());
    EXPECT_TRUE(fresh.qnLiveRecordInsert());
    EXPECT_FALSE(fresh.CachedUpdates());
    // The value was false already, yet the call turns cached updates on: the setter does so
    // whenever it is used, even to switch the option off.
    fresh.SetqnApplyUpdateAfterPost(false);
    EXPECT_TRUE(fresh.CachedUpdates());
}

// ---- drive commands over the entities ----

TEST_F(EntityTest, FolderExistsMakesTheFolderOnlyWhenAllowed) {
    const std::string path = "/@web/custom_template/shop";
    // 0 means the folder does not exist, and asking without permission to create must not make it
    // as a side effect.
    EXPECT_EQ(drive.folderExists(path, false), 0);
    EXPECT_EQ(cloud.lastRequest().target,
              "/jdataset?qnEntity=folderexists&max_records=10&fullpath=/@web/custom_template/shop%0A");
    // Looks into the fake cloud directly, because asking through the drive again would add another
    // request.
    const auto made = [&] {
        const auto all = cloud.folders();
        return std::any_of(all.begin(), all.end(), [&](const FakeFolder &f) { return f.fullPath == path; });
    };
    EXPECT_FALSE(made());

    const std::int64_t id = drive.folderExists(path, true);
    EXPECT_EQ(cloud.lastRequest().target, "/jdataset?qnEntity=folderexists&max_records=10&fullpath=/@web/"
                                          "custom_template/shop%0Acreate_if_not_exists=Y%0A");
    ASSERT_GT(id, 0);
    EXPECT_EQ(cloud.folder(id)->fullPath, path);
    // The new folder is attached to its proper parent and not just stored under a matching path.
    EXPECT_EQ(cloud.folder(cloud.folder(id)->parentId)->fullPath, "/@web/custom_template");
    // The same id again: the second call finds the folder and does not make another.
    EXPECT_EQ(drive.folderExists(path, false), id);
}

TEST_F(EntityTest, WebTemplateNamesAreTheFoldersOfTheCustomTemplateRoot) {
    const std::int64_t shop = cloud.addFolder("1000", "/@web/custom_template/shop");
    cloud.addFolder("1000", "/@web/other");
    cloud.addFolder("1000", "/@web/custom_template/shop/it");
    // Direct children count, nothing else: /@web/other lies outside the template root and shop/it
    // one level too deep.
    const auto names = drive.getWebTemplateNames();
    EXPECT_EQ(cloud.lastRequest().target, "/jdataset?qnEntity=folders&max_records=10&FULL_PARENT_PATH=/@web/"
                                          "custom_template%0Afkparentfolder=-1000%0A");
    std::vector<std::string> folderNames;
    for (const auto &n : names)
        folderNames.push_back(n.FolderName);
    // The demo account's templates, then the new one.
    EXPECT_EQ(folderNames, (std::vector<std::string>{"demo_tpl", "summer", "winter", "shop"}));
    EXPECT_EQ(names[3].PK_ID, shop);
    EXPECT_EQ(names[3].FolderFullPath, "/@web/custom_template/shop");
}

TEST_F(EntityTest, DeleteFolderSendsTheDeletionOfThatFolderOnly) {
    const std::int64_t shop = cloud.addFolder("1000", "/@web/custom_template/shop");
    const std::int64_t it = cloud.addFolder("1000", "/@web/custom_template/shop/it");
    const std::int64_t blog = cloud.addFolder("1000", "/@web/custom_template/blog");
    cloud.addFile(fakeFile(5, "index.html", "/@web/custom_template/shop/it/", "x"));
    EXPECT_TRUE(drive.deleteFolder(shop));
    // deleteFolder first loads the row of that folder, then deletes it and posts the change set.
    EXPECT_EQ(cloud.requestsFor("jdataset")[0].target,
              "/jdataset?qnEntity=folders&max_records=10&pk_folder=" + std::to_string(shop) + "%0A");
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    const auto changes = changeSet(sent[0]);
    EXPECT_EQ(states(*changes), std::vector<TFDDatSRowState>{rsDeleted});
    // The change set names shop alone. The subfolder and the file below it go because the cloud
    // deletes the contents along with the folder.
    EXPECT_EQ(value(*changes, rvOriginal, "PK_ID"), std::to_string(shop));
    EXPECT_FALSE(cloud.folder(shop));
    EXPECT_FALSE(cloud.folder(it));
    EXPECT_TRUE(cloud.folder(blog));
    EXPECT_TRUE(cloud.file(5)->deleted);
}

TEST_F(EntityTest, DeleteFolderOfAnUnknownIdFailsWithoutSending) {
    cloud.addFolder("1000", "/a");
    const std::size_t folders = cloud.folders().size();
    EXPECT_EQ(errorOf([&] { drive.deleteFolder(999); }), "Folder not found");
    // An answer naming another folder deletes nothing either.
    cloud.script("GET", "jdataset", reply(200, folderDocument(3)));
    // The loaded row has id 3 while 999 was asked for. Deleting whatever row came back would
    // remove the wrong folder, so the id is compared first.
    EXPECT_EQ(errorOf([&] { drive.deleteFolder(999); }), "Folder not found");
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(cloud.folders().size(), folders);
}

TEST_F(EntityTest, DeleteFolderRefusedByTheCloudFails) {
    const std::int64_t id = cloud.addFolder("1000", "/a");
    cloud.script("POST", "jdataset", reply(409, "folder in use"));
    // The exception of qnApplyUpdates passes through deleteFolder unchanged, so a refusal shows as
    // an error and not as a false result.
    EXPECT_EQ(errorOf([&] { drive.deleteFolder(id); }),
              "[TqnDatasetEntity.qnApplyUpdates] Error on apply updates: folder in use");
    EXPECT_TRUE(cloud.folder(id));
}

TEST_F(EntityTest, DeleteFileMarksTheCloudFileDeleted) {
    cloud.addFile(fakeFile(5, "index.html", "/it/", "x"));
    EXPECT_TRUE(drive.deleteFile(5));
    EXPECT_TRUE(cloud.file(5)->deleted);
    // A second deletion is an error and not a silent success, because the cloud no longer finds
    // the file.
    EXPECT_EQ(errorOf([&] { drive.deleteFile(5); }), "Error file not found");
    // A deleted file is served no more, by id or by name.
    EXPECT_FALSE(drive.dloadFile(5, -1, false).Downloaded);
    // The two lookups report failure differently: by id the record comes back with Downloaded
    // false, by name an exception is raised.
    EXPECT_EQ(errorOf([&] { drive.dloadFile("index.html", -1, false); }),
              "Error downloading file:index.htmlfile not found");
}

} // namespace
} // namespace qn::test
