/*
 * Shows modal GTK dialogs (messages, text queries and file choosers) and turns the user's response
 * into plain results. Every dialog here is a local object that goes through prepare(), which picks
 * the window it stands over, and then run(), which blocks in a nested main loop until it is
 * answered. The three choosers set their title, filter and starting place first and share
 * runChooser() for the rest. FParent is the only state; it is read anew for each dialog and may be
 * null. Choosers answer nullopt unless confirmed, and InputQuery leaves the caller's values alone
 * unless confirmed.
 */
#include "platform/gtk/GtkDialogs.h"

#include <glibmm/fileutils.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stock.h>

#include <memory>

namespace qn::gtk {

namespace {

Gtk::MessageType messageType(TMsgDlgType t) {
    switch (t) {
    case TMsgDlgType::mtWarning:
        return Gtk::MESSAGE_WARNING;
    case TMsgDlgType::mtError:
        return Gtk::MESSAGE_ERROR;
    case TMsgDlgType::mtConfirmation:
        return Gtk::MESSAGE_QUESTION;
    case TMsgDlgType::mtInformation:
        return Gtk::MESSAGE_INFO;
    default:
        return Gtk::MESSAGE_OTHER;
    }
}

const char *title(TMsgDlgType t) {
    switch (t) {
    case TMsgDlgType::mtWarning:
        return "Warning";
    case TMsgDlgType::mtError:
        return "Error";
    case TMsgDlgType::mtConfirmation:
        return "Confirm";
    case TMsgDlgType::mtInformation:
        return "Information";
    default:
        return "";
    }
}

// The window a message raised now belongs over: the given parent, or the dialog open over it
// (a modal one first, else the one the user works in), and so on down. A message under the
// dialog that raised it would leave that dialog waiting for an answer the user cannot see.
Gtk::Window *uppermost(Gtk::Window *parent, const Gtk::Window &dlg) {
    // Without a parent there is no chain to follow, and prepare() centres the dialog on the screen
    // instead.
    if (!parent)
        return nullptr;
    const auto toplevels = Gtk::Window::list_toplevels();
    // Each pass goes one dialog deeper: with a settings dialog open over the main window, the
    // first pass moves to the settings dialog and the second finds nothing above it and stops. The
    // count of toplevels bounds the walk, so it ends even if transient links form a loop.
    for (std::size_t depth = 0; depth < toplevels.size(); ++depth) {
        Gtk::Window *next = nullptr;
        for (auto *w : toplevels) {
            // The dialog being prepared already exists and so may be in the list; it must not
            // become its own parent.
            if (w == &dlg || w->get_transient_for() != parent || !w->get_visible())
                continue;
            // A modal dialog settles the pass at once. An active one is only remembered, so a
            // modal one later in the list still takes precedence.
            if (w->get_modal()) {
                next = w;
                break;
            }
            if (w->is_active())
                next = w;
        }
        if (!next)
            break;
        parent = next;
    }
    return parent;
}

void prepare(Gtk::Window &dlg, Gtk::Window *parent) {
    parent = uppermost(parent, dlg);
    if (parent)
        dlg.set_transient_for(*parent);
    dlg.set_position(parent ? Gtk::WIN_POS_CENTER_ON_PARENT : Gtk::WIN_POS_CENTER);
}

// "description|pattern|description|pattern", the platform's filter notation.
void addFilters(Gtk::FileChooserDialog &dlg, const std::string &filter) {
    // With no filter added, the chooser shows all files.
    if (filter.empty())
        return;
    std::vector<std::string> parts;
    size_t start = 0;
    // "Pages|*.htm;*.html|All|*" gives four parts and so two filters. The loop takes the parts
    // that end in a bar; the last has none and is added after it.
    for (size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    parts.push_back(filter.substr(start));
    // Parts are taken in pairs, so a description left without a pattern at the end is dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        auto f = Gtk::FileFilter::create();
        f->set_name(parts[i]);
        size_t s = 0;
        const auto &pat = parts[i + 1];
        // One filter may hold several patterns: "*.htm" is added here and "*.html", which has no
        // semicolon after it, below.
        for (size_t semi; (semi = pat.find(';', s)) != std::string::npos; s = semi + 1)
            f->add_pattern(pat.substr(s, semi - s));
        f->add_pattern(pat.substr(s));
        dlg.add_filter(f);
    }
}

std::optional<std::string> runChooser(Gtk::FileChooserDialog &dlg, Gtk::Window *parent, const char *okLabel) {
    prepare(dlg, parent);
    dlg.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dlg.add_button(okLabel, Gtk::RESPONSE_OK);
    dlg.set_default_response(Gtk::RESPONSE_OK);
    // Closing the window or pressing Escape gives another response than OK and counts as
    // cancelling.
    if (dlg.run() != Gtk::RESPONSE_OK)
        return std::nullopt;
    return dlg.get_filename();
}

} // namespace

// The caller's objects are only borrowed in both cases: the new GtkDialogs keeps a plain pointer
// to `window`, and the empty deleter keeps the shared pointer from destroying `given`. Each must
// outlive the result.
std::shared_ptr<IDialogs> DialogsOver(IDialogs &given, Gtk::Window &window) {
    if (dynamic_cast<GtkDialogs *>(&given))
        return std::make_shared<GtkDialogs>(&window);
    return std::shared_ptr<IDialogs>(&given, [](IDialogs *) {});
}

TModalResult GtkDialogs::MessageDlg(const std::string &text, TMsgDlgType type, const TMsgDlgButtons &buttons) {
    // The text is not read as markup, so characters such as "<" appear as they are. No stock
    // buttons are asked for because the loop below adds the requested ones in the caller's order.
    Gtk::MessageDialog dlg(text, false, messageType(type), Gtk::BUTTONS_NONE, true);
    prepare(dlg, FParent);
    dlg.set_title(title(type));
    for (auto b : buttons) {
        switch (b) {
        case TMsgDlgBtn::mbYes:
            // The modal result doubles as the GTK response id, which lets the value of run() be
            // cast straight back below.
            dlg.add_button("_Yes", mrYes);
            break;
        case TMsgDlgBtn::mbNo:
            dlg.add_button("_No", mrNo);
            break;
        case TMsgDlgBtn::mbOK:
            dlg.add_button("_OK", mrOk);
            break;
        case TMsgDlgBtn::mbCancel:
            dlg.add_button("_Cancel", mrCancel);
            break;
        // Save and Replace answer mrYes and Discard answers mrNo, so callers test the same results
        // as for a Yes/No question.
        case TMsgDlgBtn::mbSave:
            dlg.add_button("_Save", mrYes);
            break;
        case TMsgDlgBtn::mbDiscard:
            dlg.add_button("_Discard", mrNo);
            break;
        case TMsgDlgBtn::mbReplace:
            dlg.add_button("_Replace", mrYes);
            break;
        }
    }
    int r = dlg.run();
    // Closing the dialog without a button is mrOk only when OK was the sole choice. For Yes and No
    // it is mrCancel, although no Cancel button was offered, so callers must expect that answer.
    if (r == Gtk::RESPONSE_DELETE_EVENT)
        return buttons.size() == 1 && buttons[0] == TMsgDlgBtn::mbOK ? mrOk : mrCancel;
    return static_cast<TModalResult>(r);
}

void GtkDialogs::ShowMessage(const std::string &text) {
    Gtk::MessageDialog dlg(text, false, Gtk::MESSAGE_OTHER, Gtk::BUTTONS_OK, true);
    prepare(dlg, FParent);
    dlg.run();
}

bool GtkDialogs::InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                            std::vector<std::string> &values) {
    Gtk::Dialog dlg(caption, true);
    prepare(dlg, FParent);
    dlg.set_resizable(false);
    Gtk::Grid grid;
    grid.set_row_spacing(6);
    grid.set_column_spacing(12);
    grid.set_border_width(12);
    // The vectors own the labels and entries; the grid only shows them. They have to live until
    // the dialog has run and the texts have been read.
    std::vector<std::unique_ptr<Gtk::Label>> labels;
    std::vector<std::unique_ptr<Gtk::Entry>> entries;
    for (size_t i = 0; i < prompts.size(); ++i) {
        labels.push_back(std::make_unique<Gtk::Label>(prompts[i], Gtk::ALIGN_START));
        entries.push_back(std::make_unique<Gtk::Entry>());
        entries.back()->set_text(i < values.size() ? values[i] : "");
        // Enter in any field presses the default button, which is set to OK below.
        entries.back()->set_activates_default(true);
        entries.back()->set_width_chars(40);
        grid.attach(*labels.back(), 0, static_cast<int>(i));
        grid.attach(*entries.back(), 1, static_cast<int>(i));
    }
    dlg.get_content_area()->pack_start(grid);
    dlg.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dlg.add_button("_OK", Gtk::RESPONSE_OK);
    dlg.set_default_response(Gtk::RESPONSE_OK);
    dlg.show_all();
    if (dlg.run() != Gtk::RESPONSE_OK)
        return false;
    // The result has one value per prompt: with three prompts and one value given, the other two
    // fields start blank and the vector grows to three.
    values.resize(prompts.size());
    for (size_t i = 0; i < entries.size(); ++i)
        values[i] = entries[i]->get_text();
    return true;
}

