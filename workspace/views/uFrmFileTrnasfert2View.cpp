/*
 * Puts the publish window on screen and keeps its GTK widgets in step with the window object
 * FModel, which holds the state and does the work. A button click runs through command(), which
 * calls the matching FModel handler and then refresh_from_model() to copy titles, progress, lists
 * and sensitivity back. Two TreeMirror objects do the same for the local and remote trees: node
 * changes become rows, and the user's selection, expansion and collapse go back to the nodes.
 * FSyncing flags, one in the window and one in each mirror, mark changes made by code so that
 * handlers do not take them for user input.
 */
#include "workspace/views/uFrmFileTrnasfert2View.h"
#include "platform/gtk/Commands.h"
#include "workspace/views/TreeIcons.h"

#include "resources/Resources.h"
#include "workspace/PublishCloudLink.h"

#include <gdkmm/rgba.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/spinner.h>
#include <gtkmm/toolbar.h>
#include <gtkmm/toolbutton.h>
#include <gtkmm/treerowreference.h>
#include <gtkmm/treestore.h>
#include <gtkmm/treeview.h>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace qn {

namespace {

double fraction(const TProgressBar &bar) {
    if (bar.Max <= bar.Min)
        return 0;
    return std::clamp((bar.Value - bar.Min) / (bar.Max - bar.Min), 0.0, 1.0);
}

} // namespace

// One tree view showing one tree of the window object: rows follow the tree's changes, and
// the user's selection, expansion and collapse go back to it.
class TfrmFileTrnasfert2View::TreeMirror {
  public:
    TreeMirror(TfrmFileTrnasfert2View &owner, TTreeViewEx &model, Gtk::TreeView &view, Gtk::Menu *dirMenu,
               Gtk::Menu *fileMenu)
        : FOwner(owner), FModel(model), FView(view), FDirMenu(dirMenu), FFileMenu(fileMenu) {
        FStore = Gtk::TreeStore::create(FColumns);
        FView.set_model(FStore);
        FView.get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
        auto *column = Gtk::manage(new Gtk::TreeViewColumn());
        auto *icon = Gtk::manage(new Gtk::CellRendererPixbuf());
        auto *text = Gtk::manage(new Gtk::CellRendererText());
        column->pack_start(*icon, false);
        column->pack_start(*text, true);
        column->add_attribute(icon->property_icon_name(), FColumns.icon);
        column->add_attribute(icon->property_sensitive(), FColumns.sensitive);
        column->add_attribute(text->property_text(), FColumns.text);
        column->add_attribute(text->property_weight(), FColumns.weight);
        column->add_attribute(text->property_sensitive(), FColumns.sensitive);
        column->add_attribute(text->property_foreground_rgba(), FColumns.color);
        column->add_attribute(text->property_foreground_set(), FColumns.colorSet);
        FView.append_column(*column);
        FConnections.push_back(
            FView.signal_test_expand_row().connect(sigc::mem_fun(*this, &TreeMirror::on_test_expand_row), false));
        FConnections.push_back(
            FView.signal_row_collapsed().connect(sigc::mem_fun(*this, &TreeMirror::on_row_collapsed)));
        FConnections.push_back(
            FView.get_selection()->signal_changed().connect(sigc::mem_fun(*this, &TreeMirror::on_selection_changed)));
        FConnections.push_back(
            FView.signal_button_press_event().connect(sigc::mem_fun(*this, &TreeMirror::on_button_press_event), false));
        FModel.OnChanged = [this] { schedule(); };
    }
    // The model outlives the mirror, so its callback is cleared first; otherwise a later change
    // would call schedule() on a dead object. FConnections also holds the idle calls queued by
    // on_test_expand_row(), so they are cancelled here too.
    ~TreeMirror() {
        FModel.OnChanged = nullptr;
        for (auto &c : FConnections)
            c.disconnect();
    }

