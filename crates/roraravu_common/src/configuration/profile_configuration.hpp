/*
 * Reads and writes the configuration data of versions 0 to 2 and their profile records, using
 * compile-time member checks to decide which JSON members a given record type carries.
 * read_profile_configuration reads the members of the configuration data in a fixed order and
 * calls the caller's profile reader for each element of both profile lists; each writer emits the
 * same members in the same order. Each reader first gathers every member into its own optional
 * slot, and only after `record` succeeds moves the slots into the result. The writers emit every
 * member they know, so an absent preset is written as null rather than left out.
 */
#pragma once
// The configuration data of versions 0, 1 and 2 share their members (version 0 has a leading
// `version` number as well) and differ only in their profile record; these templates read and
// write all three.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "configuration/codec.hpp"
#include "roraravu_common/configuration/version0/records.hpp"

namespace roraravu_common::configuration::codec {

// True when Profile has a `preset` member. This alone decides which member table the reader uses
// and whether the reader and writer touch `preset`.
template <class Profile>
constexpr bool has_preset_member = requires(Profile profile) { profile.preset; };

// The profile of versions 0 and 1 (with `preset`) and of version 2 (without).
template <class Profile>
Read<Profile> read_profile_record(Reader& r) {
    static constexpr Member with_preset[] = {{"name", Presence::Required},
                                             {"enabled", Presence::Required},
                                             {"encoder_key", Presence::Required},
                                             {"preset", Presence::Optional},
                                             {"properties", Presence::Defaulted}};
    static constexpr Member without_preset[] = {{"name", Presence::Required},
                                                {"enabled", Presence::Required},
                                                {"encoder_key", Presence::Required},
                                                {"properties", Presence::Defaulted}};
    constexpr bool has_preset = has_preset_member<Profile>;
    // The callback's index `i` is a position in the chosen span. Without a preset, position 3 is
    // therefore "properties", not "preset".
    std::span<const Member> members =
        has_preset ? std::span<const Member>(with_preset) : std::span<const Member>(without_preset);
    std::optional<std::string> name, encoder_key;
    std::optional<bool> enabled;
    // The outer optional records whether the member was seen at all. The inner optional is empty
    // when the JSON value is null.
    std::optional<std::optional<std::string>> preset;
    std::optional<version4::property::Properties> properties;
    auto done = r.record("struct Profile", members, [&](std::size_t i) -> Read<void> {
        // Maps the table without a preset onto the cases of the full table. With a preset, `i`
        // runs 0 to 4 unchanged. Without one, "properties" arrives as `i == 3` and is redirected
        // to case 4, so it is never read as a preset string.
        switch (!has_preset && i == 3 ? 4 : i) {
        case 0: return fill(name, r.string());
        case 1: return fill(enabled, r.boolean());
        case 2: return fill(encoder_key, r.string());
        case 3: return fill(preset, r.optional([&] { return r.string(); }));
        default: return fill(properties, version4::property::read_properties(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    Profile out;
    out.name = std::move(*name);
    // name, enabled and encoder_key are Required, so the dereferences assume their slots were
    // filled once `record` succeeded. "preset" and "properties" may be absent and fall back to no
    // preset and an empty map.
    out.enabled = *enabled;
    out.encoder_key = std::move(*encoder_key);
    if constexpr (has_preset) out.preset = take_or_default(preset);
    out.properties = take_or_default(properties);
    return out;
}

template <class Profile>
void write_profile_record(Writer& w, const Profile& value) {
    w.begin_object();
    w.key("name").string(value.name);
    w.key("enabled").boolean(value.enabled);
    w.key("encoder_key").string(value.encoder_key);
    // Records with a preset always write the member, as a string or as null.
    if constexpr (has_preset_member<Profile>) {
        w.key("preset");
        if (value.preset) w.string(*value.preset);
        else w.null();
    }
    w.key("properties");
    write(w, value.properties);
    w.end_object();
}

template <class Data>
constexpr bool has_version_member = requires(Data data) { data.version; };

template <class Data, class ReadProfile>
Read<Data> read_profile_configuration(Reader& r, ReadProfile read_profile) {
    using Profile = typename decltype(Data::video_profiles)::value_type;
    static constexpr Member all_members[] = {{"version", Presence::Defaulted},
                                             {"video_profiles", Presence::Required},
                                             {"video_source", Presence::Required},
                                             {"audio_profiles", Presence::Required},
                                             {"audio_sources", Presence::Required},
                                             {"record_file_properties", Presence::Required}};
    // When Data has no version member, the table starts at "video_profiles" and the callback adds
    // `first` back to `i`. For such data, `i == 0` becomes case 1 and reads video_profiles.
    constexpr std::size_t first = has_version_member<Data> ? 0 : 1;
    std::optional<std::uint64_t> version;
    std::optional<std::vector<Profile>> video_profiles, audio_profiles;
    std::optional<version0::video_source::VideoSource> video;
    std::optional<std::vector<version0::audio_source::AudioSource>> audio_sources;
    std::optional<version0::property::PropertyMap> record_file_properties;
    auto done = r.record("struct ConfigurationData", std::span(all_members).subspan(first),
                         [&](std::size_t i) -> Read<void> {
                             switch (i + first) {
                             case 0: return fill(version, r.u64());
                             // Both profile lists use the caller's `read_profile`, so this
                             // template serves profile types both with and without a preset.
                             case 1: return fill(video_profiles, r.list([&] { return read_profile(r); }));
                             case 2: return fill(video, version0::video_source::read_video_source(r));
                             case 3: return fill(audio_profiles, r.list([&] { return read_profile(r); }));
                             case 4:
                                 return fill(audio_sources,
                                             r.list([&] { return version0::audio_source::read_audio_source(r); }));
                             // The last member, record_file_properties, is read by the version 4
                             // property reader.
                             default: return fill(record_file_properties, version4::property::read_properties(r));
                             }
                         });
    if (!done) return std::unexpected(std::move(done.error()));
    Data out;
    // "version" is Defaulted, so a missing member becomes 0 through take_or_default.
    if constexpr (has_version_member<Data>) out.version = take_or_default(version);
    out.video_profiles = std::move(*video_profiles);
    out.video_source = std::move(*video);
    out.audio_profiles = std::move(*audio_profiles);
    out.audio_sources = std::move(*audio_sources);
    out.record_file_properties = std::move(*record_file_properties);
    return out;
}

template <class Data>
void write_profile_configuration(Writer& w, const Data& value) {
    w.begin_object();
    // The version is written as an unsigned integer whenever the type has the member, including
    // when it is 0.
    if constexpr (has_version_member<Data>) w.key("version").unsigned_integer(value.version);
    w.key("video_profiles");
    write_list(w, value.video_profiles);
    w.key("video_source");
    write(w, value.video_source);
    w.key("audio_profiles");
    write_list(w, value.audio_profiles);
    w.key("audio_sources");
    write_list(w, value.audio_sources);
    w.key("record_file_properties");
    write(w, value.record_file_properties);
    w.end_object();
}

}  // namespace roraravu_common::configuration::codec
