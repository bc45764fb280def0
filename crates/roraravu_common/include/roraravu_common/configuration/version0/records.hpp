#pragma once
// Records of configuration file version 0: one video source and a list of audio sources, each
// naming its encoder profile; the profiles (with a preset) in two lists; and a leading `version`
// number that nothing interprets.
//
// Property values have the same alternatives and JSON form in every file version, so versions 0 to
// 3 hold the current version's value types; their property map is the current map type.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "roraravu_common/configuration/version4/capability_key.hpp"
#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version0 {

namespace enums {
using version4::enums::EnumValue;
}
namespace flags {
using version4::flags::FlagsValue;
using version4::flags::FlagValue;
}  // namespace flags
namespace fraction {
using version4::fraction::Fraction;
using version4::fraction::FractionI32;
}  // namespace fraction
namespace property_spec {
using version4::property_spec::Key;
}
namespace property {
using version4::property::get_val_as_string;
using version4::property::Kind;
using version4::property::Property;
// A map from property name to value; the order of its entries carries no meaning.
using PropertyMap = version4::property::Properties;
}  // namespace property

namespace capability_spec {

using version4::capability_spec::Feature;
using version4::capability_spec::MediaType;

struct Specific {
    MediaType media_type;
    Feature feature;

    friend bool operator==(const Specific&, const Specific&) = default;
};

// The caps structure key of versions 0 to 3: any media type and feature, or a specific one.
// JSON: "Any" or {"Specific": [media type, feature]}.
struct Key {
    std::variant<std::monostate, Specific> value;

    static Key any() { return Key{}; }
    static Key specific(MediaType media_type, Feature feature) {
        return Key{Specific{std::move(media_type), std::move(feature)}};
    }
    bool is_any() const { return value.index() == 0; }

    friend bool operator==(const Key&, const Key&) = default;
};

vuq_base::json::Read<Key> read_key(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Key& key);

}  // namespace capability_spec

namespace capability {

struct CapabilityStruct {
    capability_spec::Key key;
    property::PropertyMap properties;

    friend bool operator==(const CapabilityStruct&, const CapabilityStruct&) = default;
};

enum class CapabilityKind { Any, String, Struct };

// A caps filter of versions 0 to 3.
struct Capability {
    using Value = std::variant<std::monostate,                  // Any
                               std::string,                     // String: caps text
                               std::vector<CapabilityStruct>>;  // Struct
    Value value;

    static Capability any() { return Capability{}; }
    static Capability string(std::string caps) { return Capability{Value(std::in_place_index<1>, std::move(caps))}; }
    static Capability structs(std::vector<CapabilityStruct> list) {
        return Capability{Value(std::in_place_index<2>, std::move(list))};
    }
    CapabilityKind kind() const { return static_cast<CapabilityKind>(value.index()); }

    friend bool operator==(const Capability&, const Capability&) = default;
};

vuq_base::json::Read<CapabilityStruct> read_capability_struct(vuq_base::json::Reader& r);
vuq_base::json::Read<Capability> read_capability(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const CapabilityStruct& value);
void write(vuq_base::json::Writer& w, const Capability& value);

}  // namespace capability

namespace profile {

// A named encoder setting that sources refer to by `name`.
struct Profile {
    std::string name;
    bool enabled = false;
    std::string encoder_key;
    std::optional<std::string> preset;
    property::PropertyMap properties;

    friend bool operator==(const Profile&, const Profile&) = default;
};

vuq_base::json::Read<Profile> read_profile(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Profile& value);

}  // namespace profile

namespace audio_source {

struct AudioSource {
    std::string key;
    property::PropertyMap properties;
    std::string profile_name;
    capability::Capability caps_filter;

    friend bool operator==(const AudioSource&, const AudioSource&) = default;
};

vuq_base::json::Read<AudioSource> read_audio_source(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const AudioSource& value);

}  // namespace audio_source

namespace video_source {

struct VideoSource {
    std::string key;
    property::PropertyMap properties;
    std::string profile_name;
    capability::Capability caps_filter;

    friend bool operator==(const VideoSource&, const VideoSource&) = default;
};

vuq_base::json::Read<VideoSource> read_video_source(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const VideoSource& value);

}  // namespace video_source

namespace cnf {

struct ConfigurationData {
    std::uint64_t version = 0;  // held as read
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

}  // namespace roraravu_common::configuration::version0