    // Brings the rows up to date in a fixed order: rebuild the children of changed parents,
    // repaint nodes whose look changed, then apply expansion and selection. The last two come
    // after the rebuilds because new rows start collapsed and unselected. A call with no recorded
    // changes leaves the rows alone.
    void sync() {
        FIdle.disconnect();
        auto changes = FModel.TakeChanges();
        if (!changes.any())
            return;
        // Erasing, expanding and selecting below emit the same signals as the user's actions; the
        // guard makes the expansion, collapse and selection handlers return at once, so half-built
        // rows are not written back to the nodes.
        Syncing guard(*this);
        index();
        for (auto *parent : changes.parents) {
            if (!parent) {
                FStore->clear();
                for (auto *node : FModel.DisplayChildren(nullptr))
                    addRows(node, FStore->children());
                continue;
            }
            auto hit = FRows.find(parent);
            if (hit == FRows.end())
                continue;
            auto row = *hit->second;
            while (!row.children().empty())
                FStore->erase(row.children().begin());
            for (auto *node : FModel.DisplayChildren(parent))
                addRows(node, row.children());
        }
        // The rebuilds removed rows and added others, so the node-to-row map is made again before
        // painting and expansion use it.
        index();
        for (auto *node : changes.appearance) {
            auto hit = FRows.find(node);
            if (hit != FRows.end())
                paint(*hit->second, node);
        }
        FModel.ForEach([&](TTreeViewItem *node) {
            auto hit = FRows.find(node);
            if (hit == FRows.end())
                return;
            auto path = FStore->get_path(hit->second);
            bool shown = FView.row_expanded(path);
            // A node can be marked expanded before it has children; a row without children cannot
            // be opened, so it is left until a later change brings some. The false argument opens
            // this level alone, since deeper nodes carry their own expanded state.
            if (node->IsExpanded() && !shown && node->Count() > 0)
                FView.expand_row(path, false);
            else if (!node->IsExpanded() && shown)
                FView.collapse_row(path);
        });
        auto selection = FView.get_selection();
        selection->unselect_all();
        for (auto &[node, it] : FRows)
            if (node->IsSelected())
                selection->select(it);
    }

    // Finds the node's row by walking the store, and returns 0 when the node has no row or the row
    // uses the style's colour. A colour that is set comes back with alpha 0xFF, even black, so it
    // cannot be mistaken for 0.
    std::uint32_t colorOf(const TTreeViewItem *node) const {
        std::uint32_t color = 0;
        FStore->foreach_iter([&](const Gtk::TreeModel::iterator &it) {
            if ((*it)[FColumns.node] != node)
                return false;
            if ((*it)[FColumns.colorSet]) {
                Gdk::RGBA rgba = (*it)[FColumns.color];
                // Channels are read as 16 bits and the upper 8 are kept. A node channel of 128 is
                // painted as 128/255, reads back as about 32896, and 32896 >> 8 is 128 again.
                color = 0xFF000000u | (std::uint32_t(rgba.get_red_u() >> 8) << 16) |
                        (std::uint32_t(rgba.get_green_u() >> 8) << 8) | std::uint32_t(rgba.get_blue_u() >> 8);
            }
            return true;
        });
        return color;
    }

  private:
    struct Columns : Gtk::TreeModelColumnRecord {
        Gtk::TreeModelColumn<Glib::ustring> icon, text;
        Gtk::TreeModelColumn<int> weight;
        Gtk::TreeModelColumn<bool> sensitive, colorSet;
        Gtk::TreeModelColumn<Gdk::RGBA> color;
        Gtk::TreeModelColumn<TTreeViewItem *> node;
        Columns() { add(icon), add(text), add(weight), add(sensitive), add(colorSet), add(color), add(node); }
    };
    struct Syncing {
        TreeMirror &m;
        bool was;
        explicit Syncing(TreeMirror &mirror) : m(mirror), was(mirror.FSyncing) { m.FSyncing = true; }
        ~Syncing() { m.FSyncing = was; }
    };

