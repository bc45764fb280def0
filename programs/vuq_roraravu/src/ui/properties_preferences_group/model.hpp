#pragma once
// The property editor group: one editor row per property of a GStreamer element, typed after the
// property's description (switch, text with a NULL button, choice list, flag rows, spin buttons,
// fraction), showing the values it is given. It sends nothing while the user edits; its owner reads
// the edited values back with `properties()` when its dialog closes.
//
//   auto group = launch<PropertiesPreferencesGroup>(menu_button).forward(sender.input_sender(), ...);
//   group.emit(PropertiesPreferencesGroupMsg::CreateModel{description, properties});  // then Created
//   auto edited = group.model().properties();

#include <memory>
#include <string_view>
#include <vector>

#include "ui/messages/properties_preferences_group.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;

namespace vuq_roraravu::ui::properties_preferences_group::model {

inline constexpr std::string_view kLogTarget = "vuq_roraravu::ui::properties_preferences_group::model";

// One editor row. `value` is none for the kinds the editor cannot edit (arrays, objects, caps).
class PropWidget : public widget_helpers::PropertyRow {
public:
    // The row's kind with its key, for logs: PropWidgetBool { key: "sync" }.
    virtual vuq_base::DebugNode debug() const = 0;
    // Shows the value; a value of another kind is logged and leaves the row as it is.
    virtual void set_value(const v4::property::Property& value) = 0;
    // The row widget that goes into the group.
    virtual GtkWidget* widget() const = 0;
};

// The row for one property description.
std::unique_ptr<PropWidget> build_prop_widget(const configuration::element_description::PropertyDescription& property);

class PropertiesPreferencesGroup {
public:
    // A widget for the group's header (the stream group's menu button), or null.
    using Init = GtkWidget*;
    using Input = PropertiesPreferencesGroupMsg;
    using Output = PropertiesPreferencesGroupOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesGroup;
    static constexpr std::string_view type_path =
        "vuq_roraravu::ui::properties_preferences_group::model::PropertiesPreferencesGroup";

    static AdwPreferencesGroup* init_root();
    PropertiesPreferencesGroup(GtkWidget* header_suffix, AdwPreferencesGroup* root,
                               const vuq_ui_components::ComponentSender<PropertiesPreferencesGroup>& sender);
    void update(PropertiesPreferencesGroupMsg msg,
                const vuq_ui_components::ComponentSender<PropertiesPreferencesGroup>& sender);

    // The values the rows show now, under their property names; unsupported rows give none.
    v4::property::Properties properties() const { return widget_helpers::properties_from_rows(rows_); }
    const std::vector<std::unique_ptr<PropWidget>>& rows() const { return rows_; }

private:
    void clear();
    void show_values(const v4::property::Properties& values);

    AdwPreferencesGroup* group_;
    std::vector<std::unique_ptr<PropWidget>> rows_;
};

}  // namespace vuq_roraravu::ui::properties_preferences_group::model
