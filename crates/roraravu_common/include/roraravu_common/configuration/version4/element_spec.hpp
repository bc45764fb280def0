#pragma once
// Element descriptions: what the service reports about one GStreamer element factory (its name,
// classification, texts, the properties of its elements and its pad templates). They travel in the
// replies to the element and device queries and are never stored in the configuration file.
//
// JSON: {"key": "x264enc", "media_type": "ENCODER | MEDIA_VIDEO", "longname": ..., "description": ...,
// "properties": [...], "pads": [{"name": "src", "direction": "Src", "properties": [...]}]}.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "roraravu_common/configuration/version4/capability_spec.hpp"
#include "roraravu_common/configuration/version4/flags.hpp"
#include "roraravu_common/configuration/version4/property_spec.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4::element_spec {

// An element factory name, the name that creates the element.
struct Key {
    std::string value;

    Key() = default;
    explicit Key(std::string name) : value(std::move(name)) {}
    explicit Key(std::string_view name) : value(name) {}
    explicit Key(const char* name) : value(name) {}

    const std::string& as_str() const { return value; }
    friend auto operator<=>(const Key&, const Key&) = default;
};

// GStreamer's pad directions, with GStreamer's values.
enum class PadDirection : std::uint8_t { Unknown = 0, Src = 1, Sink = 2 };

// One pad template of a factory.
struct PadSpec {
    std::string name;
    PadDirection direction = PadDirection::Unknown;
    property_spec::SpecVec properties;

    // The capabilities of the template: the first description named exactly "caps" whose type is
    // Capabilities; null when there is none.
    const capability_spec::Spec* get_caps_spec() const;

    friend bool operator==(const PadSpec&, const PadSpec&) = default;
};

// One element factory.
struct Spec {
    Key key;
    MediaType media_type;
    std::string longname;
    std::string description;
    property_spec::SpecVec properties;
    std::vector<PadSpec> pads;

    friend bool operator==(const Spec&, const Spec&) = default;
};

vuq_base::json::Read<Key> read_key(vuq_base::json::Reader& r);
vuq_base::json::Read<PadDirection> read_pad_direction(vuq_base::json::Reader& r);
vuq_base::json::Read<PadSpec> read_pad_spec(vuq_base::json::Reader& r);
vuq_base::json::Read<Spec> read_spec(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const Key& key);
void write(vuq_base::json::Writer& w, PadDirection direction);
void write(vuq_base::json::Writer& w, const PadSpec& pad);
void write(vuq_base::json::Writer& w, const Spec& spec);

}  // namespace roraravu_common::configuration::version4::element_spec
