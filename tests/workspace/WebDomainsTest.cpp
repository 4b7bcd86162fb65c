/*
 * Runs the web domains dialog and the template chooser over a real connection to a fake cloud, and
 * checks the lists shown, the requests sent and what the cloud holds afterwards. The fixture loads
 * the domain list once and clears the request log, so a test counts only its own requests. A
 * template choice is made in host.answer, which runs while the chooser counts as open, then goes
 * out as a changed row. The list is read again later by a timer that the tests fire by hand. The
 * last test needs no cloud and uses an in-memory template source.
 */
#include "Fakes.h"
#include "WebDomainFakes.h"

#include "cloud/FDDatSStorage.h"
#include "cloud/qnConnection.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "workspace/CloudLists.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

// The members are declared in order of dependence: the connection is used by the template source
// and the table, and the dialog, declared last, takes all of them and is destroyed first.
class WebDomainsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.addAccount(FakeAccount::demo());
        cloud.start();
        conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
        // The connection has to be open before the domain list is read below.
        conn.Open();
        mainStore.SetqnConnection(&conn);
        dialog.Host = &host;
        dialog.refreshDomainList();
        // Drops the requests made by opening the connection and by the first list, so counts in
        // the tests start at zero.
        cloud.clearLog();
    }
    // Looks a row up by its alias, which the list keeps in TagString, and gives -1 when it is
    // absent. The index holds only until the list is read again with other rows.
    int indexOf(const std::string &alias) {
        for (size_t i = 0; i < dialog.lvDomains.size(); ++i)
            if (dialog.lvDomains[i].TagString == alias)
                return static_cast<int>(i);
        return -1;
    }
    // Adding and deleting a domain both use this request. The method tells them apart: GET adds,
    // DELETE removes.
    std::vector<RecordedRequest> aliasRequests() { return cloud.requestsFor("setwebalias"); }
    // Only the method is filtered here. Domains and template folders share the "jdataset" request,
    // so a test that needs one of them also checks the target.
    std::vector<RecordedRequest> entityRequests(const std::string &method) {
        std::vector<RecordedRequest> out;
        for (const auto &r : cloud.requestsFor("jdataset"))
            if (r.method == method)
                out.push_back(r);
        return out;
    }
    // A column of the one changed row a POST carried: its value as sent, "(null)" when null.
    static std::string sentValue(const RecordedRequest &post, const char *column) {
        // The body of the POST is a stored change set. Loading it back with the storage code gives
        // the row as the cloud receives it.
        TFDDatSManager changes;
        TMemoryStream stream;
        stream.bytes() = post.body;
        FDDatSLoadFromStream(changes, stream);
        const TFDDatSTable &table = changes.Tables()[0];
        // Fails unless exactly one row was sent and it is marked as modified, so every caller also
        // checks that no other row went along.
        EXPECT_EQ(table.Rows().Count(), 1);
        EXPECT_EQ(table.Rows()[0].RowState, rsModified);
        const int i = table.Columns.IndexOfName(column);
        // Reads the current version of the row, which holds the new values, not the ones loaded
        // earlier.
        const TFieldValue v =
            FDColumnValueToField(table.Columns[i], table.Rows()[0].Version(rvCurrent)->at(static_cast<std::size_t>(i)));
        if (const auto *text = std::get_if<std::string>(&v))
            return *text;
        if (const auto *n = std::get_if<std::int64_t>(&v))
            return std::to_string(*n);
        return "(null)";
    }
    // The template the cloud now holds for a domain. A missing entry and an empty name both give
    // "", which means the default template.
    std::string templateOf(const std::string &alias) {
        const auto account = *cloud.account("demo");
        const auto it = account.domainTemplates.find(alias);
        return it == account.domainTemplates.end() ? std::string() : it->second;
    }

    FakeCloud cloud;
    TQnConnection conn;
    TqnStore mainStore;
    FakeDialogs dialogs;
    FakeWebDomainsHost host;
    TDriveWebTemplateSource templates{conn};
    TWebDomainEntityTable table{conn};
    TDlgWebDomains dialog{dialogs, conn, mainStore, table, templates};
};