    // Merges a burst of model changes into one sync(): while an idle call is pending, further
    // changes wait for it. Returning false makes the idle call run once.
    void schedule() {
        if (!FIdle.connected())
            FIdle = Glib::signal_idle().connect([this] {
                sync();
                return false;
            });
    }
    void index() {
        FRows.clear();
        FStore->foreach_iter([&](const Gtk::TreeModel::iterator &it) {
            FRows[(*it)[FColumns.node]] = it;
            return false;
        });
    }
    // colorSet decides whether the text renderer uses the colour at all: with FontColor() 0 the
    // cell still gets black, but the style's colour is shown. The alpha byte of the node's colour
    // is ignored: 0xFFFF0000 is stored as red 1.0, green 0, blue 0, alpha 1.
    void paint(const Gtk::TreeModel::Row &row, const TTreeViewItem *node) {
        const auto argb = node->FontColor();
        row[FColumns.colorSet] = argb != 0;
        Gdk::RGBA rgba;
        rgba.set_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, 1.0);
        row[FColumns.color] = rgba;
    }
    void addRows(TTreeViewItem *node, const Gtk::TreeModel::Children &where) {
        auto row = *FStore->append(where);
        row[FColumns.icon] = TreeIconName(node->ImageIndex);
        row[FColumns.text] = node->Text;
        row[FColumns.weight] = node->Bold ? 700 : 400;
        row[FColumns.sensitive] = node->Enabled;
        row[FColumns.node] = node;
        paint(row, node);
        for (auto *child : FModel.DisplayChildren(node))
            addRows(child, row.children());
    }

    // The node is told once the row has opened, from the main loop: loading its children hands
    // control to pending events, which must not rebuild the row while the tree view opens it.
    bool on_test_expand_row(const Gtk::TreeModel::iterator &, const Gtk::TreeModel::Path &path) {
        if (FSyncing)
            return false;
        // The row reference follows its row through inserts and deletes, where a plain path could
        // come to mean another row. The sync() in the idle call may remove the row, and then there
        // is nothing left to tell. The connection is kept so that the destructor can cancel a call
        // still waiting.
        Gtk::TreeRowReference ref(FStore, path);
        FConnections.push_back(Glib::signal_idle().connect([this, ref]() mutable {
            sync();
            if (!ref.is_valid())
                return false;
            TTreeViewItem *node = (*FStore->get_iter(ref.get_path()))[FColumns.node];
            FOwner.command([&] { node->SetIsExpanded(true); });
            return false;
        }));
        return false;
    }
    void on_row_collapsed(const Gtk::TreeModel::iterator &row, const Gtk::TreeModel::Path &) {
        if (FSyncing)
            return;
        TTreeViewItem *node = (*row)[FColumns.node];
        FOwner.command([&] { node->SetIsExpanded(false); });
    }
    void on_selection_changed() {
        if (FSyncing)
            return;
        // The selected nodes are gathered first and the result is then written to the whole tree,
        // so nodes that left the selection are cleared as well. The guard is on meanwhile, so a
        // selection signal raised in between is not answered.
        std::unordered_set<TTreeViewItem *> chosen;
        for (const auto &path : FView.get_selection()->get_selected_rows())
            chosen.insert((*FStore->get_iter(path))[FColumns.node]);
        Syncing guard(*this);
        FModel.ForEach([&](TTreeViewItem *node) { node->SetIsSelected(chosen.count(node) != 0); });
    }
    bool on_button_press_event(GdkEventButton *event) {
        if (event->type != GDK_BUTTON_PRESS || event->button != 3)
            return false;
        Gtk::TreeModel::Path path;
        if (!FView.get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path))
            return false;
        // The node names its menu by string; another name, or a mirror made without menus, gives
        // null. Returning true once a menu is open keeps the tree view from handling the press, so
        // a multiple selection is not reduced to the clicked row.
        TTreeViewItem *node = (*FStore->get_iter(path))[FColumns.node];
        Gtk::Menu *menu = node->PopupMenu == "popDirectory" ? FDirMenu
                          : node->PopupMenu == "popFile"    ? FFileMenu
                                                            : nullptr;
        if (menu)
            menu->popup_at_pointer(reinterpret_cast<GdkEvent *>(event));
        return menu != nullptr;
    }

    TfrmFileTrnasfert2View &FOwner;
    TTreeViewEx &FModel;
    Gtk::TreeView &FView;
    Gtk::Menu *FDirMenu, *FFileMenu;
    Columns FColumns;
    Glib::RefPtr<Gtk::TreeStore> FStore;
    std::map<const TTreeViewItem *, Gtk::TreeModel::iterator> FRows;
    bool FSyncing = false;
    sigc::connection FIdle;
    std::vector<sigc::connection> FConnections;
};

