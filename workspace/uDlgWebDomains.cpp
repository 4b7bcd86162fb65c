/*
 * Lists the web domains of an account and lets the user add one, give it a template or delete it.
 * A table adapter reads the rows and posts changes to the dataset it left open. The dialog keeps
 * those rows in FRows and builds the visible list from them; refreshDomainList renews both. Adding
 * goes through the main store passed in, deleting through the dialog's own store on the given
 * connection. After the template dialog the list is read again by the refresh timer.
 */
#include "workspace/uDlgWebDomains.h"

#include "platform/Exceptions.h"
#include "platform/text/Text.h"
#include "workspace/TemplateName.h"
#include "workspace/uDlgRemoteTemplates.h"

namespace qn {

TWebDomainEntityTable::TWebDomainEntityTable(TQnConnection &connection) {
    qnDSDomains.SetqnConnection(&connection);
    qnDSDomains.SetqnEntityName("web_domains");
    qnDSDomains.SetqnMaxRecords(CloudListLimit);
    qnDSDomains.SetqnRefreshAfterPost(false);
    qnDSDomains.SetqnApplyUpdateAfterPost(true);
    qnDSDomains.SetqnApplyUpdateAfterDelete(true);
}

std::vector<TWebDomainRow> TWebDomainEntityTable::Open(int maxRecords) {
    // A repeated call must close first to read anew with the new limit. The dataset stays open
    // afterwards, which Post relies on.
    if (qnDSDomains.Active())
        qnDSDomains.Close();
    qnDSDomains.SetqnMaxRecords(maxRecords);
    qnDSDomains.Open();
    std::vector<TWebDomainRow> rows;
    // The count is checked here as well, so the result keeps to maxRecords even if the dataset
    // holds more.
    for (qnDSDomains.First(); !qnDSDomains.Eof() && rows.size() < static_cast<size_t>(maxRecords); qnDSDomains.Next()) {
        TWebDomainRow row;
        row.pk_id = qnDSDomains.FieldByName("pk_id").AsLargeInt();
        row.web_alias = qnDSDomains.FieldByName("web_alias").AsString();
        row.template_name = qnDSDomains.FieldByName("template_name").AsString();
        row.full_domain = qnDSDomains.FieldByName("full_domain").AsString();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Finds the row by pk_id in the open dataset, so the domain must have been among those last read.
// Only template_name and full_domain are written; a changed web_alias is ignored.
void TWebDomainEntityTable::Post(const TWebDomainRow &row) {
    if (!qnDSDomains.Active())
        throw Exception("[TDlgWebDomains] the domain list is not open");
    qnDSDomains.First();
    while (!qnDSDomains.Eof() && qnDSDomains.FieldByName("pk_id").AsLargeInt() != row.pk_id)
        qnDSDomains.Next();
    if (qnDSDomains.Eof())
        throw Exception("Domain not found [" + row.web_alias + "]");
    TField &templateName = qnDSDomains.FieldByName("template_name");
    TField &fullDomain = qnDSDomains.FieldByName("full_domain");
    // Compared with the dataset's own values, so that a row without changes returns before Edit
    // and posts nothing.
    const bool newTemplate = templateName.AsString() != row.template_name;
    const bool newDomain = fullDomain.AsString() != row.full_domain;
    if (!newTemplate && !newDomain)
        return;
    qnDSDomains.Edit();
    // A field left as it was keeps its value as the cloud sent it, null included.
    if (newTemplate)
        templateName.SetAsString(row.template_name);
    if (newDomain)
        fullDomain.SetAsString(row.full_domain);
    qnDSDomains.Post();
}

std::unique_ptr<IWebDomainTable> MakeWebDomainTable(TQnConnection &connection) {
    return std::make_unique<TWebDomainEntityTable>(connection);
}

TDlgWebDomains::TDlgWebDomains(IDialogs &dialogs, TQnConnection &connection, TqnStore &mainStore,
                               IWebDomainTable &qnDSDomains, IWebTemplateSource &templates)
    : FDialogs(dialogs), FMainStore(mainStore), FqnDSDomains(qnDSDomains), FTemplates(templates) {
    qnStore1.SetqnConnection(&connection);
    qnStore1.Sethttp_port(443);
}

void TDlgWebDomains::refreshDomainList() {
    lvDomains.clear();
    lvDomainsNote.clear();
    // The extra row is never shown; its presence is what tells that the list was cut.
    FRows = FqnDSDomains.Open(qnMaxRecords + 1);
    if (CutCloudList(FRows, qnMaxRecords))
        lvDomainsNote = CutCloudListNote(qnMaxRecords, "domains");
    for (const auto &row : FRows) {
        TDomainListItem item;
        item.Text =
            row.web_alias + (row.template_name.empty() ? " [default template]" : " [" + row.template_name + "]");
        item.Detail = row.full_domain;
        // The id leads back to the row in FRows, and the alias is what a deletion sends.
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

// Applies the DNS lengths, 253 characters for the name and 63 for a label. Empty labels are
// refused, so ".a", "a..b" and "a." all fail.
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
        // The count rises only for an allowed character: the 63rd of a label still passes, the
        // 64th does not.
        if (!ok || ++labelLength > 63)
            return false;
    }
    return labelLength > 0;
}

void TDlgWebDomains::btnAddDomainClick() {
    std::vector<std::string> values{""};
    if (!FDialogs.InputQuery("New Domain", {"New Domain"}, values))
        return;
    // Both forms are needed: the normalised one is the alias, the typed one is stored as
    // full_domain.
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
    // The new domain gets into FRows and the open dataset only by this reading, and Post needs its
    // id from there.
    refreshDomainList();
    for (auto &row : FRows) {
        if (SameText(row.web_alias, alias)) {
            row.full_domain = typed;
            FqnDSDomains.Post(row);
            break;
        }
    }
}

// The pointer leads into FRows and is valid only until refreshDomainList replaces the rows.
TWebDomainRow *TDlgWebDomains::rowByPk(std::int64_t pk) {
    for (auto &row : FRows)
        if (row.pk_id == pk)
            return &row;
    return nullptr;
}

void TDlgWebDomains::lvDomainsButtonClick(int index) {
    if (index < 0 || index >= static_cast<int>(lvDomains.size()))
        return;
    const TWebDomainRow *found = rowByPk(lvDomains[index].Tag);
    if (!found)
        return;
    // A copy: the list may be read again (its refresh timer) while the template dialog runs.
    TWebDomainRow row = *found;
    TDlgRemoteTemplates dialog(FTemplates);
    dialog.refreshTemplatesList(row.template_name);
    dialog.lblDomain = row.full_domain.empty() ? row.web_alias : row.full_domain;
    if (!Host)
        throw Exception("The web-domains dialog is not shown");
    const TModalResult result = Host->ShowRemoteTemplatesModal(dialog);
    // The list is read again shortly after, whatever the choice: not from inside its own event.
    tmrRefreshEnabled = true;
    if (result == mrOk && !SameText(dialog.webTemplate(), row.template_name)) {
        // Checked before anything is changed: a refused name throws and leaves both the listed row
        // and the cloud as they were.
        CheckTemplateName(dialog.webTemplate());
        row.template_name = dialog.webTemplate();
        // Looked up again, since FRows may have been replaced while the dialog ran; the row may
        // also be gone.
        if (TWebDomainRow *listed = rowByPk(row.pk_id))
            listed->template_name = row.template_name;
        FqnDSDomains.Post(row);
    }
}

bool TDlgWebDomains::lvDomainsDeletingItem(int index) {
    if (index < 0 || index >= static_cast<int>(lvDomains.size()))
        return false;
    qnStore1.deleteWebAlias(lvDomains[index].TagString);
    return true;
}

void TDlgWebDomains::lvDomainsDeleteItem(int) { refreshDomainList(); }

// The cloud comes first: when its deletion throws, the entry stays in the list. Only then is the
// entry removed and the list read again.
void TDlgWebDomains::deleteItem(int index) {
    if (!lvDomainsDeletingItem(index))
        return;
    lvDomains.erase(lvDomains.begin() + index);
    lvDomainsDeleteItem(index);
}

void TDlgWebDomains::tmrRefreshTimer() {
    // Switched off before the reading, so that a failing refresh is not repeated by the timer.
    tmrRefreshEnabled = false;
    refreshDomainList();
}

} // namespace qn
