/*
 * Lets the workspace windows run without a screen, a user or a cloud. A test fills the public
 * queues and callbacks before it acts, and reads the recorded calls, messages and paths
 * afterwards. Dialog answers are used up in order; without a script, message boxes take their
 * first button, input queries accept the proposed values, and file choosers and modal windows
 * cancel. FakeHost owns the controls it plugs into editors as raw pointers, so it has to outlive
 * their use. Files are real ones, kept in a temporary folder that goes away with its object.
 */
#pragma once
// Test doubles of the workspace's dialogs, host and project files: they record what the window
// asked and answer from scripts the tests fill.

#include "editors/uFrmBinFilePreview.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "preview/uFrmLocalServer.h"
#include "workspace/FileUtils.h"
#include "workspace/ProjectFiles.h"
#include "workspace/uFrmProject.h"
#include "workspace/uFrmProjectWizard.h"

#include "PublishFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

namespace qn::test {

// One message shown to the user. ShowMessage is stored here too, with type mtCustom and no
// buttons, so a test can check both kinds in the order they appeared.
struct Message {
    std::string text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
};

class FakeDialogs : public IDialogs {
  public:
    std::vector<Message> messages;
    // Used from the front, one for each MessageDlg call; ShowMessage takes none.
    std::deque<TModalResult> answers; // for MessageDlg; empty: the first button's result
    std::vector<std::string> queryCaptions;
    std::vector<std::vector<std::string>> queryPrompts;
    std::deque<std::optional<std::vector<std::string>>> queryAnswers; // nullopt: Cancel
    // The three choosers share this queue, so answers have to be queued in the order in which the
    // dialogs will open.
    std::deque<std::optional<std::string>> fileAnswers;               // open, save and folder choosers
    // Holds the proposed file name, or the start folder for a folder chooser.
    std::vector<std::string> fileDialogNames;

    TModalResult MessageDlg(const std::string &text, TMsgDlgType type, const TMsgDlgButtons &buttons) override {
        messages.push_back({text, type, buttons});
        if (!answers.empty()) {
            auto a = answers.front();
            answers.pop_front();
            return a;
        }
        // Several buttons share a result: {mbSave, mbCancel} answers mrYes and a leading mbDiscard
        // answers mrNo. An empty button list counts as OK and is tested first, because front()
        // needs at least one element.
        switch (buttons.empty() ? TMsgDlgBtn::mbOK : buttons.front()) {
        case TMsgDlgBtn::mbYes:
        case TMsgDlgBtn::mbSave:
        case TMsgDlgBtn::mbReplace:
            return mrYes;
        case TMsgDlgBtn::mbNo:
        case TMsgDlgBtn::mbDiscard:
            return mrNo;
        case TMsgDlgBtn::mbCancel:
            return mrCancel;
        default:
            return mrOk;
        }
    }
    void ShowMessage(const std::string &text) override { messages.push_back({text, TMsgDlgType::mtCustom, {}}); }
    // Here `values` is both input and output. It changes only when a scripted answer is present;
    // on Cancel and without a script the caller's proposals stay as they were.
    bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                    std::vector<std::string> &values) override {
        queryCaptions.push_back(caption);
        queryPrompts.push_back(prompts);
        if (queryAnswers.empty())
            return true; // OK with the proposed values
        // The entry is removed before it is looked at, so a Cancel uses up its place in the script
        // like any other answer.
        auto a = queryAnswers.front();
        queryAnswers.pop_front();
        if (!a)
            return false;
        values = *a;
        return true;
    }
    // An empty queue and a queued nullopt both mean Cancel, but only the latter lets a later
    // chooser succeed: with {nullopt, "/a"} the first dialog is cancelled and the second returns
    // "/a".
    std::optional<std::string> nextFile(const std::string &proposed) {
        fileDialogNames.push_back(proposed);
        if (fileAnswers.empty())
            return std::nullopt;
        auto a = fileAnswers.front();
        fileAnswers.pop_front();
        return a;
    }
    std::optional<std::string> OpenFile(const std::string &, const std::string &, const std::string &name) override {
        return nextFile(name);
    }
    std::optional<std::string> SaveFile(const std::string &, const std::string &, const std::string &name) override {
        return nextFile(name);
    }
    std::optional<std::string> SelectDirectory(const std::string &, const std::string &,
                                               const std::string &start) override {
        return nextFile(start);
    }
};

