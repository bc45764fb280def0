/*
 * Reads and writes the version 3 configuration, in which each source carries its own optional
 * encoder instead of naming a profile, and converts version 2 data into it. The encoder comes from
 * the shared codec template, given the version 3 capability reader. The audio and video sources
 * share one local template. Conversion looks up each source's profile_name in the matching profile
 * list, turns the first match into an encoder, and drops the profile lists themselves.
 */
#include "roraravu_common/configuration/version3/records.hpp"

#include "configuration/codec.hpp"

namespace roraravu_common::configuration::version3 {

using namespace codec;

namespace encoder {

Read<Encoder> read_encoder(Reader& r) {
    // The encoder's "caps_filter" is read as a version 3 capability.
    return codec::read_encoder<Encoder>(r, capability::read_capability);
}

void write(Writer& w, const Encoder& value) { write_encoder(w, value); }

}  // namespace encoder

namespace {

// The video and audio sources differ only in their type text.
template <class S>
Read<S> read_encoder_source(Reader& r, std::string_view name) {
    // "properties" is Defaulted and "encoder" is Optional. key and caps_filter are required.
    static constexpr Member members[] = {{"key", Presence::Required},
                                         {"properties", Presence::Defaulted},
                                         {"caps_filter", Presence::Required},
                                         {"encoder", Presence::Optional}};
    std::optional<std::string> key;
    std::optional<property::PropertyMap> properties;
    std::optional<capability::Capability> caps_filter;
    // The outer optional records whether "encoder" appeared; the inner one is empty for a JSON
    // null. take_or_default therefore gives no encoder both for a missing member and for null.
    std::optional<std::optional<encoder::Encoder>> encoder;
    auto done = r.record(name, members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(key, r.string());
        case 1: return fill(properties, version4::property::read_properties(r));
        case 2: return fill(caps_filter, capability::read_capability(r));
        default: return fill(encoder, r.optional([&] { return encoder::read_encoder(r); }));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return S{std::move(*key), take_or_default(properties), std::move(*caps_filter), take_or_default(encoder)};
}

template <class S>
void write_encoder_source(Writer& w, const S& value) {
    w.begin_object();
    w.key("key").string(value.key);
    w.key("properties");
    version4::property::write(w, value.properties);
    w.key("caps_filter");
    capability::write(w, value.caps_filter);
    w.key("encoder");
    // An absent encoder is written as null, which the reader above accepts.
    write_optional(w, value.encoder);
    w.end_object();
}

}  // namespace

namespace audio_source {
Read<AudioSource> read_audio_source(Reader& r) { return read_encoder_source<AudioSource>(r, "struct AudioSource"); }
void write(Writer& w, const AudioSource& value) { write_encoder_source(w, value); }
}  // namespace audio_source

namespace video_source {
Read<VideoSource> read_video_source(Reader& r) { return read_encoder_source<VideoSource>(r, "struct VideoSource"); }
void write(Writer& w, const VideoSource& value) { write_encoder_source(w, value); }
}  // namespace video_source

namespace cnf {

Read<ConfigurationData> read_configuration_data(Reader& r) {
    // Version 3 data has no version member and no profile lists. All three members are required.
    static constexpr Member members[] = {{"video_source", Presence::Required},
                                         {"audio_sources", Presence::Required},
                                         {"record_file_properties", Presence::Required}};
    std::optional<video_source::VideoSource> video;
    std::optional<std::vector<audio_source::AudioSource>> audio_sources;
    std::optional<property::PropertyMap> record_file_properties;
    auto done = r.record("struct ConfigurationData", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return fill(video, video_source::read_video_source(r));
        // audio_sources is a list read element by element, while video_source is a single record.
        case 1: return fill(audio_sources, r.list([&] { return audio_source::read_audio_source(r); }));
        default: return fill(record_file_properties, version4::property::read_properties(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return ConfigurationData{std::move(*video), std::move(*audio_sources), std::move(*record_file_properties)};
}

void write(Writer& w, const ConfigurationData& value) {
    w.begin_object();
    w.key("video_source");
    video_source::write(w, value.video_source);
    w.key("audio_sources");
    write_list(w, value.audio_sources);
    w.key("record_file_properties");
    version4::property::write(w, value.record_file_properties);
    w.end_object();
}

}  // namespace cnf

namespace from_prev_version {

namespace {

// First profile whose name equals `name` byte for byte; `enabled` is not consulted.
std::optional<encoder::Encoder> lookup(const std::vector<version2::profile::Profile>& profiles,
                                       const std::string& name) {
    for (const auto& profile : profiles) {
        if (profile.name == name) {
            // The encoder copies the profile's encoder_key and properties and gets an Any caps
            // filter.
            return encoder::Encoder{profile.encoder_key, profile.properties, capability::Capability::any()};
        }
    }
    // No matching name gives no encoder rather than an error.
    return std::nullopt;
}

}  // namespace

cnf::ConfigurationData convert(version2::cnf::ConfigurationData data) {
    std::vector<audio_source::AudioSource> audio_sources;
    audio_sources.reserve(data.audio_sources.size());
    // Fields are moved out of each source, which is possible because `data` was taken by value.
    for (auto& source : data.audio_sources) {
        // Audio sources are looked up only in audio_profiles, and the video source only in
        // video_profiles. For example, an audio source naming "aac" gets an encoder only if an
        // audio profile is named "aac". A video profile with that name is not considered.
        auto encoder = lookup(data.audio_profiles, source.profile_name);
        audio_sources.push_back(audio_source::AudioSource{std::move(source.key), std::move(source.properties),
                                                          std::move(source.caps_filter), std::move(encoder)});
    }
    auto& video = data.video_source;
    auto video_encoder = lookup(data.video_profiles, video.profile_name);
    video_source::VideoSource video_source{std::move(video.key), std::move(video.properties),
                                           std::move(video.caps_filter), std::move(video_encoder)};
    // The video and audio profile lists are not carried into the version 3 data.
    return cnf::ConfigurationData{std::move(video_source), std::move(audio_sources),
                                  std::move(data.record_file_properties)};
}

}  // namespace from_prev_version

}  // namespace roraravu_common::configuration::version3
