#include "workspace/views/uFrmAboutView.h"

#include "resources/Resources.h"

#include <gtkmm/builder.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/stylecontext.h>

namespace qn {

TfrmAbout::TfrmAbout(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder) : Gtk::Window(cobject) {
    for (const char *name : {"evImage1", "evImage2", "evImage3"}) {
        Gtk::EventBox *box = nullptr;
        builder->get_widget(name, box);
        FConnections.push_back(
            box->signal_button_release_event().connect(sigc::mem_fun(*this, &TfrmAbout::on_Image_click)));
    }
}

TfrmAbout::~TfrmAbout() {
    for (auto &c : FConnections)
        c.disconnect();
}

std::unique_ptr<TfrmAbout> TfrmAbout::create() {
    RegisterResources();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uFrmAbout.ui");
    TfrmAbout *w = nullptr;
    builder->get_widget_derived("frmAbout", w);
    return std::unique_ptr<TfrmAbout>(w);
}

void TfrmAbout::showAbout() {
    set_keep_above(true);
    set_position(Gtk::WIN_POS_CENTER_ALWAYS);
    show();
    present();
}

// The link opener the images hand their addresses to has nothing to open on this platform.
bool TfrmAbout::on_Image_click(GdkEventButton *) { return true; }

bool TfrmAbout::on_key_release_event(GdkEventKey *event) {
    if (event->keyval == GDK_KEY_Escape) {
        hide();
        return true;
    }
    return Gtk::Window::on_key_release_event(event);
}

// Closing only hides: the window is shown again by the next request.
bool TfrmAbout::on_delete_event(GdkEventAny *) {
    hide();
    return true;
}

} // namespace qn
