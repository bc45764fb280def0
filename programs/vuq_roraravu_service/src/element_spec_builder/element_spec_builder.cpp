/*
 * Builds descriptions of element factories. From a factory, and optionally an element, a class
 * text and caps, it fills in the media-type flags, one entry per pad template with caps narrowed
 * to what capture sources deliver, the factory's texts, and one description per settable property.
 * build drives the work: it makes an element when none is given, describes each pad template
 * through describe_pad and pad_caps_spec, then each property through factory_property_spec.
 * Reasons for leaving properties out are collected, and log_ignored prints them as a tree. Value
 * conversion is done by property_type_from_param_spec and capability_spec_from_caps.
 */
#include "element_spec_builder/element_spec_builder.hpp"

#include "element_spec_builder/value_spec.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/helpers.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace vuq_roraravu_service_lib::element_spec_builder {

using v4::element_spec::MediaType;
using v4::property_spec::ParamFlags;

namespace {

// Each row gives a flag, the word looked for in class texts and the GStreamer factory-type bit.
// The same table serves both media_type_from_klass and media_type_from_factory.
struct MediaTypeRow {
    MediaType flag;
    std::string_view word;
    GstElementFactoryListType factory_type;
};

constexpr std::array kMediaTypeRows{
    MediaTypeRow{MediaType::DECODER, "decoder", GST_ELEMENT_FACTORY_TYPE_DECODER},
    MediaTypeRow{MediaType::ENCODER, "encoder", GST_ELEMENT_FACTORY_TYPE_ENCODER},
    MediaTypeRow{MediaType::SINK, "sink", GST_ELEMENT_FACTORY_TYPE_SINK},
    MediaTypeRow{MediaType::SOURCE, "source", GST_ELEMENT_FACTORY_TYPE_SRC},
    MediaTypeRow{MediaType::MUXER, "muxer", GST_ELEMENT_FACTORY_TYPE_MUXER},
    MediaTypeRow{MediaType::DEMUXER, "demuxer", GST_ELEMENT_FACTORY_TYPE_DEMUXER},
    MediaTypeRow{MediaType::PARSER, "parser", GST_ELEMENT_FACTORY_TYPE_PARSER},
    MediaTypeRow{MediaType::PAYLOADER, "payloader", GST_ELEMENT_FACTORY_TYPE_PAYLOADER},
    MediaTypeRow{MediaType::DEPAYLOADER, "depayloader", GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER},
    MediaTypeRow{MediaType::FORMATTER, "formatter", GST_ELEMENT_FACTORY_TYPE_FORMATTER},
    MediaTypeRow{MediaType::DECRYPTOR, "decryptor", GST_ELEMENT_FACTORY_TYPE_DECRYPTOR},
    MediaTypeRow{MediaType::ENCRYPTOR, "encryptor", GST_ELEMENT_FACTORY_TYPE_ENCRYPTOR},
    MediaTypeRow{MediaType::HARDWARE, "hardware", GST_ELEMENT_FACTORY_TYPE_HARDWARE},
    MediaTypeRow{MediaType::MEDIA_VIDEO, "video", GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO},
    MediaTypeRow{MediaType::MEDIA_AUDIO, "audio", GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO},
    MediaTypeRow{MediaType::MEDIA_IMAGE, "image", GST_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE},
    MediaTypeRow{MediaType::MEDIA_SUBTITLE, "subtitle", GST_ELEMENT_FACTORY_TYPE_MEDIA_SUBTITLE},
    MediaTypeRow{MediaType::MEDIA_METADATA, "metadata", GST_ELEMENT_FACTORY_TYPE_MEDIA_METADATA},
};

// A blurb that is absent or not valid UTF-8 is left out.
std::optional<std::string> blurb_of(GParamSpec* spec) {
    const gchar* blurb = g_param_spec_get_blurb(spec);
    if (blurb == nullptr || !g_utf8_validate(blurb, -1, nullptr)) return std::nullopt;
    return std::string(blurb);
}

// The mask 0x3 keeps only G_PARAM_READABLE (bit 0) and G_PARAM_WRITABLE (bit 1). A missing nick
// becomes an empty string.
v4::property_spec::Spec describe(GParamSpec* spec, v4::property_spec::Type type) {
    return v4::property_spec::Spec{
        v4::property_spec::Key(g_param_spec_get_name(spec)),
        g_param_spec_get_nick(spec) != nullptr ? g_param_spec_get_nick(spec) : "",
        blurb_of(spec),
        ParamFlags::from_bits_retain(static_cast<std::uint32_t>(spec->flags) & 0x3u),
        std::move(type),
    };
}

// Caps of a pad template narrowed to the builder's caps and then to what a capture source may
// deliver.
v4::capability_spec::Spec pad_caps_spec(const GValue* value, GstCaps* builder_caps) {
    const GstCaps* caps = gst_value_get_caps(value);
    if (caps == nullptr) return v4::capability_spec::Spec::Any{};
    // gst_caps_simplify consumes its argument, so it is given a copy and the template's caps stay
    // unchanged.
    gst_helper::Ref<GstCaps> simplified(gst_caps_simplify(gst_caps_copy(caps)));
    gst_helper::Ref<GstCaps> narrowed =
        builder_caps != nullptr
            ? gst_helper::Ref<GstCaps>(gst_caps_intersect(simplified.get(), builder_caps))
            : std::move(simplified);
    // ANY is reported as Any at this point, before the intersection with the supported source
    // caps. The result of that intersection may be Empty.
    if (gst_caps_is_any(narrowed.get())) return v4::capability_spec::Spec::Any{};
    gst_helper::Ref<GstCaps> supported = gst_helper::supported_source_caps();
    gst_helper::Ref<GstCaps> result(gst_caps_intersect(narrowed.get(), supported.get()));
    return capability_spec_from_caps(result.get());
}

v4::element_spec::PadSpec describe_pad(GstPadTemplate* templ, GstCaps* builder_caps,
                                       std::string_view element_name) {
    v4::element_spec::PadSpec pad;
    // This is the template's name pattern, such as "src" or "sink_%u".
    pad.name = GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
    switch (GST_PAD_TEMPLATE_DIRECTION(templ)) {
    case GST_PAD_SRC: pad.direction = v4::element_spec::PadDirection::Src; break;
    case GST_PAD_SINK: pad.direction = v4::element_spec::PadDirection::Sink; break;
    default: pad.direction = v4::element_spec::PadDirection::Unknown; break;
    }
    guint count = 0;
    // These are the pad template object's own properties. Only writable, non-deprecated and
    // non-hidden ones are described.
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(templ), &count);
    for (guint i = 0; i < count; ++i) {
        GParamSpec* spec = specs[i];
        if ((spec->flags & G_PARAM_WRITABLE) == 0 || (spec->flags & G_PARAM_DEPRECATED) != 0 ||
            is_hidden_property_name(g_param_spec_get_name(spec))) {
            continue;
        }
        gst_helper::Value value(spec->value_type);
        g_object_get_property(G_OBJECT(templ), g_param_spec_get_name(spec), value.get());
        // The caps property is narrowed with pad_caps_spec instead of going through the plain
        // conversion.
        if (spec->value_type == GST_TYPE_CAPS) {
            pad.properties.push_back(describe(
                spec, v4::property_spec::Type::Capabilities{pad_caps_spec(value.get(), builder_caps)}));
        } else {
            pad.properties.push_back(
                describe(spec, property_type_from_param_spec(spec, value.get(), element_name)));
        }
    }
    g_free(specs);
    return pad;
}

