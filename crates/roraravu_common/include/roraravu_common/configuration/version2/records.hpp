/*
 * Version 2 defines only its own Profile and ConfigurationData; every other record namespace is an
 * alias of version 1's, so sources, caps filters and property maps are the same types as in
 * versions 0 and 1. The from_prev_version overloads take version 1 records by value and return
 * this version's records.
 */
#pragma once
// Records of configuration file version 2: profiles lose their preset; everything else is as in
// version 1.

#include <string>
#include <vector>

#include "roraravu_common/configuration/version1/records.hpp"

namespace roraravu_common::configuration::version2 {

namespace enums = version1::enums;
namespace flags = version1::flags;
namespace fraction = version1::fraction;
namespace property_spec = version1::property_spec;
namespace property = version1::property;
namespace capability_spec = version1::capability_spec;
namespace capability = version1::capability;
namespace audio_source = version1::audio_source;
namespace video_source = version1::video_source;

namespace profile {

// The version 1 profile without its optional preset; sources still name it through their
// profile_name.
struct Profile {
    std::string name;
    bool enabled = false;
    std::string encoder_key;
    property::PropertyMap properties;

    friend bool operator==(const Profile&, const Profile&) = default;
};

vuq_base::json::Read<Profile> read_profile(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Profile& value);

}  // namespace profile

namespace cnf {

// Same fields as version 1's data, but both profile lists hold this version's Profile, so it is a
// distinct type.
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

// Takes the profile by value, so a caller can move it in.
profile::Profile convert(version1::profile::Profile profile);
// Every profile loses its preset.
cnf::ConfigurationData convert(version1::cnf::ConfigurationData data);

}  // namespace from_prev_version

}  // namespace roraravu_common::configuration::version2
