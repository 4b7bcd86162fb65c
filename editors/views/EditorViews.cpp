/*
 * Puts the text, image and binary file forms on screen with GTK widgets. A view takes its content
 * out of a layout file's window so that a host can embed it, and the text and image views point
 * their form at adapters for its controls. There a widget signal runs a form method through
 * command(), and refresh() copies the form's state back into the widgets; FSyncing keeps that
 * copying from being taken for user input in the text view. These forms must outlive their view,
 * whose destructor cuts the signals and clears the pointers it gave the form.
 */
#include "editors/views/EditorViews.h"

#include "editors/views/HTMLEditorViews.h"

#include "editors/uFrmBinFilePreview.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "platform/Exceptions.h"
#include "resources/Resources.h"

#include "platform/files/Digests.h"
#include "platform/files/FileIO.h"
#include "platform/gtk/Commands.h"
#include "platform/gtk/GtkDialogs.h"

#include <gdkmm/pixbuf.h>
#include <giomm/resource.h>
#include <glibmm/main.h>
#include <gtkmm/accellabel.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dialog.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/notebook.h>
#include <gtkmm/paned.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/separatormenuitem.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/switch.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <functional>

namespace qn {

namespace {

Glib::RefPtr<Gtk::Builder> loadLayout(const char *uiName) {
    RegisterResources();
    return Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/" + uiName);
}

} // namespace

EmbeddedFormView::EmbeddedFormView(const char *uiName, const char *windowName, const char *contentName)
    : FBuilder(loadLayout(uiName)) {
    FBuilder->get_widget(windowName, FWindow);
    FBuilder->get_widget(contentName, FContent);
    // The content changes parent; our own reference keeps it alive in between.
    g_object_ref(FContent->gobj());
}

// Takes the content out of whatever box holds it now, destroys it and gives back the constructor's
// reference. The window goes separately, because a Gtk::Builder leaves top-level windows to the
// caller.
EmbeddedFormView::~EmbeddedFormView() {
    GtkWidget *content = FContent->gobj();
    if (GtkWidget *parent = gtk_widget_get_parent(content))
        gtk_container_remove(GTK_CONTAINER(parent), content);
    gtk_widget_destroy(content);
    g_object_unref(content);
    delete FWindow;
}

// Can be called again to move the content. GTK refuses to pack a widget that still has a parent,
// so it leaves the old one first; the constructor's reference keeps that removal from destroying
// it.
void EmbeddedFormView::EmbeddInto(Gtk::Box &parent) {
    GtkWidget *content = FContent->gobj();
    if (GtkWidget *old = gtk_widget_get_parent(content))
        gtk_container_remove(GTK_CONTAINER(old), content);
    parent.pack_start(*FContent, true, true);
}

// Gives null for a name the layout does not have. The callers use the result unchecked, so names
// here and in the .ui files must agree.
template <class W> W *EmbeddedFormView::widget(const char *name) {
    W *w = nullptr;
    FBuilder->get_widget(name, w);
    return w;
}

// ---- text editor -----------------------------------------------------------------------------

const gtk::SourceHighlighting &QuenloxHighlighting() {
    // Runs once, at the first use. The embedded files are written to disk because GtkSourceView
    // looks for languages and styles in folders.
    static const gtk::SourceHighlighting highlighting = [] {
        RegisterResources();
        const char *const files[] = {"quenlox-html.lang", "quenlox.xml", "quenlox-html-code.lang"};
        std::string contents[3];
        for (int i = 0; i < 3; ++i) {
            auto bytes = Gio::Resource::lookup_data_global(std::string(ResourcePrefix) + "sourceview/" + files[i]);
            gsize size = 0;
            const char *data = static_cast<const char *>(bytes->get_data(size));
            contents[i].assign(data, size);
        }
        // Named after the content, so a newer program never reads an older copy.
        const std::string folder = std::string(g_get_user_cache_dir()) + "/quenlox-wb/sourceview-" +
                                   Sha256Hex(contents[0] + contents[1] + contents[2]).substr(0, 16);
        g_mkdir_with_parents(folder.c_str(), 0700);
        for (int i = 0; i < 3; ++i) {
            const std::string path = folder + "/" + files[i];
            // The folder name depends on the contents, so an existing file is already the right
            // one and is not written again.
            if (!FileExists(path))
                WriteFileAtomic(path, contents[i]);
        }
        return gtk::SourceHighlighting{folder, "quenlox-html", "quenlox"};
    }();
    return highlighting;
}

const gtk::SourceHighlighting &QuenloxCodeHighlighting() {
    // Taking the folder from QuenloxHighlighting() also makes sure the files are written,
    // whichever of the two is asked first.
    static const gtk::SourceHighlighting highlighting{QuenloxHighlighting().folder, "quenlox-html-code", "quenlox"};
    return highlighting;
}

class TfrmEditSingleFileView::Memo : public IMemo {
  public:
    explicit Memo(gtk::SourceView &v) : FView(v) {}
    std::string Text() const override { return FView.text(); }
    void SetText(const std::string &text) override { FView.set_text(text); }
    void ReplaceText(const std::string &text) override { FView.replace_text(text); }
    // While a command of its own context menu runs, the memo counts as focused: the menu has
    // taken the focus away only for as long as it was open.
    bool IsFocused() const override { return FView.has_focus() || MenuCommand; }
    void PasteText(const std::string &text) override { FView.paste(text); }

