#include "Fakes.h"
#include "WebDomainFakes.h"

#include "cloud/qnConnection.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

class WebDomainsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.addAccount(FakeAccount::demo());
        cloud.start();
        conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 5000, 5000, ""});
        conn.Open();
        mainStore.SetqnConnection(&conn);
        templates.names = {"demo_tpl", "summer", "winter"};
        dialog.Host = &host;
        dialog.refreshDomainList();
        cloud.clearLog();
    }
    int indexOf(const std::string &alias) {
        for (size_t i = 0; i < dialog.lvDomains.size(); ++i)
            if (dialog.lvDomains[i].TagString == alias)
                return static_cast<int>(i);
        return -1;
    }
    std::vector<RecordedRequest> aliasRequests() { return cloud.requestsFor("setwebalias"); }

    FakeCloud cloud;
    TQnConnection conn;
    TqnStore mainStore;
    FakeDialogs dialogs;
    FakeWebDomainsHost host;
    FakeTemplateSource templates;
    FakeWebDomainTable table{cloud, "demo"};
    TDlgWebDomains dialog{dialogs, conn, mainStore, table, templates};
};

TEST_F(WebDomainsTest, TheListShowsEachAliasWithItsTemplateAndDomain) {
    ASSERT_EQ(dialog.lvDomains.size(), 3u);
    const auto &primary = dialog.lvDomains[0];
    EXPECT_EQ(primary.Text, "demo [default template]");
    EXPECT_EQ(primary.Detail, "");
    EXPECT_EQ(primary.Tag, 1);
    EXPECT_EQ(primary.TagString, "demo");
    EXPECT_EQ(primary.ButtonText, "Template");
    EXPECT_EQ(dialog.lvDomains[1].Text, "www.demo-shop.com [summer]");
    EXPECT_EQ(dialog.lvDomains[1].Detail, "https://www.demo-shop.com/");
    EXPECT_EQ(dialog.Caption, "Web Domains");
}

TEST_F(WebDomainsTest, AtMostTenDomainsAreListed) {
    for (int i = 0; i < 12; ++i)
        mainStore.addNonPrimaryWebAlias("d" + std::to_string(i) + ".example.com");
    dialog.btnRefreshClick();
    EXPECT_EQ(dialog.lvDomains.size(), 10u);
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
    ASSERT_EQ(table.posts.size(), 1u);
    EXPECT_EQ(table.posts[0].web_alias, "www.ex.com");
    EXPECT_EQ(table.posts[0].full_domain, "HTTPS://Www.Ex.COM/");
    EXPECT_NE(indexOf("www.ex.com"), -1);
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
        EXPECT_TRUE(aliasRequests().empty());
        EXPECT_TRUE(table.posts.empty());
        ASSERT_EQ(dialogs.messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
        }
    }
}

TEST_F(WebDomainsTest, ChoosingATemplatePostsItOnlyWhenItDiffersIgnoringCase) {
    const int shop = indexOf("www.demo-shop.com");
    struct Case {
        TModalResult result;
        const char *chosen;
        bool posted;
    } cases[] = {{mrOk, "SUMMER", false}, {mrCancel, "winter", false}, {mrOk, "winter", true}};
    for (const auto &c : cases) {
        table.posts.clear();
        dialog.tmrRefreshEnabled = false;
        host.answer = [&](TDlgRemoteTemplates &d) {
            d.SetwebTemplate(c.chosen);
            return c.result;
        };
        dialog.lvDomainsButtonClick(shop);
        EXPECT_EQ(table.posts.size(), c.posted ? 1u : 0u) << c.chosen;
        if (c.posted) {
            EXPECT_EQ(table.posts[0].template_name, c.chosen);
        }
        // The list is read again shortly after, whatever the choice.
        EXPECT_TRUE(dialog.tmrRefreshEnabled);
    }
    EXPECT_EQ(host.shownDomains.back(), "https://www.demo-shop.com/");
    EXPECT_EQ(host.shownLists.back(), templates.names);
    EXPECT_EQ(host.shownSelections.back(), 1) << "the row's template is selected";

    const int opens = table.opens;
    dialog.tmrRefreshTimer();
    EXPECT_FALSE(dialog.tmrRefreshEnabled);
    EXPECT_EQ(table.opens, opens + 1);
}

TEST_F(WebDomainsTest, ARowWithoutFullDomainShowsItsAliasInTheTemplateDialog) {
    dialog.lvDomainsButtonClick(indexOf("shop.example.org"));
    EXPECT_EQ(host.shownDomains.back(), "shop.example.org");
    EXPECT_EQ(host.shownSelections.back(), -1) << "the default template selects nothing";
}

TEST_F(WebDomainsTest, DeletingARowRemovesItsDomainThroughTheDialogsOwnStore) {
    EXPECT_FALSE(dialog.qnStore1.active());
    EXPECT_EQ(dialog.qnStore1.http_port(), 443);
    dialog.deleteItem(indexOf("shop.example.org"));
    auto sent = aliasRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].query, "web_alias=shop.example.org&additional_domain=Y");
    EXPECT_EQ(indexOf("shop.example.org"), -1);
    EXPECT_EQ(dialog.lvDomains.size(), 2u);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(RemoteTemplatesTest, ApplyNeedsASelectionAndCancelLeavesTheDialogOpen) {
    FakeTemplateSource source;
    TDlgRemoteTemplates dialog(source);
    EXPECT_EQ(dialog.Caption, "Available templates on current Quenlox Connection");
    EXPECT_EQ(dialog.lblDomain, "-");
    dialog.refreshTemplatesList("");
    try {
        dialog.btnOkClick();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Select template first");
    }
    EXPECT_EQ(dialog.ModalResult, mrNone);

    source.names = {"alpha", "Beta", "beta", "beta"};
    dialog.refreshTemplatesList("beta");
    EXPECT_EQ(dialog.cbWebTemplates, source.names);
    EXPECT_EQ(dialog.cbWebTemplatesIndex, 3) << "exact case, the last equal item";
    dialog.refreshTemplatesList("ALPHA");
    EXPECT_EQ(dialog.cbWebTemplatesIndex, -1);

    dialog.cbWebTemplatesIndex = 1;
    dialog.btnOkClick();
    EXPECT_EQ(dialog.webTemplate(), "Beta");
    EXPECT_EQ(dialog.ModalResult, mrOk);

    TDlgRemoteTemplates other(source);
    other.SetwebTemplate("x");
    other.btnCancelClick();
    EXPECT_EQ(other.webTemplate(), "");
    EXPECT_EQ(other.ModalResult, mrNone);
}

} // namespace
} // namespace qn::test
