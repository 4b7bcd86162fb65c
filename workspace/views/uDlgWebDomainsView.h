#pragma once
// The web-domains dialog on screen: the domain list with a "Template" and a delete button per
// row, and the refresh timer that reads the list again after a template choice.

#include "workspace/uDlgWebDomains.h"

#include <glibmm/refptr.h>
#include <gtkmm/dialog.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <vector>

namespace Gtk {
class Builder;
class ListBox;
} // namespace Gtk

namespace qn {

class TDlgWebDomainsView : public Gtk::Dialog, public IWebDomainsHost {
  public:
    TDlgWebDomainsView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder, TDlgWebDomains &dialog,
                       IDialogs &dialogs);
    ~TDlgWebDomainsView() override;
    static std::unique_ptr<TDlgWebDomainsView> create(TDlgWebDomains &dialog, IDialogs &dialogs, Gtk::Window *parent);

    // Runs until the close box ends it.
    int runModal();
    Gtk::ListBox &list() { return *lvDomains; }

    TModalResult ShowRemoteTemplatesModal(TDlgRemoteTemplates &dialog) override;

  private:
    template <class F> void command(F &&f);
    void later(std::function<void()> f);
    void update_from_model();
    void on_btnRefresh_clicked();
    void on_btnAddDomain_clicked();

    TDlgWebDomains &FDialog;
    IDialogs &FDialogs;
    Gtk::ListBox *lvDomains = nullptr;
    sigc::connection FTimer;
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
