/*
 * Puts the visual HTML editor and the document pane of the single-file editor on GTK, while the
 * form objects keep the state and make the decisions. Toolbar clicks and shortcuts run through a
 * command wrapper, which calls the form, shows a failure and then copies the form's state back
 * into the widgets. In the visual editor, edits reach the web page as script calls, and the page
 * answers with JSON messages that are passed to the form. Both views raise FSyncing while they
 * write to widgets, so the signals this causes are not taken for user input. The document pane
 * also serves the form's snippet dialogs and creates the visual editor's view.
 */
#include "editors/views/HTMLEditorViews.h"

#include "editors/EditorControls.h"
#include "editors/uAddImageForm.h"
#include "editors/uDlgDataSetField.h"
#include "editors/uDlgHTMLTags.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/views/DomTreeModel.h"
#include "editors/views/EditorViews.h"
#include "platform/text/Json.h"
#include "platform/gtk/Commands.h"
#include "platform/gtk/GtkDialogs.h"
#include "resources/Resources.h"

#include <giomm/resource.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cstdlib>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/liststore.h>
#include <gtkmm/notebook.h>
#include <gtkmm/popover.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/switch.h>
#include <gtkmm/textview.h>
#include <gtkmm/treestore.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

namespace qn {

namespace {

// The resources have to be registered before the builder looks the layout up by its path. Each
// call builds a new set of widgets, so two dialogs from one layout share nothing.
Glib::RefPtr<Gtk::Builder> layout(const char *uiName) {
    RegisterResources();
    return Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/" + uiName);
}

// Gives null when the layout has no such name or the widget is of another type. Callers use the
// result unchecked, so a renamed widget in the layout must be renamed here too. A top-level window
// obtained this way has to be deleted by the caller; child widgets go with their container.
template <class W> W *get(const Glib::RefPtr<Gtk::Builder> &builder, const char *name) {
    W *w = nullptr;
    builder->get_widget(name, w);
    return w;
}

// The string is built with the length the resource reports, so it does not depend on a closing
// zero byte.
std::string editorScript() {
    RegisterResources();
    auto bytes = Gio::Resource::lookup_data_global(std::string(ResourcePrefix) + "js/htmleditor.js");
    gsize size = 0;
    const auto *data = static_cast<const char *>(bytes->get_data(size));
    return std::string(data, size);
}

// Makes a quoted literal for the script calls below: a text such as a"b gets its quote escaped and
// arrives as one argument instead of ending the string early.
std::string json(const std::string &text) { return JsonValue::string(text).toCompact(); }

// An active value of -1 leaves nothing selected. Refilling can emit signal_changed, so a caller
// that listens to the combo has to ignore the signal meanwhile, as ShowDataSetField does.
void fillCombo(Gtk::ComboBoxText &combo, const std::vector<std::string> &items, int active) {
    combo.remove_all();
    for (const auto &item : items)
        combo.append(item);
    combo.set_active(active);
}

} // namespace

// ---- visual editor ----------------------------------------------------------------------------

class TfrmHTMLEditorView::Edit : public IHtmlEdit {
  public:
    // Only the reference is kept here: the view is still under construction, so its members must
    // not be used yet.
    explicit Edit(TfrmHTMLEditorView &view) : FView(view) {}
    void LoadHtml(const std::string &html, const std::string &baseDir) override {
        // The closing slash makes the address a folder: with /home/me/site as base, img/a.png is
        // looked up inside site. Without the slash the last part would count as a file name and be
        // dropped.
        FView.FWeb.load_html(html, baseDir.empty() ? "file:///" : FilePathToUri(baseDir) + "/");
    }
    void ExecCommand(const std::string &command, const std::string &value) override {
        // The window.qnEdit test turns the call into a no-op while the page has no editor script
        // object, instead of raising a script error.
        FView.FWeb.run_script("window.qnEdit && qnEdit.exec(" + json(command) + ", " + json(value) + ");");
    }
    void InsertImage(const std::string &src, int width, int height, const std::string &align) override {
        FView.FWeb.run_script("window.qnEdit && qnEdit.insertImage(" + json(src) + ", " + std::to_string(width) + ", " +
                              std::to_string(height) + ", " + json(align) + ");");
    }
    void SetBackground(int levelsUp, const std::string &url) override {
        FView.FWeb.run_script("window.qnEdit && qnEdit.setBackground(" + std::to_string(levelsUp) + ", " + json(url) +
                              ");");
    }
    // Set on both sides: the widget stops taking input, and the page's script is told so that it
    // can follow.
    void SetEnabled(bool value) override {
        FView.FWeb.widget().set_sensitive(value);
        FView.FWeb.run_script(std::string("window.qnEdit && qnEdit.setEnabled(") + (value ? "true" : "false") + ");");
    }
    void SetVisible(bool value) override { FView.FWeb.widget().set_visible(value); }