    bool MenuCommand = false;

  private:
    gtk::SourceView &FView;
};

// The controls the form calls on directly.
class TfrmEditSingleFileView::Controls : public IEditSingleFileView {
  public:
    explicit Controls(TfrmEditSingleFileView &view) : FView(view) {}
    void FocusMemoCode() override { FView.FMemoCode.grab_focus(); }
    void ShowFindDialog(const std::optional<std::string> &text) override { FView.showFind(false, text); }
    void ShowReplaceDialog() override { FView.showFind(true, std::nullopt); }

  private:
    TfrmEditSingleFileView &FView;
};

// The find dialog and the find-and-replace dialog, over the code memo; it stays open beside
// the editor while the user goes through the matches.
class TfrmEditSingleFileView::FindDialog : public Gtk::Dialog {
  public:
    // Positive numbers, as GTK keeps the negative ones for its own responses such as
    // RESPONSE_CLOSE.
    enum { rFindNext = 1, rReplace, rReplaceAll };

    FindDialog(TfrmEditSingleFileView &view, bool replace) : FView(view), FReplaceMode(replace) {
        set_title(replace ? "Replace" : "Find");
        set_resizable(false);
        auto *grid = Gtk::manage(new Gtk::Grid());
        grid->set_row_spacing(6);
        grid->set_column_spacing(8);
        grid->set_border_width(8);
        auto *lblFind = Gtk::manage(new Gtk::Label("Find what:", Gtk::ALIGN_START));
        grid->attach(*lblFind, 0, 0, 1, 1);
        grid->attach(FFindText, 1, 0, 1, 1);
        // With the default response set below, Enter in this field means Find Next.
        FFindText.set_activates_default(true);
        FFindText.set_width_chars(30);
        if (replace) {
            grid->attach(*Gtk::manage(new Gtk::Label("Replace with:", Gtk::ALIGN_START)), 0, 1, 1, 1);
            grid->attach(FReplaceText, 1, 1, 1, 1);
        }
        FMatchCase.set_label("Match case");
        grid->attach(FMatchCase, 1, 2, 1, 1);
        get_content_area()->pack_start(*grid, true, true);
        add_button("Find Next", rFindNext);
        if (replace) {
            add_button("Replace", rReplace);
            add_button("Replace All", rReplaceAll);
        }
        add_button("Close", Gtk::RESPONSE_CLOSE);
        set_default_response(rFindNext);
        show_all_children();
    }
    bool ReplaceMode() const { return FReplaceMode; }
    void SetSearchText(const std::optional<std::string> &text) {
        if (text)
            FFindText.set_text(*text);
        FFindText.grab_focus();
    }

