#include "workspace/uDlgWebDomains.h"

#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "workspace/uDlgRemoteTemplates.h"

namespace qn {

namespace {

class TUnavailableWebDomainTable : public IWebDomainTable {
  public:
    std::vector<TWebDomainRow> Open(int) override { throw unavailable(); }
    void Post(const TWebDomainRow &) override { throw unavailable(); }

  private:
    static Exception unavailable() {
        return Exception("[TDlgWebDomains] the web_domains entity table is not available");
    }
};

} // namespace

std::unique_ptr<IWebDomainTable> MakeWebDomainTable(TQnConnection &) {
    return std::make_unique<TUnavailableWebDomainTable>();
}

TDlgWebDomains::TDlgWebDomains(IDialogs &dialogs, TQnConnection &connection, TqnStore &mainStore,
                               IWebDomainTable &qnDSDomains, IWebTemplateSource &templates)
    : FDialogs(dialogs), FMainStore(mainStore), FqnDSDomains(qnDSDomains), FTemplates(templates) {
    qnStore1.SetqnConnection(&connection);
    qnStore1.Sethttp_port(443);
}

void TDlgWebDomains::refreshDomainList() {
    lvDomains.clear();
    FRows = FqnDSDomains.Open(qnMaxRecords);
    if (FRows.size() > static_cast<size_t>(qnMaxRecords))
        FRows.resize(qnMaxRecords);
    for (const auto &row : FRows) {
        TDomainListItem item;
        item.Text =
            row.web_alias + (row.template_name.empty() ? " [default template]" : " [" + row.template_name + "]");
        item.Detail = row.full_domain;
        item.Tag = row.pk_id;
        item.TagString = row.web_alias;
        lvDomains.push_back(std::move(item));
    }
}

std::string TDlgWebDomains::NormaliseDomain(const std::string &typed) {
    std::string alias = AsciiLower(typed);
    alias = ReplaceAll(alias, "http://", "");
    alias = ReplaceAll(alias, "https://", "");
    alias = ReplaceAll(alias, "/", "");
    return alias;
}

bool TDlgWebDomains::IsHostName(const std::string &alias) {
    if (alias.empty() || alias.size() > 253)
        return false;
    size_t labelLength = 0;
    for (char c : alias) {
        if (c == '.') {
            if (labelLength == 0)
                return false;
            labelLength = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || ++labelLength > 63)
            return false;
    }
    return labelLength > 0;
}

void TDlgWebDomains::btnAddDomainClick() {
    std::vector<std::string> values{""};
    if (!FDialogs.InputQuery("New Domain", {"New Domain"}, values))
        return;
    const std::string typed = values[0];
    const std::string alias = NormaliseDomain(typed);
    if (alias.empty())
        return;
    if (!IsHostName(alias)) {
        FDialogs.MessageDlg("[" + typed +
                                "] is not a valid domain: use a host name such as www.example.com (letters, "
                                "digits, \".\" and \"-\")",
                            TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
        return;
    }
    FDialogs.ShowMessage(FMainStore.addNonPrimaryWebAlias(alias));
    refreshDomainList();
    for (auto &row : FRows) {
        if (SameText(row.web_alias, alias)) {
            row.full_domain = typed;
            FqnDSDomains.Post(row);
            break;
        }
    }
}

TWebDomainRow *TDlgWebDomains::rowByPk(std::int64_t pk) {
    for (auto &row : FRows)
        if (row.pk_id == pk)
            return &row;
    return nullptr;
}

void TDlgWebDomains::lvDomainsButtonClick(int index) {
    if (index < 0 || index >= static_cast<int>(lvDomains.size()))
        return;
    TWebDomainRow *row = rowByPk(lvDomains[index].Tag);
    if (!row)
        return;
    TDlgRemoteTemplates dialog(FTemplates);
    dialog.refreshTemplatesList(row->template_name);
    dialog.lblDomain = row->full_domain.empty() ? row->web_alias : row->full_domain;
    if (!Host)
        throw Exception("The web-domains dialog is not shown");
    const TModalResult result = Host->ShowRemoteTemplatesModal(dialog);
    // The list is read again shortly after, whatever the choice: not from inside its own event.
    tmrRefreshEnabled = true;
    if (result == mrOk && !SameText(dialog.webTemplate(), row->template_name)) {
        row->template_name = dialog.webTemplate();
        FqnDSDomains.Post(*row);
    }
}

bool TDlgWebDomains::lvDomainsDeletingItem(int index) {
    if (index < 0 || index >= static_cast<int>(lvDomains.size()))
        return false;
    qnStore1.deleteWebAlias(lvDomains[index].TagString);
    return true;
}

void TDlgWebDomains::lvDomainsDeleteItem(int) { refreshDomainList(); }

void TDlgWebDomains::deleteItem(int index) {
    if (!lvDomainsDeletingItem(index))
        return;
    lvDomains.erase(lvDomains.begin() + index);
    lvDomainsDeleteItem(index);
}

void TDlgWebDomains::tmrRefreshTimer() {
    tmrRefreshEnabled = false;
    refreshDomainList();
}

} // namespace qn
