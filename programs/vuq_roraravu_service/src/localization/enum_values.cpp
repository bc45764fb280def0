/*
 * Turns a GEnumClass into EnumElement descriptions, one per value. For a property called
 * "slave-method", each choice whose name and nick both match a kSlaveMethodNames entry takes as
 * its name the catalogue text stored under its identifier.
 */
#include "localization/enum_values.hpp"

#include "localization/localization.hpp"

#include <array>

namespace vuq_roraravu_service_lib::localization {

using roraravu_common::configuration::version4::property_spec::EnumElement;

namespace {

struct Replacement {
    std::string_view name;
    std::string_view nick;
};

// GStreamer registers bare identifiers as the descriptions of these choices; the catalogue has
// sentences under the same ids.
constexpr std::array kSlaveMethodNames{
    Replacement{"GST_AUDIO_BASE_SRC_SLAVE_RESAMPLE", "resample"},
    Replacement{"GST_AUDIO_BASE_SRC_SLAVE_RE_TIMESTAMP", "re-timestamp"},
    Replacement{"GST_AUDIO_BASE_SRC_SLAVE_SKEW", "skew"},
    Replacement{"GST_AUDIO_BASE_SRC_SLAVE_NONE", "none"},
};

} // namespace

std::vector<EnumElement> describe_enum_values(std::string_view property_name, const GEnumClass* klass) {
    std::vector<EnumElement> elements;
    elements.reserve(klass->n_values);
    for (guint i = 0; i < klass->n_values; ++i) {
        const GEnumValue& value = klass->values[i];
        // A null name or nick becomes an empty string.
        EnumElement element{value.value_name != nullptr ? value.value_name : "",
                            value.value_nick != nullptr ? value.value_nick : "", value.value};
        if (property_name == "slave-method") {
            for (const Replacement& replacement : kSlaveMethodNames) {
                // Both name and nick must match, so another enum behind a "slave-method" property
                // keeps its own names.
                if (element.name == replacement.name && element.nick == replacement.nick) {
                    element.name = language_loader().get(replacement.name);
                    break;
                }
            }
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

} // namespace vuq_roraravu_service_lib::localization
