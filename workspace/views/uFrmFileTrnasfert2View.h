#pragma once
// The publish window on screen: loads its layout, mirrors the window object's state and its two
// trees, and forwards the controls' events to it. It is made once and hidden, not destroyed,
// when closed.

#include "platform/gtk/GtkDialogs.h"
#include "workspace/uFrmFileTrnasfert2.h"

#include <glibmm/refptr.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <vector>

namespace Gtk {
class Builder;
class Button;
class ComboBoxText;
class Frame;
class Label;
class Menu;
class ProgressBar;
class Spinner;
class Toolbar;
class ToolButton;
class TreeView;
class Widget;
class Box;
} // namespace Gtk

namespace qn {

class TQnConnection;
struct TPublishCloudLink;

class TfrmFileTrnasfert2View : public Gtk::Window, public IPublishWindowHost {
  public:
    // The cloud side the window works with; `link` is kept alive by the view when given.
    struct Cloud {
        IPublishDrive &drive;
        ICloudFiles &files;
        ICloudFolders &folders;
        std::shared_ptr<TPublishCloudLink> link;
    };
    TfrmFileTrnasfert2View(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder, Cloud cloud,
                           std::function<std::string()> projectLocalPath);
    ~TfrmFileTrnasfert2View() override;
    // Over the cloud components bound to `connection`.
    static std::unique_ptr<TfrmFileTrnasfert2View>
    create(TQnConnection &connection, std::function<std::string()> projectLocalPath, Gtk::Window *owner);
    // Over the given cloud side (tests).
    static std::unique_ptr<TfrmFileTrnasfert2View> create(Cloud cloud, std::function<std::string()> projectLocalPath,
                                                          Gtk::Window *owner);

    TfrmFileTrnasfert2 &model() { return FModel; }
    void refresh_from_model();
    // Answers the task dialogs in place of their window (tests); unset, the dialog runs.
    std::function<TModalResult(const std::string &, const std::vector<std::pair<int, std::string>> &, int &)>
        TaskDialogRunner;
    // Runs after each ProcessMessages (tests).
    std::function<void()> AfterProcessMessages;
    // The foreground colour a node's row shows, as ARGB (0: the style's).
    std::uint32_t RowColor(const TTreeViewItem *node) const;

    // IPublishWindowHost
    void ProcessMessages() override;
    TModalResult TaskDialog(const std::string &instruction, const std::vector<std::pair<int, std::string>> &radios,
                            int &radio) override;
    void ShowWindow() override;
    void HideWindow() override;

  protected:
    bool on_delete_event(GdkEventAny *event) override;

  private:
    class TreeMirror;
    template <class F> void command(F &&f);
    void update_sensitivity();

    Glib::RefPtr<Gtk::Builder> FBuilder;
    gtk::GtkDialogs FDialogs;
    Cloud FCloud;
    TfrmFileTrnasfert2 FModel;
    Gtk::Button *btnBuildWeb = nullptr, *btnStopOperations = nullptr, *btnSetTemplate = nullptr;
    Gtk::Frame *gbRemoteFolder = nullptr;
    Gtk::Toolbar *tlBarLocalFiles = nullptr;
    Gtk::ToolButton *sbUploadFiles = nullptr, *sbRefresh = nullptr, *sbPullFromRemote = nullptr, *sbDelete = nullptr,
                    *btnRefreshRemoteFolders = nullptr;
    Gtk::Spinner *AniPush = nullptr;
    Gtk::TreeView *tvFolders = nullptr, *tvFoldersRemote = nullptr;
    Gtk::Box *pnlOperationProgress = nullptr, *pnlRemoteOperations = nullptr, *pnlRemoteTemplate = nullptr;
    Gtk::Label *lblLastUpd = nullptr, *lblLastDload = nullptr;
    Gtk::ProgressBar *PB = nullptr, *PBRemote = nullptr;
    Gtk::ComboBoxText *cbWebTemplates = nullptr;
    Gtk::Menu *popDirectory = nullptr, *popFile = nullptr;
    std::unique_ptr<TreeMirror> FLocal, FRemote;
    bool FSyncing = false;
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