// Keeps projects in memory and leaves a file on disk for each write, as the real format does.
class FakeProjectFiles : public IProjectFiles {
  public:
    // The key is the file name exactly as passed, so two spellings of one path are two projects.
    std::map<std::string, TrcdProject> files;
    std::vector<std::string> writes;
    // Only the map is consulted. A file that merely exists on disk cannot be read, so a test must
    // fill `files` or call Write first.
    TrcdProject Read(const std::string &fileName) override {
        auto it = files.find(fileName);
        if (it == files.end())
            throw Exception("cannot read " + fileName);
        return it->second;
    }
    void Write(const TrcdProject &project, const std::string &fileName) override {
        // The disk comes first: if this throws, neither the map nor the list of writes changes.
        // The file holds only "{}"; the project itself stays in the map.
        WriteFileAtomic(fileName, "{}");
        files[fileName] = project;
        writes.push_back(fileName);
    }
};

class FakeMemo : public IMemo {
  public:
    std::string text;
    bool focused = false;
    std::vector<std::string> pasted;
    std::string Text() const override { return text; }
    void SetText(const std::string &t) override { text = t; }
    bool IsFocused() const override { return focused; }
    // Pasted text is recorded but not inserted, so `text` keeps its old value.
    void PasteText(const std::string &t) override { pasted.push_back(t); }
};

class FakeBrowser : public IWebBrowser {
  public:
    std::vector<std::string> urls;
    void Navigate(const std::string &url) override { urls.push_back(url); }
};

class FakePicture : public IPicture {
  public:
    // The size is fixed at 64 by 32 and the file is not opened, so any path will do.
    std::pair<int, int> LoadFromFile(const std::string &) override { return {64, 32}; }
};

class FakeHost : public IProjectWindowHost {
  public:
    std::vector<std::string> calls;
    // This one is called without a check for being set, so a test may replace it but must not
    // empty it. The two callbacks below may stay unset.
    std::function<TModalResult(TfrmProjectWizard &)> wizard = [](TfrmProjectWizard &) { return mrCancel; };
    // The user's work in the credential window and the web-domains dialog; unset: Cancel.
    std::function<TModalResult(TfrmLocalServer &)> localServer;
    std::function<TModalResult(TDlgWebDomains &)> webDomains;
    std::vector<std::string> clipboard;
    std::vector<std::string> openedFolders;
    // Held by pointer so that the addresses given to editors survive growth of the vector. Each
    // text editor takes two in a row: the second one embedded has its code in memos[2] and its
    // element in memos[3].
    std::vector<std::unique_ptr<FakeMemo>> memos;
    // Text editors and binary previews both add here, so an index follows the order of embedding
    // across both kinds.
    std::vector<std::unique_ptr<FakeBrowser>> browsers;
    FakePicture picture;
    std::string activeTab;