  private:
    TfrmHTMLEditorView &FView;
};

// The order matters: widgets and handlers come first, then the form gets its links to the view,
// and the page is loaded near the end, when its messages can already be received.
TfrmHTMLEditorView::TfrmHTMLEditorView(TfrmHTMLEditor &form, IDialogs &dialogs)
    : FForm(form), FBuilder(layout("uFrmHTMLEditor.ui")), FMemo(&QuenloxCodeHighlighting()),
      FEdit(std::make_unique<Edit>(*this)) {
    FWindow = get<Gtk::Window>(FBuilder, "frmHTMLEditor");
    FDialogs = gtk::DialogsOver(dialogs, *FWindow);
    FForm.Dialogs = FDialogs.get();
    FWindow->set_title(TfrmHTMLEditor::Caption);
    // The page's own scripts do not run in the editor; the editor's script does.
    FWeb.set_page_scripts(false);
    // User scripts are put into pages as they load, so this has to happen before LoadHtml below.
    FWeb.add_user_script(editorScript());
    FWeb.on_script_message("qnEditor", [this](const std::string &m) { onMessage(m); });
    FWeb.on_load_finished([this] { ++FLoads; });
    get<Gtk::Box>(FBuilder, "tbEditor")->pack_start(FWeb.widget(), true, true);
    FWeb.widget().show();
    get<Gtk::ScrolledWindow>(FBuilder, "tbCode")->add(FMemo.widget());
    FMemo.widget().show();
    FMemo.set_font("Courier New", 11);

    // Connects a toolbar button so that its action runs through command(). The connection is kept
    // for the destructor, and f is captured by copy because the parameter is gone when the click
    // comes.
    auto on = [this](const char *name, std::function<void()> f) {
        FConnections.push_back(get<Gtk::Button>(FBuilder, name)->signal_clicked().connect([this, f] { command(f); }));
    };
    on("sbAlignLeft", [this] { Exec("justifyLeft"); });
    on("sbAlignCenter", [this] { Exec("justifyCenter"); });
    on("sbAlignRight", [this] { Exec("justifyRight"); });
    on("sbAlignJustify", [this] { Exec("justifyFull"); });
    on("sbUnderline", [this] { Exec("underline"); });
    on("sbItalic", [this] { Exec("italic"); });
    on("sbBold", [this] { Exec("bold"); });
    on("sbAddImage", [this] { FForm.sbAddImageClick(); });
    on("sbPascalHighligth", [this] { FForm.sbAddImageClick(); });
    on("sbOrderedList", [this] { Exec("insertOrderedList"); });
    on("sbAddUrl", [this] { addUrl(); });
    on("sbSave", [this] { FForm.sbSaveClick(); });
    buildSelectionToolBar();
    FConnections.push_back(
        get<Gtk::Notebook>(FBuilder, "tbMain")->signal_switch_page().connect([this](Gtk::Widget *, guint page) {
            // refresh() switches pages itself to follow the form; only a switch from outside it
            // may reach tbMainChange.
            if (FSyncing)
                return;
            command([&] {
                // The typed text goes to the form before the tab change, so the form works from
                // what the memo shows now.
                FForm.memoCode = FMemo.text();
                FForm.tbMainChange(page == 0 ? TfrmHTMLEditor::tbEditor : TfrmHTMLEditor::tbCode);
            });
        }));
    // Leaving the memo hands its text to the form. The handler returns false so that the text view
    // still does its own focus handling.
    FConnections.push_back(FMemo.text_view().signal_focus_out_event().connect(
        [this](GdkEventFocus *) {
            command([&] {
                FForm.memoCode = FMemo.text();
                FForm.memoCodeExit();
            });
            return false;
        },
        false));
    // Connected ahead of the default handler (the false argument), because that one passes the key
    // to the focused widget, which could use up the shortcut first.
    FConnections.push_back(
        FWindow->signal_key_press_event().connect(sigc::mem_fun(*this, &TfrmHTMLEditorView::onKey), false));
    // Closing the window only hides it (its owner keeps the editor), and not before typed
    // changes are saved or given up.
    FConnections.push_back(FWindow->signal_delete_event().connect([this](GdkEventAny *) { return onDelete(); }));
    FForm.HtmlEdit = FEdit.get();
    // Lets the form ask for a refresh when its state changes outside command().
    FForm.OnChanged = [this] { refresh(); };
    FEdit->LoadHtml(FForm.BrowserHtml(), FForm.currentFileDir());
    refresh();
}

// Signals are cut first, so that taking the widgets down cannot call back into a half-destroyed
// view.
TfrmHTMLEditorView::~TfrmHTMLEditorView() {
    for (auto &c : FConnections)
        c.disconnect();
    FForm.OnChanged = nullptr;
    // Cleared only while it is still this view's adapter, so a link set by another view stays.
    if (FForm.HtmlEdit == FEdit.get())
        FForm.HtmlEdit = nullptr;
    // The bar points at the web view: it goes before the window takes the view with it.
    FSelectionBar.reset();
    // The builder does not delete top-level windows, so the view has to.
    delete FWindow;
}

// The refresh after the action also runs when the action failed, so the widgets return to what the
// form really holds.
template <class F> void TfrmHTMLEditorView::command(F &&f) {
    gtk::RunShowingFailures(*FDialogs, f, [this] { refresh(); });
    refresh();
}

bool TfrmHTMLEditorView::onDelete() {
    command([this] {
        // Text typed in the Code tab counts, also before the memo lost the focus.
        if (FForm.ActiveTab == TfrmHTMLEditor::tbCode) {
            FForm.memoCode = FMemo.text();
            FForm.memoCodeExit();
        }
        // The form is asked only after the memo's text has been handed over, so its decision
        // covers the latest typing.
        FForm.FormCloseQuery();
    });
    // True stops GTK's default handling, which would destroy the window while the view still
    // points at it.
    return true;
}

void TfrmHTMLEditorView::refresh() {
    FSyncing = true;
    // The memo is left alone while it has the focus, since replacing its text would disturb the
    // typing. The comparison also spares a needless reset of text and cursor.
    if (FMemo.text() != FForm.memoCode && !FMemo.has_focus())
        FMemo.set_text(FForm.memoCode);
    auto *tabs = get<Gtk::Notebook>(FBuilder, "tbMain");
    const int page = FForm.ActiveTab == TfrmHTMLEditor::tbEditor ? 0 : 1;
    // Setting the page emits the switch signal, whose handler returns at once because FSyncing is
    // still up.
    if (tabs->get_current_page() != page)
        tabs->set_current_page(page);
    if (page != 0 && FSelectionBar)
        FSelectionBar->hide();
    FSyncing = false;
}

// Runs outside FSyncing on purpose of effect: a real change of page goes through tbMainChange just
// like a click on the tab.
void TfrmHTMLEditorView::SelectTab(int page) { get<Gtk::Notebook>(FBuilder, "tbMain")->set_current_page(page); }

void TfrmHTMLEditorView::Exec(const std::string &command, const std::string &value) {
    FEdit->ExecCommand(command, value);
}

void TfrmHTMLEditorView::addUrl() {
    std::vector<std::string> values{"http://"};
    // The list is both the preset and the answer; a cancelled or emptied prompt leaves the page as
    // it is.
    if (FDialogs->InputQuery("Add URL", {"URL"}, values) && !values.front().empty())
        Exec("createLink", values.front());
}

// Takes one JSON object from the page's script and acts on its "type". Text that does not parse,
// is no object or has no string type is dropped silently, and so is an unknown type.
void TfrmHTMLEditorView::onMessage(const std::string &message) {
    const auto value = TryParseJson(message);
    if (!value || !value->isObject())
        return;
    const JsonValue *type = value->find("type");
    if (!type || !type->isString())
        return;
    command([&] {
        if (type->text() == "change" || type->text() == "loaded") {
            const JsonValue *body = value->find("body");
            const JsonValue *load = value->find("load");
            // Both fields must be strings. For example, type "change" with body "<p>a</p>" and
            // load "3" calls HtmlEditPageChanged("<p>a</p>", "3", false); type "loaded" passes
            // true instead.
            if (body && load && body->isString() && load->isString())
                FForm.HtmlEditPageChanged(body->text(), load->text(), type->text() == "loaded");
        } else if (type->text() == "cursor") {
            // Items that are not strings are skipped, and a missing list gives an empty one, so
            // the form is told of the move in either case.
            std::vector<std::string> blocks;
            if (const JsonValue *list = value->find("blocks"); list && list->isArray())
                for (const auto &item : list->items())
                    if (item.isString())
                        blocks.push_back(item.text());
            FForm.HtmlEditCursorMoved(std::move(blocks));
            std::vector<int> rect;
            // Numbers are cut to whole pixels, 12.7 to 12. Other items are skipped, which leaves
            // fewer than four values, and placeSelectionToolBar then hides the bar, as it does
            // when there is no selection at all.
            if (const JsonValue *list = value->find("selection"); list && list->isArray())
                for (const auto &item : list->items())
                    if (item.isNumber())
                        rect.push_back(static_cast<int>(std::strtod(item.text().c_str(), nullptr)));
            placeSelectionToolBar(rect);
        }
    });
}

// Builds the small bar once; afterwards it is only moved, shown and hidden. Its buttons use the
// same Exec and addUrl as the main toolbar.
void TfrmHTMLEditorView::buildSelectionToolBar() {
    FSelectionBar = std::make_unique<Gtk::Popover>(FWeb.widget());
    // The page keeps the focus and the selection while the bar shows.
    FSelectionBar->set_modal(false);
    FSelectionBar->set_position(Gtk::POS_TOP);
    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
    struct Button {
        const char *label, *tip, *command;
    };
    for (const Button &b :
         {Button{"B", "Bold (Ctrl+B)", "bold"}, Button{"I", "Italic (Ctrl+I)", "italic"},
          Button{"U", "Underline (Ctrl+U)", "underline"}, Button{"S", "Strike out (Ctrl+S)", "strikeThrough"},
          Button{"URL", "Add URL (Ctrl+K)", ""}}) {
        auto *button = Gtk::make_managed<Gtk::Button>(b.label);
        // Gives names such as "selection-bold"; the URL button has an empty command and becomes
        // "selection-url".
        button->set_name(std::string("selection-") + (*b.command ? b.command : "url"));
        button->set_tooltip_text(b.tip);
        button->set_relief(Gtk::RELIEF_NONE);
        // A click must not take the focus from the page, or the selection to be formatted could be
        // lost.
        button->set_can_focus(false);
        const std::string command = b.command;
        FConnections.push_back(button->signal_clicked().connect([this, command] {
            // The captured string hides the method of the same name, hence the explicit this.
            this->command([&] {
                if (command.empty())
                    addUrl();
                else
                    Exec(command);
            });
        }));
        box->pack_start(*button, false, false);
    }
    // Showing the popover later does not show its children, so they are made visible here.
    box->show_all();
    FSelectionBar->add(*box);
}

void TfrmHTMLEditorView::placeSelectionToolBar(const std::vector<int> &rect) {
    // Four values mean x, y, width and height within the web view. A message can still arrive
    // after a change of tab or after the window was hidden, and then the bar must not come up.
    if (rect.size() != 4 || FForm.ActiveTab != TfrmHTMLEditor::tbEditor || !FWindow->get_visible()) {
        FSelectionBar->hide();
        return;
    }
    // Width and height are at least 1, so there is an area to point at: 40, 120, 0, 16 becomes a
    // strip 1 wide and 16 high.
    const Gdk::Rectangle at(rect[0], rect[1], std::max(rect[2], 1), std::max(rect[3], 1));
    FSelectionBar->set_pointing_to(at);
    FSelectionBar->show();
}

// Returns true for a key it has used up and false to let the focused widget have it.
bool TfrmHTMLEditorView::onKey(GdkEventKey *event) {
    if (!(event->state & GDK_CONTROL_MASK))
        return false;
    const char *action = nullptr;
    // Lower-casing the key makes the shortcuts work with Caps Lock on as well.
    switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_l:
        action = "justifyLeft";
        break;
    case GDK_KEY_e:
        action = "justifyCenter";
        break;
    case GDK_KEY_r:
        action = "justifyRight";
        break;
    case GDK_KEY_u:
        action = "underline";
        break;
    case GDK_KEY_i:
        action = "italic";
        break;
    case GDK_KEY_b:
        action = "bold";
        break;
    case GDK_KEY_s:
        action = "strikeThrough";
        break;
    case GDK_KEY_m:
        action = "indent";
        break;
    case GDK_KEY_k:
        command([this] { addUrl(); });
        return true;
    default:
        return false;
    }
    // The shortcuts edit the page; in the Code tab the keys belong to the memo.
    if (FForm.ActiveTab != TfrmHTMLEditor::tbEditor)
        return false;
    command([&] { Exec(action); });
    return true;
}

