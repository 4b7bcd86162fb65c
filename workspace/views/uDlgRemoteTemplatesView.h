#pragma once

#include <glibmm/refptr.h>

#include <memory>

namespace Gtk {
class Builder;
class Dialog;
} // namespace Gtk

namespace qn {

// The remote-templates dialog made at start-up; its lists come with the web-domains work.
class TDlgRemoteTemplates {
  public:
    TDlgRemoteTemplates();
    ~TDlgRemoteTemplates();

  private:
    Glib::RefPtr<Gtk::Builder> FBuilder;
    Gtk::Dialog *FDialog = nullptr;
};

} // namespace qn
