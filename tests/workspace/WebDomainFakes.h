#pragma once
// The account's domain rows and custom templates read from the fake cloud's account model, in
// place of the cloud's entity table: what the cloud keeps is what the dialogs see.

#include "tests/fake_cloud/FakeCloud.h"
#include "workspace/uDlgRemoteTemplates.h"
#include "workspace/uDlgWebDomains.h"

#include <functional>

namespace qn::test {

class FakeWebDomainTable : public IWebDomainTable {
  public:
    FakeWebDomainTable(FakeCloud &cloud, std::string userName) : FCloud(cloud), FUser(std::move(userName)) {}

    int opens = 0;
    std::vector<TWebDomainRow> posts;

    // Row ids follow the aliases: the primary one first, then the additional domains in order.
    std::vector<TWebDomainRow> Open(int maxRecords) override {
        ++opens;
        auto account = *FCloud.account(FUser);
        std::vector<std::string> aliases{account.webAlias};
        aliases.insert(aliases.end(), account.additionalDomains.begin(), account.additionalDomains.end());
        std::vector<TWebDomainRow> rows;
        for (size_t i = 0; i < aliases.size() && rows.size() < static_cast<size_t>(maxRecords); ++i) {
            TWebDomainRow row;
            row.pk_id = static_cast<std::int64_t>(i) + 1;
            row.web_alias = aliases[i];
            row.template_name = valueOf(account.domainTemplates, aliases[i]);
            row.full_domain = valueOf(account.fullDomains, aliases[i]);
            rows.push_back(row);
        }
        return rows;
    }
    void Post(const TWebDomainRow &row) override { posts.push_back(row); }

  private:
    static std::string valueOf(const std::map<std::string, std::string> &m, const std::string &key) {
        auto it = m.find(key);
        return it == m.end() ? std::string() : it->second;
    }
    FakeCloud &FCloud;
    std::string FUser;
};

class FakeTemplateSource : public IWebTemplateSource {
  public:
    std::vector<std::string> names;
    int calls = 0;
    std::vector<TRecFolderProp> getWebTemplateNames() override {
        ++calls;
        std::vector<TRecFolderProp> out;
        std::int64_t id = 100;
        for (const auto &n : names) {
            TRecFolderProp f;
            f.FolderName = n;
            f.FolderFullPath = "/@web/custom_template/" + n;
            f.PK_ID = id++;
            out.push_back(f);
        }
        return out;
    }
};

// Answers the remote-templates dialog as the user would.
class FakeWebDomainsHost : public IWebDomainsHost {
  public:
    std::function<TModalResult(TDlgRemoteTemplates &)> answer = [](TDlgRemoteTemplates &) { return mrCancel; };
    std::vector<std::string> shownDomains;
    std::vector<std::vector<std::string>> shownLists;
    std::vector<int> shownSelections;
    TModalResult ShowRemoteTemplatesModal(TDlgRemoteTemplates &dialog) override {
        shownDomains.push_back(dialog.lblDomain);
        shownLists.push_back(dialog.cbWebTemplates);
        shownSelections.push_back(dialog.cbWebTemplatesIndex);
        return answer(dialog);
    }
};

} // namespace qn::test
