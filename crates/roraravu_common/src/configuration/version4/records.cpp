/*
 * Reads and writes the JSON records of a version 4 configuration. ConfigurationData holds a list
 * of sources and the record file properties. Each Source has a key, properties and a list of pads,
 * and each Pad has a capability filter and an optional encoder. Capability is a tagged alternative
 * read and written through the local alternatives table. Readers fill an optional slot per record
 * member and then build the value, while writers emit every member, including empty ones.
 */
#include "roraravu_common/configuration/version4/records.hpp"

#include "configuration/codec.hpp"

namespace roraravu_common::configuration::version4 {

using namespace codec;

namespace capability {

namespace {
// write looks up names by the variant index, and read_capability switches on the same positions,
// so the order is Any, AnyMediaTypeAndFeature, String, Struct.
constexpr Alternative alternatives[] = {
    {"Any", Payload::None},
    {"AnyMediaTypeAndFeature", Payload::One},
    {"String", Payload::One},
    {"Struct", Payload::One},
};
}  // namespace

// Capability structures are parsed through codec using the version 4 capability_spec key reader.
Read<CapabilityStruct> read_capability_struct(Reader& r) {
    return codec::read_capability_struct<CapabilityStruct>(r, capability_spec::read_key);
}

Read<Capability> read_capability(Reader& r) {
    Capability out;
    auto done = r.alternative(alternatives, [&](std::size_t i) -> Read<void> {
        switch (i) {
        // Any has no payload, so out is returned default-constructed.
        case 0: return {};
        case 1: {
            auto fields = property::read_properties(r);
            if (!fields) return std::unexpected(std::move(fields.error()));
            out = Capability::any_media_type_and_feature(std::move(*fields));
            return {};
        }
        case 2: {
            auto text = r.string();
            if (!text) return std::unexpected(std::move(text.error()));
            out = Capability::string(std::move(*text));
            return {};
        }
        // Index 3, Struct, is a JSON array of capability structures.
        default: {
            auto list = r.list([&] { return read_capability_struct(r); });
            if (!list) return std::unexpected(std::move(list.error()));
            out = Capability::structs(std::move(*list));
            return {};
        }
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const CapabilityStruct& value) { write_capability_struct(w, value); }

void write(Writer& w, const Capability& value) {
    auto name = alternatives[value.value.index()].name;
    // Any is written as its bare name. Each other kind is tagged with its name around the payload
    // taken from the same variant alternative.
    switch (value.kind()) {
    case CapabilityKind::Any: w.unit_variant(name); break;
    case CapabilityKind::AnyMediaTypeAndFeature:
        w.tagged(name, [&](Writer& inner) { property::write(inner, std::get<1>(value.value)); });
        break;
    case CapabilityKind::String:
        w.tagged(name, [&](Writer& inner) { inner.string(std::get<2>(value.value)); });
        break;
    case CapabilityKind::Struct:
        w.tagged(name, [&](Writer& inner) { write_list(inner, std::get<3>(value.value)); });
        break;
    }
}

}  // namespace capability

namespace encoder {

// Encoder parsing is shared through codec, with read_capability supplied for its caps filter.
Read<Encoder> read_encoder(Reader& r) {
    return codec::read_encoder<Encoder>(r, capability::read_capability);
}

void write(Writer& w, const Encoder& value) { write_encoder(w, value); }

}  // namespace encoder

namespace source {

Read<Pad> read_pad(Reader& r) {
    static constexpr Member members[] = {
        {"name", Presence::Required}, {"caps_filter", Presence::Required}, {"encoder", Presence::Optional}};
    std::optional<std::string> name;
    std::optional<capability::Capability> caps_filter;
    // The outer optional records whether encoder appeared at all, since it may be absent as well
    // as null.
    std::optional<std::optional<encoder::Encoder>> encoder;
    auto done = r.record("struct Pad", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(name, r.string());
        case 1: return fill(caps_filter, capability::read_capability(r));
        default: return fill(encoder, r.optional([&] { return encoder::read_encoder(r); }));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Pad{std::move(*name), std::move(*caps_filter), take_or_default(encoder)};
}

Read<Source> read_source(Reader& r) {
    static constexpr Member members[] = {
        {"key", Presence::Required}, {"properties", Presence::Defaulted}, {"pads", Presence::Defaulted}};
    std::optional<std::string> key;
    std::optional<property::Properties> properties;
    std::optional<std::vector<Pad>> pads;
    auto done = r.record("struct Source", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(key, r.string());
        case 1: return fill(properties, property::read_properties(r));
        default: return fill(pads, r.list([&] { return read_pad(r); }));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Source{std::move(*key), take_or_default(properties), take_or_default(pads)};
}

void write(Writer& w, const Pad& value) {
    w.begin_object();
    w.key("name").string(value.name);
    w.key("caps_filter");
    capability::write(w, value.caps_filter);
    w.key("encoder");
    // encoder is written even when empty, through write_optional, so the output always has all
    // three keys.
    write_optional(w, value.encoder);
    w.end_object();
}

void write(Writer& w, const Source& value) {
    w.begin_object();
    w.key("key").string(value.key);
    w.key("properties");
    property::write(w, value.properties);
    w.key("pads");
    write_list(w, value.pads);
    w.end_object();
}

}  // namespace source

namespace cnf {

Read<ConfigurationData> read_configuration_data(Reader& r) {
    // Both members are Required, and the dereferences below rely on record failing when either is
    // missing.
    static constexpr Member members[] = {{"sources", Presence::Required},
                                         {"record_file_properties", Presence::Required}};
    std::optional<std::vector<source::Source>> sources;
    std::optional<property::Properties> record_file_properties;
    auto done = r.record("struct ConfigurationData", members, [&](std::size_t i) -> Read<void> {
        // Index 0 is sources, a JSON array of Source records; any other index is
        // record_file_properties.
        if (i == 0) return fill(sources, r.list([&] { return source::read_source(r); }));
        return fill(record_file_properties, property::read_properties(r));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return ConfigurationData{std::move(*sources), std::move(*record_file_properties)};
}

// Writes both members under the names that read_configuration_data expects.
void write(Writer& w, const ConfigurationData& value) {
    w.begin_object();
    w.key("sources");
    write_list(w, value.sources);
    w.key("record_file_properties");
    property::write(w, value.record_file_properties);
    w.end_object();
}

}  // namespace cnf

}  // namespace roraravu_common::configuration::version4
