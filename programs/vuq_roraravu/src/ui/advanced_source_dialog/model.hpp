#pragma once
// The dialog that edits the element properties of a source. It becomes visible once its property
// group has built its rows; every close delivers the values the rows show and clears them, so the
// next Show starts from fresh rows.
//
//   auto dialog = launch<AdvancedSourceDialog>(nullptr).forward(sender.input_sender(), ...);
//   dialog.emit(AdvancedSourceDialogMsg::Show{description, source.properties});  // later PropertiesChanged

#include <string_view>

#include "ui/messages/advanced_source_dialog.hpp"
#include "ui/properties_preferences_group/model.hpp"

typedef struct _AdwPreferencesWindow AdwPreferencesWindow;

namespace vuq_roraravu::ui::advanced_source_dialog::model {

class AdvancedSourceDialog {
public:
    // A widget for the property group's header, or null.
    using Init = GtkWidget*;
    using Input = AdvancedSourceDialogMsg;
    using Output = AdvancedSourceDialogOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::advanced_source_dialog::model::AdvancedSourceDialog";

    static AdwPreferencesWindow* init_root();
    AdvancedSourceDialog(GtkWidget* header_suffix, AdwPreferencesWindow* root,
                         const vuq_ui_components::ComponentSender<AdvancedSourceDialog>& sender);
    void update(AdvancedSourceDialogMsg msg, const vuq_ui_components::ComponentSender<AdvancedSourceDialog>& sender);

    const vuq_ui_components::Controller<properties_preferences_group::model::PropertiesPreferencesGroup>&
    properties_page() const {
        return properties_page_;
    }

private:
    AdwPreferencesWindow* window_;
    vuq_ui_components::Controller<properties_preferences_group::model::PropertiesPreferencesGroup> properties_page_;
};

}  // namespace vuq_roraravu::ui::advanced_source_dialog::model
