#pragma once
// Records of the current configuration version: a list of source elements, each with the pads to
// record, and per pad the caps to accept and the encoder to use, plus the properties of the element
// that writes the recording files.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "roraravu_common/configuration/version4/capability_key.hpp"
#include "roraravu_common/configuration/version4/property.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4 {

namespace capability {

// One caps structure: its key and its fields (field name to value).
struct CapabilityStruct {
    capability_spec::Key key;
    property::Properties properties;

    friend bool operator==(const CapabilityStruct&, const CapabilityStruct&) = default;
};

enum class CapabilityKind { Any, AnyMediaTypeAndFeature, String, Struct };

// A caps filter.
struct Capability {
    using Value = std::variant<std::monostate,                 // Any: no restriction
                               property::Properties,           // AnyMediaTypeAndFeature: fields for every structure
                               std::string,                    // String: caps in GStreamer's text form
                               std::vector<CapabilityStruct>>; // Struct: explicit structures, in order
    Value value;

    Capability() = default;  // Any
    explicit Capability(Value v) : value(std::move(v)) {}

    static Capability any() { return Capability(); }
    static Capability any_media_type_and_feature(property::Properties fields) {
        return Capability(Value(std::in_place_index<1>, std::move(fields)));
    }
    static Capability string(std::string caps) { return Capability(Value(std::in_place_index<2>, std::move(caps))); }
    static Capability structs(std::vector<CapabilityStruct> list) {
        return Capability(Value(std::in_place_index<3>, std::move(list)));
    }

    CapabilityKind kind() const { return static_cast<CapabilityKind>(value.index()); }

    friend bool operator==(const Capability&, const Capability&) = default;
};

vuq_base::json::Read<CapabilityStruct> read_capability_struct(vuq_base::json::Reader& r);
vuq_base::json::Read<Capability> read_capability(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const CapabilityStruct& value);
void write(vuq_base::json::Writer& w, const Capability& value);

}  // namespace capability

namespace encoder {

struct Encoder {
    std::string key;  // element factory name
    property::Properties properties;
    capability::Capability caps_filter;  // caps asked of the encoder's input

    friend bool operator==(const Encoder&, const Encoder&) = default;
};

vuq_base::json::Read<Encoder> read_encoder(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Encoder& value);

}  // namespace encoder

namespace source {

struct Pad {
    std::string name;  // pad name of the source element
    capability::Capability caps_filter;
    std::optional<encoder::Encoder> encoder;

    friend bool operator==(const Pad&, const Pad&) = default;
};

struct Source {
    std::string key;  // element factory name
    property::Properties properties;
    std::vector<Pad> pads;

    friend bool operator==(const Source&, const Source&) = default;
};

vuq_base::json::Read<Pad> read_pad(vuq_base::json::Reader& r);
vuq_base::json::Read<Source> read_source(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Pad& value);
void write(vuq_base::json::Writer& w, const Source& value);

}  // namespace source

namespace cnf {

struct ConfigurationData {
    std::vector<source::Source> sources;
    property::Properties record_file_properties;  // set on the element that writes the files

    friend bool operator==(const ConfigurationData&, const ConfigurationData&) = default;
};

vuq_base::json::Read<ConfigurationData> read_configuration_data(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const ConfigurationData& value);

}  // namespace cnf

}  // namespace roraravu_common::configuration::version4
