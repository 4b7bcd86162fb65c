#include "editors/views/EditorViews.h"

#include "editors/uFrmBinFilePreview.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "platform/Exceptions.h"
#include "resources/Resources.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

namespace qn {

namespace {

Glib::RefPtr<Gtk::Builder> loadLayout(const char *uiName) {
    RegisterResources();
    return Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/" + uiName);
}

} // namespace

EmbeddedFormView::EmbeddedFormView(const char *uiName, const char *windowName, const char *contentName)
    : FBuilder(loadLayout(uiName)) {
    FBuilder->get_widget(windowName, FWindow);
    FBuilder->get_widget(contentName, FContent);
    // The content changes parent; our own reference keeps it alive in between.
    g_object_ref(FContent->gobj());
}

EmbeddedFormView::~EmbeddedFormView() {
    GtkWidget *content = FContent->gobj();
    if (GtkWidget *parent = gtk_widget_get_parent(content))
        gtk_container_remove(GTK_CONTAINER(parent), content);
    gtk_widget_destroy(content);
    g_object_unref(content);
    delete FWindow;
}

void EmbeddedFormView::EmbeddInto(Gtk::Box &parent) {
    GtkWidget *content = FContent->gobj();
    if (GtkWidget *old = gtk_widget_get_parent(content))
        gtk_container_remove(GTK_CONTAINER(old), content);
    parent.pack_start(*FContent, true, true);
}

template <class W> W *EmbeddedFormView::widget(const char *name) {
    W *w = nullptr;
    FBuilder->get_widget(name, w);
    return w;
}

// ---- text editor -----------------------------------------------------------------------------

class TfrmEditSingleFileView::Memo : public IMemo {
  public:
    explicit Memo(gtk::SourceView &v) : FView(v) {}
    std::string Text() const override { return FView.text(); }
    void SetText(const std::string &text) override { FView.set_text(text); }
    bool IsFocused() const override { return FView.has_focus(); }
    void PasteText(const std::string &text) override { FView.paste(text); }

  private:
    gtk::SourceView &FView;
};

TfrmEditSingleFileView::TfrmEditSingleFileView(TfrmEditSingleFile &form)
    : EmbeddedFormView("uFrmEditSingleFile.ui", "frmEditSingleFile", "pnlContent"), FForm(form),
      FCodeAdapter(std::make_unique<Memo>(FMemoCode)), FElementAdapter(std::make_unique<Memo>(FMemoElement)) {
    widget<Gtk::ScrolledWindow>("scrMemoCode")->add(FMemoCode.widget());
    widget<Gtk::ScrolledWindow>("scrMemoElement")->add(FMemoElement.widget());
    FMemoCode.widget().show();
    FMemoElement.widget().show();
    FForm.MemoCode = FCodeAdapter.get();
    FForm.MemoElement = FElementAdapter.get();
    FForm.OnChanged = [this] { refresh(); };
}

TfrmEditSingleFileView::~TfrmEditSingleFileView() {
    FForm.OnChanged = nullptr;
    FForm.MemoCode = nullptr;
    FForm.MemoElement = nullptr;
}

Gtk::Box &TfrmEditSingleFileView::tbPreview() { return *widget<Gtk::Box>("tbPreview"); }

void TfrmEditSingleFileView::refresh() { widget<Gtk::Label>("lblFileName")->set_text(FForm.lblFileName); }

// ---- image editor ----------------------------------------------------------------------------

class TfrmImageEditorView::Picture : public IPicture {
  public:
    explicit Picture(Gtk::Image &img) : FImage(img) {}
    std::pair<int, int> LoadFromFile(const std::string &fileName) override {
        try {
            auto pix = Gdk::Pixbuf::create_from_file(fileName);
            FImage.set(pix);
            return {pix->get_width(), pix->get_height()};
        } catch (const Glib::Error &e) {
            throw Exception(e.what());
        }
    }

  private:
    Gtk::Image &FImage;
};

TfrmImageEditorView::TfrmImageEditorView(TfrmImageEditor &form)
    : EmbeddedFormView("uFrmImageEditor.ui", "frmImageEditor", "pnlContent"), FForm(form),
      FPicture(std::make_unique<Picture>(*widget<Gtk::Image>("img"))) {
    FForm.img = FPicture.get();
    FForm.OnChanged = [this] { refresh(); };
}

TfrmImageEditorView::~TfrmImageEditorView() {
    FForm.OnChanged = nullptr;
    FForm.img = nullptr;
}

void TfrmImageEditorView::refresh() {
    widget<Gtk::Label>("lblFileName")->set_text(FForm.lblFileName);
    widget<Gtk::Label>("tbOriginal")->set_text(FForm.tbOriginal);
}

// ---- binary preview --------------------------------------------------------------------------

TFrmBinFilePreviewView::TFrmBinFilePreviewView(TFrmBinFilePreview &)
    : EmbeddedFormView("uFrmBinFilePreview.ui", "FrmBinFilePreview", "pnlView") {}

Gtk::Box &TFrmBinFilePreviewView::pnlView() { return *widget<Gtk::Box>("pnlView"); }

// ---- visual HTML editor ----------------------------------------------------------------------

TfrmHTMLEditor::TfrmHTMLEditor() : FBuilder(loadLayout("uFrmHTMLEditor.ui")) {
    FBuilder->get_widget("frmHTMLEditor", FWindow);
}

TfrmHTMLEditor::~TfrmHTMLEditor() { delete FWindow; }

} // namespace qn