void TfrmHTMLEditorView::Show() {
    FWindow->show();
    FWindow->present();
}

void TfrmHTMLEditorView::Hide() {
    // Otherwise the bar could come back with the next Show, still pointing at an old selection.
    FSelectionBar->hide();
    FWindow->hide();
}

// The window and its page are kept, so a later Show continues where the user left off.
void TfrmHTMLEditorView::Close() { Hide(); }

// Fills the dialog from the form, blocks until it is answered and copies the fields back on OK.
// The file picker and the alignment buttons write to the form while the dialog is open, so those
// changes remain after a cancel.
TModalResult TfrmHTMLEditorView::ShowAddImage(TAddImageForm &form) {
    auto builder = layout("uAddImageForm.ui");
    std::unique_ptr<Gtk::Dialog> dialog(get<Gtk::Dialog>(builder, "AddImageForm"));
    dialog->set_transient_for(*FWindow);
    auto *file = get<Gtk::Entry>(builder, "FileNameEdit");
    auto *url = get<Gtk::Entry>(builder, "UrlEdit");
    auto *background = get<Gtk::RadioButton>(builder, "AlignBackground");
    auto *combo = get<Gtk::ComboBoxText>(builder, "ElementCombo");
    file->set_text(form.FileNameEdit);
    url->set_text(form.UrlEdit);
    // An empty list has no row to select, so the stored index is replaced by -1.
    fillCombo(*combo, form.ElementCombo, form.ElementCombo.empty() ? -1 : form.ElementComboIndex);
    get<Gtk::CheckButton>(builder, "EmbedBox")->set_active(form.EmbedBox);
    get<Gtk::SpinButton>(builder, "WidthEdit")->set_value(form.WidthEdit);
    get<Gtk::SpinButton>(builder, "HeightEdit")->set_value(form.HeightEdit);
    for (const char *name : {"AlignInline", "AlignLeft", "AlignRight", "AlignBackground"})
        get<Gtk::RadioButton>(builder, name)->signal_toggled().connect([&form, background, combo] {
            form.AlignBackground = background->get_active();
            form.AlignInlineClick();
            combo->set_visible(form.ElementComboVisible);
        });
    // Capturing locals by reference works because run() below keeps this function alive as long as
    // the button can be clicked.
    get<Gtk::Button>(builder, "SelectFileBtn")->signal_clicked().connect([&] {
        // The typed name goes to the form first, so the picker starts from it, and a choice is
        // then read back into the entry.
        form.FileNameEdit = file->get_text();
        form.SelectFileBtnClick(*gtk::DialogsOver(*FDialogs, *dialog));
        file->set_text(form.FileNameEdit);
    });
    const int response = dialog->run();
    dialog->hide();
    // Closing the window or pressing Escape gives another response than OK and counts as a cancel.
    if (response != Gtk::RESPONSE_OK)
        return mrCancel;
    form.FileNameEdit = file->get_text();
    form.UrlEdit = url->get_text();
    form.AlignInline = get<Gtk::RadioButton>(builder, "AlignInline")->get_active();
    form.AlignLeft = get<Gtk::RadioButton>(builder, "AlignLeft")->get_active();
    form.AlignRight = get<Gtk::RadioButton>(builder, "AlignRight")->get_active();
    form.AlignBackground = background->get_active();
    // With no row selected the combo reports -1, which is stored as 0.
    form.ElementComboIndex = std::max(combo->get_active_row_number(), 0);
    form.EmbedBox = get<Gtk::CheckButton>(builder, "EmbedBox")->get_active();
    form.WidthEdit = get<Gtk::SpinButton>(builder, "WidthEdit")->get_value();
    form.HeightEdit = get<Gtk::SpinButton>(builder, "HeightEdit")->get_value();
    return mrOk;
}