std::optional<std::string> GtkDialogs::OpenFile(const std::string &title, const std::string &filter,
                                                const std::string &fileName) {
    Gtk::FileChooserDialog dlg(title.empty() ? "Open" : title, Gtk::FILE_CHOOSER_ACTION_OPEN);
    addFilters(dlg, filter);
    // A name containing "*" is a pattern rather than a file, so nothing is preselected for it.
    if (!fileName.empty() && fileName.find('*') == std::string::npos)
        dlg.set_filename(fileName);
    return runChooser(dlg, FParent, "_Open");
}

std::optional<std::string> GtkDialogs::SaveFile(const std::string &title, const std::string &filter,
                                                const std::string &fileName) {
    Gtk::FileChooserDialog dlg(title.empty() ? "Save" : title, Gtk::FILE_CHOOSER_ACTION_SAVE);
    addFilters(dlg, filter);
    dlg.set_do_overwrite_confirmation(true);
    // A proposed name in a folder opens the chooser in that folder, also when the file is new.
    const auto slash = fileName.rfind('/');
    // For a new "/home/a/new.html" the folder is "/home/a" and the name "new.html". For
    // "/new.html" the part before the slash is empty, hence the explicit "/".
    if (slash != std::string::npos && !Glib::file_test(fileName, Glib::FILE_TEST_EXISTS)) {
        dlg.set_current_folder(slash == 0 ? "/" : fileName.substr(0, slash));
        dlg.set_current_name(fileName.substr(slash + 1));
    } else if (slash != std::string::npos) {
        dlg.set_filename(fileName);
    } else if (!fileName.empty()) {
        // A bare name says nothing about a folder, so the chooser's own starting folder stays.
        dlg.set_current_name(fileName);
    }
    return runChooser(dlg, FParent, "_Save");
}

std::optional<std::string> GtkDialogs::SelectDirectory(const std::string &caption, const std::string &root,
                                                       const std::string &startFolder) {
    Gtk::FileChooserDialog dlg(caption, Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // `root` is only the fallback starting place; it does not confine the user to that folder.
    dlg.set_current_folder(startFolder.empty() ? root : startFolder);
    return runChooser(dlg, FParent, "_Select");
}

// Drains the queue without waiting for new events. Handlers run inside this call, so the caller's
// state may have changed when it returns.
void ProcessMessages() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

} // namespace qn::gtk
