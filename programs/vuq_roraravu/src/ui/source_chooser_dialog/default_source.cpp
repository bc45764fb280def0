/*
 * Builds the source a newly chosen capture element starts with. stream_pads lists the element's
 * fixed output pads with the media kind each carries. default_source_for gives each pad a caps
 * filter holding the usual framerate, rate and channels defaults. When the pad's media kind is
 * known, it also gets the first available encoder in AUTO_ENCODER_ORDER, with that encoder's
 * default caps and preset. Pads that would get neither are left out. The one-argument form copies
 * the shared element list; the other takes the list directly.
 */
#include "ui/source_chooser_dialog/default_source.hpp"

#include <algorithm>
#include <optional>

#include "ui/encoder_qualities/encoder_qualities.hpp"
#include "ui/shared_state.hpp"

namespace vuq_roraravu::ui::source_chooser_dialog::model {

namespace {

namespace v4 = roraravu_common::configuration::version4;
using configuration::element_description::ElementDescription;
using v4::element_spec::MediaType;
using v4::property::Properties;
using v4::property::Property;

// The value a caps field gets when the pad leaves it open.
std::optional<Property> default_caps_value(const v4::capability_spec::PropertySpec& field) {
    using Type = v4::capability_spec::PropertyType;
    // Only a fraction-range framerate and an integer-range rate or channels get a value, the same
    // 25/1, 48000 and 2 the simple caps rows default to. Every other field stays open.
    if (field.key == "framerate" && std::holds_alternative<Type::RangeFractionI32>(field.type_.value)) {
        return Property::fraction_i32(v4::property::FractionI32(25, 1));
    }
    if (std::holds_alternative<Type::RangeI32>(field.type_.value)) {
        if (field.key == "rate") return Property::i32(48000);
        if (field.key == "channels") return Property::i32(2);
    }
    return std::nullopt;
}

v4::capability::Capability caps_filter(const v4::capability_spec::Spec* caps) {
    // No caps spec, or a spec that is not Some (ANY, for instance), gives an unrestricted filter.
    if (caps == nullptr) return v4::capability::Capability::any();
    const auto* some = std::get_if<v4::capability_spec::Spec::Some>(&caps->value);
    if (some == nullptr) return v4::capability::Capability::any();
    Properties fields;
    // Fields of every structure go into one property set, so a pad with a video and an audio
    // structure contributes framerate as well as rate and channels.
    for (const auto& structure : some->structures) {
        for (const auto& field : structure.properties) {
            if (auto value = default_caps_value(field)) fields.insert(field.key, std::move(*value));
        }
    }
    if (fields.empty()) return v4::capability::Capability::any();
    // The defaults hold whatever media type or feature the pad produces. For example, a pad
    // offering several raw video formats gets only framerate=25/1.
    return v4::capability::Capability::any_media_type_and_feature(std::move(fields));
}

// The media kind the pad's encoder must take; none when it cannot be told.
std::optional<MediaType> wanted_media(const v4::capability_spec::Spec& caps, MediaType element_media) {
    MediaType wanted;
    // Both flags can be set, so a pad declaring raw video and raw audio yields VIDEO|AUDIO.
    if (caps.has_explicit_video_caps()) wanted |= MediaType::MEDIA_VIDEO;
    if (caps.has_explicit_audio_caps()) wanted |= MediaType::MEDIA_AUDIO;
    if (!wanted.is_empty()) return wanted;
    // Caps that name no raw media (ANY, for instance): the element says what it captures.
    const bool video = element_media.contains(MediaType::MEDIA_VIDEO);
    const bool audio = element_media.contains(MediaType::MEDIA_AUDIO);
    // An element that captures both kinds, or neither, leaves the kind unknown, and the pad then
    // gets no encoder.
    if (video == audio) return std::nullopt;
    return video ? MediaType::MEDIA_VIDEO : MediaType::MEDIA_AUDIO;
}

std::optional<v4::encoder::Encoder> automatic_encoder(MediaType wanted, std::span<const ElementDescription> available) {
    // An encoder must carry the encoder flag and every wanted kind. AUTO_ENCODER_ORDER sets the
    // preference, and the first available match wins.
    const MediaType flags = MediaType::ENCODER | wanted;
    for (std::string_view name : AUTO_ENCODER_ORDER) {
        auto found = std::find_if(available.begin(), available.end(), [&](const ElementDescription& element) {
            return element->spec.key.as_str() == name && element->spec.media_type.contains(flags);
        });
        if (found == available.end()) continue;
        v4::encoder::Encoder encoder;
        encoder.key = std::string(name);
        encoder.caps_filter = encoder_qualities::default_encoder_caps(name);
        const auto presets = encoder_qualities::presets_for(*found);
        // Without a default preset, the encoder keeps its default-constructed properties.
        if (const auto* level = encoder_qualities::default_preset(presets)) encoder.properties = level->properties;
        return encoder;
    }
    return std::nullopt;
}

}  // namespace

std::vector<StreamPad> stream_pads(const configuration::element_description::ElementData& element) {
    std::vector<StreamPad> streams;
    for (const auto& pad : element.spec.pads) {
        // Only fixed output pads are kept. A '%' in the name, as in src_%u, marks a templated pad
        // that has no fixed name to configure.
        if (pad.direction == v4::element_spec::PadDirection::Sink) continue;
        if (pad.name.find('%') != std::string::npos) continue;
        const v4::capability_spec::Spec* caps = pad.get_caps_spec();
        // A pad with no caps spec gets no media kind and therefore, later, no encoder.
        streams.push_back({&pad, caps != nullptr ? wanted_media(*caps, element.spec.media_type) : std::nullopt});
    }
    return streams;
}

v4::source::Source default_source_for(const ElementDescription& element,
                                      std::span<const ElementDescription> available) {
    v4::source::Source source;
    source.key = element->spec.key.as_str();
    for (const StreamPad& stream : stream_pads(*element)) {
        v4::source::Pad out;
        out.name = stream.spec->name;
        out.caps_filter = caps_filter(stream.spec->get_caps_spec());
        if (stream.media) out.encoder = automatic_encoder(*stream.media, available);
        // A pad with neither a restricting filter nor an encoder would add nothing, so it is
        // skipped.
        if (out.caps_filter.kind() == v4::capability::CapabilityKind::Any && !out.encoder) continue;
        source.pads.push_back(std::move(out));
    }
    return source;
}

v4::source::Source default_source_for(const ElementDescription& element) {
    // A copy, so the list's lock is not held while the presets are built.
    const ElementDescriptions available = *ELEMENT_DESCRIPTIONS.read();
    return default_source_for(element, available);
}

}  // namespace vuq_roraravu::ui::source_chooser_dialog::model
