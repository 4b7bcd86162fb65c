#pragma once
// The remote-templates dialog on screen.

#include <glibmm/refptr.h>
#include <gtkmm/dialog.h>
#include <sigc++/connection.h>

#include <memory>
#include <vector>

namespace Gtk {
class Builder;
class ComboBoxText;
class Label;
} // namespace Gtk

namespace qn {

class IDialogs;
class TDlgRemoteTemplates;

class TDlgRemoteTemplatesView : public Gtk::Dialog {
  public:
    TDlgRemoteTemplatesView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder,
                            TDlgRemoteTemplates &dialog, IDialogs &dialogs);
    ~TDlgRemoteTemplatesView() override;
    static std::unique_ptr<TDlgRemoteTemplatesView> create(TDlgRemoteTemplates &dialog, IDialogs &dialogs,
                                                           Gtk::Window *parent);

    // Runs until "Apply Template" ends it with OK or the close box with Cancel.
    int runModal();
    Gtk::ComboBoxText &templates() { return *cbWebTemplates; }

  private:
    void update_from_model();
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

    TDlgRemoteTemplates &FDialog;
    IDialogs &FDialogs;
    Gtk::Label *lblDomain = nullptr;
    Gtk::ComboBoxText *cbWebTemplates = nullptr;
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
