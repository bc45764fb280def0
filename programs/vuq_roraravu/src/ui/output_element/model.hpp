#pragma once
// The output settings: the record files' location pattern and maximum time per file (minutes, 0
// for no limit), with a help table of the pattern's placeholders. Every edit goes straight into the
// configuration's shared record-file properties ("location" as String, "max-size-time" as U64),
// which the main window saves; where the map holds no usable value, the record sink's defaults are
// shown, and a shown default reaches the map only once the user edits it.
//
//   auto output = launch<OutputElement>(model.record_file_properties()).detach();
//   adw_preferences_page_add(page, ADW_PREFERENCES_GROUP(output.widget()));
//   output.emit(OutputElementMsg::SetSinkDescription{sink});      // after the start-up checks
//   output.emit(OutputElementMsg::RecordFilePropertiesChanged{});  // after a load or an import

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/messages/output_element.hpp"

typedef struct _AdwEntryRow AdwEntryRow;
typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _GtkGrid GtkGrid;
typedef struct _GtkSpinButton GtkSpinButton;

namespace vuq_roraravu::ui::output_element::model {

// The spin button's value as whole minutes: the fraction cut off, negative values and NaN 0,
// values beyond the 64-bit range the largest value.
std::uint64_t minutes_from_spin_value(double value);

class OutputElement {
public:
    using Init = std::shared_ptr<Properties>;
    using Input = OutputElementMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesGroup;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::output_element::model::OutputElement";

    static AdwPreferencesGroup* init_root();
    OutputElement(std::shared_ptr<Properties> record_file_properties, AdwPreferencesGroup* root,
                  const vuq_ui_components::ComponentSender<OutputElement>& sender);
    void update(OutputElementMsg msg, const vuq_ui_components::ComponentSender<OutputElement>& sender);

    struct Widgets {
        AdwEntryRow* location;
        unsigned long location_handler;
        GtkSpinButton* max_size_time;
        unsigned long max_size_time_handler;
        GtkGrid* patterns;
    };
    const Widgets& widgets() const { return widgets_; }
    // The record sink's description once the main window handed it over.
    const std::optional<ElementDescription>& sink_description() const { return sink_description_; }

private:
    void refresh();

    std::shared_ptr<Properties> record_file_properties_;
    std::optional<ElementDescription> sink_description_;
    Widgets widgets_{};
};

}  // namespace vuq_roraravu::ui::output_element::model
