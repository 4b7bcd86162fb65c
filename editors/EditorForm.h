#pragma once

#include <functional>
#include <string>

namespace qn {

class IEditorHost;

// The common shape of the editor windows opened in the main window's tabs: the main window
// creates one per tab, keeps it as the tab's object, and hands it the file to show.
class TEditorForm {
  public:
    virtual ~TEditorForm() = default;
    const std::string &FileName() const { return FFileName; }
    virtual void SetFileName(const std::string &value) = 0;
    // Whether the editor holds typed changes that its file does not have yet.
    virtual bool HasUnsavedChanges() const { return false; }
    // Writes those changes to the file.
    virtual void SaveChanges() {}
    // Raised after the form's shown state changed, for the view to refresh its labels.
    std::function<void()> OnChanged;
    // The main window that opened the editor; set before SetFileName.
    IEditorHost *Host = nullptr;

  protected:
    void changed() {
        if (OnChanged)
            OnChanged();
    }
    std::string FFileName;
};

} // namespace qn