// FModel is built from the references held in FCloud and from FDialogs, so both must stay declared
// before it in the class. That order also makes FModel go away before the cloud side it uses.
TfrmFileTrnasfert2View::TfrmFileTrnasfert2View(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder,
                                               Cloud cloud, std::function<std::string()> projectLocalPath)
    : Gtk::Window(cobject), FBuilder(builder), FDialogs(this), FCloud(std::move(cloud)),
      FModel(*this, FDialogs, FCloud.drive, FCloud.files, FCloud.folders, std::move(projectLocalPath)) {
    builder->get_widget("btnBuildWeb", btnBuildWeb);
    builder->get_widget("btnStopOperations", btnStopOperations);
    builder->get_widget("btnSetTemplate", btnSetTemplate);
    builder->get_widget("gbRemoteFolder", gbRemoteFolder);
    builder->get_widget("tlBarLocalFiles", tlBarLocalFiles);
    builder->get_widget("sbUploadFiles", sbUploadFiles);
    builder->get_widget("sbRefresh", sbRefresh);
    builder->get_widget("sbPullFromRemote", sbPullFromRemote);
    builder->get_widget("sbDelete", sbDelete);
    builder->get_widget("btnRefreshRemoteFolders", btnRefreshRemoteFolders);
    builder->get_widget("AniPush", AniPush);
    builder->get_widget("tvFolders", tvFolders);
    builder->get_widget("tvFoldersRemote", tvFoldersRemote);
    builder->get_widget("pnlOperationProgress", pnlOperationProgress);
    builder->get_widget("pnlRemoteOperations", pnlRemoteOperations);
    builder->get_widget("pnlRemoteTemplate", pnlRemoteTemplate);
    builder->get_widget("lblLastUpd", lblLastUpd);
    builder->get_widget("lblLastDload", lblLastDload);
    builder->get_widget("PB", PB);
    builder->get_widget("PBRemote", PBRemote);
    builder->get_widget("cbWebTemplates", cbWebTemplates);
    builder->get_widget("popDirectory", popDirectory);
    builder->get_widget("popFile", popFile);

    auto click = [&](Gtk::Widget *w, void (TfrmFileTrnasfert2::*handler)()) {
        auto run = [this, handler] { command([&] { (FModel.*handler)(); }); };
        if (auto *tool = dynamic_cast<Gtk::ToolButton *>(w))
            FConnections.push_back(tool->signal_clicked().connect(run));
        else if (auto *button = dynamic_cast<Gtk::Button *>(w))
            FConnections.push_back(button->signal_clicked().connect(run));
    };
    click(btnBuildWeb, &TfrmFileTrnasfert2::btnBuildWebClick);
    click(btnStopOperations, &TfrmFileTrnasfert2::btnStopOperationsClick);
    click(btnSetTemplate, &TfrmFileTrnasfert2::btnSetTemplateClick);
    click(sbUploadFiles, &TfrmFileTrnasfert2::sbUploadFilesClick);
    click(sbRefresh, &TfrmFileTrnasfert2::sbRefreshClick);
    click(sbPullFromRemote, &TfrmFileTrnasfert2::sbPullFromRemoteClick);
    click(sbDelete, &TfrmFileTrnasfert2::sbDeleteClick);
    click(btnRefreshRemoteFolders, &TfrmFileTrnasfert2::btnRefreshRemoteFoldersClick);
    // The choice is only stored; no refresh follows. Changes made while refresh_from_model()
    // refills the list are skipped, since they would overwrite the model's index with a passing
    // value such as -1.
    FConnections.push_back(cbWebTemplates->signal_changed().connect([this] {
        if (!FSyncing)
            FModel.cbWebTemplatesIndex = cbWebTemplates->get_active_row_number();
    }));

    // Both mirrors must exist before the first refresh_from_model(), which calls sync() on them,
    // and can be made only after the tree views and menus were fetched.
    FLocal = std::make_unique<TreeMirror>(*this, FModel.tvFolders, *tvFolders, popDirectory, popFile);
    FRemote = std::make_unique<TreeMirror>(*this, FModel.tvFoldersRemote, *tvFoldersRemote, nullptr, nullptr);
    refresh_from_model();
}

