#pragma once
// The editor rows of caps fields: one row type per kind of field description, each pairing a check
// button that puts the field into the filter with a widget that shows the allowed value or lets the
// user pick one. Rows never touch the configuration: the capability group pushes stored values in
// and asks each row for its value when its dialog closes.
//
//   auto row = build_caps_field_widget(field);        // check button off
//   row->set_filter_active(true);
//   row->set_value(configured);
//   std::optional<Property> value = row->field_value();   // none while the check button is off

#include <memory>
#include <optional>
#include <string_view>

#include "roraravu_common/configuration/version4/capability_spec.hpp"
#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/debug_text.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu::ui::capabilities_preferences_group::model {

namespace v4 = roraravu_common::configuration::version4;

inline constexpr std::string_view kLogTarget = "vuq_roraravu::ui::capabilities_preferences_group::model";

class CapsPropWidget {
public:
    virtual ~CapsPropWidget() = default;

    // The row's type and field, for logs: PropWidgetRangeI32 { spec: PropertySpec { ... } }.
    virtual vuq_base::DebugNode debug() const = 0;
    virtual const v4::capability_spec::PropertySpec& field_spec() const = 0;
    virtual void set_filter_visible(bool visible) = 0;
    virtual void set_filter_active(bool active) = 0;
    // Shows a stored value without switching the filter; a value of another kind is logged and
    // ignored, and a fixed row always shows its fixed value.
    virtual void set_value(const v4::property::Property& value) = 0;
    // None while the check button is off.
    virtual std::optional<v4::property::Property> field_value() const = 0;
    // The row that the group adds to and removes from its preferences group.
    virtual GtkWidget* row_widget() const = 0;
};

// The row for one field description; every kind gives one (arrays and unknown kinds a row that
// only says they cannot be set).
std::unique_ptr<CapsPropWidget> build_caps_field_widget(const v4::capability_spec::PropertySpec& spec);

}  // namespace vuq_roraravu::ui::capabilities_preferences_group::model