// The form owns the view, and the view refers back to the form; assigning here destroys a view the
// form had before.
void AttachHTMLEditorView(TfrmHTMLEditor &form, IDialogs &dialogs) {
    form.View = std::make_unique<TfrmHTMLEditorView>(form, dialogs);
}

// ---- document pane and snippet dialogs --------------------------------------------------------

namespace {

// Columns are numbered in the order they are added, text 0 and index 1, and DomTreeModel's rows
// are read by these numbers. The index is the item's position in tvDOM.Items.
struct DomColumns : Gtk::TreeModel::ColumnRecord {
    Gtk::TreeModelColumn<Glib::ustring> text;
    Gtk::TreeModelColumn<int> index;
    DomColumns() {
        add(text);
        add(index);
    }
};

// Built on first use, because a column record needs GLib's type system, which may not be ready
// during static initialisation.
const DomColumns &domColumns() {
    static const DomColumns columns;
    return columns;
}

} // namespace

// Works on widgets of a layout it shares with its creator and connects them to the form. It does
// not own the window, and memoCode and dialogs are kept as references, so they have to outlive the
// pane.
TDomPaneView::TDomPaneView(TfrmEditSingleFile &form, Glib::RefPtr<Gtk::Builder> builder, gtk::SourceView &memoCode,
                           IDialogs &dialogs)
    : FForm(form), FBuilder(std::move(builder)), FMemoCode(memoCode), FDialogs(dialogs),
      FStore(DomTreeModel(FForm.tvDOM)) {
    auto *tree = get<Gtk::TreeView>(FBuilder, "tvDOM");
    tree->set_model(FStore);
    tree->append_column("", domColumns().text);
    FConnections.push_back(tree->get_selection()->signal_changed().connect([this, tree] {
        if (FSyncing)
            return;
        auto it = tree->get_selection()->get_selected();
        command([&] {
            // -1 tells the form that nothing is selected.
            FForm.tvDOM.Selected = it ? (*it)[domColumns().index] : -1;
            FForm.tvDOMClick();
        });
    }));
    auto on = [this](const char *name, std::function<void()> f) {
        FConnections.push_back(get<Gtk::Button>(FBuilder, name)->signal_clicked().connect([this, f] { command(f); }));
    };
    on("btnEditSection", [this] { FForm.btnEditSectionClick(); });
    on("btnEditSingleElement", [this] { FForm.btnEditSingleElementClick(); });
    on("Button1", [this] { FForm.Button1Click(); });
    on("btnAddDataSet", [this] { FForm.btnAddDataSetClick(); });
    on("btnAddLoopDataSet", [this] { FForm.btnAddLoopDataSetClick(); });
    FForm.Snippets = this;
    FForm.CreateHTMLEditorView = [this](TfrmHTMLEditor &editor) {
        AttachHTMLEditorView(editor, FDialogs);
        // The editor's window stays over the window whose editor opened it.
        if (auto *view = dynamic_cast<TfrmHTMLEditorView *>(editor.View.get()); view && opener()) {
            view->window().set_transient_for(*opener());
            view->window().set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
        }
    };
}