  protected:
    void on_response(int response) override {
        // Close and GTK's own responses only hide the dialog; it keeps its texts until showFind
        // presents it again.
        if (response != rFindNext && response != rReplace && response != rReplaceAll) {
            hide();
            return;
        }
        const std::string what = FFindText.get_text();
        const bool matchCase = FMatchCase.get_active();
        // Run as a command, so a failure while replacing is shown and the form's state reaches the
        // widgets. Replace All counts as not found when it replaced nothing.
        FView.command([&] {
            bool found = true;
            if (response == rFindNext)
                found = FView.FMemoCode.find_next(what, matchCase);
            else if (response == rReplace)
                found = FView.FMemoCode.replace_next(what, FReplaceText.get_text(), matchCase);
            else
                found = FView.FMemoCode.replace_all(what, FReplaceText.get_text(), matchCase) > 0;
            if (!found)
                FView.dialogs().ShowMessage(TfrmEditSingleFile::NotFoundMessage);
        });
    }

  private:
    TfrmEditSingleFileView &FView;
    bool FReplaceMode;
    Gtk::Entry FFindText, FReplaceText;
    Gtk::CheckButton FMatchCase;
};

// Works in stages: the memos go into the layout, the form gets its adapters, the signals are
// connected, and the document pane and first refresh() come last. OnChanged is set before the pane
// exists, which is why refresh() tests FDom.
TfrmEditSingleFileView::TfrmEditSingleFileView(TfrmEditSingleFile &form)
    : EmbeddedFormView("uFrmEditSingleFile.ui", "frmEditSingleFile", "pnlContent"), FForm(form),
      FMemoCode(&QuenloxHighlighting()), FMemoElement(&QuenloxHighlighting()),
      FCodeAdapter(std::make_unique<Memo>(FMemoCode)), FElementAdapter(std::make_unique<Memo>(FMemoElement)),
      FControls(std::make_unique<Controls>(*this)) {
    widget<Gtk::ScrolledWindow>("scrMemoCode")->add(FMemoCode.widget());
    widget<Gtk::ScrolledWindow>("scrMemoElement")->add(FMemoElement.widget());
    FMemoCode.widget().show();
    FMemoElement.widget().show();
    FMemoElement.set_font("Courier New", 12);
    FForm.MemoCode = FCodeAdapter.get();
    FForm.MemoElement = FElementAdapter.get();
    FForm.View = FControls.get();
    FForm.OnChanged = [this] { refresh(); };
    // A large page shows first; its tree (seconds of parsing for a page of megabytes) is built
    // once the page is drawn.
    FForm.DeferTreeFrom = 512 * 1024;
    // The closing `true` connects behind the default handler, which draws the text. Drawing
    // happens often; scheduleTree() does nothing when no tree is due.
    FConnections.push_back(FMemoCode.text_view().signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context> &) {
            scheduleTree();
            return false;
        },
        true));

    auto on = [this](const char *name, auto f) {
        FConnections.push_back(widget<Gtk::Button>(name)->signal_clicked().connect([this, f] { command(f); }));
    };
    on("sbSave", [this] { FForm.SaveExecute(); });
    on("sbRefresh", [this] { FForm.sbRefreshClick(); });
    on("btnOpenExternal", [this] { FForm.btnOpenExternalClick(); });
    on("btnRefreshDOM", [this] { FForm.btnRefreshDOMClick(); });
    on("sbSaveNodeModifications", [this] { FForm.sbSaveNodeModificationsClick(); });
    for (const char *bar : {"ToolBar1", "ToolBar2"})
        FConnections.push_back(
            widget<Gtk::EventBox>(bar)->signal_button_press_event().connect([this](GdkEventButton *e) {
                // A double click sends an extra GDK_2BUTTON_PRESS event, which the type test
                // leaves out. Returning false lets the event travel on.
                if (e->type == GDK_BUTTON_PRESS && e->button == 1)
                    command([this] { FForm.ToolBar1Click(); });
                return false;
            }));
    auto *search = widget<Gtk::SearchEntry>("TMSFMXSearchEdit1");
    // Listens to the release, when the field already holds the typed character. Both Enter keys
    // reach the form as 13, others as their GDK key value.
    FConnections.push_back(search->signal_key_release_event().connect([this, search](GdkEventKey *e) {
        const bool enter = e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter;
        command([&] { FForm.TMSFMXSearchEdit1KeyUp(enter ? 13 : static_cast<int>(e->keyval), search->get_text()); });
        return false;
    }));
    auto *size = widget<Gtk::Scale>("tbFontSize");
    FConnections.push_back(size->signal_value_changed().connect([this, size] {
        // refresh() moves this slider too, and that must not come back as a change by the user.
        if (!FSyncing)
            command([&] { FForm.tbFontSizeChange(static_cast<int>(size->get_value())); });
    }));
    auto *sw = widget<Gtk::Switch>("swEditable");
    FConnections.push_back(sw->property_active().signal_changed().connect([this, sw] {
        if (!FSyncing)
            command([&] {
                FForm.swEditable = sw->get_active();
                FForm.swEditableClick();
            });
    }));
    FConnections.push_back(widget<Gtk::Notebook>("tbMain")->signal_switch_page().connect(
        [this](Gtk::Widget *, guint page) { on_tbMain_switch_page(static_cast<int>(page)); }));
    FConnections.push_back(
        widget<Gtk::DrawingArea>("Circle1")->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context> &cr) {
            auto *area = widget<Gtk::DrawingArea>("Circle1");
            // Two pixels are left free so the outline is not cut off: an area of 20x16 gives a
            // radius of 6.
            const double r = std::min(area->get_allocated_width(), area->get_allocated_height()) / 2.0 - 2;
            cr->arc(area->get_allocated_width() / 2.0, area->get_allocated_height() / 2.0, r, 0, 2 * G_PI);
            const auto c = FForm.Circle1;
            // The colour is laid out as alpha, red, green, blue from the top byte. Alpha 0 leaves
            // the circle unfilled; other values fill it opaquely, so 0xFF00FF00 gives solid green.
            if (c >> 24) {
                cr->set_source_rgb(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
                cr->fill_preserve();
            }
            cr->set_source_rgb(0.35, 0.35, 0.35);
            cr->set_line_width(1);
            cr->stroke();
            return true;
        }));
    // Key presses travel from the focused control up through its parents, so this box sees those
    // the control did not use up.
    FConnections.push_back(widget<Gtk::Box>("pnlContent")
                               ->signal_key_press_event()
                               .connect(sigc::mem_fun(*this, &TfrmEditSingleFileView::on_key_press), false));
    for (auto [memo, adapter] : {std::pair{&FMemoCode, FCodeAdapter.get()}, {&FMemoElement, FElementAdapter.get()}})
        FConnections.push_back(memo->text_view().signal_populate_popup().connect(
            [this, adapter](Gtk::Menu *menu) { on_populate_popup(menu, *adapter); }));
    // The document pane starts as wide as its content wants, as far as the code pane can spare;
    // after that the user's own dragging of the divider holds.
    auto *panes = widget<Gtk::Paned>("pnlPanes");
    FPanesSized = panes->signal_size_allocate().connect([this, panes](Gtk::Allocation &a) {
        // Not yet a real size; the signal stays connected for the next allocation.
        if (a.get_width() <= 1)
            return;
        // Disconnected before the divider moves, so that this runs once and later positions are
        // the user's.
        FPanesSized.disconnect();
        int codeMin = 0, codeNatural = 0, paneMin = 0, paneNatural = 0, handle = 0;
        panes->get_child1()->get_preferred_width(codeMin, codeNatural);
        widget<Gtk::Widget>("tabEditor")->get_preferred_width(paneMin, paneNatural);
        panes->get_style_property("handle-size", handle);
        // With a width of 1000, a code minimum of 300 and a handle of 5, a natural pane width of
        // 800 is cut to 695 and the divider stands at 300; a natural width of 250 fits and puts it
        // at 745.
        const int pane = std::max(0, std::min(paneNatural, a.get_width() - codeMin - handle));
        panes->set_position(a.get_width() - pane - handle);
    });
    FConnections.push_back(Glib::signal_timeout().connect(sigc::mem_fun(*this, &TfrmEditSingleFileView::on_timer),
                                                          TfrmEditSingleFile::StatusIntervalMs));
    FDom = std::make_unique<TDomPaneView>(FForm, FBuilder, FMemoCode, dialogs());
    refresh();
}

