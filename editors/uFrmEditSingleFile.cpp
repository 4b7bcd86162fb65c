/*
 * Edits one text file: loads it into the code memo, compares the memo with the file on disk by
 * SHA-256 digests, and writes it back. SetFileName loads and then calls updateFileStatus, which
 * the timer and SaveChanges call again; the digests in FileStatus decide the colour, whether
 * saving is enabled and whether the reload question comes up. FSavedText is separate from them: it
 * holds the memo's text as of the last load or write, for HasUnsavedChanges. While Unloadable is
 * set, status checks and SaveChanges return at once.
 */
#include "editors/uFrmEditSingleFile.h"

#include "core/kvelSOUtils.h"
#include "platform/Dialogs.h"
#include "platform/files/Digests.h"
#include "platform/files/FileIO.h"

#include <glib.h>

#include <algorithm>

namespace qn {

namespace {

constexpr const char *NewFileTemplate = "<html><body></body></html>";
constexpr const char *NewFileDefault = "newfile.html";

} // namespace

TfrmEditSingleFile::TfrmEditSingleFile() {
    // The callback holds this form's address, which is why the form can't be copied.
    o.onReciveMessage = [this](const std::string &message) { WebMessageReceived(message); };
}

std::string TfrmEditSingleFile::LoadUtf8Text(const std::string &fileName, bool *hadMark) {
    if (g_file_test(fileName.c_str(), G_FILE_TEST_IS_DIR))
        throw EFileError("Cannot open file \"" + fileName + "\". Is a directory");
    std::string bytes = ReadFileBytes(fileName);
    // A file shorter than the mark simply compares unequal and is kept whole.
    const bool mark = bytes.compare(0, Utf8Bom.size(), Utf8Bom) == 0;
    if (mark)
        bytes.erase(0, Utf8Bom.size());
    if (hadMark)
        *hadMark = mark;
    // A NUL is valid UTF-8 but cuts the text short in the memo, so it counts as not text too.
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) ||
        bytes.find('\0') != std::string::npos)
        throw ENotUtf8("The file \"" + fileName +
                       "\" is not UTF-8 text: it is not opened for editing, and the editor cannot save over it.");
    return bytes;
}

IDialogs *TfrmEditSingleFile::dialogs() const { return Host ? &Host->EditorDialogs() : nullptr; }