    void ShowAbout() override { calls.push_back("ShowAbout"); }
    void HideAbout() override { calls.push_back("HideAbout"); }
    void ProcessMessages() override { calls.push_back("ProcessMessages"); }
    // Records the wait without waiting, so tests with delays stay fast.
    void Sleep(int ms) override { calls.push_back("Sleep " + std::to_string(ms)); }
    TModalResult ShowWizardModal(TfrmProjectWizard &w) override {
        calls.push_back("Wizard");
        return wizard(w);
    }
    void Terminate() override { calls.push_back("Terminate"); }
    void EmbedEditor(TTabItem &tab) override {
        calls.push_back("Embed " + tab.Text);
        // The kind of editor in the tab decides which controls it gets; a tab with some other
        // object is only logged. Image editors all share the one picture.
        if (auto *e = dynamic_cast<TfrmEditSingleFile *>(tab.TagObject.get())) {
            memos.push_back(std::make_unique<FakeMemo>());
            e->MemoCode = memos.back().get();
            memos.push_back(std::make_unique<FakeMemo>());
            e->MemoElement = memos.back().get();
            browsers.push_back(std::make_unique<FakeBrowser>());
            e->wbPreview = browsers.back().get();
        } else if (auto *i = dynamic_cast<TfrmImageEditor *>(tab.TagObject.get())) {
            i->img = &picture;
        } else if (auto *p = dynamic_cast<TFrmBinFilePreview *>(tab.TagObject.get())) {
            browsers.push_back(std::make_unique<FakeBrowser>());
            p->wbPreview = browsers.back().get();
        }
    }
    // The controls stay owned by the host, so a test can still look at them after the tab has
    // closed.
    void ReleaseEditor(TTabItem &tab) override { calls.push_back("Release " + tab.Text); }
    void ActivateTab(TTabItem &tab) override { activeTab = tab.Text; }
    void SetPanelWait(bool visible) override { panelWait = visible; }
    bool panelWait = false;
    // The wait panel as each piece of busy work began.
    std::vector<bool> busyWithPanel;
    // Counts the cloud's requests, when set: those made while busy work ran add up here.
    std::function<std::size_t()> requestCount;
    std::size_t requestsWhileBusy = 0;
    // Called as each piece of busy work begins.
    std::function<void()> onBusy;
    // The work runs at once on the calling thread. The panel state is noted before onBusy, so a
    // callback that changes the panel does not alter what is recorded for this run.
    void RunBusy(const std::function<void()> &work) override {
        busyWithPanel.push_back(panelWait);
        if (onBusy)
            onBusy();
        // Taken after onBusy, so requests made by that callback do not count as made during the
        // work.
        const std::size_t before = requestCount ? requestCount() : 0;
        struct Count {
            FakeHost &h;
            std::size_t before;
            // Adding up in a destructor also counts work that ends in an exception. With 5
            // requests before and 8 after, 3 are added.
            ~Count() { h.requestsWhileBusy += h.requestCount ? h.requestCount() - before : 0; }
        } count{*this, before};
        work();
    }
    bool SetClipboardText(const std::string &text) override {
        clipboard.push_back(text);
        return true;
    }
    void OpenFolder(const std::string &path) override { openedFolders.push_back(path); }
    TModalResult ShowLocalServerModal(TfrmLocalServer &form) override {
        calls.push_back("LocalServer");
        return localServer ? localServer(form) : mrCancel;
    }
    TModalResult ShowWebDomainsModal(TDlgWebDomains &dialog) override {
        calls.push_back("WebDomains " + dialog.Caption);
        return webDomains ? webDomains(dialog) : mrCancel;
    }
    // The publish window over in-memory fakes, bound to the owner's project path.
    PublishFakes publish;
    // Kept apart from the project window's own dialogs, so the two scripts do not use up each
    // other's answers.
    FakeDialogs publishDialogs;
    TfrmFileTrnasfert2 &CreatePublishWindow(TfrmProject &owner) override {
        calls.push_back("CreatePublishWindow");
        // A second call replaces the window, and references returned earlier then dangle. The path
        // callback holds the owner by reference and asks it on each call, so it follows a changed
        // project folder, but the owner must still be alive.
        publish.window =
            std::make_unique<TfrmFileTrnasfert2>(publish.host, publishDialogs, publish.drive, publish.cloud,
                                                 publish.cloud, [&owner] { return owner.projectDetail().LocalPath; });
        return *publish.window;
    }
};

// A folder of the test's own, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // Two random numbers in the name keep test processes that run side by side out of each
        // other's folders.
        std::random_device rd;
        path_ =
            (std::filesystem::temp_directory_path() / ("qnws_" + std::to_string(rd()) + std::to_string(rd()))).string();
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The form with an error code reports a file-system failure instead of throwing from a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    // Plain joining with a slash, without normalising: `dir / "it/"` keeps its last slash, which
    // the tree tests need when they compare it with a folder node's path.
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }
    void write(const std::string &rel, const std::string &bytes = "x") const {
        auto full = *this / rel;
        // Missing parent folders are made first, so a test can name a deep path in one call.
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        WriteFileAtomic(full, bytes);
    }
    void mkdir(const std::string &rel) const { std::filesystem::create_directories(*this / rel); }

  private:
    std::string path_;
};

// What a save killed before its rename leaves behind: the atomic writer's own temporary file
// beside `target`, holding `bytes` and last changed `age` ago. Returns its path.
inline std::string leftOverSave(const std::string &target, const std::string &bytes, std::chrono::seconds age) {
    namespace fs = std::filesystem;
    // Declared outside the block because the path is still needed once the writer is gone.
    std::string kept;
    {
        TAtomicFileWriter writer(target);
        writer.Write(bytes);
        kept = writer.TempPath();
        // A second name keeps the content when the writer, never committed, removes its own.
        fs::create_hard_link(kept, kept + ".keep");
    }
    // Runs after the writer's destructor, when its temporary name is free again, so the content
    // returns under the very name the writer chose.
    fs::rename(kept + ".keep", kept);
    // The age is set last, after all writing, since a later write would make the file new again.
    fs::last_write_time(kept, fs::file_time_type::clock::now() - age);
    return kept;
}

} // namespace qn::test
