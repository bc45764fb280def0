/*
 * Implements the shared widget helpers. connect_function attaches a heap copy of a std::function
 * to a signal and deletes it when the handler goes, and the static trampolines turn GTK's signal
 * arguments into calls of those functions. The forwarding helpers build on on_toggled and the text
 * trampoline to turn check-button toggles and entry text into component messages. The rest builds
 * buttons and flag rows, escapes markup, and derives default properties and filtered source lists
 * from element descriptions.
 */
#include "ui/widget_helpers/widget_helpers.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "ui/shared_state.hpp"
#include "vuq_ui_components/keys.hpp"

namespace vuq_roraravu::ui::widget_helpers {

namespace {

// Connects `callback`, whose last argument is the std::function, to `signal`; the function goes
// with the handler.
template <class Signature>
gulong connect_function(gpointer instance, const char* signal, GCallback callback, std::function<Signature> function) {
    // The destroy notify deletes the copy when the handler is disconnected or the instance is
    // finalized, so each connection owns exactly one function.
    return g_signal_connect_data(
        instance, signal, callback, new std::function<Signature>(std::move(function)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<Signature>*>(data); }, GConnectFlags{});
}

// Any non-zero gboolean counts as active, since it is compared against FALSE.
void on_button_toggled(GtkCheckButton* button, gpointer data) {
    (*static_cast<std::function<void(bool)>*>(data))(gtk_check_button_get_active(button) != FALSE);
}

// Runs on every change of the text property, including one to the empty text; set_text_unnoticed
// is the way to refill without it.
void on_text_notify(GObject* editable, GParamSpec*, gpointer data) {
    (*static_cast<std::function<void(std::string)>*>(data))(gtk_editable_get_text(GTK_EDITABLE(editable)));
}

// Which item was chosen is ignored: any change of the selection sets the check button active.
void on_selected_notify(GObject*, GParamSpec*, gpointer enable) {
    gtk_check_button_set_active(GTK_CHECK_BUTTON(enable), TRUE);
}

}  // namespace

std::string markup_escaped(std::string_view text) {
    // Passing the length lets a string_view that is not NUL-terminated be escaped. The
    // GLib-allocated result is copied into a std::string and then freed.
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

GtkWidget* content_button(const std::string& label, const char* icon, AdwButtonContent** content_out) {
    GtkWidget* content = adw_button_content_new();
    adw_button_content_set_label(ADW_BUTTON_CONTENT(content), label.c_str());
    // With underline on, a '_' in the label marks the mnemonic, so a literal underscore has to be
    // written as "__".
    adw_button_content_set_use_underline(ADW_BUTTON_CONTENT(content), TRUE);
    adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content), icon);
    GtkWidget* button = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(button), content);
    // The content widget stays a child of the button; content_out only hands out a pointer to it.
    if (content_out != nullptr) *content_out = ADW_BUTTON_CONTENT(content);
    return button;
}

void add_escape_handler(GtkWidget* window, std::function<void()> on_escape) {
    vuq_ui_components::add_escape_handler(window, std::move(on_escape));
}

unsigned long on_toggled(GtkCheckButton* button, std::function<void(bool active)> on_toggled) {
    return connect_function(button, "toggled", G_CALLBACK(on_button_toggled), std::move(on_toggled));
}

void forward_remove_recorded_toggled(GtkCheckButton* button, vuq_ui_components::Sender<test_dialog::TestDialogMsg> to) {
    using test_dialog::TestDialogMsg;
    using test_dialog::TestDialogPrivateMsg;
    // The handler id is dropped here, so this toggle cannot be blocked later.
    on_toggled(button, [to = std::move(to)](bool active) {
        to.send(TestDialogMsg::PrivateMessage{TestDialogPrivateMsg::RemoveRecordedToggled{active}});
    });
}

unsigned long forward_advanced_toggled(
    GtkCheckButton* button,
    vuq_ui_components::Sender<capabilities_preferences_group::CapabilitiesPreferencesGroupMsg> to) {
    using capabilities_preferences_group::CapabilitiesPreferencesGroupMsg;
    using capabilities_preferences_group::CapabilitiesPreferencesGroupPrivateMsg;
    return on_toggled(button, [to = std::move(to)](bool active) {
        to.send(CapabilitiesPreferencesGroupMsg::PrivateMessage{CapabilitiesPreferencesGroupPrivateMsg::AdvacedToggled{active}});
    });
}