void TfrmEditSingleFile::loadText() {
    try {
        bool mark = false;
        auto text = LoadUtf8Text(FFileName, &mark);
        FHadMark = mark;
        FPhpPage = BeginsWithPhp(text);
        // Input is switched back on only after a failed load, so a reload leaves the user's own
        // tool bar toggle alone.
        if (Unloadable) {
            Unloadable = false;
            MemoCodeEnabled = true;
            MemoCodeReadOnly = false;
        }
        if (MemoCode) {
            MemoCode->SetText(text);
            // Read back from the memo, not taken from the file, so that any change the control
            // makes to the text does not count as an unsaved edit.
            FSavedText = MemoCode->Text();
        }
    } catch (const ENotUtf8 &e) {
        // This flag keeps the memo, emptied below, from being saved over the file. Other read
        // errors are not caught here and go on to the caller.
        Unloadable = true;
        MemoCodeEnabled = false;
        MemoCodeReadOnly = true;
        sbSaveEnabled = false;
        Circle1 = 0;
        if (MemoCode)
            MemoCode->SetText("");
        changed();
        if (auto *d = dialogs())
            d->MessageDlg(e.what(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    }
}

void TfrmEditSingleFile::SetFileName(const std::string &value) {
    if (value == FFileName)
        return;
    FFileName = value;
    lblFileName = value;
    // Both flags belong to the former file; cleared, they let the new file's first outside change
    // or read failure be reported.
    FexternallyModifed = false;
    FFileMissing = false;
    loadText();
    // The limit itself counts as large: with DeferTreeFrom at 1000, a text of 1000 bytes waits for
    // EnsureTree and one of 999 gets its tree now.
    const bool defer = !Unloadable && MemoCode && FSavedText.size() >= DeferTreeFrom;
    updateFileStatus(true, !defer);
    FTreePending = defer;
    changed();
}

void TfrmEditSingleFile::hashFiles(bool reloadOriginal) {
    std::string current;
    try {
        current = Sha256FileHex(FFileName);
    } catch (const Exception &e) {
        // Shown once, not on every tick: the circle stays red until the file is back or saved.
        FileStatus.hashCurrentFile.clear();
        Circle1 = StatusRed;
        if (!FFileMissing) {
            FFileMissing = true;
            changed();
            if (auto *d = dialogs())
                d->MessageDlg(e.what(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
        }
        // Raised even when the message was already shown, so that updateFileStatus does not work
        // out a status without the file's digest.
        throw;
    }
    FFileMissing = false;
    // Without reloadOriginal the digest of the last load or save stays, and a differing current
    // digest then reveals a change made by another program.
    if (reloadOriginal)
        FileStatus.hashOrigFile = current;
    FileStatus.hashCurrentFile = std::move(current);
}

void TfrmEditSingleFile::updateFileStatus(bool reloadOriginal, bool refreshTree) {
    if (Unloadable)
        return;
    const std::string text = MemoCode ? MemoCode->Text() : std::string();
    // The mark is counted as a save would write it, because the file's own digest covers its mark
    // too.
    FileStatus.hashEditor = Sha256Hex(EditorBytes(text, WritesMark(text)));
    try {
        hashFiles(reloadOriginal);
    } catch (const Exception &) {
        // With the file unreadable, only the editor's digest against the last accepted one decides
        // whether there is something to save.
        sbSaveEnabled = FileStatus.hashEditor != FileStatus.hashOrigFile;
        changed();
        return;
    }
    Circle1 = FileStatus.statusColor();
    const auto status = FileStatus.status();
    sbSaveEnabled = status.LocalModified;
    changed();
    // This comes after the new state is shown, as it may ask the user and, on a yes, reload and
    // run this whole method again before it returns.
    SetexternallyModifed(status.ExternalModified);
    if (refreshTree)
        btnRefreshDOMClick();
}

void TfrmEditSingleFile::SetexternallyModifed(bool value) {
    if (value == FexternallyModifed)
        return;
    // Stored before the question is put, so a status check that runs while it is open finds no
    // change and does not ask again. After a no it stays set, and the question returns only once
    // the flag has been cleared.
    FexternallyModifed = value;
    if (!value)
        return;
    auto *d = dialogs();
    if (!d ||
        d->MessageDlg(ReloadQuestion, TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) != mrYes)
        return;
    loadText();
    // Taking the reloaded file as the original makes the digests agree again, which clears the
    // flag set above.
    updateFileStatus(true, true);
}

void TfrmEditSingleFile::SaveExecute() {
    // With the focus in the element memo, saving means applying the node's text, not writing the
    // code memo.
    if (MemoElement && MemoElement->IsFocused()) {
        sbSaveNodeModificationsClick();
        return;
    }
    SaveChanges();
}

void TfrmEditSingleFile::SaveChanges() {
    if (Unloadable || FFileName.empty() || !MemoCode)
        return;
    writeMemoToFile();
    updateFileStatus(true, true);
}

bool TfrmEditSingleFile::HasUnsavedChanges() const {
    return !Unloadable && !FFileName.empty() && MemoCode && MemoCode->Text() != FSavedText;
}

bool TfrmEditSingleFile::WritesMark(std::string_view text) const {
    return FHadMark || !(FPhpPage || BeginsWithPhp(text));
}

void TfrmEditSingleFile::writeMemoToFile() {
    const std::string text = MemoCode->Text();
    const std::string trimmed = TrimLinesForSave(text);
    const bool mark = WritesMark(text);
    WriteFileAtomic(FFileName, mark ? std::string(Utf8Bom) + trimmed : trimmed);
    // Updated after the write and never cleared here, so a page that once began with a PHP block
    // is still treated as one when the block is removed.
    FPhpPage = FPhpPage || BeginsWithPhp(text);
    // The memo keeps its lack of a last line break, unless the last line was all blanks: then
    // the break before it is what keeps that line.
    std::string shown = trimmed;
    // If the memo holds a and its trimmed form is a plus a line feed, that line feed is dropped
    // from the shown text only. A trimmed form ending in two line feeds keeps both.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r' && shown.size() >= 2 &&
        shown[shown.size() - 2] != '\n')
        shown.pop_back();
    // The memo is touched only when trimming changed something.
    if (shown != text)
        MemoCode->ReplaceText(shown);
    FSavedText = MemoCode->Text();
}

void TfrmEditSingleFile::NewFileExecute() {
    const std::string folder = Host ? Host->EditorCurrentFolder() : std::string();
    std::vector<std::string> values{NewFileDefault};
    // Without dialogs, or when the query returns false, the default name is used.
    if (auto *d = dialogs(); !d || !d->InputQuery(folder, {"New file name"}, values))
        values = {NewFileDefault};
    const std::string &name = values.front();
    // A slash would lead out of the current folder. The second test refuses two dots anywhere, so
    // a..b.html is turned down as well.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        throw Exception("Invalid file name [" + name + "]: a new file's name may not contain \"/\" or \"..\"");
    if (folder.empty())
        throw Exception("Please select a folder before");
    const std::string path = folder.back() == '/' ? folder + name : folder + "/" + name;
    // An existing file of that name is not overwritten; it is just opened.
    if (!FileExists(path))
        WriteFileAtomic(path, std::string(Utf8Bom) + NewFileTemplate + "\n");
    if (Host)
        Host->openEditor(path);
}

void TfrmEditSingleFile::actFindInMemoExecute() {
    if (View)
        View->ShowFindDialog(std::nullopt);
}

void TfrmEditSingleFile::actReplaceExecute() {
    if (View)
        View->ShowReplaceDialog();
}

void TfrmEditSingleFile::TMSFMXSearchEdit1KeyUp(int key, const std::string &text) {
    if (key != 13)
        return;
    if (View)
        View->ShowFindDialog(text);
}

void TfrmEditSingleFile::tbFontSizeChange(int value) {
    // Values outside the range are pulled to its ends: 40 gives 30 and 2 gives 6.
    tbFontSize = std::clamp(value, MinFontSize, MaxFontSize);
    changed();
}

void TfrmEditSingleFile::btnOpenExternalClick() { kvelSOUtils::executeFile(FFileName, nullptr, false, true); }

void TfrmEditSingleFile::ToolBar1Click() {
    MemoCodeEnabled = !MemoCodeEnabled;
    MemoCodeReadOnly = !MemoCodeEnabled;
    changed();
}

void TfrmEditSingleFile::tmrupdateFileStatusTimer() {
    // Checks only while the code memo has the focus. The original digest must stay as it is here,
    // or a change on disk would be taken over unnoticed; the tree is not rebuilt on a tick either.
    if (MemoCode && MemoCode->IsFocused())
        updateFileStatus(false, false);
}

std::string TfrmEditSingleFile::PreviewUrl() const {
    if (Host && Host->PublishEnabled())
        return "http://localhost:" + std::to_string(Host->PreviewPort()) + "/" + RelativeFileName;
    return FilePathToUri(FFileName);
}

void TfrmEditSingleFile::tbMainChange(TMainTab active) {
    ActiveTab = active;
    if (active == tbPreview) {
        wbPreviewVisible = true;
        changed();
        // Navigates on every call, even if the tab was already active, which is how sbRefreshClick
        // reloads the page.
        if (wbPreview)
            wbPreview->Navigate(PreviewUrl());
        return;
    }
    wbPreviewVisible = false;
    // An unreadable file stays closed to input whatever tab is shown.
    if (!Unloadable)
        MemoCodeReadOnly = false;
    changed();
    if (View)
        View->FocusMemoCode();
}

void TfrmEditSingleFile::SetEditing(bool value) {
    FEditing = value;
    // The text follows GetEditing, not value, since swEditable alone keeps navigation disabled.
    lblNavgation = GetEditing() ? "Navigation Disabled" : "Navigation Enabled ";
    changed();
}

void TfrmEditSingleFile::WebMessageReceived(const std::string &message) {
    Edit1 = message;
    changed();
    domMessage(message);
}

void TfrmEditSingleFile::PasteSnippet(const std::string &snippet) {
    // The focus decides first; without it in the element memo, the snippet goes to the code memo
    // even if that has no focus either.
    if (MemoElement && MemoElement->IsFocused())
        MemoElement->PasteText(snippet);
    else if (MemoCode)
        MemoCode->PasteText(snippet);
}

} // namespace qn
