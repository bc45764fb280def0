#pragma once
// The dialog that edits one stream's encoder: a page with the encoder's properties and a page with
// the caps filter at the encoder's input. It becomes visible once both pages have built their
// rows; every close delivers the values of both and clears the property rows.
//
//   auto dialog = launch<AdvancedEncoderDialog>(GTK_WIDGET(menu_button)).forward(...);
//   dialog.emit(AdvancedEncoderDialogMsg::Show{encoder_description, encoder.properties, pad.caps_filter});
//   dialog.emit(AdvancedEncoderDialogMsg::Change{preset});   // the rows show a chosen preset

#include <string_view>

#include "ui/capabilities_preferences_group/model.hpp"
#include "ui/messages/advanced_encoder_dialog.hpp"
#include "ui/properties_preferences_group/model.hpp"

typedef struct _AdwPreferencesWindow AdwPreferencesWindow;

namespace vuq_roraravu::ui::advanced_encoder_dialog::model {

// The caps of the element's first sink pad template that has a caps description; null for none.
const v4::capability_spec::Spec* encoder_input_caps(const configuration::element_description::ElementData& element);

class AdvancedEncoderDialog {
public:
    // A widget for the property page's header (the stream group's menu button), or null.
    using Init = GtkWidget*;
    using Input = AdvancedEncoderDialogMsg;
    using Output = AdvancedEncoderDialogOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::advanced_encoder_dialog::model::AdvancedEncoderDialog";

    static AdwPreferencesWindow* init_root();
    AdvancedEncoderDialog(GtkWidget* header_suffix, AdwPreferencesWindow* root,
                          const vuq_ui_components::ComponentSender<AdvancedEncoderDialog>& sender);
    void update(AdvancedEncoderDialogMsg msg, const vuq_ui_components::ComponentSender<AdvancedEncoderDialog>& sender);

    const vuq_ui_components::Controller<properties_preferences_group::model::PropertiesPreferencesGroup>&
    properties_page() const {
        return properties_page_;
    }
    const vuq_ui_components::Controller<capabilities_preferences_group::model::CapabilitiesPreferencesGroup>&
    capabilities_page() const {
        return capabilities_page_;
    }

private:
    void show_when_ready();

    AdwPreferencesWindow* window_;
    vuq_ui_components::Controller<properties_preferences_group::model::PropertiesPreferencesGroup> properties_page_;
    vuq_ui_components::Controller<capabilities_preferences_group::model::CapabilitiesPreferencesGroup> capabilities_page_;
    bool properties_page_created_ = false;
    bool capabilities_page_created_ = false;
};

}  // namespace vuq_roraravu::ui::advanced_encoder_dialog::model
