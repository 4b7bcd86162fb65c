#pragma once

#include <glibmm/refptr.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <memory>
#include <vector>

namespace Gtk {
class Builder;
}

namespace qn {

// The About window, also the splash screen: made once and shown again on request.
class TfrmAbout : public Gtk::Window {
  public:
    TfrmAbout(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
    ~TfrmAbout() override;
    static std::unique_ptr<TfrmAbout> create();

    // On top and centred on the screen, modeless.
    void showAbout();

  protected:
    bool on_key_release_event(GdkEventKey *event) override;
    bool on_delete_event(GdkEventAny *event) override;

  private:
    bool on_Image_click(GdkEventButton *event);
    std::vector<sigc::connection> FConnections;
};

} // namespace qn
