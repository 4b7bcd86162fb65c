#pragma once

#include "editors/DomTree.h"
#include "editors/EditorControls.h"
#include "editors/EditorForm.h"
#include "editors/FileStatus.h"
#include "editors/SnippetHost.h"
#include "editors/uDlgDataSetField.h"
#include "editors/uFrmHTMLEditor.h"
#include "platform/Exceptions.h"
#include "platform/html/HtmlDocument.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

// A file whose bytes are not UTF-8 text.
class ENotUtf8 : public Exception {
  public:
    using Exception::Exception;
};

// What the editor asks of the controls that have no plain state to mirror.
class IEditSingleFileView {
  public:
    virtual ~IEditSingleFileView() = default;
    virtual void FocusMemoCode() = 0;
    // Without a search text the dialog keeps the one it had.
    virtual void ShowFindDialog(const std::optional<std::string> &searchText) = 0;
    virtual void ShowReplaceDialog() = 0;
};

// The web view's script bridge: a message written to it goes to whoever listens.
class TMyBridgeObject {
  public:
    std::function<void(const std::string &)> onReciveMessage;
    const std::string &GetObjectMessage() const { return FObjectMessage; }
    void SetObjectMessage(const std::string &value) {
        FObjectMessage = value;
        if (onReciveMessage)
            onReciveMessage(FObjectMessage);
    }

  private:
    std::string FObjectMessage;
};

// The text editor of one project file: the code memo with its change tracking against the
// file on disk, save, new file, find and replace, and the preview of the page.
class TfrmEditSingleFile : public TEditorForm {
  public:
    enum TMainTab { tbCode, tbPreview };

    TfrmEditSingleFile();
    TfrmEditSingleFile(const TfrmEditSingleFile &) = delete;
    TfrmEditSingleFile &operator=(const TfrmEditSingleFile &) = delete;

    // Set by the view that shows the form.
    IMemo *MemoCode = nullptr;
    IMemo *MemoElement = nullptr;
    IEditSingleFileView *View = nullptr;
    // The preview web view; the main window makes it, owns it and sets it here.
    IWebBrowser *wbPreview = nullptr;
    // The file's path below the project's base-language folder, "/" separated, with its own
    // leading "/".
    std::string RelativeFileName;

    TFileStatus FileStatus;

    // The shown state of the controls, for the view to mirror.
    std::string lblFileName = "-";
    std::string lblNavgation = "Navigation enebled";
    std::string lblCurrentUrl = "-";
    std::string Edit1;
    std::uint32_t Circle1 = 0;
    bool sbSaveEnabled = false;
    bool MemoCodeEnabled = true;
    bool MemoCodeReadOnly = false;
    // Section editing's switch (set by the view, which mirrors the control).
    bool swEditable = false;
    bool wbPreviewVisible = false;
    int tbFontSize = 12;
    TMainTab ActiveTab = tbCode;
    // Set while the file could not be opened as text; nothing is saved over it then.
    bool Unloadable = false;

    static constexpr const char *NotFoundMessage = "Finished searching the document. The search item was not found.";
    static constexpr const char *ReloadQuestion = "File is modfied by other program, do you want to reload it?";
    static constexpr int MinFontSize = 6;
    static constexpr int MaxFontSize = 30;
    static constexpr int StatusIntervalMs = 600;

    // Loads the file's text into the code memo and takes its digests; the same name again does
    // nothing.
    void SetFileName(const std::string &value) override;
    // Takes the digests again and shows what follows from them.
    void updateFileStatus(bool reloadOriginal, bool refreshTree);
    bool externallyModifed() const { return FexternallyModifed; }
    // The reload question, asked once per change on disk.
    void SetexternallyModifed(bool value);

    void SaveExecute();
    // The code memo's text differs from the text last loaded from or written to the file.
    bool HasUnsavedChanges() const override;
    // Save of the code memo, wherever the focus is.
    void SaveChanges() override;
    void NewFileExecute();
    void actFindInMemoExecute();
    void actReplaceExecute();
    // Enter in the search field searches for its text.
    void TMSFMXSearchEdit1KeyUp(int key, const std::string &text);
    void tbFontSizeChange(int value);
    void btnOpenExternalClick();
    // A click on a free area of a tool bar toggles whether the memo takes input.
    void ToolBar1Click();
    void tmrupdateFileStatusTimer();
    void tbMainChange(TMainTab active);
    void sbRefreshClick() { tbMainChange(ActiveTab); }

