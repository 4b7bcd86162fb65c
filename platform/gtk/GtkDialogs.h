#pragma once
// The dialogs interface on GTK: modal message dialogs, input queries and file choosers.

#include "platform/Dialogs.h"

#include <memory>

namespace Gtk {
class Window;
}

namespace qn::gtk {

class GtkDialogs : public IDialogs {
  public:
    // Dialogs are centred on `parent` when one is given.
    explicit GtkDialogs(Gtk::Window *parent = nullptr) : FParent(parent) {}
    void SetParent(Gtk::Window *parent) { FParent = parent; }

    TModalResult MessageDlg(const std::string &text, TMsgDlgType type, const TMsgDlgButtons &buttons) override;
    void ShowMessage(const std::string &text) override;
    bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                    std::vector<std::string> &values) override;
    std::optional<std::string> OpenFile(const std::string &title, const std::string &filter,
                                        const std::string &fileName) override;
    std::optional<std::string> SaveFile(const std::string &title, const std::string &filter,
                                        const std::string &fileName) override;
    std::optional<std::string> SelectDirectory(const std::string &caption, const std::string &root,
                                               const std::string &startFolder) override;

  private:
    Gtk::Window *FParent;
};

// Dialogs whose messages stand over `window`, the window that raises them. On screen (`given` is
// the toolkit's) they are dialogs of their own centred there; dialogs that are not on screen (a
// test's scripted answers) are `given` itself.
std::shared_ptr<IDialogs> DialogsOver(IDialogs &given, Gtk::Window &window);

// Handles pending events, as the platform's ProcessMessages does.
void ProcessMessages();

} // namespace qn::gtk