unsigned long forward_location_changed(AdwEntryRow* row, vuq_ui_components::Sender<output_element::OutputElementMsg> to) {
    using output_element::OutputElementMsg;
    using output_element::OutputElementPrivateMsg;
    // The signature is spelled out because a lambda cannot be deduced as a std::function template
    // argument.
    return connect_function<void(std::string)>(
        row, "notify::text", G_CALLBACK(on_text_notify), [to = std::move(to)](std::string text) {
            to.send(OutputElementMsg::PrivateMessage{OutputElementPrivateMsg::LocationChanged{std::move(text)}});
        });
}

void set_text_unnoticed(GtkEditable* editable, unsigned long handler, std::string_view text) {
    // Blocking only this handler leaves any other notify::text handlers on the editable running.
    g_signal_handler_block(editable, handler);
    // The text is copied into a std::string because a string_view need not end in a NUL.
    gtk_editable_set_text(editable, std::string(text).c_str());
    g_signal_handler_unblock(editable, handler);
}

void build_flags_rows(std::span<const v4::property_spec::FlagElement> flags, std::uint32_t value, AdwExpanderRow* row,
                      std::vector<GtkCheckButton*>& buttons) {
    for (const auto& flag : flags) {
        GtkWidget* button = gtk_check_button_new();
        // A flag counts as set when any of its bits is in value: e.g. flag 0x6 with value 0x2
        // gives 0x6 & 0x2 = 0x2, an active button.
        gtk_check_button_set_active(GTK_CHECK_BUTTON(button), (flag.value & value) != 0);
        GtkWidget* flag_row = adw_action_row_new();
        // Nicks and names come from the plug-ins; as markup they must not be able to break the row.
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(flag_row), markup_escaped(flag.nick).c_str());
        adw_action_row_set_subtitle(ADW_ACTION_ROW(flag_row), markup_escaped(flag.name).c_str());
        // Markup stays on, and since both texts were escaped above, they show exactly as written.
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(flag_row), TRUE);
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(flag_row), TRUE);
        // Activating anywhere on the row toggles the check button, not only a click on the button
        // itself.
        adw_action_row_set_activatable_widget(ADW_ACTION_ROW(flag_row), button);
        adw_action_row_add_prefix(ADW_ACTION_ROW(flag_row), button);
        adw_expander_row_add_row(row, flag_row);
        // buttons is appended to and never cleared, so entries already in it stay ahead of the new
        // ones.
        buttons.push_back(GTK_CHECK_BUTTON(button));
    }
}

void connect_field_selection(AdwComboRow* combo, GtkCheckButton* enable) {
    // Goes with the check button, should the row outlive it.
    g_signal_connect_object(combo, "notify::selected", G_CALLBACK(on_selected_notify), enable, GConnectFlags{});
}

v4::property::Properties default_property_values(const configuration::element_description::ElementData& element) {
    v4::property::Properties properties;
    for (const auto& description : element.property_descriptions) {
        // A description without desc is kept; only an entry that is present and marked disabled
        // drops the property.
        if (description.desc != nullptr && description.desc->disabled) continue;
        auto value = description.spec.default_value();
        // Kind None marks a type without a default; such keys are left out rather than stored
        // empty.
        if (value.kind() == v4::property::Kind::None) continue;
        properties.insert(description.spec.key, std::move(value));
    }
    return properties;
}

void remove_video_sources(configuration::cnf::SourceList& sources, const configuration::source::SourceModel* keep) {
    // The descriptions are read once before the pass, not once for each source.
    auto elements = ELEMENT_DESCRIPTIONS.read();
    std::erase_if(sources, [&](const configuration::source::SourceHandle& source) {
        // Raw pointers are compared, so the edited source stays even when it has a video encoder;
        // with keep null, every video source is removed.
        return source.get() != keep && configuration::element_description::has_video_encoder(*source, *elements);
    });
}

}  // namespace vuq_roraravu::ui::widget_helpers