// The pending tree build goes first, as its callback uses the form, and the document pane goes
// while the memo and form it refers to still exist. Clearing OnChanged matters because it captures
// `this`.
TfrmEditSingleFileView::~TfrmEditSingleFileView() {
    FTreeBuild.disconnect();
    FDom.reset();
    for (auto &c : FConnections)
        c.disconnect();
    FPanesSized.disconnect();
    FForm.OnChanged = nullptr;
    FForm.MemoCode = nullptr;
    FForm.MemoElement = nullptr;
    FForm.View = nullptr;
}

Gtk::Box &TfrmEditSingleFileView::tbPreview() { return *widget<Gtk::Box>("tbPreview"); }

IDialogs &TfrmEditSingleFileView::dialogs() {
    static gtk::GtkDialogs fallback;
    return FForm.Host ? FForm.Host->EditorDialogs() : fallback;
}

// The route from a user's action to the form: a failure is shown in a dialog, and refresh()
// follows because the form may have changed any of its fields.
template <class F> void TfrmEditSingleFileView::command(F &&f) {
    gtk::RunShowingFailures(dialogs(), f, [this] { refresh(); });
    refresh();
}

void TfrmEditSingleFileView::refresh() {
    // The setters below emit the same signals as the user's input; the handlers that test this
    // flag ignore them until it is cleared.
    FSyncing = true;
    widget<Gtk::Label>("lblFileName")->set_text(FForm.lblFileName);
    widget<Gtk::Label>("lblNavgation")->set_text(FForm.lblNavgation);
    widget<Gtk::Label>("lblCurrentUrl")->set_text(FForm.lblCurrentUrl);
    auto *edit1 = widget<Gtk::Entry>("Edit1");
    // Equal text is left alone, so the cursor and selection stay where the user put them.
    if (edit1->get_text() != FForm.Edit1)
        edit1->set_text(FForm.Edit1);
    widget<Gtk::Button>("sbSave")->set_sensitive(FForm.sbSaveEnabled);
    widget<Gtk::Switch>("swEditable")->set_active(FForm.swEditable);
    widget<Gtk::Scale>("tbFontSize")->set_value(FForm.tbFontSize);
    // A new font lays out the whole text again: only when the size really changed.
    if (FShownFontSize != FForm.tbFontSize) {
        FShownFontSize = FForm.tbFontSize;
        FMemoCode.set_font("Courier New", FShownFontSize);
    }
    FMemoCode.widget().set_sensitive(FForm.MemoCodeEnabled);
    FMemoCode.set_editable(!FForm.MemoCodeReadOnly);
    for (auto *child : tbPreview().get_children())
        if (child != widget<Gtk::Label>("lblCurrentUrl"))
            child->set_visible(FForm.wbPreviewVisible);
    widget<Gtk::DrawingArea>("Circle1")->queue_draw();
    if (FDom)
        FDom->refresh();
    FSyncing = false;
    // A page that is not drawn (its tab not shown) gets its tree as soon as nothing else waits.
    if (!FMemoCode.widget().get_mapped())
        scheduleTree();
}

