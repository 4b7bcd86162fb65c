/*
 * Puts a modal GTK dialog in front of a wizard object: create loads the layout and builds the
 * window, and runModal shows it until the object has a result.
 */
#pragma once

#include <glibmm/refptr.h>
#include <gtkmm/dialog.h>
#include <sigc++/connection.h>

#include <memory>
#include <vector>

namespace Gtk {
class Builder;
class Entry;
class Label;
class Stack;
} // namespace Gtk

namespace qn {

class IDialogs;
class TfrmProjectWizard;

// The wizard's window: runs modally over a wizard object until that object has its result.
class TfrmProjectWizardView : public Gtk::Dialog {
  public:
    TfrmProjectWizardView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder, TfrmProjectWizard &wizard,
                          IDialogs &dialogs);
    ~TfrmProjectWizardView() override;
    // The caller owns the returned window; parent may be null, which leaves it without a transient
    // parent.
    static std::unique_ptr<TfrmProjectWizardView> create(TfrmProjectWizard &wizard, IDialogs &dialogs,
                                                         Gtk::Window *parent);

    // The wizard's modal result (OK or Cancel).
    int runModal();

  private:
    void on_btnNewProject_clicked();
    void on_btnProjectName_clicked();
    void on_btnChooseDirectory_clicked();
    void on_Button2_clicked();
    void on_btnConfirm_clicked();
    void on_btnOpenProject_clicked();
    void on_btnCancel_clicked();
    // Defined in the .cpp, so only code there can instantiate it.
    template <class F> void command(F &&f);
    void update_from_model();

    // Held by reference, so the wizard and the dialogs must outlive this window.
    TfrmProjectWizard &FWizard;
    IDialogs &FDialogs;
    // Non-owning pointers, filled from the builder in the constructor.
    Gtk::Stack *tbProject = nullptr;
    Gtk::Label *lblProjectDefinition = nullptr;
    Gtk::Entry *edProjectName = nullptr;
    Gtk::Entry *edLocalProjectPath = nullptr;
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