TEST_F(WebDomainsTest, TheListShowsTheCloudsDomainRows) {
    dialog.btnRefreshClick();
    const auto reads = entityRequests("GET");
    ASSERT_EQ(reads.size(), 1u);
    // The limit plus one is requested, so that an extra row can reveal a cut list. The closing
    // "&=" is part of the request as sent.
    EXPECT_EQ(reads[0].target,
              "/jdataset?qnEntity=web_domains&max_records=" + std::to_string(CloudListLimit + 1) + "&=");
    EXPECT_EQ(reads[0].header("username"), "demo");
    ASSERT_EQ(dialog.lvDomains.size(), 3u);
    const auto &primary = dialog.lvDomains[0];
    EXPECT_EQ(primary.Text, "demo [default template]");
    EXPECT_EQ(primary.Detail, "");
    // Tag carries the row's id in the cloud, the same number that is sent as pk_id when its
    // template changes.
    EXPECT_EQ(primary.Tag, 1);
    EXPECT_EQ(primary.TagString, "demo");
    EXPECT_EQ(primary.ButtonText, "Template");
    EXPECT_EQ(dialog.lvDomains[1].Text, "www.demo-shop.com [summer]");
    EXPECT_EQ(dialog.lvDomains[1].Detail, "https://www.demo-shop.com/");
    EXPECT_EQ(dialog.lvDomains[1].Tag, 2);
    EXPECT_EQ(dialog.lvDomains[2].Text, "shop.example.org [default template]");
    EXPECT_EQ(dialog.lvDomains[2].Tag, 3);
    EXPECT_EQ(dialog.Caption, "Web Domains");
}

// Every domain of the account is listed and can be given a template; where the cloud cuts the
// list (it answers at most the rows asked for), the list says so.
TEST_F(WebDomainsTest, EveryDomainIsListedAndACutListSaysSo) {
    // Twelve new domains join the account's three, so the last one, d11, stands at index 14.
    for (int i = 0; i < 12; ++i)
        cloud.addDomain(FakeDomain{0, "1000", "d" + std::to_string(i) + ".example.com", "", ""});
    dialog.btnRefreshClick();
    ASSERT_EQ(dialog.lvDomains.size(), 15u);
    EXPECT_EQ(dialog.lvDomains[14].TagString, "d11.example.com");
    EXPECT_EQ(dialog.lvDomainsNote, "");
    EXPECT_EQ(entityRequests("GET").back().param("max_records"), std::to_string(CloudListLimit + 1));

    host.answer = [](TDlgRemoteTemplates &d) {
        d.SetwebTemplate("winter");
        return mrOk;
    };
    // The last row is used on purpose: a domain far down the list must be as editable as the
    // first.
    dialog.lvDomainsButtonClick(indexOf("d11.example.com"));
    EXPECT_EQ(templateOf("d11.example.com"), "winter");

    struct Case {
        int limit;
        std::size_t listed;
        std::string note;
    } cases[] = {{15, 15, ""}, {14, 14, "Only the first 14 domains are listed: the account has more"}};
    // A limit of 15 asks for 16 rows and gets 15, so the list is whole. A limit of 14 asks for 15
    // and gets 15, so one row too many arrived: 14 are shown, with the note.
    for (const auto &c : cases) {
        dialog.qnMaxRecords = c.limit;
        dialog.btnRefreshClick();
        EXPECT_EQ(dialog.lvDomains.size(), c.listed) << c.limit;
        EXPECT_EQ(dialog.lvDomainsNote, c.note) << c.limit;
    }
}

TEST_F(WebDomainsTest, ATypedDomainIsAddedAsItsBareHostNameAndKeptAsTyped) {
    dialogs.queryAnswers.push_back(std::vector<std::string>{"HTTPS://Www.Ex.COM/"});
    dialog.btnAddDomainClick();
    EXPECT_EQ(dialogs.queryCaptions.back(), "New Domain");
    EXPECT_EQ(dialogs.queryPrompts.back(), std::vector<std::string>{"New Domain"});
    auto sent = aliasRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].query, "web_alias=www.ex.com&additional_domain=Y");
    // The cloud's answer is shown as it came.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "www.ex.com");
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtCustom);
    // The list is read again and the new row gets the domain as typed, sent at once and alone.
    const auto posts = entityRequests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target,
              "/jdataset?qnEntity=web_domains&max_records=" + std::to_string(CloudListLimit + 1) + "&=");
    // The alias request carried only the bare host name, so the text as typed has to follow in a
    // second step, as full_domain of the row the cloud has just created.
    EXPECT_EQ(sentValue(posts[0], "web_alias"), "www.ex.com");
    EXPECT_EQ(sentValue(posts[0], "full_domain"), "HTTPS://Www.Ex.COM/");
    EXPECT_EQ(sentValue(posts[0], "template_name"), "");
    EXPECT_EQ(cloud.account("demo")->fullDomains.at("www.ex.com"), "HTTPS://Www.Ex.COM/");
    EXPECT_EQ(templateOf("www.ex.com"), "");
    // The one read lies between the two steps. It is needed to get the new row before it can be
    // changed.
    EXPECT_EQ(entityRequests("GET").size(), 1u) << "no reload after the post";
    ASSERT_NE(indexOf("www.ex.com"), -1);
    EXPECT_EQ(dialog.lvDomains[indexOf("www.ex.com")].Text, "www.ex.com [default template]");
}