// Reached from the memo's drawing and from refresh(), so it must be cheap and must not queue
// twice: a source still waiting or running counts as connected. Returning false from the callback
// removes it after one run.
void TfrmEditSingleFileView::scheduleTree() {
    if (!FForm.TreePending() || FTreeBuild.connected())
        return;
    FTreeBuild = Glib::signal_idle().connect(
        [this] {
            command([this] { FForm.EnsureTree(); });
            return false;
        },
        // Before the text view lays out the rest of the page, which would hold it up for seconds.
        Glib::PRIORITY_HIGH);
}

void TfrmEditSingleFileView::on_tbMain_switch_page(int page) {
    if (FSyncing)
        return;
    // Page 1 is the preview; any other page counts as code, so the order of the tabs in the layout
    // matters.
    command([&] { FForm.tbMainChange(page == 1 ? TfrmEditSingleFile::tbPreview : TfrmEditSingleFile::tbCode); });
}

bool TfrmEditSingleFileView::on_timer() {
    // The check may ask its question in a dialog of its own; ticks meanwhile do nothing.
    if (FChecking)
        return true;
    FChecking = true;
    command([this] { FForm.tmrupdateFileStatusTimer(); });
    FChecking = false;
    // True keeps the timer running; false would end the checks for good.
    return true;
}

