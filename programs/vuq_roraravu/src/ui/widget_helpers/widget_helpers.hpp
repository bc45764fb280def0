#pragma once
// Small widget operations the front end's components share, and the bindings of a few widget
// signals to component messages.
//
//   widget_helpers::add_escape_handler(GTK_WIDGET(window), [s = sender] { s.input(Msg{Hide{}}); });
//
//   // The output settings' location row: first text, then the forwarding; refills are not sent.
//   gtk_editable_set_text(GTK_EDITABLE(row), location.c_str());
//   auto handler = widget_helpers::forward_location_changed(row, sender.input_sender());
//   widget_helpers::set_text_unnoticed(GTK_EDITABLE(row), handler, other_location);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/cnf.hpp"
#include "configuration/element_description.hpp"
#include "ui/messages/capabilities_preferences_group.hpp"
#include "ui/messages/output_element.hpp"
#include "ui/messages/test_dialog.hpp"
#include "vuq_base/error.hpp"
#include "vuq_ui_components/component.hpp"

#include <glib-object.h>

typedef struct _AdwButtonContent AdwButtonContent;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCheckButton GtkCheckButton;
typedef struct _GtkEditable GtkEditable;
typedef struct _AdwComboRow AdwComboRow;
typedef struct _AdwEntryRow AdwEntryRow;
typedef struct _AdwExpanderRow AdwExpanderRow;

namespace vuq_roraravu::ui::widget_helpers {

// Sends a copy of `msg` to `to` at each emission of `signal` on `instance` ("clicked" of a button,
// "activate" of an action); the signal's own arguments are not looked at (the handler is swapped,
// so it gets its data first).
template <class M>
void send_on(gpointer instance, const char* signal, vuq_ui_components::Sender<M> to, M msg) {
    using Bound = std::pair<vuq_ui_components::Sender<M>, M>;
    g_signal_connect_data(
        instance, signal, G_CALLBACK(+[](gpointer data) {
            const auto& bound = *static_cast<Bound*>(data);
            bound.first.send(bound.second);
        }),
        new Bound(std::move(to), std::move(msg)), [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); },
        G_CONNECT_SWAPPED);
}

// A button showing an icon and `label`, whose underscore marks the mnemonic; its content through
// `content_out` when asked for.
GtkWidget* content_button(const std::string& label, const char* icon, AdwButtonContent** content_out = nullptr);

// `text` as Pango markup that shows it as it is (a row's title or subtitle, which libadwaita reads
// as markup): "<", ">", "&" and quotes escaped.
std::string markup_escaped(std::string_view text);

// The Escape key of a dialog: a key controller on `window` calls `on_escape` when Escape is pressed
// and consumes the event; every other key goes on to the widgets unchanged (the component layer's
// own, vuq_ui_components/keys.hpp).
void add_escape_handler(GtkWidget* window, std::function<void()> on_escape);

// Calls `on_toggled` with the button's state after each toggle. Returns the handler, so the owner
// can block it while it sets the button itself.
unsigned long on_toggled(GtkCheckButton* button, std::function<void(bool active)> on_toggled);
// The test dialog's check button that asks to remove the recorded files.
void forward_remove_recorded_toggled(GtkCheckButton* button, vuq_ui_components::Sender<test_dialog::TestDialogMsg> to);
// The capability group's advanced-mode check button; returns the handler.
unsigned long forward_advanced_toggled(
    GtkCheckButton* button,
    vuq_ui_components::Sender<capabilities_preferences_group::CapabilitiesPreferencesGroupMsg> to);

// The output settings' location row: every change of its text is sent whole and unchanged (an
// emptied row sends the empty text) as the private `LocationChanged`. Returns the handler, for
// set_text_unnoticed.
unsigned long forward_location_changed(AdwEntryRow* row, vuq_ui_components::Sender<output_element::OutputElementMsg> to);
// Sets the text with `handler` blocked meanwhile: the component refilling its own row sends nothing.
void set_text_unnoticed(GtkEditable* editable, unsigned long handler, std::string_view text);

// The rows of a flags property: for each flag, in order, an activatable AdwActionRow (title the
// flag's nick, subtitle its name, as markup with the texts escaped) with a check button in front,
// active when the flag shares a bit with `value`, added to `row`; the buttons are appended to
// `buttons` in the same order.
void build_flags_rows(std::span<const v4::property_spec::FlagElement> flags, std::uint32_t value, AdwExpanderRow* row,
                      std::vector<GtkCheckButton*>& buttons);

// A capability field's row: choosing a value in its combo row switches the field's filter on.
void connect_field_selection(AdwComboRow* combo, GtkCheckButton* enable);

// The default value of each property of the element, in the element's order; properties that the
// table of known elements disables, and types without a default (Array, Object, Capabilities,
// Unknown), are left out.
v4::property::Properties default_property_values(const configuration::element_description::ElementData& element);

// One editor row of a property editor group.
class PropertyRow {
public:
    virtual ~PropertyRow() = default;
    virtual std::string key() const = 0;
    // None when the row holds no value (or edits a kind it cannot give back).
    virtual std::optional<v4::property::Property> value() const = 0;
};

// The values of the rows that have one, under their keys; a later row of the same key wins.
// `rows` holds pointers (plain or smart) to PropertyRow.
template <class Rows>
v4::property::Properties properties_from_rows(const Rows& rows) {
    v4::property::Properties properties;
    for (const auto& row : rows) {
        const PropertyRow& r = *row;
        if (auto value = r.value()) properties.insert(r.key(), std::move(*value));
    }
    return properties;
}

// Takes out of the list every source with a video encoder: a pad whose encoder key names, in
// ELEMENT_DESCRIPTIONS, an element with MEDIA_VIDEO or MEDIA_IMAGE (the first description of that
// key counts). Keys that name no description do not count; the other sources keep their order,
// and so does `keep` (the source being edited, which gets its new content in place).
void remove_video_sources(configuration::cnf::SourceList& sources,
                          const configuration::source::SourceModel* keep = nullptr);

}  // namespace vuq_roraravu::ui::widget_helpers
