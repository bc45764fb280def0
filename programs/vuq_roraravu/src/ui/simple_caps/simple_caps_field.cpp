/*
 * Maps a capability field name to one of three known kinds, and each kind to the localization
 * attribute that titles it.
 */
#include "ui/simple_caps/simple_caps_field.hpp"

namespace vuq_roraravu::ui::simple_caps {

SimpleCapsField SimpleCapsField::from_name(std::string_view name) {
    if (name == "framerate") return Framerate;
    if (name == "rate") return Rate;
    if (name == "channels") return Channels;
    return Other;
}

// These are the same title attributes that simple_caps_row sets on its rows; Other breaks out of
// the switch and gets none.
std::optional<std::string_view> SimpleCapsField::title_attribute() const {
    switch (value_) {
    case Framerate: return "cap-framerate-title";
    case Rate: return "cap-rate-title";
    case Channels: return "cap-channels-title";
    case Other: break;
    }
    return std::nullopt;
}

}  // namespace vuq_roraravu::ui::simple_caps
