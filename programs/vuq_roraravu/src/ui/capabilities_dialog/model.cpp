/*
 * Wraps one capability group in a preferences window that edits a stream's caps filter. Show
 * passes the allowed caps and the configured filter to the group as CreateModel, and the group's
 * answer makes the window visible. Closing sends Hide to update; if the editing-dialog helper
 * allows it, the capability the rows give is sent out. Unlike the source dialog, this one does not
 * clear the rows on close; the next CreateModel tears them down.
 */
#include "ui/capabilities_dialog/model.hpp"

#include <adwaita.h>

#include "localization/localization.hpp"
#include "ui/widget_helpers/editing_dialog.hpp"

namespace vuq_roraravu::ui::capabilities_dialog::model {

namespace {
using capabilities_preferences_group::CapabilitiesPreferencesGroupMsg;
using capabilities_preferences_group::CapabilitiesPreferencesGroupOutput;
using capabilities_preferences_group::model::CapabilitiesPreferencesGroup;
}  // namespace

AdwPreferencesWindow* CapabilitiesDialog::init_root() {
    return ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
}

// Init is an empty monostate; the group is launched with one too.
CapabilitiesDialog::CapabilitiesDialog(Init, AdwPreferencesWindow* root,
                                       const vuq_ui_components::ComponentSender<CapabilitiesDialog>& sender)
    : window_(root),
      capabilities_page_(vuq_ui_components::launch<CapabilitiesPreferencesGroup>(std::monostate{})
                             .forward(sender.input_sender(), [](CapabilitiesPreferencesGroupOutput&& out) {
                                 return CapabilitiesDialogMsg::PrivateMessage{
                                     CapabilitiesDialogPrivateMsg::CapabilitiesPageMsg{std::move(out)}};
                             })) {
    // Closing is routed back through update as a Hide message.
    widget_helpers::setup_editing_dialog(GTK_WINDOW(root), [to = sender.input_sender()] {
        to.send(CapabilitiesDialogMsg::PrivateMessage{CapabilitiesDialogPrivateMsg::Hide{}});
    });
    gtk_window_set_title(GTK_WINDOW(root), localization::language_loader().get_attr("capabilities-dialog", "title").c_str());
    widget_helpers::add_editing_page(root, capabilities_page_.widget(), nullptr, "resources");
}

void CapabilitiesDialog::update(CapabilitiesDialogMsg msg,
                                const vuq_ui_components::ComponentSender<CapabilitiesDialog>& sender) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](CapabilitiesDialogMsg::Show show) {
            // The spec decides which rows the group builds, and the capability fills them.
            capabilities_page_.emit(CapabilitiesPreferencesGroupMsg::CreateModel{std::move(show.spec), std::move(show.capability)});
        },
        [&](CapabilitiesDialogMsg::PrivateMessage message) {
            std::move(message.msg).visit(vuq_ui_components::Overloaded{
                [&](CapabilitiesDialogPrivateMsg::CapabilitiesPageMsg) { gtk_widget_set_visible(GTK_WIDGET(window_), TRUE); },
                [&](CapabilitiesDialogPrivateMsg::Hide) {
                    // When the helper returns false, the close delivers nothing.
                    if (!widget_helpers::hide_editing_dialog(GTK_WINDOW(window_))) return;
                    // An owner that is gone takes no result.
                    sender.output(CapabilitiesDialogOutput::CapabilitiesChanged{capabilities_page_.model().capability()});
                },
            });
        },
    });
}

}  // namespace vuq_roraravu::ui::capabilities_dialog::model
