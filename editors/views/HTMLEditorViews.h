#pragma once
// The views of the visual HTML editor, its image dialog, the snippet dialogs and the source
// editor's document pane.

#include "editors/SnippetHost.h"
#include "editors/uFrmHTMLEditor.h"
#include "platform/gtk/SourceView.h"
#include "platform/gtk/WebView.h"

#include <glibmm/refptr.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>
#include <vector>

typedef struct _GdkEventKey GdkEventKey;

namespace Gtk {
class Builder;
class Popover;
class TreeModel;
class Window;
} // namespace Gtk

namespace qn {

class IDialogs;
class TfrmEditSingleFile;

class TfrmHTMLEditorView : public IHTMLEditorView {
  public:
    TfrmHTMLEditorView(TfrmHTMLEditor &form, IDialogs &dialogs);
    ~TfrmHTMLEditorView() override;

    Gtk::Window &window() { return *FWindow; }
    gtk::WebView &webView() { return FWeb; }
    gtk::SourceView &memoCode() { return FMemo; }
    // Pages loaded completely so far.
    unsigned LoadsFinished() const { return FLoads; }

    void Show() override;
    void Hide() override;
    void Close() override;
    TModalResult ShowAddImage(TAddImageForm &form) override;

    // One of the tool bar's commands by the name the page's script knows it by.
    void Exec(const std::string &command, const std::string &value = {});
    void SelectTab(int page);
    // The small tool bar shown over a selection in the visual view.
    Gtk::Popover &selectionToolBar() { return *FSelectionBar; }

  private:
    class Edit;
    template <class F> void command(F &&f);
    void refresh();
    void onMessage(const std::string &message);
    bool onKey(GdkEventKey *event);
    void addUrl();
    void buildSelectionToolBar();
    // Shows the selection's tool bar over the rectangle the page gives, or hides it without one.
    void placeSelectionToolBar(const std::vector<int> &rect);

    bool onDelete();

    TfrmHTMLEditor &FForm;
    Glib::RefPtr<Gtk::Builder> FBuilder;
    Gtk::Window *FWindow = nullptr;
    // Over this window: what its commands raise stands over it, not under it.
    std::shared_ptr<IDialogs> FDialogs;
    gtk::WebView FWeb;
    gtk::SourceView FMemo;
    std::unique_ptr<Edit> FEdit;
    std::unique_ptr<Gtk::Popover> FSelectionBar;
    std::vector<sigc::connection> FConnections;
    bool FSyncing = false;
    unsigned FLoads = 0;
};

// Gives a visual editor its window; the editor owns it.
void AttachHTMLEditorView(TfrmHTMLEditor &form, IDialogs &dialogs);

// The source editor's document pane, snippet commands and section editing, bound to the
// controls of its layout.
class TDomPaneView : public ISnippetHost {
  public:
    TDomPaneView(TfrmEditSingleFile &form, Glib::RefPtr<Gtk::Builder> builder, gtk::SourceView &memoCode,
                 IDialogs &dialogs);
    ~TDomPaneView() override;
    void refresh();

    TModalResult ShowHTMLTags(TDlgHTMLTags &dialog) override;
    TModalResult ShowDataSetField(TDlgDataSetField &dialog) override;
    void SetClipboardText(const std::string &text) override;
    std::string SelectedCodeText() const override;
    TQnConnection *QnConn() const override;
    // Set by tests: runs with each snippet dialog once it shows, instead of waiting for the user.
    std::function<void(Gtk::Window &)> OnDialogShown;

  private:
    template <class F> void command(F &&f);
    // The window that holds the editor, over which its dialogs and windows open.
    Gtk::Window *opener() const;
    void rebuildTree();
    void showSelection();
    // The controls besides the tree; ends the refresh.
    void syncControls();

    TfrmEditSingleFile &FForm;
    Glib::RefPtr<Gtk::Builder> FBuilder;
    gtk::SourceView &FMemoCode;
    IDialogs &FDialogs;
    Glib::RefPtr<Gtk::TreeModel> FStore;
    unsigned FRevision = ~0u;
    int FSelected = -2;
    bool FSyncing = false;
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