TEST_F(WebDomainsTest, NothingIsSentForACancelledEmptyOrInvalidDomain) {
    struct Case {
        std::optional<std::vector<std::string>> answer;
        bool message;
    } cases[] = {
        {std::nullopt, false},
        {std::vector<std::string>{"https:///"}, false},
        {std::vector<std::string>{""}, false},
        {std::vector<std::string>{"shop example.com"}, true},
        {std::vector<std::string>{"a.com&additional_domain=N"}, true},
        {std::vector<std::string>{"shop..example.com"}, true},
        {std::vector<std::string>{".example.com"}, true},
        {std::vector<std::string>{"caf\xC3\xA8.com"}, true},
        {std::vector<std::string>{"shop.com:8080"}, true},
    };
    for (const auto &c : cases) {
        dialogs.messages.clear();
        dialogs.queryAnswers.push_back(c.answer);
        dialog.btnAddDomainClick();
        // Counts requests of every kind, so not even a refresh of the list may happen.
        EXPECT_EQ(cloud.requestCount(), 0u);
        ASSERT_EQ(dialogs.messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
        }
    }
}

TEST_F(WebDomainsTest, ChoosingATemplateSendsItOnlyWhenItDiffersIgnoringCase) {
    const int shop = indexOf("www.demo-shop.com");
    // The quote, the spaces, the ampersand and the plus sign would need escaping in a URL. Sent as
    // row data, the name must arrive unchanged.
    cloud.addFolder("1000", "/@web/custom_template/l'osteria & co+1");
    struct Case {
        TModalResult result;
        const char *chosen;
        // The order matters. The row starts with "summer", so the first choice differs only in
        // case and the second is cancelled. The third changes the row, and the fourth is then
        // compared with that new value.
        bool sent;
    } cases[] = {{mrOk, "SUMMER", false},
                 {mrCancel, "winter", false},
                 {mrOk, "l'osteria & co+1", true},
                 {mrOk, "winter", true}};
    for (const auto &c : cases) {
        cloud.clearLog();
        // Switched off before each round, so that finding it on afterwards proves this very round
        // started it.
        dialog.tmrRefreshEnabled = false;
        host.answer = [&](TDlgRemoteTemplates &d) {
            d.SetwebTemplate(c.chosen);
            return c.result;
        };
        dialog.lvDomainsButtonClick(shop);
        const auto posts = entityRequests("POST");
        ASSERT_EQ(posts.size(), c.sent ? 1u : 0u) << c.chosen;
        if (c.sent) {
            EXPECT_EQ(sentValue(posts[0], "pk_id"), "2");
            EXPECT_EQ(sentValue(posts[0], "template_name"), c.chosen);
            EXPECT_EQ(templateOf("www.demo-shop.com"), c.chosen);
        } else {
            // Both rounds without a POST come first, so the cloud must still hold the original
            // value.
            EXPECT_EQ(templateOf("www.demo-shop.com"), "summer");
        }
        // The list is read again shortly after, whatever the choice.
        EXPECT_TRUE(dialog.tmrRefreshEnabled);
    }
    // The account's own templates, with the row's one selected.
    EXPECT_EQ(host.shownDomains.back(), "https://www.demo-shop.com/");
    EXPECT_EQ(host.shownLists.back(),
              (std::vector<std::string>{"demo_tpl", "summer", "winter", "l'osteria & co+1"}));
    // The fourth round opened on "l'osteria & co+1" at index 3. The row thus already carried the
    // choice of the round before, without a new read of the list.
    EXPECT_EQ(host.shownSelections.back(), 3);

    cloud.clearLog();
    // Firing the timer switches it off, so one choice leads to one read and not to a repeated one.
    dialog.tmrRefreshTimer();
    EXPECT_FALSE(dialog.tmrRefreshEnabled);
    EXPECT_EQ(entityRequests("GET").size(), 1u);
    EXPECT_EQ(dialog.lvDomains[shop].Text, "www.demo-shop.com [winter]");
}

