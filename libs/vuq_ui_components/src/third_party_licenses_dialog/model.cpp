/*
 * Handles the dialog's messages. Activate takes a row number and sends it on as Switch with a
 * dynamic index. Switch marks that row active, deactivates the others, and puts that package's
 * licence stack into the content box, tied to the stack switcher. update_cmd receives the
 * libraries read in the background, fills the list and activates the first row. update_view shows
 * either the list or the empty status page.
 */
#include "vuq_ui_components/third_party_licenses_dialog/model.hpp"

#include <gtk/gtk.h>

namespace vuq_ui_components::third_party_licenses_dialog::model {

using Sender = ComponentSender<ThirdPartyLicensesComponentModel>;

void ThirdPartyLicensesComponentModel::update(ThirdPartyLicensesComponentMsg msg, const Sender& sender) {
    using M = ThirdPartyLicensesComponentMsg;
    msg.visit(Overloaded{
        [&](M::Activate& activate) {
            // An index past the list is ignored, as Activate{0} is on an empty list.
            if (activate.index < packages_->size()) sender.input(M::Switch{packages_->index_of(activate.index)});
        },
        [&](M::Switch& show) {
            // The dynamic index is read again here, so a stale position past the end is dropped
            // rather than used.
            const std::size_t at = show.index.current_index();
            if (at >= packages_->size()) return;
            packages_->broadcast(ThirdPartyLicensePackageMsg::Deactivate{});
            packages_->send(at, ThirdPartyLicensePackageMsg::Activate{});
            // The content box holds at most one stack, so the previous package's stack is removed
            // first; it survives because its row keeps its own reference.
            if (GtkWidget* shown = gtk_widget_get_first_child(widgets_.content_box)) {
                gtk_box_remove(GTK_BOX(widgets_.content_box), shown);
            }
            GtkStack* stack = packages_->get(at).stack();
            gtk_box_append(GTK_BOX(widgets_.content_box), GTK_WIDGET(stack));
            gtk_stack_switcher_set_stack(widgets_.stack_switcher, stack);
        },
    });
}

void ThirdPartyLicensesComponentModel::update_cmd(ThirdPartyLicensesComponentCmd cmd, const Sender& sender) {
    // An empty result switches to the empty state; notices also returns empty when the folder
    // cannot be found or read.
    not_found_ = cmd.libraries.empty();
    for (auto& library : cmd.libraries) packages_->push_back(std::move(library));
    loaded_ = true;
    sender.input(ThirdPartyLicensesComponentMsg::Activate{0});
}

void ThirdPartyLicensesComponentModel::update_view(const Sender&) {
    gtk_widget_set_visible(widgets_.scrolled_window, !not_found_);
    gtk_widget_set_visible(widgets_.status_page, not_found_);
}

}  // namespace vuq_ui_components::third_party_licenses_dialog::model
