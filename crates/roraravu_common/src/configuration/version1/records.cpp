#include "roraravu_common/configuration/version1/records.hpp"

#include "configuration/profile_configuration.hpp"

namespace roraravu_common::configuration::version1 {

using namespace codec;

namespace cnf {

Read<ConfigurationData> read_configuration_data(Reader& r) {
    return codec::read_profile_configuration<ConfigurationData>(r, profile::read_profile);
}

void write(Writer& w, const ConfigurationData& value) { codec::write_profile_configuration(w, value); }

}  // namespace cnf

namespace from_prev_version {

cnf::ConfigurationData convert(version0::cnf::ConfigurationData data) {
    // The map is rebuilt entry by entry: `location` (exactly that name) gets the fixed pattern,
    // whatever it held; no entry is added when there is none.
    auto record_file_properties = property::PropertyMap::with_capacity(data.record_file_properties.size());
    for (const auto& [name, value] : data.record_file_properties) {
        if (name.value == "location") {
            record_file_properties.insert(name, property::Property::string(std::string(default_location)));
        } else {
            record_file_properties.insert(name, value);
        }
    }
    return cnf::ConfigurationData{std::move(data.video_profiles), std::move(data.video_source),
                                  std::move(data.audio_profiles), std::move(data.audio_sources),
                                  std::move(record_file_properties)};
}

}  // namespace from_prev_version

}  // namespace roraravu_common::configuration::version1
