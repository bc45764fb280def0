/*
 * Reads and writes element descriptions as JSON: keys, pad directions, pad specs and whole element
 * specs. Each reader collects fields into optionals through Reader::record, which calls back with
 * the index of the member it found, and builds the value only after the record has succeeded. The
 * writers emit the same member names in the same order as the readers' member tables.
 */
#include "roraravu_common/configuration/version4/element_spec.hpp"

#include <optional>
#include <string_view>
#include <variant>

#include "configuration/codec.hpp"

namespace roraravu_common::configuration::version4::element_spec {

using vuq_base::json::Alternative;
using vuq_base::json::fill;
using vuq_base::json::Member;
using vuq_base::json::Payload;
using vuq_base::json::Presence;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace {

// Order matters: the reader turns the matched index into a PadDirection and the writer indexes
// this table by the enum's value, so each position must equal its direction's value.
constexpr Alternative pad_direction_alternatives[] = {
    {"Unknown", Payload::None}, {"Src", Payload::None}, {"Sink", Payload::None}};

}  // namespace

// Returns the first "caps" entry that holds a capability spec, or nullptr when none does; the
// pointer refers into properties and is valid only while this PadSpec lives.
const capability_spec::Spec* PadSpec::get_caps_spec() const {
    for (const auto& spec : properties) {
        if (spec.key.value != "caps") continue;
        // A "caps" entry of another type says nothing about the template's capabilities.
        if (const auto* caps = std::get_if<property_spec::Type::Capabilities>(&spec.type_.value)) return &caps->spec;
    }
    return nullptr;
}

Read<Key> read_key(Reader& r) {
    auto name = r.string();
    if (!name) return std::unexpected(std::move(name.error()));
    return Key(std::move(*name));
}

Read<PadDirection> read_pad_direction(Reader& r) {
    PadDirection out = PadDirection::Unknown;
    auto done = r.alternative(pad_direction_alternatives, [&](std::size_t i) -> Read<void> {
        // The index of the matched alternative is cast straight to the direction, e.g. "Sink" at
        // index 2 becomes PadDirection value 2.
        out = static_cast<PadDirection>(i);
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

Read<PadSpec> read_pad_spec(Reader& r) {
    static constexpr Member members[] = {
        {"name", Presence::Required}, {"direction", Presence::Required}, {"properties", Presence::Required}};
    std::optional<std::string> name;
    std::optional<PadDirection> direction;
    std::optional<property_spec::SpecVec> properties;
    // Index i follows the members table. The dereferences below rely on record reporting an error
    // whenever a Required member is missing, so each optional is set on success.
    auto done = r.record("struct PadSpec", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(name, r.string());
        case 1: return fill(direction, read_pad_direction(r));
        default: return fill(properties, property_spec::read_spec_vec(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return PadSpec{std::move(*name), *direction, std::move(*properties)};
}

Read<Spec> read_spec(Reader& r) {
    static constexpr Member members[] = {
        {"key", Presence::Required},         {"media_type", Presence::Required}, {"longname", Presence::Required},
        {"description", Presence::Required}, {"properties", Presence::Required}, {"pads", Presence::Required}};
    std::optional<Key> key;
    std::optional<MediaType> media_type;
    std::optional<std::string> longname, description;
    std::optional<property_spec::SpecVec> properties;
    std::optional<std::vector<PadSpec>> pads;
    auto done = r.record("struct Spec", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(key, read_key(r));
        case 1: return fill(media_type, read_media_type(r));
        case 2: return fill(longname, r.string());
        case 3: return fill(description, r.string());
        case 4: return fill(properties, property_spec::read_spec_vec(r));
        // The last index reads a list of pad specs, each through read_pad_spec.
        default: return fill(pads, r.list([&] { return read_pad_spec(r); }));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Spec{std::move(*key),         *media_type,           std::move(*longname),
                std::move(*description), std::move(*properties), std::move(*pads)};
}

// A key is written as a plain JSON string, the form read_key reads back.
void write(Writer& w, const Key& key) { w.string(key.value); }

void write(Writer& w, PadDirection direction) {
    w.unit_variant(pad_direction_alternatives[static_cast<std::size_t>(direction)].name);
}

void write(Writer& w, const PadSpec& pad) {
    w.begin_object();
    w.key("name").string(pad.name);
    w.key("direction");
    write(w, pad.direction);
    w.key("properties");
    property_spec::write(w, pad.properties);
    w.end_object();
}

void write(Writer& w, const Spec& spec) {
    w.begin_object();
    w.key("key");
    write(w, spec.key);
    w.key("media_type");
    write(w, spec.media_type);
    w.key("longname").string(spec.longname);
    w.key("description").string(spec.description);
    w.key("properties");
    property_spec::write(w, spec.properties);
    w.key("pads");
    codec::write_list(w, spec.pads);
    w.end_object();
}

}  // namespace roraravu_common::configuration::version4::element_spec
