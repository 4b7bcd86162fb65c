/*
 * Keeps one page in step between a visual component, a code memo and the owner that stores it.
 * FDocument holds the page as written, and FBrowserText turns it into the form the component loads
 * and rebuilds it from the body the component reports. Loads go out through showDocument, and
 * edits return through HtmlEditPageChanged, which drops reports of other loads. The edit flags
 * outlive reloads and decide whether closing asks first. Saving is left to the owner's
 * onApplyChanges, which hides or closes the window once it has accepted the content.
 */
#include "editors/uFrmHTMLEditor.h"

#include "editors/uAddImageForm.h"
#include "platform/text/Base64.h"
#include "platform/files/FileIO.h"

#include <cmath>
#include <filesystem>

namespace qn {

namespace {

// Changes only ASCII letters, so the bytes of a UTF-8 file name pass through whatever the locale.
std::string toLower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool startsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "scheme:" as an address starts it: a letter, then letters, digits, "+", "-" or ".".
bool hasScheme(const std::string &url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    // "example.com/a:b" has a colon, but the slash before it ends the check, so it counts as
    // having no scheme.
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// The search resumes behind the inserted text, so it ends even when the replacement contains the
// searched text. That text must not be empty.
void replaceAll(std::string &s, const std::string &from, const std::string &to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Judges by the extension alone, ignoring case; an unlisted or absent one gives image/jpeg.
std::string imageMimeType(const std::string &fileName) {
    const std::string ext = toLower(std::filesystem::path(fileName).extension().string());
    if (ext == ".png")
        return "image/png";
    if (ext == ".gif")
        return "image/gif";
    if (ext == ".bmp")
        return "image/bmp";
    if (ext == ".svg")
        return "image/svg+xml";
    if (ext == ".webp")
        return "image/webp";
    return "image/jpeg";
}

} // namespace

TfrmHTMLEditor::TfrmHTMLEditor() : FDocument(InitialHtml) { FBrowserHtml = FBrowserText.ToBrowser(FDocument); }

TfrmHTMLEditor::~TfrmHTMLEditor() {
    // The component goes with the window.
    HtmlEdit = nullptr;
    View.reset();
}

void TfrmHTMLEditor::SetDocumentInnerHtml(const std::string &html) {
    FElement.clear();
    showDocument(html);
    // Cleared after showDocument, which would otherwise carry the edits of the previous page into
    // this one.
    FEditedBefore = false;
}

void TfrmHTMLEditor::showDocument(const std::string &html) {
    // FEditedNow is measured against the current load only, so its result is folded into
    // FEditedBefore before a new load starts.
    FEditedBefore = FEditedBefore || FEditedNow;
    FEditedNow = false;
    // Until the component reports the body as loaded, there is nothing to compare with, and a
    // change report for this load counts as an edit.
    FHasLoadedBody = false;
    FDocument = html;
    FBrowserHtml = FBrowserText.ToBrowser(html, FElement);
    if (HtmlEdit)
        HtmlEdit->LoadHtml(FBrowserHtml, FcurrentFileDir);
}

// The folder travels with LoadHtml, so a new one needs a reload; the edit flags survive it.
void TfrmHTMLEditor::SetcurrentFileDir(const std::string &dir) {
    if (dir == FcurrentFileDir)
        return;
    FcurrentFileDir = dir;
    if (HtmlEdit)
        showDocument(FDocument);
}

std::string TfrmHTMLEditor::BodyInnerHtml() const { return FBrowserText.Content(); }

void TfrmHTMLEditor::SetBodyInnerHtml(const std::string &html, const std::string &element) {
    // What stands around the body stays as it is written.
    const std::string text = FBrowserText.Head() + html + FBrowserText.Tail();
    // Set before showDocument, which hands it to ToBrowser as the context of the content.
    FElement = element;
    showDocument(text);
    FEditedBefore = false;
}

void TfrmHTMLEditor::SetHtmlEditEnabled(bool value) {
    HtmlEditEnabled = value;
    if (HtmlEdit)
        HtmlEdit->SetEnabled(value);
}

void TfrmHTMLEditor::SetHtmlEditVisible(bool value) {
    HtmlEditVisible = value;
    if (HtmlEdit)
        HtmlEdit->SetVisible(value);
}

void TfrmHTMLEditor::HtmlEditDocumentChanged(const std::string &bodyHtml) {
    FDocument = FBrowserText.FromBrowser(bodyHtml);
    HtmlEditChange(sHtmlEdit);
}

void TfrmHTMLEditor::HtmlEditPageChanged(const std::string &bodyHtml, const std::string &load, bool loaded) {
    if (load != FBrowserText.LoadId())
        return;
    if (loaded) {
        FBrowserText.SetBaseline(bodyHtml);
        FLoadedBody = bodyHtml;
        FHasLoadedBody = true;
    } else {
        // Compared with the loaded body rather than just set, so undoing back to that body makes
        // the load unedited again.
        FEditedNow = !FHasLoadedBody || bodyHtml != FLoadedBody;
    }
    HtmlEditDocumentChanged(bodyHtml);
}

void TfrmHTMLEditor::memoCodeExit() { HtmlEditChange(sMemoCode); }

// Only the side the user works on may update the other. A component report that arrives while the
// code tab is active leaves the memo's text alone.
void TfrmHTMLEditor::HtmlEditChange(TSender sender) {
    if (ActiveTab == tbEditor && sender == sHtmlEdit) {
        memoCode = FDocument;
        changed();
    } else if (ActiveTab == tbCode && sender == sMemoCode) {
        showCode();
    }
}

void TfrmHTMLEditor::showCode() {
    // Must be compared before showDocument overwrites FDocument. Code typed in the memo would
    // otherwise become the new loaded body and no longer count as an edit.
    if (memoCode != FDocument)
        FEditedBefore = true;
    showDocument(memoCode);
}

void TfrmHTMLEditor::tbMainChange(TTab active) {
    ActiveTab = active;
    if (active == tbEditor)
        showCode();
    else
        memoCode = FDocument;
    changed();
}

std::string TfrmHTMLEditor::ImagePath(const std::string &src) const {
    if (startsWith(src, "file://"))
        return src.substr(7);
    return FcurrentFileDir + "/" + src;
}

std::string TfrmHTMLEditor::HtmlEditGetImage(const std::string &src) const {
    const std::string path = ImagePath(src);
    // Only a plain file: an address must not make the editor read a folder or a device.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    try {
        return ReadFileBytes(path);
    } catch (const EFileError &) {
        return {};
    }
}

void TfrmHTMLEditor::sbSaveClick() {
    if (onApplyChanges)
        onApplyChanges(*this);
}

// A chosen file wins over a typed address, and an empty result means neither was given. With a
// page folder known, the file is copied beside the page, so this call can create folders, ask a
// question and throw.
std::string TfrmHTMLEditor::ImageAddress(const TAddImageForm &form) {
    if (form.FileNameEdit.empty()) {
        if (form.UrlEdit.empty())
            return {};
        // An address with a scheme of its own (https:, data:, ...) is used as typed.
        if (startsWith(toLower(form.UrlEdit), "http://") || hasScheme(form.UrlEdit))
            return form.UrlEdit;
        return "http://" + form.UrlEdit;
    }
    const std::string &file = form.FileNameEdit;
    if (FcurrentFileDir.empty()) {
        if (startsWith(toLower(file), "file://"))
            return file;
        return "file://" + file;
    }
    // The folder follows the page: "img" beside the page being edited, unless one was set.
    const std::string imageDir = FimageDir.empty() ? FcurrentFileDir + "/img" : FimageDir;
    std::filesystem::create_directories(imageDir);
    const std::string target = imageDir + "/" + std::filesystem::path(file).filename().string();
    if (FileExists(target)) {
        // A refusal, or having no Dialogs, keeps the existing file, and the returned address
        // points to that one.
        if (Dialogs && Dialogs->MessageDlg(OverwriteQuestion, TMsgDlgType::mtConfirmation,
                                           {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) == mrOk)
            CopyFileAtomic(file, target);
    } else {
        CopyFileAtomic(file, target);
    }
    // With the page in "/srv/site" and a chosen "a.png", the target "/srv/site/img/a.png" loses
    // the folder and then the leading slash, giving "img/a.png".
    std::string address = target;
    if (startsWith(address, FcurrentFileDir))
        address.erase(0, FcurrentFileDir.size());
    replaceAll(address, "//", "/");
    if (startsWith(address, "/"))
        address.erase(0, 1);
    return address;
}

void TfrmHTMLEditor::sbAddImageClick() {
    if (!View || !HtmlEdit)
        return;
    TAddImageForm form;
    form.ElementCombo = CursorBlocks;
    form.ElementComboIndex = 0;
    if (View->ShowAddImage(form) != mrOk)
        return;
    // An embedded image needs no copy beside the page; it is inserted without the form's size or
    // alignment.
    if (!form.FileNameEdit.empty() && form.EmbedBox) {
        const std::string bytes = ReadFileBytes(form.FileNameEdit);
        HtmlEdit->InsertImage("data:" + imageMimeType(form.FileNameEdit) + ";base64," + Base64Encode(bytes), 0, 0, "");
        return;
    }
    const std::string address = ImageAddress(form);
    if (address.empty())
        return;
    const std::string align = form.AlignLeft ? "left" : form.AlignRight ? "right" : "";
    // A background takes neither size nor alignment, and a negative index, as for no choice, falls
    // back to the first block.
    if (form.AlignBackground) {
        HtmlEdit->SetBackground(std::max(form.ElementComboIndex, 0), address);
        return;
    }
    HtmlEdit->InsertImage(address, static_cast<int>(std::lround(form.WidthEdit)),
                          static_cast<int>(std::lround(form.HeightEdit)), align);
}

void TfrmHTMLEditor::Show() {
    FVisible = true;
    if (View)
        View->Show();
}

void TfrmHTMLEditor::Hide() {
    FVisible = false;
    if (View)
        View->Hide();
}

void TfrmHTMLEditor::Close() {
    FVisible = false;
    if (View)
        View->Close();
}

// Code typed in the memo reaches FDocument only through showCode, so while the code tab is active
// the two are compared directly.
bool TfrmHTMLEditor::Modified() const {
    return FEditedBefore || FEditedNow || (ActiveTab == tbCode && memoCode != FDocument);
}

bool TfrmHTMLEditor::FormCloseQuery() {
    // Without an owner's callback there is nowhere to save to.
    if (onApplyChanges && Modified()) {
        const TModalResult answer =
            Dialogs ? Dialogs->MessageDlg(CloseQuestion, TMsgDlgType::mtWarning,
                                          {TMsgDlgBtn::mbSave, TMsgDlgBtn::mbDiscard, TMsgDlgBtn::mbCancel})
                    : mrCancel;
        if (answer == mrYes) {
            sbSaveClick();
            // The owner may turn the save down, and the callback returns nothing. Whether it hid
            // or closed the window tells the outcome: still visible means the close is refused.
            return !FVisible;
        }
        if (answer != mrNo)
            return false;
    }
    Close();
    return true;
}

} // namespace qn
