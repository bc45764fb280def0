/*
 * Upgrades a version 3 configuration to the version 4 shape through one convert overload per type,
 * each taking its argument by value and moving the parts into the new types. The ConfigurationData
 * overload drives the rest: each source goes through convert_source, which calls the encoder and
 * capability overloads, and those call the property overload. Version 3's separate audio list and
 * single video source become one list of generic sources, each with one pad.
 */
#include "roraravu_common/configuration/version4/from_prev_version.hpp"

namespace roraravu_common::configuration::version4::from_prev_version {

namespace {

// Reached only for lists without an `Any` key (those became AnyMediaTypeAndFeature before).
capability_spec::Key convert_key(version3::capability_spec::Key key) {
    // A Specific key carries its media type and feature across; any other alternative gives a
    // default-constructed Key.
    if (auto* specific = std::get_if<version3::capability_spec::Specific>(&key.value)) {
        return capability_spec::Key{std::move(specific->media_type), std::move(specific->feature)};
    }
    return capability_spec::Key{};
}

template <class S>
source::Source convert_source(S source) {
    std::optional<encoder::Encoder> encoder;
    if (source.encoder) encoder = convert(std::move(*source.encoder));
    std::vector<source::Pad> pads;
    // Every old source becomes exactly one pad named "src", holding the old caps filter and the
    // old encoder, converted only when present.
    pads.push_back(source::Pad{"src", convert(std::move(source.caps_filter)), std::move(encoder)});
    return source::Source{std::move(source.key), convert(std::move(source.properties)), std::move(pads)};
}

}  // namespace

// The return relies on Properties being constructible from a version 3 PropertyMap.
property::Properties convert(version3::property::PropertyMap properties) { return properties; }

capability::Capability convert(version3::capability::Capability capability) {
    switch (capability.kind()) {
    case version3::capability::CapabilityKind::Any: return capability::Capability::any();
    case version3::capability::CapabilityKind::String:
        return capability::Capability::string(std::move(std::get<1>(capability.value)));
    case version3::capability::CapabilityKind::Struct: break;
    }
    // Only Struct reaches here. The first structure whose key is Any turns the whole capability
    // into AnyMediaTypeAndFeature with that structure's properties, and every other structure is
    // dropped.
    auto& list = std::get<2>(capability.value);
    for (auto& structure : list) {
        if (structure.key.is_any()) {
            return capability::Capability::any_media_type_and_feature(convert(std::move(structure.properties)));
        }
    }
    std::vector<capability::CapabilityStruct> out;
    out.reserve(list.size());
    for (auto& structure : list) {
        out.push_back(capability::CapabilityStruct{convert_key(std::move(structure.key)),
                                                   convert(std::move(structure.properties))});
    }
    return capability::Capability::structs(std::move(out));
}

encoder::Encoder convert(version3::encoder::Encoder encoder) {
    return encoder::Encoder{std::move(encoder.key), convert(std::move(encoder.properties)),
                            convert(std::move(encoder.caps_filter))};
}

source::Source convert(version3::audio_source::AudioSource source) { return convert_source(std::move(source)); }
source::Source convert(version3::video_source::VideoSource source) { return convert_source(std::move(source)); }

cnf::ConfigurationData convert(version3::cnf::ConfigurationData data) {
    std::vector<source::Source> sources;
    // Audio sources keep their order and the video source is appended last. The +1 reserves its
    // slot, so two audio sources give three sources with the video at index 2.
    sources.reserve(data.audio_sources.size() + 1);
    for (auto& audio : data.audio_sources) sources.push_back(convert(std::move(audio)));
    sources.push_back(convert(std::move(data.video_source)));
    return cnf::ConfigurationData{std::move(sources), convert(std::move(data.record_file_properties))};
}

}  // namespace roraravu_common::configuration::version4::from_prev_version
