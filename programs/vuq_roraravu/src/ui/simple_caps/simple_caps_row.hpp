#pragma once
// The simple rows of the capability editor: the rows of the fields framerate, rate and channels,
// retitled, always switched on, whose values apply to a structure of any media type.
//
//   auto row = simple_caps_row(SimpleCapsField::from_name(field.key), build_caps_field_widget(field), configured);

#include <memory>
#include <optional>

#include "roraravu_common/configuration/version4/property.hpp"
#include "ui/capabilities_preferences_group/caps_prop_widget.hpp"
#include "ui/simple_caps/simple_caps_field.hpp"

namespace vuq_roraravu::ui::simple_caps {

// The row made simple: titled and described after its kind, showing the first value of
// `configured` whose name is of the same kind (the kind's default without one: 25/1, 48000, 2),
// switched on with its check button hidden. None when the row's field is not of the kind's type
// (a frame rate that is no fraction range, a rate or a channel count that is no integer range).
std::optional<std::unique_ptr<capabilities_preferences_group::model::CapsPropWidget>> simple_caps_row(
    SimpleCapsField kind, std::unique_ptr<capabilities_preferences_group::model::CapsPropWidget> row,
    const std::optional<roraravu_common::configuration::version4::property::Properties>& configured);

}  // namespace vuq_roraravu::ui::simple_caps
