#pragma once
// How a window runs one of its commands: expected problems are shown by the command itself;
// anything else it raises is shown as an error message, as the application's default exception
// dialog would show it, and the window stays usable.

#include <glibmm/error.h>

#include <exception>

#include "platform/Dialogs.h"

namespace qn::gtk {

// `beforeMessage` runs before the message is shown (a view brings itself up to date so the
// message does not sit over stale controls).
template <class F, class B> void RunShowingFailures(IDialogs &dialogs, F &&command, B &&beforeMessage) {
    try {
        command();
    } catch (const std::exception &e) {
        beforeMessage();
        dialogs.MessageDlg(e.what(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    } catch (const Glib::Error &e) {
        beforeMessage();
        dialogs.MessageDlg(e.what(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    }
}

template <class F> void RunShowingFailures(IDialogs &dialogs, F &&command) {
    RunShowingFailures(dialogs, std::forward<F>(command), [] {});
}

} // namespace qn::gtk
