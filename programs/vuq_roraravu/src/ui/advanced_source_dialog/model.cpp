/*
 * Wraps one property group in a preferences window that edits a source's element properties. Show
 * hands the description and stored properties to the group, and any output the group sends back
 * makes the window visible. Closing runs through Hide: if the editing-dialog helper allows it, the
 * group's current properties are sent out and its rows are cleared, so a later Show rebuilds from
 * scratch.
 */
#include "ui/advanced_source_dialog/model.hpp"

#include <adwaita.h>

#include "localization/localization.hpp"
#include "ui/widget_helpers/editing_dialog.hpp"

namespace vuq_roraravu::ui::advanced_source_dialog::model {

namespace {
using properties_preferences_group::PropertiesPreferencesGroupMsg;
using properties_preferences_group::PropertiesPreferencesGroupOutput;
using properties_preferences_group::model::PropertiesPreferencesGroup;
}  // namespace

AdwPreferencesWindow* AdvancedSourceDialog::init_root() {
    return ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
}

// The page's output content is dropped; all the dialog needs from it is the signal that the rows
// exist.
AdvancedSourceDialog::AdvancedSourceDialog(GtkWidget* header_suffix, AdwPreferencesWindow* root,
                                           const vuq_ui_components::ComponentSender<AdvancedSourceDialog>& sender)
    : window_(root),
      properties_page_(vuq_ui_components::launch<PropertiesPreferencesGroup>(header_suffix)
                           .forward(sender.input_sender(), [](PropertiesPreferencesGroupOutput&& out) {
                               return AdvancedSourceDialogMsg::PrivateMessage{
                                   AdvancedSourceDialogPrivateMsg::EditPropertiesPageMsg{std::move(out)}};
                           })) {
    // The callback sends Hide through the input sender, so closing goes through update like every
    // other message.
    widget_helpers::setup_editing_dialog(GTK_WINDOW(root), [to = sender.input_sender()] {
        to.send(AdvancedSourceDialogMsg::PrivateMessage{AdvancedSourceDialogPrivateMsg::Hide{}});
    });
    gtk_window_set_title(GTK_WINDOW(root),
                         localization::language_loader().get_attr("advanced-source-dialog", "title").c_str());
    // The properties group becomes the single page of the window.
    widget_helpers::add_editing_page(root, properties_page_.widget(), nullptr, "general-properties");
}

void AdvancedSourceDialog::update(AdvancedSourceDialogMsg msg,
                                  const vuq_ui_components::ComponentSender<AdvancedSourceDialog>& sender) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](AdvancedSourceDialogMsg::Show show) {
            // The window is not shown here; it waits for the group to answer with an output once
            // its rows are built.
            properties_page_.emit(
                PropertiesPreferencesGroupMsg::CreateModel{std::move(show.description), std::move(show.properties)});
        },
        [&](AdvancedSourceDialogMsg::PrivateMessage message) {
            std::move(message.msg).visit(vuq_ui_components::Overloaded{
                [&](AdvancedSourceDialogPrivateMsg::EditPropertiesPageMsg) {
                    // Any output from the group makes the window visible, whatever the output
                    // holds.
                    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
                },
                [&](AdvancedSourceDialogPrivateMsg::Hide) {
                    // When the helper returns false, nothing is delivered and the rows stay as
                    // they are.
                    if (!widget_helpers::hide_editing_dialog(GTK_WINDOW(window_))) return;
                    // The properties are read before Clear; reversing these two steps would
                    // deliver the cleared rows.
                    sender.output(AdvancedSourceDialogOutput::PropertiesChanged{properties_page_.model().properties()});
                    properties_page_.emit(PropertiesPreferencesGroupMsg::Clear{});
                },
            });
        },
    });
}

}  // namespace vuq_roraravu::ui::advanced_source_dialog::model