// The mirrors go while the model whose callback they clear and the tree views they watch still
// exist, and before the menus they point to are deleted.
TfrmFileTrnasfert2View::~TfrmFileTrnasfert2View() {
    for (auto &c : FConnections)
        c.disconnect();
    FLocal.reset();
    FRemote.reset();
    delete popDirectory;
    delete popFile;
}

std::unique_ptr<TfrmFileTrnasfert2View>
TfrmFileTrnasfert2View::create(Cloud cloud, std::function<std::string()> projectLocalPath, Gtk::Window *owner) {
    RegisterResources();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uFrmFileTrnasfert2.ui");
    TfrmFileTrnasfert2View *w = nullptr;
    builder->get_widget_derived("frmFileTrnasfert2", w, std::move(cloud), std::move(projectLocalPath));
    if (owner) {
        w->set_transient_for(*owner);
        w->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    }
    return std::unique_ptr<TfrmFileTrnasfert2View>(w);
}

std::unique_ptr<TfrmFileTrnasfert2View> TfrmFileTrnasfert2View::create(TQnConnection &connection,
                                                                       std::function<std::string()> projectLocalPath,
                                                                       Gtk::Window *owner) {
    auto link = std::make_shared<TPublishCloudLink>(connection);
    return create(Cloud{link->drive, link->files, link->folders, link}, std::move(projectLocalPath), owner);
}

// Expected problems are shown by the commands themselves; anything else lands here, as in the
// application's default exception dialog, and the window stays usable.
template <class F> void TfrmFileTrnasfert2View::command(F &&f) {
    gtk::RunShowingFailures(FDialogs, f, [this] { refresh_from_model(); });
    refresh_from_model();
}

void TfrmFileTrnasfert2View::refresh_from_model() {
    const bool was = FSyncing;
    FSyncing = true;
    set_title(FModel.Caption);
    lblLastUpd->set_text(FModel.lblLastUpd);
    lblLastDload->set_text(FModel.lblLastDload);
    PB->set_fraction(fraction(FModel.PB));
    PBRemote->set_fraction(fraction(FModel.PBRemote));
    pnlOperationProgress->set_visible(FModel.pnlOperationProgressVisible);
    pnlRemoteOperations->set_visible(FModel.pnlRemoteOperationsVisible);
    if (FModel.AniPushEnabled)
        AniPush->start();
    else
        AniPush->stop();
    // The texts now in the combo box are read back from column 0 of its own model and compared
    // with the wanted list. It is refilled only when they differ, because emptying it loses the
    // active row and this method runs after every command.
    std::vector<std::string> shown;
    if (auto model = cbWebTemplates->get_model())
        for (const auto &row : model->children()) {
            Glib::ustring text;
            row.get_value(0, text);
            shown.push_back(text);
        }
    // A cut list says so in its last row, which names no template: choosing it selects none.
    auto listed = FModel.cbWebTemplates;
    if (!FModel.cbWebTemplatesNote.empty())
        listed.push_back(FModel.cbWebTemplatesNote);
    if (shown != listed) {
        cbWebTemplates->remove_all();
        for (const auto &name : listed)
            cbWebTemplates->append(name);
    }
    if (cbWebTemplates->get_active_row_number() != FModel.cbWebTemplatesIndex)
        cbWebTemplates->set_active(FModel.cbWebTemplatesIndex);
    FSyncing = was;
    FLocal->sync();
    FRemote->sync();
    update_sensitivity();
}