void log_ignored(std::string_view element_name, const std::vector<std::string>& ignored) {
    // When the list is empty or info logging is off for this target, no text is built.
    if (ignored.empty() || !vuq_base::logging::enabled(vuq_base::logging::Level::Info, kLogTarget)) return;
    std::string text = fmt::format("\n{}\n└── Ignored properties\n", element_name);
    for (std::size_t i = 0; i < ignored.size(); ++i) {
        // For example, the list {"a - not writeable", "b - deprecated"} produces the lines "
        // ├── a - not writeable" and "    └── b - deprecated" under "└── Ignored properties".
        text += fmt::format("    {} {}\n", i + 1 < ignored.size() ? "├──" : "└──", ignored[i]);
    }
    vuq_base::logging::log(vuq_base::logging::Level::Info, kLogTarget, text);
}

std::string metadata(GstElementFactory* factory, const char* key) {
    const gchar* text = gst_element_factory_get_metadata(factory, key);
    return text != nullptr ? text : "";
}

} // namespace

bool is_hidden_property_name(const char* name) {
    // The comparison is made on lower-cased text, so "Name" and "GTYPE" are hidden too.
    gchar* lower = g_utf8_strdown(name, -1);
    std::string_view text(lower);
    const bool hidden = text == "name" || text == "parent" || text == "gtype";
    g_free(lower);
    return hidden;
}

