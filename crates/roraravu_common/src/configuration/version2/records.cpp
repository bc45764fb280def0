/*
 * Reads and writes the version 2 profiles and configuration data through the shared templates, and
 * converts version 1 data into version 2. The conversion keeps the sources and the record-file
 * properties as they are. It rebuilds both profile lists, dropping the preset from each profile
 * while keeping its name, enabled flag, encoder key and properties.
 */
#include "roraravu_common/configuration/version2/records.hpp"

#include "configuration/profile_configuration.hpp"

namespace roraravu_common::configuration::version2 {

using namespace codec;

namespace profile {

Read<Profile> read_profile(Reader& r) { return read_profile_record<Profile>(r); }

void write(Writer& w, const Profile& value) { write_profile_record(w, value); }

}  // namespace profile

namespace cnf {

Read<ConfigurationData> read_configuration_data(Reader& r) {
    return codec::read_profile_configuration<ConfigurationData>(r, profile::read_profile);
}

void write(Writer& w, const ConfigurationData& value) { codec::write_profile_configuration(w, value); }

}  // namespace cnf

namespace from_prev_version {

profile::Profile convert(version1::profile::Profile profile) {
    // The preset of the version 1 profile is not carried over.
    return profile::Profile{std::move(profile.name), profile.enabled, std::move(profile.encoder_key),
                            std::move(profile.properties)};
}

cnf::ConfigurationData convert(version1::cnf::ConfigurationData data) {
    // Converts a whole profile list one element at a time, keeping the order. An empty list gives
    // an empty list.
    auto profiles = [](std::vector<version1::profile::Profile>&& list) {
        std::vector<profile::Profile> out;
        out.reserve(list.size());
        for (auto& p : list) out.push_back(convert(std::move(p)));
        return out;
    };
    return cnf::ConfigurationData{profiles(std::move(data.video_profiles)), std::move(data.video_source),
                                  profiles(std::move(data.audio_profiles)), std::move(data.audio_sources),
                                  std::move(data.record_file_properties)};
}

}  // namespace from_prev_version

}  // namespace roraravu_common::configuration::version2