TDomPaneView::~TDomPaneView() {
    for (auto &c : FConnections)
        c.disconnect();
    // Reset only if no other provider has taken the place in the meantime.
    if (FForm.Snippets == this)
        FForm.Snippets = nullptr;
    // The function captured this pane, so it must not stay callable after it.
    FForm.CreateHTMLEditorView = nullptr;
}

template <class F> void TDomPaneView::command(F &&f) {
    gtk::RunShowingFailures(FDialogs, f, [this] { refresh(); });
    refresh();
}

void TDomPaneView::rebuildTree() {
    // A model over a copy of the items: the control shows a page of many thousand elements at
    // once, where a tree store took seconds to fill.
    FStore = DomTreeModel(FForm.tvDOM);
    auto *tree = get<Gtk::TreeView>(FBuilder, "tvDOM");
    tree->set_model(FStore);
    // The new model was made from these same items, so each row's index is valid here.
    const auto &items = FForm.tvDOM.Items;
    std::vector<Gtk::TreeModel::Path> expanded;
    // Paths are collected first and opened after the walk. The walk visits a parent before its
    // children, which the loop below needs: a row can be expanded only when its parent is open.
    FStore->foreach_iter([&](const Gtk::TreeModel::iterator &it) {
        if (items[(*it)[domColumns().index]].Expanded)
            expanded.push_back(FStore->get_path(it));
        return false;
    });
    // False opens one level only, so children the form holds as closed stay closed.
    for (const auto &path : expanded)
        tree->expand_row(path, false);
}