MediaType media_type_from_klass(std::string_view klass) {
    // The words are matched as substrings. "Source/Video" sets SOURCE and MEDIA_VIDEO.
    // "Codec/Demuxer" sets both DEMUXER and MUXER, because "muxer" occurs inside "demuxer".
    gchar* lower = g_utf8_strdown(klass.data(), static_cast<gssize>(klass.size()));
    std::string_view text(lower);
    MediaType flags = MediaType::empty();
    for (const MediaTypeRow& row : kMediaTypeRows) {
        if (text.find(row.word) != std::string_view::npos) flags |= row.flag;
    }
    g_free(lower);
    return flags;
}

MediaType media_type_from_factory(GstElementFactory* factory) {
    MediaType flags = MediaType::empty();
    for (const MediaTypeRow& row : kMediaTypeRows) {
        // Each row is tested on its own, so a factory may get several flags.
        if (gst_element_factory_list_is_type(factory, row.factory_type)) flags |= row.flag;
    }
    return flags;
}

std::optional<v4::property_spec::Spec> factory_property_spec(GParamSpec* spec, GstElement* element,
                                                             std::string_view element_name,
                                                             std::vector<std::string>& ignored) {
    const gchar* name = g_param_spec_get_name(spec);
    // The checks run in order: a read-only deprecated property is recorded only as "not
    // writeable". Hidden properties are left out without being recorded.
    if ((spec->flags & G_PARAM_WRITABLE) == 0) {
        ignored.push_back(fmt::format("{} - not writeable", name));
        return std::nullopt;
    }
    if ((spec->flags & G_PARAM_DEPRECATED) != 0) {
        ignored.push_back(fmt::format("{} - deprecated", name));
        return std::nullopt;
    }
    if (is_hidden_property_name(name)) return std::nullopt;
    gst_helper::Value value(spec->value_type);
    // A write-only property cannot be read, so its parameter spec's default value is described
    // instead.
    if ((spec->flags & G_PARAM_READABLE) != 0) {
        g_object_get_property(G_OBJECT(element), name, value.get());
    } else {
        g_value_copy(g_param_spec_get_default_value(spec), value.get());
    }
    return describe(spec, property_type_from_param_spec(spec, value.get(), element_name));
}

vuq_base::Result<v4::element_spec::Spec> ElementSpecBuilder::build() const {
    const std::string factory_name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory.get()));
    gst_helper::Ref<GstElement> created;
    GstElement* described = element.get();
    // An element supplied by the caller, as with a device, is described as it is. Otherwise a
    // fresh element is made, owned by `created` and kept only for this call.
    if (described == nullptr) {
        created = gst_helper::adopt(gst_element_factory_create(factory.get(), nullptr));
        if (!created) {
            return vuq_base::fail(fmt::format("Failed to create element from factory '{}'", factory_name));
        }
        described = created.get();
    }

    v4::element_spec::Spec spec;
    // A class text, when present, takes precedence over the factory-type tests.
    spec.media_type = klass ? media_type_from_klass(*klass) : media_type_from_factory(factory.get());

    GstElementFactory* own_factory = gst_element_get_factory(described);
    const std::string element_name = own_factory != nullptr
                                         ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(own_factory))
                                         : gst_helper::object_name(described);

    // Every template is described, sink templates as well as source templates.
    const GList* templates = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(described));
    for (const GList* item = templates; item != nullptr; item = item->next) {
        spec.pads.push_back(describe_pad(GST_PAD_TEMPLATE(item->data), caps.get(), element_name));
    }
    // A factory without pad templates fails here, before its texts and properties are read.
    if (spec.pads.empty()) return vuq_base::fail("No compatible pad supported");

    spec.key = v4::element_spec::Key(factory_name);
    spec.longname = metadata(factory.get(), GST_ELEMENT_METADATA_LONGNAME);
    spec.description = metadata(factory.get(), GST_ELEMENT_METADATA_DESCRIPTION);

    std::vector<std::string> ignored;
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(described), &count);
    // Capacity is reserved for every property, although the left-out ones are not added.
    spec.properties = v4::property_spec::SpecVec::with_capacity(count);
    for (guint i = 0; i < count; ++i) {
        if (auto property = factory_property_spec(specs[i], described, element_name, ignored)) {
            spec.properties.push_back(std::move(*property));
        }
    }
    g_free(specs);
    // The reasons are logged once per build, after all properties have been checked.
    log_ignored(element_name, ignored);
    return spec;
}

} // namespace vuq_roraravu_service_lib::element_spec_builder
