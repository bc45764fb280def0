/*
 * Builds one row of the dialog's library list: a bold, middle-ellipsized title label for one
 * package, plus a stack, held by the row, with one page per licence of that package. The stack is
 * not placed in the row itself; the dialog's model fetches it through stack() and shows it on the
 * right. An Activate message sets active_, and any other message clears it. update_view then gives
 * the label the accent CSS class or no class at all.
 */
#include "vuq_ui_components/third_party_licenses_dialog/factory_packages.hpp"

#include <gtk/gtk.h>

namespace vuq_ui_components::third_party_licenses_dialog::factory_packages {

namespace {

// gtk_stack_new returns a floating reference, and ref_sink turns it into one held here. The stack
// then stays alive while it sits in no container, as it moves in and out of the dialog's content
// box. The destructor drops this reference.
GtkStack* owned_stack() {
    GtkWidget* stack = gtk_stack_new();
    g_object_ref_sink(stack);
    return GTK_STACK(stack);
}

}  // namespace

// Example: name "foo", version "1.2" and licence "MIT" give "foo 1.2 (MIT)".
std::string package_title(const helper::ThirdPartyLibrary& library) {
    return library.package_name + " " + library.package_version + " (" + library.license + ")";
}

GtkBox* ThirdPartyLicensePackageModel::init_root() { return GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12)); }

// package_title reads init.package_name, so it must run before the move into package_name_ empties
// that string. license_pages_ is built on stack_, so stack_ must be set first.
ThirdPartyLicensePackageModel::ThirdPartyLicensePackageModel(helper::ThirdPartyLibrary init, const DynamicIndex& index,
                                                             GtkBox* root,
                                                             const ComponentSender<ThirdPartyLicensePackageModel>& sender)
    : title_(package_title(init)),
      package_name_(std::move(init.package_name)),
      stack_(owned_stack()),
      license_pages_(containers::stack(stack_)),
      index_(index) {
    // Each licence pushed here becomes one text page of stack_ through the stack container.
    for (auto& license : init.licenses) license_pages_.push_back(std::move(license));

    GtkWidget* box = GTK_WIDGET(root);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(box, TRUE);
    gtk_widget_set_margin_top(box, 4);
    gtk_widget_set_margin_bottom(box, 4);
    gtk_widget_set_margin_start(box, 4);
    gtk_widget_set_margin_end(box, 4);
    gtk_widget_add_css_class(box, "activatable");
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    gtk_widget_set_hexpand(inner, TRUE);
    label_ = GTK_LABEL(gtk_label_new(nullptr));
    gtk_widget_set_hexpand(GTK_WIDGET(label_), TRUE);
    gtk_widget_set_halign(GTK_WIDGET(label_), GTK_ALIGN_START);
    gtk_label_set_ellipsize(label_, PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_append(GTK_BOX(inner), GTK_WIDGET(label_));
    gtk_box_append(root, inner);
    // Fills the label at once, using active_ as initialized.
    update_view(sender);
}

// The pages are removed while stack_ is still referenced, and only then is the reference taken in
// owned_stack dropped.
ThirdPartyLicensePackageModel::~ThirdPartyLicensePackageModel() {
    license_pages_.clear();
    g_object_unref(stack_);
}

void ThirdPartyLicensePackageModel::update(ThirdPartyLicensePackageMsg msg,
                                           const ComponentSender<ThirdPartyLicensePackageModel>&) {
    // Any message other than Activate, Deactivate included, clears active_.
    active_ = msg.is<ThirdPartyLicensePackageMsg::Activate>();
}

void ThirdPartyLicensePackageModel::update_view(const ComponentSender<ThirdPartyLicensePackageModel>&) {
    // Names and licence identifiers are text: a "<" or "&" in them is shown as it is.
    gchar* escaped = g_markup_escape_text(title_.c_str(), static_cast<gssize>(title_.size()));
    gchar* markup = g_strconcat("<b>", escaped, "</b>", nullptr);
    gtk_label_set_markup(label_, markup);
    g_free(markup);
    g_free(escaped);
    gtk_widget_set_tooltip_text(GTK_WIDGET(label_), title_.c_str());
    // gtk_widget_set_css_classes replaces all classes from a null-terminated list, so the inactive
    // case passes an empty list and drops a previous accent.
    const char* accent[] = {"accent", nullptr};
    const char* none[] = {nullptr};
    gtk_widget_set_css_classes(GTK_WIDGET(label_), active_ ? accent : none);
}

}  // namespace vuq_ui_components::third_party_licenses_dialog::factory_packages