    bool GetEditing() const { return FEditing || swEditable; }
    void SetEditing(bool value);
    void WebMessageReceived(const std::string &message);

    // The address the Design tab shows.
    std::string PreviewUrl() const;
    // Puts a snippet where the user is: the element memo when it has the focus, else the code.
    void PasteSnippet(const std::string &snippet);

    // The snippet commands: wrap the selection in a tag, insert a field or a loop tag. They do
    // nothing without a host.
    ISnippetHost *Snippets = nullptr;
    void Button1Click();
    void btnAddDataSetClick();
    void btnAddLoopDataSetClick();

    // ---- the document tree, node memo and section editing (the "Dom" pane)
    std::unique_ptr<THtmlDocument> Doc;
    TDomTree tvDOM;
    std::string nodeHash;
    int MemoElementHeight = 2;
    // Makes a view for each visual editor this editor opens; none: the editors stay headless.
    std::function<void(TfrmHTMLEditor &)> CreateHTMLEditorView;
    // The one visual editor of this editor, for section and element editing alike.
    std::unique_ptr<TfrmHTMLEditor> frmHTMLEdit;

    // A page of at least this many bytes is shown before its tree is built: SetFileName leaves
    // the tree to EnsureTree, which the view runs once the page is drawn and every operation of
    // the tree runs first. The view sets it; by default every tree is built at once.
    std::size_t DeferTreeFrom = static_cast<std::size_t>(-1);
    bool TreePending() const { return FTreePending; }
    // Builds the tree that SetFileName left for later, if any.
    void EnsureTree();

    void btnRefreshDOMClick();
    void tvDOMClick();
    void sbSaveNodeModificationsClick();
    void applyNodeModification(bool ask);
    void applyDomModification(bool onlyContent);
    void swEditableClick();
    void btnEditSectionClick();
    void btnEditSingleElementClick();
    // The tree item whose element has this id, selected; -1 (nothing selected) when none.
    int SelectDOMElementByID(const std::string &id);
    static bool editableTag(const std::string &name);

    // The script bridge; what is written to it goes to the document tree's message handler.
    TMyBridgeObject o;

    // The text of a UTF-8 file without its byte-order mark (whether it had one goes to
    // `hadMark`); a file that is not UTF-8 raises ENotUtf8, a file that cannot be read the file
    // error.
    static std::string LoadUtf8Text(const std::string &fileName, bool *hadMark = nullptr);
    // Whether saving `text` writes a byte-order mark: always, except for a PHP page (one that
    // began with a PHP block when loaded or saved, or begins with one now) whose file had none.
    // A write-back that drops the opening block leaves the page a PHP page.
    bool WritesMark(std::string_view text) const;

  private:
    void addDataSetSnippet(TcommandType kind);
    // `applyRules`: give elements their ids and editing attributes while listing them; only a
    // rebuild of the tree does, a relisting after a change shows the document as it stands.
    void writeDomNode(THtmlNode *node, int parentItem, bool applyRules);
    void rewalkTree(bool applyRules = false);
    void applyNodeModification(bool ask, THtmlNode *node);
    THtmlNode *selectedElement() const;
    void domMessage(const std::string &message);
    TfrmHTMLEditor &newHTMLEditor(std::unique_ptr<TfrmHTMLEditor> &slot);
    // Writes the code memo to the file as Save does, without the status update.
    void writeMemoToFile();
    // Bumped at every tree rebuild: a node kept from before belongs to a freed document.
    unsigned FDocGeneration = 0;
    void loadText();
    void hashFiles(bool reloadOriginal);
    IDialogs *dialogs() const;

    // The memo's text as last loaded or saved: what closing without saving loses is the rest.
    std::string FSavedText;
    bool FexternallyModifed = false;
    // The file had a byte-order mark when last loaded; its text began with a PHP block.
    bool FHadMark = false;
    bool FPhpPage = false;
    bool FTreePending = false;
    bool FEditing = false;
    // The file could not be read at the last check; its message was shown once.
    bool FFileMissing = false;
};

} // namespace qn
