/*
 * Turns a capability editor row for framerate, rate or channels into a simple row. simple_of gives
 * each kind its required field type, localized title and subtitle attributes and a default value.
 * simple_caps_row checks the row's field type against that, retitles the row, shows the configured
 * value or the default, and keeps the filter switched on with its check button hidden. A row of
 * kind Other, or of the wrong type, is refused; since the row is passed by value, it is destroyed
 * with that refusal.
 */
#include "ui/simple_caps/simple_caps_row.hpp"

#include <adwaita.h>

#include "localization/localization.hpp"

namespace vuq_roraravu::ui::simple_caps {

namespace {

namespace v4 = roraravu_common::configuration::version4;
using v4::capability_spec::PropertyType;
using v4::property::Property;

struct Simple {
    // Only the variant alternative is compared, never the range bounds, so any RangeI32 field fits
    // rate or channels.
    std::size_t required_type;  // index of the PropertyType alternative
    const char* title;
    const char* subtitle;
    Property default_value;
};

std::optional<Simple> simple_of(SimpleCapsField kind) {
    // Builds a throwaway PropertyType from an empty alternative just to read its variant index;
    // rate and channels both get RangeI32's index.
    const auto index_of = [](auto alternative) { return PropertyType(alternative).value.index(); };
    switch (kind) {
    case SimpleCapsField::Framerate:
        return Simple{index_of(PropertyType::RangeFractionI32{}), "cap-framerate-title", "cap-framerate-subtitle",
                      Property::fraction_i32({25, 1})};
    case SimpleCapsField::Rate:
        return Simple{index_of(PropertyType::RangeI32{}), "cap-rate-title", "cap-rate-subtitle", Property::i32(48000)};
    case SimpleCapsField::Channels:
        return Simple{index_of(PropertyType::RangeI32{}), "cap-channels-title", "cap-channels-subtitle",
                      Property::i32(2)};
    case SimpleCapsField::Other: break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::unique_ptr<capabilities_preferences_group::model::CapsPropWidget>> simple_caps_row(
    SimpleCapsField kind, std::unique_ptr<capabilities_preferences_group::model::CapsPropWidget> row,
    const std::optional<v4::property::Properties>& configured) {
    const auto simple = simple_of(kind);
    // For kind Other, simple_of is none and the row is refused before it is read.
    if (!simple || row->field_spec().type_.value.index() != simple->required_type) return std::nullopt;

    const auto& texts = localization::language_loader();
    GtkWidget* widget = row->row_widget();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widget), texts.get_attr("capabilities-dialog", simple->title).c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(widget), texts.get_attr("capabilities-dialog", simple->subtitle).c_str());

    // Points into simple or into configured, and both outlive set_value below. The first
    // configured key of the same kind wins, compared exactly as from_name does.
    const Property* value = &simple->default_value;
    if (configured) {
        for (const auto& [key, configured_value] : *configured) {
            if (SimpleCapsField::from_name(key.as_str()) == kind) {
                value = &configured_value;
                break;
            }
        }
    }
    row->set_value(*value);
    // Keeps the field always part of the filter; hiding the check button leaves the user no way to
    // switch it off.
    row->set_filter_active(true);
    row->set_filter_visible(false);
    return row;
}

}  // namespace vuq_roraravu::ui::simple_caps