TEST_F(WebDomainsTest, AListReadAgainWhileTheTemplateDialogIsOpenStillSendsTheChoiceForItsRow) {
    const int shop = indexOf("www.demo-shop.com");
    // The refresh of an earlier choice comes due while the user picks a template for this row.
    host.answer = [&](TDlgRemoteTemplates &d) {
        // Reading the list here replaces the rows while the dialog is open. The choice must
        // therefore find its row again in the new list and still go out for id 2.
        dialog.tmrRefreshTimer();
        d.SetwebTemplate("winter");
        return mrOk;
    };
    dialog.lvDomainsButtonClick(shop);
    const auto posts = entityRequests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(sentValue(posts[0], "pk_id"), "2");
    EXPECT_EQ(sentValue(posts[0], "template_name"), "winter");
    EXPECT_EQ(templateOf("www.demo-shop.com"), "winter");
}

TEST_F(WebDomainsTest, ARefusedChoiceIsReportedAndStaysPendingUntilTheListIsReadAgain) {
    Answer refusal;
    refusal.status = 409;
    refusal.body = "template in use";
    // Makes the cloud answer the POST with status 409. The body text is what the user gets to see
    // at the end of the error.
    cloud.script("POST", "jdataset", refusal);
    host.answer = [](TDlgRemoteTemplates &d) {
        d.SetwebTemplate("winter");
        return mrOk;
    };
    std::string error;
    // Caught by hand to compare the whole message. If nothing is thrown, the text stays empty and
    // the comparison fails.
    try {
        dialog.lvDomainsButtonClick(indexOf("shop.example.org"));
    } catch (const Exception &e) {
        error = e.what();
    }
    EXPECT_EQ(error, "[TqnDatasetEntity.qnApplyUpdates] Error on apply updates: template in use");
    // The refused change is still held in the table, while the cloud keeps the old value. The
    // timer is on despite the exception, so the list will catch up.
    EXPECT_EQ(table.qnDSDomains.ChangeCount(), 1);
    EXPECT_EQ(templateOf("shop.example.org"), "");
    EXPECT_TRUE(dialog.tmrRefreshEnabled);

    // Reading the list again throws the pending change away and shows what the cloud really holds.
    dialog.tmrRefreshTimer();
    EXPECT_EQ(table.qnDSDomains.ChangeCount(), 0);
    EXPECT_EQ(dialog.lvDomains[indexOf("shop.example.org")].Text, "shop.example.org [default template]");
}

TEST_F(WebDomainsTest, ARowWithoutFullDomainShowsItsAliasInTheTemplateDialog) {
    // The host's standard answer is cancel, so the dialog only opens and nothing is chosen.
    dialog.lvDomainsButtonClick(indexOf("shop.example.org"));
    EXPECT_EQ(host.shownDomains.back(), "shop.example.org");
    EXPECT_EQ(host.shownSelections.back(), -1) << "the default template selects nothing";
}

TEST_F(WebDomainsTest, DeletingARowRemovesItsDomainThroughTheDialogsOwnStore) {
    // The dialog's store is separate from mainStore and not active before the delete.
    EXPECT_FALSE(dialog.qnStore1.active());
    EXPECT_EQ(dialog.qnStore1.http_port(), 443);
    dialog.deleteItem(indexOf("shop.example.org"));
    auto sent = aliasRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    // The same parameters as for adding, with only the method changed.
    EXPECT_EQ(sent[0].query, "web_alias=shop.example.org&additional_domain=Y");
    // The row leaves the list and two remain. Unlike adding, a successful delete shows no message.
    EXPECT_EQ(indexOf("shop.example.org"), -1);
    EXPECT_EQ(dialog.lvDomains.size(), 2u);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WebDomainsTest, TheTemplateDialogListsTheAccountsTemplatesAndNeedsAChoice) {
    TDlgRemoteTemplates chooser(templates);
    chooser.refreshTemplatesList("winter");
    // The filter names the parent path and the parent folder id, each ended by an encoded line
    // feed (%0A), so only folders directly below the template root are asked for.
    EXPECT_EQ(cloud.lastRequest().target,
              "/jdataset?qnEntity=folders&max_records=" + std::to_string(CloudListLimit + 1) +
                  "&FULL_PARENT_PATH=/@web/custom_template%0Afkparentfolder=-1000%0A");
    EXPECT_EQ(chooser.cbWebTemplates, (std::vector<std::string>{"demo_tpl", "summer", "winter"}));
    EXPECT_EQ(chooser.cbWebTemplatesIndex, 2);
    EXPECT_EQ(chooser.cbWebTemplatesNote, "");

    // An empty name stands for the default template and selects nothing, so OK is refused.
    // ModalResult stays mrNone, which keeps the dialog open.
    chooser.refreshTemplatesList("");
    EXPECT_EQ(chooser.cbWebTemplatesIndex, -1);
    try {
        chooser.btnOkClick();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Select template first");
    }
    EXPECT_EQ(chooser.ModalResult, mrNone);
}

