#include "vuq_ui_components/third_party_licenses_dialog/factory_licenses.hpp"

#include <gtk/gtk.h>

#include <string>

namespace vuq_ui_components::third_party_licenses_dialog::factory_licenses {

namespace {

constexpr const char* kPendingText = "vuq-pending-text";

// A text buffer takes its time to lay out a long licence, and the dialog holds a page for every
// licence of every library from the start: a page gets its text when it is first shown.
void fill_on_first_map(GtkWidget* view, gpointer) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    auto* text = static_cast<std::string*>(g_object_get_data(G_OBJECT(buffer), kPendingText));
    if (text == nullptr) return;
    gtk_text_buffer_set_text(buffer, text->c_str(), static_cast<int>(text->size()));
    g_object_set_data(G_OBJECT(buffer), kPendingText, nullptr);  // frees the copy
}

}  // namespace

GtkScrolledWindow* ThirdPartyLicenseTextModel::init_root() { return GTK_SCROLLED_WINDOW(gtk_scrolled_window_new()); }

ThirdPartyLicenseTextModel::ThirdPartyLicenseTextModel(helper::License init, const DynamicIndex&,
                                                       GtkScrolledWindow* root,
                                                       const ComponentSender<ThirdPartyLicenseTextModel>&)
    : license_(std::move(init.license)), text_(std::move(init.text)), buffer_(gtk_text_buffer_new(nullptr)) {
    g_object_set_data_full(G_OBJECT(buffer_), kPendingText, new std::string(text_),
                           [](gpointer text) { delete static_cast<std::string*>(text); });

    gtk_widget_set_hexpand(GTK_WIDGET(root), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(root), TRUE);
    GtkWidget* view = gtk_text_view_new_with_buffer(buffer_);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_scrolled_window_set_child(root, view);
    g_signal_connect(view, "map", G_CALLBACK(fill_on_first_map), nullptr);

    // The stack made a page for the root before this ran. Two licences of one name keep the name
    // on the first page only: a stack refuses a name twice.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(root)); parent != nullptr && GTK_IS_STACK(parent)) {
        GtkStackPage* page = gtk_stack_get_page(GTK_STACK(parent), GTK_WIDGET(root));
        if (gtk_stack_get_child_by_name(GTK_STACK(parent), license_.c_str()) == nullptr) {
            gtk_stack_page_set_name(page, license_.c_str());
        }
        gtk_stack_page_set_title(page, license_.c_str());
    }
}

ThirdPartyLicenseTextModel::~ThirdPartyLicenseTextModel() { g_object_unref(buffer_); }

}  // namespace vuq_ui_components::third_party_licenses_dialog::factory_licenses