// FSyncing goes up here and comes down at the end of syncControls(), so the selection changes made
// in between do not come back as tvDOMClick.
void TDomPaneView::refresh() {
    FSyncing = true;
    // The form's Revision marks a changed tree; comparing numbers avoids comparing the items.
    const bool rebuilt = FRevision != FForm.tvDOM.Revision;
    if (rebuilt) {
        FRevision = FForm.tvDOM.Revision;
        rebuildTree();
    }
    // The status timer refreshes often: a large tree is walked only when its selection moved.
    if (rebuilt || FForm.tvDOM.Selected != FSelected)
        showSelection();
    syncControls();
}

void TDomPaneView::showSelection() {
    auto *tree = get<Gtk::TreeView>(FBuilder, "tvDOM");
    const int selected = FForm.tvDOM.Selected;
    // Remembered even if no row matches, so that a missing item does not cause a new walk on each
    // refresh.
    FSelected = selected;
    bool found = false;
    FStore->foreach_iter([&](const Gtk::TreeModel::iterator &it) {
        if ((*it)[domColumns().index] != selected)
            return false;
        // Opens the parents first, since a row inside a closed branch cannot be selected.
        tree->expand_to_path(FStore->get_path(it));
        tree->get_selection()->select(it);
        found = true;
        // True ends the walk at the match.
        return true;
    });
    // Reached for -1 and for an index that the tree does not have.
    if (!found)
        tree->get_selection()->unselect_all();
}

