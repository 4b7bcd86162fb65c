#pragma once

#include "editors/VisualEditText.h"
#include "platform/Dialogs.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qn {

class TAddImageForm;

// The visual editor component: an editable page in a web view, driven by the program's own
// script. Calls are commands to the page; what the page holds comes back through
// TfrmHTMLEditor::HtmlEditDocumentChanged.
class IHtmlEdit {
  public:
    virtual ~IHtmlEdit() = default;
    // Shows a document of the editor's making in place of the last (see TVisualEditText).
    // Relative addresses are read from `baseDir`.
    virtual void LoadHtml(const std::string &html, const std::string &baseDir) = 0;
    // One of the editing commands the tool bar offers ("bold", "justifyLeft", "createLink", ...).
    virtual void ExecCommand(const std::string &command, const std::string &value) = 0;
    // An image at the cursor; a width or height of 0 leaves that size to the image.
    virtual void InsertImage(const std::string &src, int width, int height, const std::string &align) = 0;
    // Adds a background image to the block `levelsUp` parents above the one holding the cursor.
    virtual void SetBackground(int levelsUp, const std::string &url) = 0;
    virtual void SetEnabled(bool value) = 0;
    virtual void SetVisible(bool value) = 0;
};

class IHTMLEditorView {
  public:
    virtual ~IHTMLEditorView() = default;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Close() = 0;
    virtual TModalResult ShowAddImage(TAddImageForm &form) = 0;
};

// "Simple HTML Editor": a piece of HTML edited visually, with its code on a second tab, the two
// kept in step. The owner hands in the HTML, the page's folder and a callback that receives the
// editor when the user saves.
class TfrmHTMLEditor {
  public:
    enum TTab { tbEditor, tbCode };
    static constexpr const char *Caption = "Simple HTML Editor";
    static constexpr const char *StyleSheet =
        "body {margin: 8 8} td, th {resize: horizontal} img, svg {resize: both; draggable: true}";
    static constexpr const char *InitialHtml = "<p>&nbsp;</p>";
    static constexpr const char *OverwriteQuestion = "file already exists, overwrite it?";
    static constexpr const char *CloseQuestion = "Save the changes made in the Simple HTML Editor before closing it?";

    TfrmHTMLEditor();

    TfrmHTMLEditor(const TfrmHTMLEditor &) = delete;
    TfrmHTMLEditor &operator=(const TfrmHTMLEditor &) = delete;
    ~TfrmHTMLEditor();

    // The window, owned here, and its visual editor component, owned by the window.
    std::unique_ptr<IHTMLEditorView> View;
    IHtmlEdit *HtmlEdit = nullptr;
    IDialogs *Dialogs = nullptr;
    std::function<void(TfrmHTMLEditor &)> onApplyChanges;
    // Raised when the shown state changed (the Code tab's text, the tab, the caption state).
    std::function<void()> OnChanged;

    std::string memoCode;
    TTab ActiveTab = tbEditor;
    bool HtmlEditEnabled = true;
    bool HtmlEditVisible = true;
    // The block that holds the cursor and its ancestors below html, nearest first, as the page
    // last reported them.
    std::vector<std::string> CursorBlocks;

    const std::string &currentFileDir() const { return FcurrentFileDir; }
    // Images of the page show from the new folder at once.
    void SetcurrentFileDir(const std::string &dir);
    const std::string &imageDir() const { return FimageDir; }
    // A folder set here is kept; otherwise images go to "img" in the current page's folder.
    void SetimageDir(const std::string &dir) { FimageDir = dir; }

    // The page's content as the component holds it, and replacing it (the owner handing in what
    // to edit: nothing is changed in it yet).
    const std::string &DocumentInnerHtml() const { return FDocument; }
    // The document the component shows for it.
    const std::string &BrowserHtml() const { return FBrowserHtml; }
    void SetDocumentInnerHtml(const std::string &html);
    std::string BodyInnerHtml() const;
    // What stands before the body's content in the page (its start tag included) and what
    // follows it (its end tag on); both empty for a part of a body.
    const std::string &BeforeBodyContent() const { return FBrowserText.Head(); }
    const std::string &AfterBodyContent() const { return FBrowserText.Tail(); }
    // `element` names the element whose content `html` is (see TVisualEditText::ToBrowser); it
    // holds until the next text handed in.
    void SetBodyInnerHtml(const std::string &html, const std::string &element = {});
    void SetHtmlEditEnabled(bool value);
    void SetHtmlEditVisible(bool value);

    // From the page's script: its body's content after a change, and the blocks around the
    // cursor.
    void HtmlEditDocumentChanged(const std::string &bodyHtml);
    // As the page's script reports its body: once when a load has been read (`loaded`), and
    // after each change. A report of an earlier load is too late and changes nothing.
    void HtmlEditPageChanged(const std::string &bodyHtml, const std::string &load, bool loaded = false);
    void HtmlEditCursorMoved(std::vector<std::string> blocks) { CursorBlocks = std::move(blocks); }
    // The Code tab's memo lost the focus.
    void memoCodeExit();
    void tbMainChange(TTab active);

    // The bytes of an image the page refers to: a "file://" address or one relative to the
    // page's folder; empty when there is no such file.
    std::string HtmlEditGetImage(const std::string &src) const;
    std::string ImagePath(const std::string &src) const;

    void sbSaveClick();
    void sbAddImageClick();
    // The address an image dialog's answer gives, copying a chosen file where it belongs;
    // empty when the dialog names no image.
    std::string ImageAddress(const TAddImageForm &form);

    void Show();
    void Hide();
    void Close();
    bool Visible() const { return FVisible; }

    // Whether the user changed what the owner handed in, in either tab.
    bool Modified() const;
    // The window's close button: with changes and somewhere to save them, asks as the editor
    // tabs do. Save runs the save button's work and the window goes only if that closed it;
    // Discard closes, the owner's file as it was; Cancel keeps the window and its text.
    // Answers whether the window closed.
    bool FormCloseQuery();

  private:
    enum TSender { sHtmlEdit, sMemoCode };
    void HtmlEditChange(TSender sender);
    // Shows a text in place of the current one, keeping whether the user changed anything.
    void showDocument(const std::string &html);
    // The text the Code tab holds goes to the visual view; typed text counts as a change.
    void showCode();
    void changed() {
        if (OnChanged)
            OnChanged();
    }
    std::string FcurrentFileDir;
    std::string FimageDir;
    std::string FDocument;
    std::string FBrowserHtml;
    // The element whose content is edited; empty for a page or a body's content.
    std::string FElement;
    bool FVisible = false;
    TVisualEditText FBrowserText;
    // The body as the browser first reported the current load, and whether a later report
    // differed from it; whether an earlier load of the same edit was changed.
    std::string FLoadedBody;
    bool FHasLoadedBody = false;
    bool FEditedNow = false;
    bool FEditedBefore = false;
};

} // namespace qn
