#pragma once
// The views of the editor windows. Each loads its window layout and hands its content over to
// the tab that shows it; the editor's logic stays in its form object.

#include "editors/EditorControls.h"
#include "platform/gtk/SourceView.h"
#include "platform/gtk/WebView.h"

#include <glibmm/refptr.h>

#include <sigc++/connection.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkEventKey GdkEventKey;

namespace Gtk {
class Box;
class Menu;
class Builder;
class Image;
class Label;
class Widget;
class Window;
} // namespace Gtk

namespace qn {

class IDialogs;
class TDomPaneView;
class TfrmEditSingleFile;
class TfrmImageEditor;
class TFrmBinFilePreview;

class WebBrowserAdapter : public IWebBrowser {
  public:
    explicit WebBrowserAdapter(gtk::WebView &view) : FView(view) {}
    void Navigate(const std::string &url) override { FView.load_uri(url); }

  private:
    gtk::WebView &FView;
};

// A window layout whose content moves into a tab: the window itself is never shown.
class EmbeddedFormView {
  public:
    EmbeddedFormView(const char *uiName, const char *windowName, const char *contentName);
    virtual ~EmbeddedFormView();
    EmbeddedFormView(const EmbeddedFormView &) = delete;
    EmbeddedFormView &operator=(const EmbeddedFormView &) = delete;

    // Moves the content into `parent`, as the main window's EmbeddForm does.
    void EmbeddInto(Gtk::Box &parent);
    virtual void refresh() = 0;

  protected:
    template <class W> W *widget(const char *name);
    Glib::RefPtr<Gtk::Builder> FBuilder;

  private:
    Gtk::Window *FWindow = nullptr;
    Gtk::Widget *FContent = nullptr;
};

// The program's own HTML highlighting, taken out of the resources into a folder the toolkit
// reads; the same folder for every view of the process.
const gtk::SourceHighlighting &QuenloxHighlighting();
// The visual editor's Code tab: the same word lists, single-quoted text of its own and no
// template-tag style.
const gtk::SourceHighlighting &QuenloxCodeHighlighting();

class TfrmEditSingleFileView : public EmbeddedFormView {
  public:
    explicit TfrmEditSingleFileView(TfrmEditSingleFile &form);
    ~TfrmEditSingleFileView() override;
    // The editor's preview tab, where the main window puts its web view.
    Gtk::Box &tbPreview();
    void refresh() override;
    gtk::SourceView &MemoCode() { return FMemoCode; }

  private:
    class Memo;
    class Controls;
    class FindDialog;
    template <class F> void command(F &&f);
    IDialogs &dialogs();
    void on_tbMain_switch_page(int page);
    bool on_timer();
    bool on_key_press(GdkEventKey *event);
    void on_populate_popup(Gtk::Menu *menu, Memo &owner);
    void showFind(bool replace, const std::optional<std::string> &text);
    // The tree the form left for later, built when the main loop is idle.
    void scheduleTree();

    TfrmEditSingleFile &FForm;
    gtk::SourceView FMemoCode, FMemoElement;
    std::unique_ptr<Memo> FCodeAdapter, FElementAdapter;
    std::unique_ptr<Controls> FControls;
    std::unique_ptr<FindDialog> FFind;
    std::unique_ptr<TDomPaneView> FDom;
    std::vector<sigc::connection> FConnections;
    sigc::connection FPanesSized;
    sigc::connection FTreeBuild;
    bool FSyncing = false;
    bool FChecking = false;
    int FShownFontSize = 0;
};

class TfrmImageEditorView : public EmbeddedFormView {
  public:
    explicit TfrmImageEditorView(TfrmImageEditor &form);
    ~TfrmImageEditorView() override;
    void refresh() override;

  private:
    class Picture;
    template <class F> void command(F &&f);
    TfrmImageEditor &FForm;
    std::unique_ptr<Picture> FPicture;
    std::vector<sigc::connection> FConnections;
    // Resized copies that have a tab already.
    std::size_t FCopyTabs = 0;
    std::vector<Gtk::Label *> FCopyCaptions, FCopyLabels;
    std::vector<Gtk::Image *> FCopyImages;
};

class TFrmBinFilePreviewView : public EmbeddedFormView {
  public:
    explicit TFrmBinFilePreviewView(TFrmBinFilePreview &form);
    // The panel where the main window puts its web view.
    Gtk::Box &pnlView();
    void refresh() override {}
};

} // namespace qn
