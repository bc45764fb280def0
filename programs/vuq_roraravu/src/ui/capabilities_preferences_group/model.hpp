#pragma once
// The capability editor group: edits one caps filter against what a pad template allows.
//
// - The template lists structures: per allowed structure a header row whose check button puts the
//   whole structure into the filter, then one indented row per field with its own check button
//   ("advanced" mode); or a few always-on rows for framerate, rate and channels whose values
//   apply to any media type ("simple" mode). The "Advanced" check button in the header switches.
// - The template allows any caps: one entry row for a caps text.
// - The template allows no caps: nothing.
//
//   group.emit(CapabilitiesPreferencesGroupMsg::CreateModel{pad_caps, filter});   // then CapabilitiesChanged
//   Capability edited = group.model().capability();                              // at close

#include <cstddef>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ui/capabilities_preferences_group/caps_prop_widget.hpp"
#include "ui/messages/capabilities_preferences_group.hpp"
#include "ui/widget_helpers/owned_widget.hpp"

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _GtkCheckButton GtkCheckButton;

namespace vuq_roraravu::ui::capabilities_preferences_group::model {

// One allowed structure and its rows.
struct StructWidget {
    v4::capability_spec::SpecData spec;
    std::vector<std::unique_ptr<CapsPropWidget>> rows;  // one per field, in the template's order
    widget_helpers::OwnedWidget row;                    // the header row
    GtkCheckButton* chk_btn;                            // the structure is in the filter even without fields
    AdwPreferencesGroup* group;
};

struct CapabilitiesGroupState {
    struct Unset {};
    struct Empty {};
    struct FilterString {
        widget_helpers::OwnedWidget entry;  // an AdwEntryRow
        AdwPreferencesGroup* group;
    };
    struct Structures {
        std::vector<StructWidget> structs;
        std::vector<std::unique_ptr<CapsPropWidget>> simple_rows;
        AdwPreferencesGroup* group;
    };
    std::variant<Unset, Empty, FilterString, Structures> value;
};

// Of the configured structures, the one that fits the allowed structure best: same media type and
// feature, no field fixed by the template present with another value, and the most fixed fields
// present with their value; the later one on a tie. None when no structure fits.
std::optional<std::size_t> current_structure(const v4::capability_spec::SpecData& allowed,
                                             const std::vector<v4::capability::CapabilityStruct>& configured);

class CapabilitiesPreferencesGroup {
public:
    using Init = std::monostate;
    using Input = CapabilitiesPreferencesGroupMsg;
    using Output = CapabilitiesPreferencesGroupOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesGroup;
    static constexpr std::string_view type_path =
        "vuq_roraravu::ui::capabilities_preferences_group::model::CapabilitiesPreferencesGroup";

    static AdwPreferencesGroup* init_root();
    CapabilitiesPreferencesGroup(Init, AdwPreferencesGroup* root,
                                 const vuq_ui_components::ComponentSender<CapabilitiesPreferencesGroup>& sender);
    void update(CapabilitiesPreferencesGroupMsg msg,
                const vuq_ui_components::ComponentSender<CapabilitiesPreferencesGroup>& sender);

    // The filter the rows give now.
    v4::capability::Capability capability() const;
    const CapabilitiesGroupState& state() const { return state_; }
    GtkCheckButton* advanced_btn() const { return advanced_btn_; }

private:
    void tear_down();
    void build_structures(const std::vector<v4::capability_spec::SpecData>& allowed,
                          const v4::capability::Capability& capability);
    void set_advanced(bool advanced);
    void set_advanced_btn(bool active);

    CapabilitiesGroupState state_;
    AdwPreferencesGroup* group_;
    GtkCheckButton* advanced_btn_;
    unsigned long advanced_toggled_handle_;
};

}  // namespace vuq_roraravu::ui::capabilities_preferences_group::model