void TDomPaneView::syncControls() {
    get<Gtk::ScrolledWindow>(FBuilder, "scrMemoElement")->set_min_content_height(FForm.MemoElementHeight);
    if (auto *sw = get<Gtk::Switch>(FBuilder, "swEditable"); sw->get_active() != FForm.swEditable)
        sw->set_active(FForm.swEditable);
    // Has to stay the last step: setting the switch above still belongs to the refresh.
    FSyncing = false;
}

// For a widget outside any window, get_toplevel returns its topmost ancestor, so the result is
// checked before it is used as a parent.
Gtk::Window *TDomPaneView::opener() const {
    auto *top = dynamic_cast<Gtk::Window *>(FMemoCode.widget().get_toplevel());
    return top && top->get_is_toplevel() ? top : nullptr;
}

TModalResult TDomPaneView::ShowHTMLTags(TDlgHTMLTags &model) {
    auto builder = layout("uDlgHTMLTags.ui");
    std::unique_ptr<Gtk::Dialog> dialog(get<Gtk::Dialog>(builder, "DlgHTMLTags"));
    dialog->set_title(TDlgHTMLTags::Caption);
    // Over the editor's window, where its layout puts it: centred on the screen.
    if (auto *top = opener())
        dialog->set_transient_for(*top);
    auto *tags = get<Gtk::ComboBoxText>(builder, "cbTags");
    fillCombo(*tags, TDlgHTMLTags::Tags(), model.cbTagsIndex);
    // run() blocks, so the callback is the way to reach the dialog while it is open.
    if (OnDialogShown)
        dialog->signal_show().connect([this, d = dialog.get()] { OnDialogShown(*d); });
    const int response = dialog->run();
    dialog->hide();
    if (response != Gtk::RESPONSE_OK)
        return mrCancel;
    // Written on OK only, so a cancel keeps the earlier choice; -1 means that no tag was selected.
    model.cbTagsIndex = tags->get_active_row_number();
    return mrOk;
}

