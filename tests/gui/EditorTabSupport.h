#pragma once
// The main window that GUI tests embed a source editor tab into, and its closing.

#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <memory>

#include "editors/views/EditorViews.h"
#include "editors/views/HTMLEditorViews.h"
#include "platform/gtk/GtkDialogs.h"

namespace qn {

// A window of the given default size holding the box the tab's view is embedded into.
inline void makeTabWindow(const Glib::RefPtr<Gtk::Application> &app, int width, int height,
                          std::unique_ptr<Gtk::Window> &window, std::unique_ptr<Gtk::Box> &box) {
    window = std::make_unique<Gtk::Window>();
    box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    window->set_default_size(width, height);
    window->add(*box);
    box->show();
    app->add_window(*window);
}

// The visual editor's window and the tab's view go before the window that holds the tab.
inline void closeTabWindow(const Glib::RefPtr<Gtk::Application> &app, TfrmHTMLEditorView *editorView,
                           std::unique_ptr<TfrmEditSingleFileView> &view, std::unique_ptr<Gtk::Window> &window) {
    if (editorView)
        app->remove_window(editorView->window());
    view.reset();
    if (window) {
        window->hide();
        app->remove_window(*window);
    }
    gtk::ProcessMessages();
}

} // namespace qn
