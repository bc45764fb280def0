/*
 * Reads and writes the version 0 records as JSON: capability keys, capabilities, profiles, sources
 * and the whole configuration data. Keys and capabilities are tagged alternatives matched by name
 * against small tables. The index passed to each callback chooses which payload is read. Profiles
 * and configuration data go through the shared templates. The video and audio sources share one
 * local template that differs only in the type text handed to the reader. The `write` overloads
 * here are the ones the shared writers reach by argument-dependent lookup.
 */
#include "roraravu_common/configuration/version0/records.hpp"

#include "configuration/profile_configuration.hpp"

namespace roraravu_common::configuration::version0 {

using namespace codec;

namespace capability_spec {

namespace {
// read_key relies on this order: index 0 is "Any" with no payload, and index 1 is "Specific" with
// a payload of several values.
constexpr Alternative alternatives[] = {{"Any", Payload::None}, {"Specific", Payload::Several}};
}

Read<Key> read_key(Reader& r) {
    Key out;
    auto done = r.alternative(alternatives, [&](std::size_t i) -> Read<void> {
        // For "Any", the default-constructed Key is returned unchanged.
        if (i == 0) return {};
        std::optional<MediaType> media_type;
        std::optional<Feature> feature;
        // The "Specific" payload is a two-element tuple: the media type at position 0 and the
        // feature at position 1. Both are read by the version 4 readers.
        auto payload = r.tuple("tuple variant Key::Specific", 2, [&](std::size_t e) -> Read<void> {
            return e == 0 ? fill(media_type, version4::capability_spec::read_media_type(r))
                          : fill(feature, version4::capability_spec::read_feature(r));
        });
        // A failed tuple read is passed back before `out` is assigned, so `out` never holds a
        // partly read key.
        if (!payload) return payload;
        out = Key::specific(std::move(*media_type), std::move(*feature));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const Key& key) {
    if (key.is_any()) {
        w.unit_variant("Any");
        return;
    }
    // Any key that is not "Any" holds the Specific alternative. Its payload is written as an array
    // of the two strings, in the order read_key reads them.
    const auto& specific = std::get<Specific>(key.value);
    w.tagged("Specific", [&](Writer& inner) {
        inner.begin_array();
        inner.string(specific.media_type.value);
        inner.string(specific.feature.value);
        inner.end_array();
    });
}

}  // namespace capability_spec

namespace capability {

namespace {
// read_capability relies on this order: 0 is "Any" with no payload, 1 is "String" holding one
// string, and 2 is "Struct" holding one payload that is a list of capability structs.
constexpr Alternative alternatives[] = {{"Any", Payload::None}, {"String", Payload::One}, {"Struct", Payload::One}};
}

Read<CapabilityStruct> read_capability_struct(Reader& r) {
    // The shared template reads "key" with the version 0 key reader above, so a struct's key here
    // is the tagged Any/Specific form.
    return codec::read_capability_struct<CapabilityStruct>(r, capability_spec::read_key);
}

Read<Capability> read_capability(Reader& r) {
    Capability out;
    auto done = r.alternative(alternatives, [&](std::size_t i) -> Read<void> {
        if (i == 0) return {};
        if (i == 1) {
            auto text = r.string();
            if (!text) return std::unexpected(std::move(text.error()));
            out = Capability::string(std::move(*text));
            return {};
        }
        // Index 2 ("Struct"): the payload is a list of capability structs, which may be empty.
        auto list = r.list([&] { return read_capability_struct(r); });
        if (!list) return std::unexpected(std::move(list.error()));
        out = Capability::structs(std::move(*list));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const CapabilityStruct& value) { write_capability_struct(w, value); }

void write(Writer& w, const Capability& value) {
    // Each kind writes the same tag text that read_capability matches on.
    switch (value.kind()) {
    case CapabilityKind::Any: w.unit_variant("Any"); break;
    case CapabilityKind::String:
        w.tagged("String", [&](Writer& inner) { inner.string(std::get<1>(value.value)); });
        break;
    case CapabilityKind::Struct:
        w.tagged("Struct", [&](Writer& inner) { write_list(inner, std::get<2>(value.value)); });
        break;
    }
}

}  // namespace capability

namespace profile {

Read<Profile> read_profile(Reader& r) { return read_profile_record<Profile>(r); }

void write(Writer& w, const Profile& value) { write_profile_record(w, value); }

}  // namespace profile

namespace {

// The video and audio sources of versions 0 to 2 differ only in their type text.
template <class S>
Read<S> read_profile_source(Reader& r, std::string_view name) {
    // "properties" is Defaulted, so a missing member becomes an empty map. The other three members
    // are required.
    static constexpr Member members[] = {{"key", Presence::Required},
                                         {"properties", Presence::Defaulted},
                                         {"profile_name", Presence::Required},
                                         {"caps_filter", Presence::Required}};
    std::optional<std::string> key, profile_name;
    std::optional<property::PropertyMap> properties;
    std::optional<capability::Capability> caps_filter;
    // `name` is passed through as the record's type text. This is the only difference between the
    // audio and video sources.
    auto done = r.record(name, members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(key, r.string());
        case 1: return fill(properties, version4::property::read_properties(r));
        case 2: return fill(profile_name, r.string());
        default: return fill(caps_filter, capability::read_capability(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // The values are listed in the aggregate order of S: key, properties, profile_name,
    // caps_filter.
    return S{std::move(*key), take_or_default(properties), std::move(*profile_name), std::move(*caps_filter)};
}

template <class S>
void write_profile_source(Writer& w, const S& value) {
    w.begin_object();
    w.key("key").string(value.key);
    w.key("properties");
    // The writers call the namespace-qualified writers directly instead of relying on
    // argument-dependent lookup.
    version4::property::write(w, value.properties);
    w.key("profile_name").string(value.profile_name);
    w.key("caps_filter");
    capability::write(w, value.caps_filter);
    w.end_object();
}

}  // namespace

namespace audio_source {
Read<AudioSource> read_audio_source(Reader& r) { return read_profile_source<AudioSource>(r, "struct AudioSource"); }
void write(Writer& w, const AudioSource& value) { write_profile_source(w, value); }
}  // namespace audio_source

namespace video_source {
Read<VideoSource> read_video_source(Reader& r) { return read_profile_source<VideoSource>(r, "struct VideoSource"); }
void write(Writer& w, const VideoSource& value) { write_profile_source(w, value); }
}  // namespace video_source

namespace cnf {

Read<ConfigurationData> read_configuration_data(Reader& r) {
    // The shared reader takes the version 0 profile reader, so each profile is read with its
    // "preset" member.
    return read_profile_configuration<ConfigurationData>(r, profile::read_profile);
}

void write(Writer& w, const ConfigurationData& value) { write_profile_configuration(w, value); }

}  // namespace cnf

}  // namespace roraravu_common::configuration::version0