void TfrmFileTrnasfert2View::update_sensitivity() {
    const bool running = FModel.TransferRunning();
    btnStopOperations->set_sensitive(FModel.btnStopOperationsEnabled());
    tvFolders->set_sensitive(FModel.tvFolders.Enabled);
    tvFoldersRemote->set_sensitive(FModel.tvFoldersRemote.Enabled);
    pnlRemoteTemplate->set_sensitive(FModel.pnlRemoteTemplateEnabled);
    tlBarLocalFiles->set_sensitive(FModel.tlBarLocalFilesEnabled);
    gbRemoteFolder->set_sensitive(FModel.gbRemoteFolderEnabled);
    sbUploadFiles->set_sensitive(FModel.sbUploadFilesEnabled && !running);
    sbPullFromRemote->set_sensitive(!running);
    sbDelete->set_sensitive(!running);
}

std::uint32_t TfrmFileTrnasfert2View::RowColor(const TTreeViewItem *node) const {
    auto c = FLocal->colorOf(node);
    return c ? c : FRemote->colorOf(node);
}

// Refreshes before handling pending events, so the drawing done by those events shows the model's
// latest progress while a long command is still running.
void TfrmFileTrnasfert2View::ProcessMessages() {
    refresh_from_model();
    gtk::ProcessMessages();
    if (AfterProcessMessages)
        AfterProcessMessages();
}

// Asks a modal question with radio buttons. On return, radio holds the chosen id whichever button
// closed the dialog, so the result must be checked before using it. OK gives mrOk; Cancel, Escape
// and the title bar's close button give mrCancel.
TModalResult TfrmFileTrnasfert2View::TaskDialog(const std::string &instruction,
                                                const std::vector<std::pair<int, std::string>> &radios, int &radio) {
    if (TaskDialogRunner)
        return TaskDialogRunner(instruction, radios, radio);
    Gtk::Dialog dialog(get_title(), *this, true);
    auto *area = dialog.get_content_area();
    area->set_spacing(6);
    area->set_border_width(8);
    auto *label = Gtk::manage(new Gtk::Label());
    label->set_markup("<b>" + Glib::Markup::escape_text(instruction) + "</b>");
    label->set_xalign(0);
    area->pack_start(*label, false, false);
    Gtk::RadioButton::Group group;
    std::vector<std::pair<int, Gtk::RadioButton *>> buttons;
    for (const auto &[id, caption] : radios) {
        auto *button = Gtk::manage(new Gtk::RadioButton(group, caption));
        // The buttons share one group, where the first starts active and switching off an active
        // button has no effect; if no id equals radio, the first caption stays chosen.
        button->set_active(id == radio);
        area->pack_start(*button, false, false);
        buttons.push_back({id, button});
    }
    dialog.add_button("OK", mrOk);
    dialog.add_button("Cancel", mrCancel);
    dialog.show_all();
    const int result = dialog.run();
    for (const auto &[id, button] : buttons)
        if (button->get_active())
            radio = id;
    return result == mrOk ? mrOk : mrCancel;
}

void TfrmFileTrnasfert2View::ShowWindow() {
    refresh_from_model();
    show();
    present();
}

void TfrmFileTrnasfert2View::HideWindow() { hide(); }

bool TfrmFileTrnasfert2View::on_delete_event(GdkEventAny *) {
    // The window is hidden whatever the command did, and true stops the default handler, which
    // would destroy it.
    command([&] { FModel.FormCloseQuery(); });
    hide();
    return true;
}

} // namespace qn
