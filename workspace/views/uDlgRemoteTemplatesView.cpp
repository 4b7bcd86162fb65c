#include "workspace/views/uDlgRemoteTemplatesView.h"

#include "resources/Resources.h"

#include <gtkmm/builder.h>
#include <gtkmm/dialog.h>

namespace qn {

TDlgRemoteTemplates::TDlgRemoteTemplates() {
    RegisterResources();
    FBuilder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uDlgRemoteTemplates.ui");
    FBuilder->get_widget("DlgRemoteTemplates", FDialog);
}

TDlgRemoteTemplates::~TDlgRemoteTemplates() { delete FDialog; }

} // namespace qn
