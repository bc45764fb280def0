#pragma once
// Records of configuration file version 1: version 0 without the leading `version` number. Every
// other record is unchanged from version 0, so this version names the same types.

#include <vector>

#include "roraravu_common/configuration/version0/records.hpp"

namespace roraravu_common::configuration::version1 {

namespace enums = version0::enums;
namespace flags = version0::flags;
namespace fraction = version0::fraction;
namespace property_spec = version0::property_spec;
namespace property = version0::property;
namespace capability_spec = version0::capability_spec;
namespace capability = version0::capability;
namespace profile = version0::profile;
namespace audio_source = version0::audio_source;
namespace video_source = version0::video_source;

namespace cnf {

struct ConfigurationData {
    std::vector<profile::Profile> video_profiles;
    video_source::VideoSource video_source;
    std::vector<profile::Profile> audio_profiles;
    std::vector<audio_source::AudioSource> audio_sources;
    property::PropertyMap record_file_properties;

    friend bool operator==(const ConfigurationData&, const ConfigurationData&) = default;
};

vuq_base::json::Read<ConfigurationData> read_configuration_data(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const ConfigurationData& value);

}  // namespace cnf

namespace from_prev_version {

// The pattern that every version 0 `location` property is replaced with.
inline constexpr std::string_view default_location = "{VIDEO}/recording_{Y}-{m}-{d}_{H}_{M}.mkv";

// Drops `version` and gives the record-file property `location` the fixed file-name pattern.
cnf::ConfigurationData convert(version0::cnf::ConfigurationData data);

}  // namespace from_prev_version

}  // namespace roraravu_common::configuration::version1
