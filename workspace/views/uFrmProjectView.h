#pragma once
// The main project window on screen: loads its layout, mirrors the window object's state and
// forwards the controls' events to it.

#include "platform/gtk/GtkDialogs.h"
#include "workspace/uFrmProject.h"

#include <glibmm/refptr.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/treemodel.h>
#include <gtkmm/treestore.h>
#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Gtk {
class Box;
class Builder;
class Button;
class ComboBoxText;
class Entry;
class Frame;
class Label;
class Menu;
class Notebook;
class Switch;
class ToolButton;
class TreeView;
class TreeViewColumn;
class Widget;
} // namespace Gtk

namespace qn {

class EmbeddedFormView;
class TfrmAbout;
class TfrmFileTrnasfert2View;
class WebBrowserAdapter;
namespace gtk {
class WebView;
}

class TfrmProjectView : public Gtk::ApplicationWindow, public IProjectWindowHost {
  public:
    TfrmProjectView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder, TWorkspaceModules &modules,
                    IProjectFiles &files);
    ~TfrmProjectView() override;
    static std::unique_ptr<TfrmProjectView> create(TWorkspaceModules &modules, IProjectFiles &files);

    TfrmProject &model() { return FModel; }
    // Answers the project wizard in place of its window (tests); unset, the wizard's window runs.
    std::function<TModalResult(TfrmProjectWizard &)> WizardRunner;
    // Ends the application; called after the window hid itself on Terminate.
    std::function<void()> OnTerminate;
    // Whether the bold "it" row and other tree state reached the screen (tests read it).
    bool RowIsBold(const TTreeViewItem *node) const;
    // Brings the view up to date with the window object now.
    void refresh_from_model();

    // IProjectWindowHost
    void ShowAbout() override;
    void HideAbout() override;
    void ProcessMessages() override;
    void Sleep(int milliseconds) override;
    TModalResult ShowWizardModal(TfrmProjectWizard &wizard) override;
    void Terminate() override;
    void EmbedEditor(TTabItem &tab) override;
    void ReleaseEditor(TTabItem &tab) override;
    void ActivateTab(TTabItem &tab) override;
    void SetPanelWait(bool visible) override;
    void RunBusy(const std::function<void()> &work) override;
    bool SetClipboardText(const std::string &text) override;
    void OpenFolder(const std::string &path) override;
    TModalResult ShowLocalServerModal(TfrmLocalServer &form) override;
    TModalResult ShowWebDomainsModal(TDlgWebDomains &dialog) override;
    TfrmFileTrnasfert2 &CreatePublishWindow(TfrmProject &owner) override;

  protected:
    void on_show() override;
    bool on_delete_event(GdkEventAny *event) override;

  private:
    struct Columns : Gtk::TreeModelColumnRecord {
        Gtk::TreeModelColumn<Glib::ustring> icon, text;
        Gtk::TreeModelColumn<int> weight;
        Gtk::TreeModelColumn<bool> sensitive;
        Gtk::TreeModelColumn<TTreeViewItem *> node;
        Columns() { add(icon), add(text), add(weight), add(sensitive), add(node); }
    };
    struct TabView {
        Gtk::Box *page = nullptr;
        std::unique_ptr<gtk::WebView> web;
        std::unique_ptr<WebBrowserAdapter> browser;
        std::unique_ptr<EmbeddedFormView> editor;
    };

    template <class F> void command(F &&f);
    void update_sensitivity();
    void show_switch_state();
    void sync_tree();
    void add_rows(TTreeViewItem *node, const Gtk::TreeModel::Children &where);
    void schedule_tree_sync();
    // True when the rows lagged behind the tree: they are shown again now.
    bool tree_was_stale();
    Gtk::Widget *page_of(const TTabItem *tab);

    void on_sbNewProject_clicked();
    void on_sbOpenProject_clicked();
    void on_sbSaveProject_clicked();
    void on_miSaveAs_activate();
    void on_miHelp_activate();
    void on_miAddEFile_activate();
    void on_sbNewFile_clicked();
    void on_miNewFile_activate();
    void on_sbEditSelected_clicked();
    void on_sbAddFolder_clicked();
    void on_sbIncludeFile_clicked();
    void on_sbRefreshFolder_clicked();
    void on_sbDeleteSelected_clicked();
    void on_btnChangeTemplateName_clicked();
    void on_spDefineConnection_clicked();
    void on_btnDomains_clicked();
    void on_sbPubblica_clicked();
    void on_btnPubblicaModifiche_clicked();
    bool on_swLocalWebServerActive_state_set(bool state);
    void on_tvFolders_row_activated(const Gtk::TreeModel::Path &path, Gtk::TreeViewColumn *column);
    bool on_tvFolders_test_expand_row(const Gtk::TreeModel::iterator &row, const Gtk::TreeModel::Path &path);
    void on_tvFolders_row_collapsed(const Gtk::TreeModel::iterator &row, const Gtk::TreeModel::Path &path);
    bool on_tvFolders_button_press_event(GdkEventButton *event);
    void on_tvFolders_selection_changed();
    void on_tbFiles_switch_page(Gtk::Widget *page, guint number);

    Glib::RefPtr<Gtk::Builder> FBuilder;
    gtk::GtkDialogs FDialogs;
    TfrmProject FModel;
    Gtk::Label *lblProjectName = nullptr, *lblLanguage = nullptr, *PanelWait = nullptr;
    // The wait panel's cover of the left pane, whose controls take no input under it.
    Gtk::Label *PanelWaitLeft = nullptr;
    Gtk::Widget *pnlLeft = nullptr;
    void show_panel_wait(bool visible);
    Gtk::ComboBoxText *cbQuenloxConnections = nullptr;
    Gtk::Frame *gbLocalServer = nullptr, *gbTemplateName = nullptr;
    Gtk::Switch *swLocalWebServerActive = nullptr;
    Gtk::Entry *edTemplateName = nullptr;
    Gtk::Button *btnDomains = nullptr, *btnPubblicaModifiche = nullptr;
    Gtk::ToolButton *sbPubblica = nullptr;
    Gtk::TreeView *tvFolders = nullptr;
    Gtk::Notebook *tbFiles = nullptr;
    Gtk::Box *tbWelcomePage = nullptr;
    Gtk::Menu *popDirectory = nullptr, *popFile = nullptr;
    Columns FColumns;
    Glib::RefPtr<Gtk::TreeStore> FStore;
    std::unique_ptr<gtk::WebView> wbWelcome;
    std::unique_ptr<TfrmAbout> FAbout;
    std::map<const TTabItem *, TabView> FTabViews;
    bool FSyncing = false;
    bool FShown = false;
    // Slow work runs and the window waits for it: it cannot close under it.
    bool FBusy = false;
    sigc::connection FSwitchStateSet;
    TTreeViewItem *FExpanding = nullptr;
    sigc::connection FTreeSync;
    sigc::connection FFirstShow;
    std::vector<sigc::connection> FConnections;
    // Declared after the window object, so it goes first: it works on the window's connection.
    std::unique_ptr<TfrmFileTrnasfert2View> FPublish;
};

} // namespace qn