bool TfrmEditSingleFileView::on_key_press(GdkEventKey *event) {
    // The mask drops Caps Lock and Num Lock, so the shortcuts work with either on, while
    // Ctrl+Shift+S does not match.
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (mods != GDK_CONTROL_MASK)
        return false;
    // Caps Lock turns the key into its capital, hence the lowering. True stops the event from
    // going further.
    switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_s:
        command([this] { FForm.SaveExecute(); });
        return true;
    case GDK_KEY_n:
        command([this] { FForm.NewFileExecute(); });
        return true;
    case GDK_KEY_f:
        command([this] { FForm.actFindInMemoExecute(); });
        return true;
    case GDK_KEY_r:
        command([this] { FForm.actReplaceExecute(); });
        return true;
    default:
        return false;
    }
}

void TfrmEditSingleFileView::on_populate_popup(Gtk::Menu *menu, Memo &owner) {
    if (!menu)
        return;
    auto add = [&](const char *label, guint key, std::function<void()> f) {
        auto *item = Gtk::manage(new Gtk::MenuItem(label));
        // This only displays the shortcut; on_key_press does the work, so the two lists must be
        // kept in step.
        if (auto *accel = dynamic_cast<Gtk::AccelLabel *>(item->get_child()))
            accel->set_accel(key, Gdk::CONTROL_MASK);
        item->signal_activate().connect([this, f, &owner] {
            owner.MenuCommand = true;
            command(f);
            owner.MenuCommand = false;
        });
        menu->append(*item);
    };
    menu->append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
    add("Save", GDK_KEY_S, [this] { FForm.SaveExecute(); });
    add("New File", GDK_KEY_N, [this] { FForm.NewFileExecute(); });
    add("Find", GDK_KEY_F, [this] { FForm.actFindInMemoExecute(); });
    add("Replace", GDK_KEY_R, [this] { FForm.actReplaceExecute(); });
    menu->show_all();
}

// Keeps one dialog. Asking for the other kind replaces it, and the texts typed into the old one go
// with it.
void TfrmEditSingleFileView::showFind(bool replace, const std::optional<std::string> &text) {
    if (!FFind || FFind->ReplaceMode() != replace)
        FFind = std::make_unique<FindDialog>(*this, replace);
    // Looked up at each showing, since EmbeddInto can move the content to another window. Outside
    // a window the cast gives null and the dialog's parent is left as it was.
    if (auto *top = dynamic_cast<Gtk::Window *>(FMemoCode.widget().get_toplevel()))
        FFind->set_transient_for(*top);
    FFind->present();
    FFind->SetSearchText(text);
}

// ---- image editor ----------------------------------------------------------------------------

class TfrmImageEditorView::Picture : public IPicture {
  public:
    explicit Picture(Gtk::Image &img) : FImage(img) {}
    // The image is replaced only after decoding succeeded, so a failed load leaves the old
    // picture. GLib's error becomes the program's Exception, the type the form raises itself.
    std::pair<int, int> LoadFromFile(const std::string &fileName) override {
        try {
            auto pix = Gdk::Pixbuf::create_from_file(fileName);
            FImage.set(pix);
            return {pix->get_width(), pix->get_height()};
        } catch (const Glib::Error &e) {
            throw Exception(e.what());
        }
    }

