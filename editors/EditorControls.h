#pragma once
// What the editor windows need of their controls and of the main window, so that their logic
// runs without a display; the views and the main window hand in adapters over the real thing.

#include <string>
#include <utility>

namespace qn {

class IDialogs;
class TQnConnection;

class IWebBrowser {
  public:
    virtual ~IWebBrowser() = default;
    virtual void Navigate(const std::string &url) = 0;
};

class IMemo {
  public:
    virtual ~IMemo() = default;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string &text) = 0;
    // The user's own text turned into `text` (as a save that tidies it does): where the memo can,
    // it keeps the cursor and lets the user undo the change.
    virtual void ReplaceText(const std::string &text) { SetText(text); }
    virtual bool IsFocused() const = 0;
    // Replaces the selection, or inserts at the cursor, as the platform's paste does.
    virtual void PasteText(const std::string &text) = 0;
};

class IPicture {
  public:
    virtual ~IPicture() = default;
    // Loads and shows the image; returns its unscaled width and height. Throws when the file is
    // no image the platform can decode.
    virtual std::pair<int, int> LoadFromFile(const std::string &fileName) = 0;
};

// The main window as the editors call back into it.
class IEditorHost {
  public:
    virtual ~IEditorHost() = default;
    // Opens the file in a tab of its own, or shows the tab that already holds it.
    virtual void openEditor(const std::string &fileName) = 0;
    // The folder selected in the project tree, where new files go.
    virtual std::string EditorCurrentFolder() const = 0;
    // Whether the publish button is enabled: connected to the cloud with live preview on.
    virtual bool PublishEnabled() const = 0;
    // The preview server's port of the project's first connection; asked only while publishing
    // is enabled, which implies that connection exists.
    virtual unsigned PreviewPort() const = 0;
    // Reloads the project tree, so that files an editor wrote show up.
    virtual void sbRefreshFolderClick() = 0;
    virtual IDialogs &EditorDialogs() = 0;
    // The main window's cloud connection, which the snippet dialogs read through; borrowed.
    virtual TQnConnection *EditorConnection() { return nullptr; }
};

// A "file://" address for a local path, with the characters that an address reserves escaped.
std::string FilePathToUri(const std::string &path);

} // namespace qn