TModalResult TDomPaneView::ShowDataSetField(TDlgDataSetField &model) {
    auto builder = layout("uDlgDataSetField.ui");
    std::unique_ptr<Gtk::Dialog> dialog(get<Gtk::Dialog>(builder, "DlgDataSetField"));
    dialog->set_title(TDlgDataSetField::Caption);
    if (auto *top = opener()) {
        dialog->set_transient_for(*top);
        dialog->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    }
    auto *names = get<Gtk::ComboBoxText>(builder, "cbDataSetNames");
    auto *fields = get<Gtk::ComboBoxText>(builder, "cbFieldName");
    auto *memo = get<Gtk::TextView>(builder, "Memo1");
    auto params = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder->get_object("lsParams"));
    // Refilling the combos emits their changed signals. Without this flag show would call
    // describe, which calls show again, without end.
    bool syncing = false;
    auto show = [&] {
        syncing = true;
        fillCombo(*names, model.cbDataSetNames, model.cbDataSetNamesIndex);
        fillCombo(*fields, model.cbFieldName, model.cbFieldNameIndex);
        memo->get_buffer()->set_text(model.Memo1);
        params->clear();
        // Row 0 of the grid is left out: a grid of three rows fills two lines, and an empty grid
        // or one with a single row fills none. Each row shown must have at least three cells.
        for (std::size_t r = 1; r < model.TMSFMXGrid1.size(); ++r) {
            auto row = *params->append();
            for (int c = 0; c < 3; ++c)
                row.set_value(c, Glib::ustring(model.TMSFMXGrid1[r][c]));
        }
        syncing = false;
    };
    // A selection error stands over the dialog that raised it.
    const auto over = gtk::DialogsOver(FDialogs, *dialog);
    auto run = [&](auto &&f) { gtk::RunShowingFailures(*over, f, show); };
    // Hands the chosen data set to the model, lets Button1Click work out the rest and shows the
    // result. It serves both the combo and the button.
    auto describe = [&] {
        if (syncing)
            return;
        run([&] {
            model.cbDataSetNamesIndex = names->get_active_row_number();
            model.Button1Click();
        });
        // Needed after a success as well, to bring the fields and parameters the model has just
        // set into the widgets.
        show();
    };
    names->signal_changed().connect(describe);
    get<Gtk::Button>(builder, "Button1")->signal_clicked().connect(describe);
    fields->signal_changed().connect([&] {
        if (!syncing)
            model.cbFieldNameIndex = fields->get_active_row_number();
    });
    // FormShow runs when the dialog appears and not on each pass of the loop below, since the
    // dialog stays visible between passes.
    dialog->signal_show().connect([&] {
        run([&] { model.FormShow(); });
        show();
        if (OnDialogShown)
            OnDialogShown(*dialog);
    });
    show();
    // Ends on a cancel or on an OK that the model accepts; a rejected OK runs the same dialog
    // again with its entries kept.
    for (;;) {
        const int response = dialog->run();
        if (response != Gtk::RESPONSE_OK) {
            dialog->hide();
            return mrCancel;
        }
        bool built = false;
        // A selection error is shown and the dialog stays open.
        run([&] {
            model.btnOkClick();
            // Reached only if btnOkClick returned normally; a failure skips it and leaves built
            // false.
            built = true;
        });
        if (built) {
            dialog->hide();
            return mrOk;
        }
    }
}

void TDomPaneView::SetClipboardText(const std::string &text) { Gtk::Clipboard::get()->set_text(text); }

std::string TDomPaneView::SelectedCodeText() const {
    auto buffer = FMemoCode.text_view().get_buffer();
    Gtk::TextIter start, end;
    // Without a selection the result is an empty string.
    if (!buffer->get_selection_bounds(start, end))
        return {};
    return buffer->get_text(start, end);
}

// Null when the form has no host, so callers have to check before using the connection.
TQnConnection *TDomPaneView::QnConn() const { return FForm.Host ? FForm.Host->EditorConnection() : nullptr; }

} // namespace qn
