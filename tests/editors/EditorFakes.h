/*
 * Records what an editor asks of its surroundings and feeds it values that a test sets beforehand.
 * Calls that act are appended to public vectors or counted, while calls that ask return public
 * fields, so a test prepares the fields, runs the editor and then reads the records. The fixture
 * adds real files, because the editors read and write the disk.
 */
#pragma once
// Stand-ins for the controls, the dialogs and the main window that the editors talk to, and a
// folder of files removed after each test.

#include "editors/EditorControls.h"
#include "editors/uFrmEditSingleFile.h"
#include "platform/files/FileIO.h"
#include "tests/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qn::edtest {

using Dialogs = ScriptedDialogs;

class Memo : public IMemo {
  public:
    std::string text;
    bool focused = false;
    int sets = 0;
    std::vector<std::string> pasted;
    std::string Text() const override { return text; }
    // Counts even when the text is unchanged, so a needless write shows up in sets.
    void SetText(const std::string &t) override {
        text = t;
        ++sets;
    }
    bool IsFocused() const override { return focused; }
    void PasteText(const std::string &t) override { pasted.push_back(t); }
};

class Browser : public IWebBrowser {
  public:
    std::vector<std::string> urls;
    void Navigate(const std::string &url) override { urls.push_back(url); }
};

class Host : public IEditorHost {
  public:
    Dialogs dialogs;
    std::string folder;
    bool publish = false;
    unsigned port = 8888;
    std::vector<std::string> opened;
    int treeReloads = 0;
    void openEditor(const std::string &f) override { opened.push_back(f); }
    std::string EditorCurrentFolder() const override { return folder; }
    bool PublishEnabled() const override { return publish; }
    unsigned PreviewPort() const override { return port; }
    void sbRefreshFolderClick() override { ++treeReloads; }
    IDialogs &EditorDialogs() override { return dialogs; }
};

class View : public IEditSingleFileView {
  public:
    std::vector<std::string> calls;
    void FocusMemoCode() override { calls.push_back("focus"); }
    void ShowFindDialog(const std::optional<std::string> &text) override {
        // Tells no text from empty text: nullopt is logged as "find", an empty string as "find
        // []".
        calls.push_back(text ? "find [" + *text + "]" : "find");
    }
    void ShowReplaceDialog() override { calls.push_back("replace"); }
};

class TempDirTest : public ::testing::Test {
  protected:
    // A derived fixture that overrides this must call it first, since dir is empty until then.
    void SetUp() override {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("qned_" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string &name, const std::string &bytes) {
        auto p = (dir / name).string();
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned. Folders within name must already exist.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const std::string &path) { return ReadFileBytes(path); }
    std::filesystem::path dir;
};

} // namespace qn::edtest