// Every template of the account is offered, the current one selected wherever it stands; a list
// the cloud cut says so and selects nothing beyond it.
TEST_F(WebDomainsTest, TheTemplateDialogListsEveryTemplateAndSaysWhenTheListIsCut) {
    std::vector<std::string> all{"demo_tpl", "summer", "winter"};
    // Nine folders join the three the account has, which makes twelve with "t12" last, at index
    // 11.
    for (int i = 4; i <= 12; ++i) {
        all.push_back("t" + std::to_string(i));
        cloud.addFolder("1000", "/@web/custom_template/" + all.back());
    }
    TDlgRemoteTemplates chooser(templates);
    chooser.refreshTemplatesList("t12");
    EXPECT_EQ(chooser.cbWebTemplates, all);
    EXPECT_EQ(chooser.cbWebTemplatesIndex, 11);
    EXPECT_EQ(chooser.cbWebTemplatesNote, "");

    // Twelve rows arrive for a limit of 11, so the list is cut and "t12" has no item to select.
    chooser.ListLimit = 11;
    chooser.refreshTemplatesList("t12");
    EXPECT_EQ(chooser.cbWebTemplates, std::vector<std::string>(all.begin(), all.begin() + 11));
    EXPECT_EQ(chooser.cbWebTemplatesIndex, -1);
    EXPECT_EQ(chooser.cbWebTemplatesNote, "Only the first 11 templates are listed: the account has more");
    EXPECT_THROW(chooser.btnOkClick(), Exception) << "the note names no template";

    // Thirteen rows are asked for and twelve come, so the list is whole again and the note must
    // disappear.
    chooser.ListLimit = 12;
    chooser.refreshTemplatesList("t12");
    EXPECT_EQ(chooser.cbWebTemplatesIndex, 11);
    EXPECT_EQ(chooser.cbWebTemplatesNote, "") << "twelve of twelve is the whole list";
}

TEST(RemoteTemplatesTest, ApplyNeedsASelectionAndCancelLeavesTheDialogOpen) {
    FakeTemplateSource source;
    TDlgRemoteTemplates dialog(source);
    EXPECT_EQ(dialog.Caption, "Available templates on current Quenlox Connection");
    EXPECT_EQ(dialog.lblDomain, "-");
    // The source has no names yet, so OK is tried on an empty list first.
    dialog.refreshTemplatesList("");
    try {
        dialog.btnOkClick();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Select template first");
    }
    EXPECT_EQ(dialog.ModalResult, mrNone);

    // "beta" stands at indexes 2 and 3, and the later one wins. "Beta" at 1 and the search for
    // "ALPHA" show that case counts here, unlike the comparison that decides whether a choice is
    // sent.
    source.names = {"alpha", "Beta", "beta", "beta"};
    dialog.refreshTemplatesList("beta");
    EXPECT_EQ(dialog.cbWebTemplates, source.names);
    EXPECT_EQ(dialog.cbWebTemplatesIndex, 3) << "exact case, the last equal item";
    dialog.refreshTemplatesList("ALPHA");
    EXPECT_EQ(dialog.cbWebTemplatesIndex, -1);

    // Index 1 gives "Beta" with its own spelling, not the name the list was last refreshed with.
    dialog.cbWebTemplatesIndex = 1;
    dialog.btnOkClick();
    EXPECT_EQ(dialog.webTemplate(), "Beta");
    EXPECT_EQ(dialog.ModalResult, mrOk);

    TDlgRemoteTemplates other(source);
    // Cancelling has to clear a template that was already set, so a caller that reads webTemplate
    // afterwards cannot take it for a choice.
    other.SetwebTemplate("x");
    other.btnCancelClick();
    EXPECT_EQ(other.webTemplate(), "");
    EXPECT_EQ(other.ModalResult, mrNone);
}

} // namespace
} // namespace qn::test