  private:
    Gtk::Image &FImage;
};

TfrmImageEditorView::TfrmImageEditorView(TfrmImageEditor &form)
    : EmbeddedFormView("uFrmImageEditor.ui", "frmImageEditor", "pnlContent"), FForm(form),
      FPicture(std::make_unique<Picture>(*widget<Gtk::Image>("img"))) {
    FForm.img = FPicture.get();
    FForm.OnChanged = [this] { refresh(); };
    auto *w = widget<Gtk::SpinButton>("nbW");
    auto *q = widget<Gtk::SpinButton>("nbQuality");
    FConnections.push_back(widget<Gtk::Button>("Resize")->signal_clicked().connect([this, w, q] {
        command([&] {
            // A number typed but not yet confirmed is not in the spin button's value; update()
            // takes it in first.
            w->update();
            q->update();
            FForm.nbW = w->get_value();
            FForm.nbQuality = q->get_value();
            FForm.ResizeClick();
        });
    }));
}

// The form must not call back into a view that is gone: OnChanged captures `this`, and `img`
// belongs to the view.
TfrmImageEditorView::~TfrmImageEditorView() {
    for (auto &c : FConnections)
        c.disconnect();
    FForm.OnChanged = nullptr;
    FForm.img = nullptr;
}

template <class F> void TfrmImageEditorView::command(F &&f) {
    static gtk::GtkDialogs fallback;
    IDialogs &dialogs = FForm.Host ? FForm.Host->EditorDialogs() : fallback;
    gtk::RunShowingFailures(dialogs, f, [this] { refresh(); });
    refresh();
}

void TfrmImageEditorView::refresh() {
    widget<Gtk::Label>("lblFileName")->set_text(FForm.lblFileName);
    widget<Gtk::Label>("tbOriginal")->set_text(FForm.tbOriginal);
    auto *tabs = widget<Gtk::Notebook>("tcImage");
    // FCopyTabs counts the tabs made so far, so only new entries get one. This relies on Copies
    // growing at the end and never shrinking.
    for (; FCopyTabs < FForm.Copies.size(); ++FCopyTabs) {
        auto *page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        auto *label = Gtk::manage(new Gtk::Label("", Gtk::ALIGN_START));
        auto *scroll = Gtk::manage(new Gtk::ScrolledWindow());
        auto *image = Gtk::manage(new Gtk::Image());
        scroll->add(*image);
        page->pack_start(*label, false, false);
        page->pack_start(*scroll, true, true);
        auto *caption = Gtk::manage(new Gtk::Label(""));
        // Shown before it is added, as GtkNotebook will not switch to a hidden page.
        page->show_all();
        tabs->append_page(*page, *caption);
        FCopyCaptions.push_back(caption);
        FCopyLabels.push_back(label);
        FCopyImages.push_back(image);
    }
    for (std::size_t i = 0; i < FCopyTabs; ++i) {
        const auto &copy = FForm.Copies[i];
        // The caption tells whether a tab is filled in. On the first refresh of a resize both are
        // empty and the tab is skipped; once the copy is written they differ, so the picture is
        // loaded once and its tab brought to the front.
        if (FCopyCaptions[i]->get_text() == copy.Caption)
            continue;
        FCopyCaptions[i]->set_text(copy.Caption);
        FCopyLabels[i]->set_text(copy.Label);
        if (!copy.Caption.empty())
            FCopyImages[i]->set(copy.FileName);
        tabs->set_current_page(static_cast<int>(i) + 1);
    }
}

// ---- binary preview --------------------------------------------------------------------------

TFrmBinFilePreviewView::TFrmBinFilePreviewView(TFrmBinFilePreview &)
    : EmbeddedFormView("uFrmBinFilePreview.ui", "FrmBinFilePreview", "pnlView") {}

// This box is also the view's embedded content, so ~EmbeddedFormView destroys it along with what
// was put in it.
Gtk::Box &TFrmBinFilePreviewView::pnlView() { return *widget<Gtk::Box>("pnlView"); }

} // namespace qn
