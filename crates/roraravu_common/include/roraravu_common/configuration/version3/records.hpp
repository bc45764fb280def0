#pragma once
// Records of configuration file version 3: the profile lists are gone; each source carries its own
// optional encoder.

#include <optional>
#include <string>
#include <vector>

#include "roraravu_common/configuration/version2/records.hpp"

namespace roraravu_common::configuration::version3 {

namespace enums = version2::enums;
namespace flags = version2::flags;
namespace fraction = version2::fraction;
namespace property_spec = version2::property_spec;
namespace property = version2::property;
namespace capability_spec = version2::capability_spec;
namespace capability = version2::capability;

namespace encoder {

struct Encoder {
    std::string key;
    property::PropertyMap properties;
    capability::Capability caps_filter;

    friend bool operator==(const Encoder&, const Encoder&) = default;
};

vuq_base::json::Read<Encoder> read_encoder(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Encoder& value);

}  // namespace encoder

namespace audio_source {

struct AudioSource {
    std::string key;
    property::PropertyMap properties;
    capability::Capability caps_filter;
    std::optional<encoder::Encoder> encoder;

    friend bool operator==(const AudioSource&, const AudioSource&) = default;
};

vuq_base::json::Read<AudioSource> read_audio_source(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const AudioSource& value);

}  // namespace audio_source

namespace video_source {

struct VideoSource {
    std::string key;
    property::PropertyMap properties;
    capability::Capability caps_filter;
    std::optional<encoder::Encoder> encoder;

    friend bool operator==(const VideoSource&, const VideoSource&) = default;
};

vuq_base::json::Read<VideoSource> read_video_source(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const VideoSource& value);

}  // namespace video_source

namespace cnf {

struct ConfigurationData {
    video_source::VideoSource video_source;
    std::vector<audio_source::AudioSource> audio_sources;
    property::PropertyMap record_file_properties;

    friend bool operator==(const ConfigurationData&, const ConfigurationData&) = default;
};

vuq_base::json::Read<ConfigurationData> read_configuration_data(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const ConfigurationData& value);

}  // namespace cnf

namespace from_prev_version {

// Copies into each source the first profile of its own kind's list whose name equals the source's
// profile name, as its encoder (caps filter Any); the profile lists are dropped.
cnf::ConfigurationData convert(version2::cnf::ConfigurationData data);

}  // namespace from_prev_version

}  // namespace roraravu_common::configuration::version3
