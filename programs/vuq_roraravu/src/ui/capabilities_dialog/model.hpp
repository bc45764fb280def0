#pragma once
// The dialog that edits the caps filter of one stream. It becomes visible once its capability
// group has built its rows, and every close delivers the filter the rows give.
//
//   auto caps = launch<CapabilitiesDialog>({}).forward(sender.input_sender(), ...);
//   gtk_window_set_transient_for(GTK_WINDOW(caps.widget()), parent);
//   caps.emit(CapabilitiesDialogMsg::Show{pad_caps, pad.caps_filter});   // later CapabilitiesChanged

#include <string_view>
#include <variant>

#include "ui/capabilities_preferences_group/model.hpp"
#include "ui/messages/capabilities_dialog.hpp"

typedef struct _AdwPreferencesWindow AdwPreferencesWindow;

namespace vuq_roraravu::ui::capabilities_dialog::model {

class CapabilitiesDialog {
public:
    using Init = std::monostate;
    using Input = CapabilitiesDialogMsg;
    using Output = CapabilitiesDialogOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::capabilities_dialog::model::CapabilitiesDialog";

    static AdwPreferencesWindow* init_root();
    CapabilitiesDialog(Init, AdwPreferencesWindow* root, const vuq_ui_components::ComponentSender<CapabilitiesDialog>& sender);
    void update(CapabilitiesDialogMsg msg, const vuq_ui_components::ComponentSender<CapabilitiesDialog>& sender);

    const vuq_ui_components::Controller<capabilities_preferences_group::model::CapabilitiesPreferencesGroup>&
    capabilities_page() const {
        return capabilities_page_;
    }

private:
    AdwPreferencesWindow* window_;
    vuq_ui_components::Controller<capabilities_preferences_group::model::CapabilitiesPreferencesGroup> capabilities_page_;
};

}  // namespace vuq_roraravu::ui::capabilities_dialog::model
