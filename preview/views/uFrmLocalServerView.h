#pragma once
// The credential window on screen: one row per member of the credential, built from the window
// object's rows, and the switch and buttons forwarded to it.

#include <glibmm/refptr.h>
#include <gtkmm/dialog.h>
#include <sigc++/connection.h>

#include <memory>
#include <vector>

namespace Gtk {
class Builder;
class Grid;
class Switch;
class Widget;
} // namespace Gtk

namespace qn {

class IDialogs;
class TfrmLocalServer;

class TfrmLocalServerView : public Gtk::Dialog {
  public:
    TfrmLocalServerView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder, TfrmLocalServer &form,
                        IDialogs &dialogs);
    ~TfrmLocalServerView() override;
    static std::unique_ptr<TfrmLocalServerView> create(TfrmLocalServer &form, IDialogs &dialogs, Gtk::Window *parent);

    // Runs until the window object has its result; the close box ends it with Cancel.
    int runModal();
    // The edit or switch of a member (tests).
    Gtk::Widget *editorOf(const std::string &fieldName) const;

  private:
    void build_rows();
    void take_values();
    void update_from_model();
    template <class F> void command(F &&f);
    void on_btnOk_clicked();
    void on_btnCancel_clicked();
    bool on_swActivate_state_set(bool state);

    TfrmLocalServer &FForm;
    IDialogs &FDialogs;
    Gtk::Grid *rcdEditSettings = nullptr;
    Gtk::Switch *swActivate = nullptr;
    std::vector<Gtk::Widget *> FEditors; // by row
    bool FSyncing = false;
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
