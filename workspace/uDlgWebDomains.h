#pragma once
// The web-domains dialog: the account's web aliases (the primary one and the additional domains)
// with the web template each uses; adds and removes additional domains and chooses a template
// per domain.

#include "cloud/qnDatasetEntity.h"
#include "cloud/uqnStore.h"
#include "platform/Dialogs.h"
#include "workspace/CloudLists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qn {

class TDlgRemoteTemplates;
class IWebTemplateSource;
class TQnConnection;

// A row of the account's "web_domains" entity.
struct TWebDomainRow {
    std::int64_t pk_id = 0;
    std::string web_alias;
    // Empty: the account's default template.
    std::string template_name;
    std::string full_domain;
};

// The account's domain rows, as the cloud keeps them.
class IWebDomainTable {
  public:
    virtual ~IWebDomainTable() = default;
    // Closes the table when open and opens it again: at most maxRecords rows, in the cloud's order.
    virtual std::vector<TWebDomainRow> Open(int maxRecords) = 0;
    // Sends the changed row (found by its pk_id) to the cloud at once.
    virtual void Post(const TWebDomainRow &row) = 0;
};

// A row of the domain list.
struct TDomainListItem {
    std::string Text;
    std::string Detail;
    std::int64_t Tag = 0;
    std::string TagString;
    std::string ButtonText = "Template";
};

// What the dialog asks of its window.
class IWebDomainsHost {
  public:
    virtual ~IWebDomainsHost() = default;
    virtual TModalResult ShowRemoteTemplatesModal(TDlgRemoteTemplates &dialog) = 0;
};

// The "web_domains" rows through a cloud entity table bound to a connection. A change is sent as
// soon as it is posted; a refused one raises and stays in the table's change log until the table
// is read again.
class TWebDomainEntityTable : public IWebDomainTable {
  public:
    explicit TWebDomainEntityTable(TQnConnection &connection);
    std::vector<TWebDomainRow> Open(int maxRecords) override;
    // Only the fields that differ from the table's row are changed; with none, nothing is sent.
    void Post(const TWebDomainRow &row) override;

    TqnDatasetEntity qnDSDomains;
};

// The "web_domains" rows of the account behind a connection.
std::unique_ptr<IWebDomainTable> MakeWebDomainTable(TQnConnection &connection);

class TDlgWebDomains {
  public:
    // The most domains listed.
    int qnMaxRecords = CloudListLimit;
    static constexpr int tmrRefreshInterval = 500;

    // `mainStore` is the main window's store, through which domains are added; the dialog's own
    // store, bound to the same connection, removes them.
    TDlgWebDomains(IDialogs &dialogs, TQnConnection &connection, TqnStore &mainStore, IWebDomainTable &qnDSDomains,
                   IWebTemplateSource &templates);

    // The window showing the dialog; it shows the remote-templates dialog.
    IWebDomainsHost *Host = nullptr;
    std::string Caption = "Web Domains";
    std::vector<TDomainListItem> lvDomains;
    // Shown after the rows when the cloud cut the list; empty when the list is complete.
    std::string lvDomainsNote;
    // Started after a template choice; the window calls tmrRefreshTimer once it has run out.
    bool tmrRefreshEnabled = false;
    TqnStore qnStore1;

    void refreshDomainList();
    void btnAddDomainClick();
    void btnRefreshClick() { refreshDomainList(); }
    void lvDomainsItemClick(int) {}
    // The row's "Template" button.
    void lvDomainsButtonClick(int index);
    // Before the list removes a row: removes its domain from the account; returns whether the
    // row may go.
    bool lvDomainsDeletingItem(int index);
    // After the list removed a row.
    void lvDomainsDeleteItem(int index);
    // Removes a row as the list does: asks, removes, then reads the list again.
    void deleteItem(int index);
    void tmrRefreshTimer();

    // A domain typed by the user, reduced to the bare host name the cloud keeps.
    static std::string NormaliseDomain(const std::string &typed);
    static bool IsHostName(const std::string &alias);

  private:
    TWebDomainRow *rowByPk(std::int64_t pk);

    IDialogs &FDialogs;
    TqnStore &FMainStore;
    IWebDomainTable &FqnDSDomains;
    IWebTemplateSource &FTemplates;
    std::vector<TWebDomainRow> FRows;
};

} // namespace qn
