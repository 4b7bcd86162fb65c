#pragma once
// The credential window on screen: the record panel's labels, edits, switches and buttons where
// the panel places them, and the switch and buttons forwarded to the window object.

#include <glibmm/refptr.h>
#include <gtkmm/dialog.h>
#include <sigc++/connection.h>

#include <memory>
#include <vector>

namespace Gtk {
class Builder;
class Fixed;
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
    void on_button_clicked(int index);

    Gtk::Fixed *rcdEditSettings = nullptr;
    Gtk::Switch *swActivate = nullptr;
    // The widget of each of the panel's controls, by index.
    std::vector<Gtk::Widget *> FWidgets;
    bool FSyncing = false;
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
