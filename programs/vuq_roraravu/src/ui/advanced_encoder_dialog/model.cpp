/*
 * Runs a preferences window for editing an encoder, with a properties page and a capabilities
 * page, each a child component whose outputs return as private messages. Show hands each page its
 * model, and the window turns visible only once both pages have answered. Closing the window sends
 * Hide. Hide reports both pages' current values as EncoderChanged and resets the window for the
 * next Show.
 */
#include "ui/advanced_encoder_dialog/model.hpp"

#include <adwaita.h>

#include "localization/localization.hpp"
#include "ui/widget_helpers/editing_dialog.hpp"

namespace vuq_roraravu::ui::advanced_encoder_dialog::model {

namespace {
using capabilities_preferences_group::CapabilitiesPreferencesGroupMsg;
using capabilities_preferences_group::CapabilitiesPreferencesGroupOutput;
using capabilities_preferences_group::model::CapabilitiesPreferencesGroup;
using properties_preferences_group::PropertiesPreferencesGroupMsg;
using properties_preferences_group::PropertiesPreferencesGroupOutput;
using properties_preferences_group::model::PropertiesPreferencesGroup;
using Private = AdvancedEncoderDialogPrivateMsg;
}  // namespace

// Only the first sink pad that has a caps spec counts; the result points into `element` and lives
// only as long as it does.
const v4::capability_spec::Spec* encoder_input_caps(const configuration::element_description::ElementData& element) {
    for (const auto& pad : element.spec.pads) {
        if (pad.direction != v4::element_spec::PadDirection::Sink) continue;
        if (const auto* caps = pad.get_caps_spec()) return caps;
    }
    return nullptr;
}

AdwPreferencesWindow* AdvancedEncoderDialog::init_root() {
    return ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
}

AdvancedEncoderDialog::AdvancedEncoderDialog(GtkWidget* header_suffix, AdwPreferencesWindow* root,
                                             const vuq_ui_components::ComponentSender<AdvancedEncoderDialog>& sender)
    : window_(root),
      properties_page_(vuq_ui_components::launch<PropertiesPreferencesGroup>(header_suffix)
                           .forward(sender.input_sender(),
                                    [](PropertiesPreferencesGroupOutput&& out) {
                                        // Any output of this page is taken as the page having
                                        // built its model (see EditPropertiesPageMsg in update).
                                        return AdvancedEncoderDialogMsg::PrivateMessage{
                                            Private::EditPropertiesPageMsg{std::move(out)}};
                                    })),
      capabilities_page_(vuq_ui_components::launch<CapabilitiesPreferencesGroup>(std::monostate{})
                             .forward(sender.input_sender(), [](CapabilitiesPreferencesGroupOutput&& out) {
                                 return AdvancedEncoderDialogMsg::PrivateMessage{
                                     Private::EditCapabilitiesPageMsg{std::move(out)}};
                             })) {
    // Closing the window does not destroy it; it sends Hide, which keeps the window for the next
    // Show.
    widget_helpers::setup_editing_dialog(GTK_WINDOW(root), [to = sender.input_sender()] {
        to.send(AdvancedEncoderDialogMsg::PrivateMessage{Private::Hide{}});
    });
    const auto& texts = localization::language_loader();
    widget_helpers::add_editing_page(root, properties_page_.widget(),
                                     texts.get_attr("advanced-encoder-dialog", "properties").c_str(), "general-properties");
    widget_helpers::add_editing_page(root, capabilities_page_.widget(),
                                     texts.get_attr("advanced-encoder-dialog", "capabilities").c_str(), "funnel");
}

void AdvancedEncoderDialog::update(AdvancedEncoderDialogMsg msg,
                                   const vuq_ui_components::ComponentSender<AdvancedEncoderDialog>& sender) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](AdvancedEncoderDialogMsg::Show show) {
            // An encoder without caps at its input cannot be edited here.
            const auto* caps = encoder_input_caps(*show.description);
            // The Show is dropped: neither page gets a model and the window stays hidden.
            if (caps == nullptr) return;
            // Copied first, because `caps` points into the description that the next call moves
            // away.
            v4::capability_spec::Spec input_caps = *caps;
            properties_page_.emit(
                PropertiesPreferencesGroupMsg::CreateModel{std::move(show.description), std::move(show.properties)});
            capabilities_page_.emit(
                CapabilitiesPreferencesGroupMsg::CreateModel{std::move(input_caps), std::move(show.capability)});
        },
        [&](AdvancedEncoderDialogMsg::Change change) {
            properties_page_.emit(PropertiesPreferencesGroupMsg::ChangeProperties{std::move(change.properties)});
        },
        [&](AdvancedEncoderDialogMsg::PrivateMessage message) {
            std::move(message.msg).visit(vuq_ui_components::Overloaded{
                [&](Private::EditPropertiesPageMsg) {
                    // Pages may answer in either order; show_when_ready waits for both.
                    properties_page_created_ = true;
                    show_when_ready();
                },
                [&](Private::EditCapabilitiesPageMsg) {
                    capabilities_page_created_ = true;
                    show_when_ready();
                },
                [&](Private::Hide) {
                    // Focus off first: a number still being typed is taken in before the rows are read.
                    if (!widget_helpers::hide_editing_dialog(GTK_WINDOW(window_))) return;
                    // The values are read after the focus is off, from the pages' models at this
                    // moment.
                    sender.output(AdvancedEncoderDialogOutput::EncoderChanged{properties_page_.model().properties(),
                                                                              capabilities_page_.model().capability()});
                    // Only the properties page is cleared; the capabilities page gets a fresh
                    // model with the next Show.
                    properties_page_.emit(PropertiesPreferencesGroupMsg::Clear{});
                    // Reset so that the next Show shows the window only after both pages have
                    // answered again.
                    properties_page_created_ = false;
                    capabilities_page_created_ = false;
                },
            });
        },
    });
}

void AdvancedEncoderDialog::show_when_ready() {
    if (properties_page_created_ && capabilities_page_created_) gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
}

}  // namespace vuq_roraravu::ui::advanced_encoder_dialog::model
