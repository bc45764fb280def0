/*
 * Turns configured values into GStreamer ones and chooses elements for a pipeline. Configured
 * properties are type-checked against each element's GParamSpec and range-checked before they are
 * set; a bad property is only warned about and skipped. Configured capabilities become GstCaps
 * after media type, field and feature names are validated. Stream kinds (video, audio or none) are
 * read from pad-template caps. A parser is chosen when an encoder's output does not settle the
 * fields a muxer needs. reduce_fraction is shared by property and caps fields, so both reject the
 * same unrepresentable fractions.
 */
#include "gst_helper/helpers.hpp"

#include "roraravu_common/configuration/version4/debug_text.hpp"

#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"

#include <vuq_gst/secret.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <variant>

namespace vuq_roraravu_service_lib::gst_helper {

using v4::property::FractionI32;
using v4::property::Kind;
using v4::property::Property;
using vuq_base::Error;
using vuq_base::Result;

namespace {

// fmt's "{:?}" prints the key quoted and escaped, so control characters in a configured key stay
// visible in the log.
std::string key_debug_text(std::string_view key) { return fmt::format("Key({:?})", key); }

Ref<GstCaps> raw_caps(const char* media_type) {
    GstCaps* caps = gst_caps_new_empty_simple(media_type);
    // ANY features let the caps match raw media in any memory type, not only system memory.
    gst_caps_set_features(caps, 0, gst_caps_features_new_any());
    return Ref<GstCaps>(caps);
}

StreamKind kind_of_caps(GstCaps* caps) {
    // Video is tested first, so caps that intersect both kinds (ANY caps, for instance) count as
    // Video.
    if (gst_caps_can_intersect(caps, raw_caps("video/x-raw").get())) return StreamKind::Video;
    if (gst_caps_can_intersect(caps, raw_caps("audio/x-raw").get())) return StreamKind::Audio;
    return StreamKind::None;
}

std::string factory_name_of(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // Unlike factory_name, this gives "unknown" rather than "" for an element without a factory;
    // it is only used in log text.
    return factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "unknown";
}

// Rebuilds a flags value from the type's declared values: each declared value that touches the
// configured mask contributes its first declared sub-value, the others clear theirs.
guint rebuild_flags(GFlagsClass* klass, guint mask) {
    guint result = 0;
    for (guint i = 0; i < klass->n_values; ++i) {
        const GFlagsValue* declared = &klass->values[i];
        // g_flags_get_first_value gives the first declared value whose bits all lie inside this
        // declared value, so a combined value maps to its first component.
        const GFlagsValue* first = g_flags_get_first_value(klass, declared->value);
        if (first == nullptr) continue;
        // Values are handled in declaration order, and a later clear can undo an earlier set. With
        // A=1, B=2, AB=3 and mask 1: A sets 1, B clears 2, and AB (first component A) sets 1
        // again, giving 1.
        if ((declared->value & mask) != 0) {
            result |= first->value;
        } else {
            result &= ~first->value;
        }
    }
    return result;
}

// Fills `out` (initialised to the property's type) from the configured value; false when the
// value does not fit the property.
bool build_property_value(GParamSpec* spec, const Property& property, GValue* out) {
    // Each kind needs the exact GType; for example, an I32 value is refused for a G_TYPE_INT64
    // property rather than widened.
    const GType type = spec->value_type;
    switch (property.kind()) {
    case Kind::None:
        return false;
    case Kind::Bool:
        if (type != G_TYPE_BOOLEAN) return false;
        g_value_set_boolean(out, std::get<bool>(property.value) ? TRUE : FALSE);
        return true;
    case Kind::String: {
        if (type != G_TYPE_STRING) return false;
        const auto& text = std::get<std::optional<std::string>>(property.value);
        g_value_set_string(out, text ? text->c_str() : nullptr);
        return true;
    }
    case Kind::Enum: {
        if (!G_IS_PARAM_SPEC_ENUM(spec)) return false;
        const gint number = std::get<v4::property::EnumValue>(property.value).value;
        auto* klass = G_PARAM_SPEC_ENUM(spec)->enum_class;
        // Only a number that the enum type declares is accepted. Flags, by contrast, take any
        // mask, and bits that match no declared value are dropped by rebuild_flags.
        if (g_enum_get_value(klass, number) == nullptr) return false;
        g_value_set_enum(out, number);
        return true;
    }
    case Kind::Flags: {
        if (!G_IS_PARAM_SPEC_FLAGS(spec)) return false;
        const guint mask = std::get<v4::property::FlagsValue>(property.value).bits();
        g_value_set_flags(out, rebuild_flags(G_PARAM_SPEC_FLAGS(spec)->flags_class, mask));
        return true;
    }
    case Kind::I32:
        if (type != G_TYPE_INT) return false;
        g_value_set_int(out, std::get<std::int32_t>(property.value));
        return true;
    case Kind::I64:
        if (type != G_TYPE_INT64) return false;
        g_value_set_int64(out, std::get<std::int64_t>(property.value));
        return true;
    case Kind::U32:
        if (type != G_TYPE_UINT) return false;
        g_value_set_uint(out, std::get<std::uint32_t>(property.value));
        return true;
    case Kind::U64:
        if (type != G_TYPE_UINT64) return false;
        g_value_set_uint64(out, std::get<std::uint64_t>(property.value));
        return true;
    case Kind::F32:
        if (type != G_TYPE_FLOAT) return false;
        g_value_set_float(out, std::get<float>(property.value));
        return true;
    case Kind::F64:
        if (type != G_TYPE_DOUBLE) return false;
        g_value_set_double(out, std::get<double>(property.value));
        return true;
    case Kind::FractionI32: {
        if (type != GST_TYPE_FRACTION) return false;
        const auto& fraction = std::get<FractionI32>(property.value);
        // Reducing before the type check passes would be wasted, so it happens here. A zero
        // denominator or a reduced part outside int32 makes the value refused.
        auto reduced = reduce_fraction(fraction.numer(), fraction.denom());
        if (!reduced) return false;
        gst_value_set_fraction(out, reduced->numer(), reduced->denom());
        return true;
    }
    }
    // Only reached when the kind is outside the listed cases.
    return false;
}

// The bounds of a numeric property as "[min, max]"; nothing for other kinds of property.
std::optional<std::string> range_text(GParamSpec* spec) {
    auto bounds = [](const auto& min, const auto& max) { return fmt::format("[{}, {}]", min, max); };
    // For example, an int property with minimum 0 and maximum 100 gives "[0, 100]".
    if (G_IS_PARAM_SPEC_INT(spec)) return bounds(G_PARAM_SPEC_INT(spec)->minimum, G_PARAM_SPEC_INT(spec)->maximum);
    if (G_IS_PARAM_SPEC_UINT(spec)) return bounds(G_PARAM_SPEC_UINT(spec)->minimum, G_PARAM_SPEC_UINT(spec)->maximum);
    if (G_IS_PARAM_SPEC_INT64(spec)) {
        return bounds(G_PARAM_SPEC_INT64(spec)->minimum, G_PARAM_SPEC_INT64(spec)->maximum);
    }
    if (G_IS_PARAM_SPEC_UINT64(spec)) {
        return bounds(G_PARAM_SPEC_UINT64(spec)->minimum, G_PARAM_SPEC_UINT64(spec)->maximum);
    }
    if (G_IS_PARAM_SPEC_FLOAT(spec)) {
        return bounds(G_PARAM_SPEC_FLOAT(spec)->minimum, G_PARAM_SPEC_FLOAT(spec)->maximum);
    }
    if (G_IS_PARAM_SPEC_DOUBLE(spec)) {
        return bounds(G_PARAM_SPEC_DOUBLE(spec)->minimum, G_PARAM_SPEC_DOUBLE(spec)->maximum);
    }
    if (GST_IS_PARAM_SPEC_FRACTION(spec)) {
        const auto* fraction = GST_PARAM_SPEC_FRACTION(spec);
        // Fraction bounds are shown as "num/den", for example "[0/1, 2147483647/1]".
        return bounds(fmt::format("{}/{}", fraction->min_num, fraction->min_den),
                      fmt::format("{}/{}", fraction->max_num, fraction->max_den));
    }
    return std::nullopt;
}

// Sets one caps field; false when the value leaves the field unset (None).
Result<bool> set_caps_field(GstStructure* structure, const std::string& name, const Property& property) {
    GValue value = G_VALUE_INIT;
    switch (property.kind()) {
    case Kind::None:
        // Returns before g_value_init, so an unset GValue never reaches gst_structure_take_value.
        return false;
    case Kind::Bool:
        g_value_init(&value, G_TYPE_BOOLEAN);
        g_value_set_boolean(&value, std::get<bool>(property.value) ? TRUE : FALSE);
        break;
    case Kind::String: {
        const auto& text = std::get<std::optional<std::string>>(property.value);
        g_value_init(&value, G_TYPE_STRING);
        // An unset optional string stores a NULL string value, not an empty string.
        g_value_set_string(&value, text ? text->c_str() : nullptr);
        break;
    }
    case Kind::I32:
        g_value_init(&value, G_TYPE_INT);
        g_value_set_int(&value, std::get<std::int32_t>(property.value));
        break;
    case Kind::I64:
        g_value_init(&value, G_TYPE_INT64);
        g_value_set_int64(&value, std::get<std::int64_t>(property.value));
        break;
    case Kind::U32:
        g_value_init(&value, G_TYPE_UINT);
        g_value_set_uint(&value, std::get<std::uint32_t>(property.value));
        break;
    case Kind::U64:
        g_value_init(&value, G_TYPE_UINT64);
        g_value_set_uint64(&value, std::get<std::uint64_t>(property.value));
        break;
    case Kind::F32:
        g_value_init(&value, G_TYPE_FLOAT);
        g_value_set_float(&value, std::get<float>(property.value));
        break;
    case Kind::F64:
        g_value_init(&value, G_TYPE_DOUBLE);
        g_value_set_double(&value, std::get<double>(property.value));
        break;
    case Kind::FractionI32: {
        const auto& fraction = std::get<FractionI32>(property.value);
        auto reduced = reduce_fraction(fraction.numer(), fraction.denom());
        if (!reduced) {
            return vuq_base::fail(fmt::format("Caps field '{}' cannot hold the fraction {}", name,
                                              property_debug_text(name, property)));
        }
        g_value_init(&value, GST_TYPE_FRACTION);
        gst_value_set_fraction(&value, reduced->numer(), reduced->denom());
        break;
    }
    case Kind::Enum:
    case Kind::Flags:
        // Caps fields carry no enumeration or flags type that a number could be mapped to.
        return vuq_base::fail(fmt::format("Caps field '{}' cannot hold the value {}", name,
                                          property_debug_text(name, property)));
    }
    // gst_structure_take_value takes over the GValue's contents, so the value is neither unset nor
    // freed here.
    gst_structure_take_value(structure, name.c_str(), &value);
    return true;
}

// GStreamer's rule for caps structure and field names: letters, digits and "-_.:/+" (a structure
// name begins with a letter). Checked here, so that a bad name from the configuration is a clear
// error rather than a GLib critical, a silently cut name or a failure to link much later.
Result<void> check_caps_name(std::string_view what, const std::string& name, bool letter_first) {
    constexpr std::size_t kLongest = 255;
    auto refuse = [&](std::string reason) {
        // Long names are cut to 64 characters plus "…" in the error, so a huge configured value
        // cannot flood the message.
        std::string shown = name.size() > 64 ? name.substr(0, 64) + "…" : name;
        return std::unexpected(Error(std::move(reason))
                                   .context(fmt::format("Invalid caps {} {}", what, vuq_base::files::quoted(shown))));
    };
    if (name.empty()) return refuse("it is empty");
    // This is checked before anything else because a NUL would silently cut the name at c_str.
    if (name.find('\0') != std::string::npos) return refuse("it must not hold a NUL character");
    if (name.size() > kLongest) return refuse(fmt::format("it is longer than {} characters", kLongest));
    if (letter_first && !g_ascii_isalpha(name.front())) return refuse("it must begin with a letter");
    for (const char c : name) {
        if (!g_ascii_isalnum(c) && std::string_view("-_.:/+").find(c) == std::string_view::npos) {
            // Printable characters are shown quoted; other bytes are shown in hex, so a tab
            // becomes "the byte 0x09".
            return refuse(fmt::format("it must not hold {}", g_ascii_isprint(c) ? fmt::format("'{}'", c)
                                                                                 : fmt::format("the byte {:#04x}", static_cast<unsigned char>(c))));
        }
    }
    return {};
}

// The caps features holding exactly this one feature; null when the text is not one valid feature
// name (GStreamer would otherwise drop it with a warning and leave the structure in system memory).
GstCapsFeatures* single_caps_feature(const std::string& feature) {
    GstCapsFeatures* features = gst_caps_features_from_string(feature.c_str());
    if (features == nullptr) return nullptr;
    // Parsing and comparing back rejects text that parses as something else. "ANY" gives
    // any-features; two comma-separated features give size 2; and a name that parses to a
    // different text does not match.
    if (gst_caps_features_is_any(features) || gst_caps_features_get_size(features) != 1 ||
        feature != gst_caps_features_get_nth(features, 0)) {
        gst_caps_features_free(features);
        return nullptr;
    }
    // The caller owns the returned features; get_caps hands them to gst_caps_merge_structure_full.
    return features;
}

} // namespace

std::optional<FractionI32> reduce_fraction(std::int64_t numer, std::int64_t denom) {
    // A zero denominator has no value; a zero numerator is 0/1 whatever the denominator.
    if (denom == 0) return std::nullopt;
    if (numer == 0) return FractionI32(0, 1);
    // std::gcd is never negative, so the signs survive the division, and a negative denominator is
    // moved to the numerator below. For 60/-2: gcd 2 gives 30/-1, then -30/1.
    std::int64_t divisor = std::gcd(numer, denom);
    numer /= divisor;
    denom /= divisor;
    if (denom < 0) {
        numer = -numer;
        denom = -denom;
    }
    // The parts are only checked after reduction, so 4294967296/2 becomes 2147483648/1, which
    // still exceeds INT32_MAX and is refused, while 4294967296/4294967296 becomes 1/1.
    if (numer < INT32_MIN || numer > INT32_MAX || denom > INT32_MAX) return std::nullopt;
    return FractionI32(static_cast<std::int32_t>(numer), static_cast<std::int32_t>(denom));
}

std::string property_debug_text(std::string_view name, const Property& value) {
    return v4::debug_node(name, value).text(false);
}

void set_property(GstElement* element, std::string_view name, const Property& value) {
    const std::string property_name(name);
    // The lookup goes through the element's class, so both an element's own properties and
    // inherited ones are found.
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property_name.c_str());
    if (spec == nullptr) {
        VUQ_WARN(kLogTarget, "Ignoring unknown property '{}' of element '{}'", property_name,
                 object_name(element));
        return;
    }
    // A credential (a password, a token such as the portal's restore key) never reaches the log:
    // the text shows only that it is set.
    VUQ_INFO(kLogTarget, "'{}' try to set {} to value {} (expected type: {})", factory_name_of(element),
             property_name, property_debug_text(property_name, value), g_type_name(spec->value_type));
    // A construct-only property cannot be changed on an existing element: GObject would refuse it.
    if ((spec->flags & G_PARAM_WRITABLE) == 0 || (spec->flags & G_PARAM_CONSTRUCT_ONLY) != 0) {
        VUQ_WARN(kLogTarget, "Ignore property '{}' of element '{}' is not writeable", property_name,
                 object_name(element));
        return;
    }
    // The GValue is created with the property's own type, so build_property_value only has to
    // check that the configured kind matches it.
    Value built(spec->value_type);
    if (!build_property_value(spec, value, built.get())) {
        VUQ_WARN(kLogTarget, "Ignore property '{}' of element '{}', expected type '{}' got {}",
                 property_name, object_name(element), g_type_name(spec->value_type),
                 property_debug_text(property_name, value));
        return;
    }
    // GObject would silently clamp or replace a value outside the property's range; such a value
    // is skipped instead, and the warning says why.
    if (g_param_value_validate(spec, built.get())) {
        const auto range = range_text(spec);
        VUQ_WARN(kLogTarget, "Ignore property '{}' of element '{}', value {} is {}", property_name,
                 object_name(element), property_debug_text(property_name, value),
                 range ? "out of range " + *range : std::string("not valid for it"));
        return;
    }
    // Reached only after name, writability, type and range checks all pass; every earlier failure
    // only warns, so one bad property never stops element setup.
    g_object_set_property(G_OBJECT(element), property_name.c_str(), built.get());
}

Result<Ref<GstCaps>> get_caps(const v4::capability::Capability& capability, GstCaps* template_caps) {
    using v4::capability::CapabilityKind;
    switch (capability.kind()) {
    case CapabilityKind::Any:
        // Any kind yields ANY caps, which accept every format.
        return Ref<GstCaps>(gst_caps_new_any());
    case CapabilityKind::String: {
        const auto& text = std::get<std::string>(capability.value);
        // A NUL would make gst_caps_from_string see only the text before it, so such text is
        // refused outright.
        if (text.find('\0') != std::string::npos) {
            return std::unexpected(Error("The caps text holds a NUL character").context("Cannot parse caps"));
        }
        GstCaps* caps = gst_caps_from_string(text.c_str());
        if (caps == nullptr) {
            return std::unexpected(Error(fmt::format("Could not parse caps '{}'", text))
                                       .context("Cannot parse caps"));
        }
        return Ref<GstCaps>(caps);
    }
    case CapabilityKind::Struct: {
        const auto& list = std::get<std::vector<v4::capability::CapabilityStruct>>(capability.value);
        // An empty structure list means no restriction and gives ANY caps, not empty caps that
        // would match nothing.
        if (list.empty()) return Ref<GstCaps>(gst_caps_new_any());
        Ref<GstCaps> caps(gst_caps_new_empty());
        for (const auto& entry : list) {
            // All names of an entry are checked before its structure is created, so a name error
            // leaves nothing to free.
            if (auto checked = check_caps_name("media type", entry.key.media_type.as_str(), true); !checked) {
                return std::unexpected(std::move(checked.error()));
            }
            for (const auto& [key, field] : entry.properties) {
                if (auto checked = check_caps_name("field name", key.as_str(), false); !checked) {
                    return std::unexpected(std::move(checked.error()));
                }
            }
            GstStructure* structure = gst_structure_new_empty(entry.key.media_type.as_str().c_str());
            for (const auto& [key, field] : entry.properties) {
                if (auto set = set_caps_field(structure, key.as_str(), field); !set) {
                    gst_structure_free(structure);
                    return std::unexpected(std::move(set.error()));
                }
            }
            GstCapsFeatures* features = single_caps_feature(entry.key.feature.as_str());
            if (features == nullptr) {
                gst_structure_free(structure);
                return vuq_base::fail(fmt::format("Invalid caps feature '{}'", entry.key.feature.as_str()));
            }
            // The merge takes ownership of the caps, structure and features and may return
            // different caps, hence release and reset. A structure already expressed by the caps
            // is not appended again.
            caps.reset(gst_caps_merge_structure_full(caps.release(), structure, features));
        }
        return caps;
    }
    case CapabilityKind::AnyMediaTypeAndFeature: {
        const auto& fields = std::get<v4::property::Properties>(capability.value);
        Ref<GstCaps> caps(gst_caps_new_empty());
        // Without template caps nothing is built, and the empty result below becomes ANY.
        const guint count = template_caps != nullptr ? gst_caps_get_size(template_caps) : 0;
        for (guint i = 0; i < count; ++i) {
            const GstStructure* templ = gst_caps_get_structure(template_caps, i);
            GstStructure* structure = gst_structure_new_empty(gst_structure_get_name(templ));
            bool matched = false;
            for (const auto& [key, field] : fields) {
                // Only configured fields that the template structure has are copied. With
                // templates video/x-raw and audio/x-raw and a configured "width", only a
                // video/x-raw structure carrying width is produced.
                if (!gst_structure_has_field(templ, key.as_str().c_str())) continue;
                matched = true;
                if (auto set = set_caps_field(structure, key.as_str(), field); !set) {
                    gst_structure_free(structure);
                    return std::unexpected(std::move(set.error()));
                }
            }
            // A template structure that shares no field with the configuration adds nothing, so it
            // cannot widen the caps.
            if (!matched) {
                gst_structure_free(structure);
                continue;
            }
            caps.reset(gst_caps_merge_structure_full(caps.release(), structure,
                                                     gst_caps_features_new_any()));
        }
        // When no template structure matched, the filter becomes ANY instead of empty caps that
        // would refuse every format.
        if (gst_caps_is_empty(caps.get())) return Ref<GstCaps>(gst_caps_new_any());
        return caps;
    }
    }
    return Ref<GstCaps>(gst_caps_new_any());
}

Result<Ref<GstElement>> create_gst_capsfilter(const v4::capability::Capability& capability,
                                              GstCaps* template_caps) {
    // The caps are built first, so a configuration error returns before any element is created.
    auto caps = get_caps(capability, template_caps);
    if (!caps) return std::unexpected(std::move(caps.error()));
    auto element = context_cannot_create_element("capsfilter");
    if (!element) return std::unexpected(std::move(element.error()));
    g_object_set(element->get(), "caps", caps->get(), nullptr);
    return element;
}

Result<Ref<GstElement>> create_gst_source_element(std::string_view key,
                                                  const v4::property::Properties& properties) {
    auto element = context_cannot_create_element(key);
    if (!element) return std::unexpected(std::move(element.error()));
    const gchar* klass = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(element->get()),
                                                        GST_ELEMENT_METADATA_KLASS);
    if (klass == nullptr) {
        return vuq_base::fail(fmt::format("Cannot get classification of source element '{}'", key));
    }
    // The element's class metadata must contain "Source" (such as "Source/Video"), so a filter or
    // sink named in the source slot is refused before its properties are set.
    if (std::string_view(klass).find("Source") == std::string_view::npos) {
        return vuq_base::fail(fmt::format("Unexpected classification '{}' of element '{}'", klass, key));
    }
    // Properties are applied in the configured order; set_property only warns, so a bad property
    // does not fail the source.
    for (const auto& [name, value] : properties) set_property(element->get(), name.as_str(), value);
    return element;
}

Result<GstPadTemplate*> get_pad_template_from_element(GstElement* element, std::string_view name) {
    const std::string template_name(name);
    GstPadTemplate* templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), template_name.c_str());
    // The template comes from the element's class, not from pads the element already has.
    if (templ == nullptr) return std::unexpected(error_cannot_find_pad_template(element, name));
    return templ;
}

Ref<GstCaps> supported_source_caps() {
    Ref<GstCaps> caps = raw_caps("video/x-raw");
    // The result holds video/x-raw then audio/x-raw, both with ANY features, so raw streams in any
    // memory type match.
    gst_caps_append(caps.get(), raw_caps("audio/x-raw").release());
    return caps;
}

StreamKind determine_element_type_by_factory_name(std::string_view factory_name,
                                                  GstPadDirection direction) {
    const std::string name(factory_name);
    Ref<GstElementFactory> factory = adopt(gst_element_factory_find(name.c_str()));
    if (!factory) return StreamKind::None;
    // Only the first static template of the requested direction decides the kind; later templates
    // of that direction are never looked at.
    for (const GList* item = gst_element_factory_get_static_pad_templates(factory.get());
         item != nullptr; item = item->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(item->data);
        if (templ->direction != direction) continue;
        Ref<GstCaps> caps(gst_static_pad_template_get_caps(templ));
        return kind_of_caps(caps.get());
    }
    return StreamKind::None;
}

StreamKind determine_source_type(std::string_view source_key, const v4::source::Pad& pad,
                                 GstPadTemplate* pad_template) {
    Ref<GstCaps> caps(gst_pad_template_get_caps(pad_template));
    const char* template_name = GST_PAD_TEMPLATE_NAME_TEMPLATE(pad_template);
    // A template with ANY caps says nothing about the stream, so the encoder's sink template
    // decides instead; without an encoder the kind is None.
    if (gst_caps_is_any(caps.get())) {
        VUQ_DEBUG(kLogTarget, "Unknown caps {} of source {} pad {} use encoder caps",
                  caps_text(caps.get()), key_debug_text(source_key), template_name);
        if (!pad.encoder) return StreamKind::None;
        StreamKind kind = determine_element_type_by_factory_name(pad.encoder->key, GST_PAD_SINK);
        if (kind == StreamKind::None) {
            VUQ_DEBUG(kLogTarget, "Unsupported encoder caps {} of source {} pad {} encoder {}",
                      caps_text(caps.get()), key_debug_text(source_key), template_name,
                      key_debug_text(pad.encoder->key));
        }
        return kind;
    }
    StreamKind kind = kind_of_caps(caps.get());
    if (kind == StreamKind::None) {
        VUQ_DEBUG(kLogTarget, "Unsupported caps {} of source {} pad {}", caps_text(caps.get()),
                  key_debug_text(source_key), template_name);
    }
    return kind;
}

std::vector<Ref<GstElementFactory>> collect_compatible_parsers(GstCaps* sink_caps, GstCaps* src_caps) {
    std::vector<Ref<GstElementFactory>> kept;
    // The sink caps are what the parser must accept and the src caps are what it must be able to
    // produce; find_needed_parser passes encoder output and muxer input in that order.
    GList* parsers = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_NONE);
    for (GList* item = parsers; item != nullptr; item = item->next) {
        auto* factory = GST_ELEMENT_FACTORY(item->data);
        if (gst_element_factory_can_src_any_caps(factory, src_caps) &&
            gst_element_factory_can_sink_any_caps(factory, sink_caps)) {
            kept.push_back(borrow(factory));
        }
    }
    // The factory list is freed here, so only the entries kept through borrow are used after this
    // point.
    gst_plugin_feature_list_free(parsers);
    return kept;
}

void sort_factories_by_rank(std::vector<Ref<GstElementFactory>>& factories) {
    // Highest rank comes first. The sort is stable, so factories of equal rank keep the order the
    // registry listed them in.
    std::stable_sort(factories.begin(), factories.end(), [](const auto& a, const auto& b) {
        return gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(a.get())) >
               gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(b.get()));
    });
}

std::vector<Ref<GstElementFactory>> factories_by_rank(GstElementFactoryListType type) {
    std::vector<Ref<GstElementFactory>> factories;
    // GST_RANK_NONE as the lowest rank means factories of every rank are listed.
    GList* list = gst_element_factory_list_get_elements(type, GST_RANK_NONE);
    for (GList* item = list; item != nullptr; item = item->next) {
        factories.push_back(borrow(GST_ELEMENT_FACTORY(item->data)));
    }
    gst_plugin_feature_list_free(list);
    sort_factories_by_rank(factories);
    return factories;
}

namespace {

// Whether the encoder's caps fit the muxer's as they are: some structure of each meets, and where
// the muxer asks for a stream format or an alignment, the encoder's structure names it too. An
// encoder that leaves those open (av1enc names no stream format) seems to fit the template, but
// the muxer's pad then refuses the caps it sends; a parser settles them.
bool fits_without_parser(GstCaps* encoder_caps, GstCaps* muxer_caps) {
    // With ANY on either side there are no fields to compare, so a plain intersection test
    // decides.
    if (gst_caps_is_any(encoder_caps) || gst_caps_is_any(muxer_caps)) {
        return gst_caps_can_intersect(encoder_caps, muxer_caps);
    }
    for (guint i = 0; i < gst_caps_get_size(encoder_caps); ++i) {
        const GstStructure* encoder = gst_caps_get_structure(encoder_caps, i);
        for (guint j = 0; j < gst_caps_get_size(muxer_caps); ++j) {
            const GstStructure* muxer = gst_caps_get_structure(muxer_caps, j);
            if (!gst_structure_can_intersect(encoder, muxer)) continue;
            bool settled = true;
            for (const char* field : {"stream-format", "alignment"}) {
                // For example, a muxer structure video/x-h264 with stream-format=avc meets an
                // encoder's video/x-h264 that has no stream-format; the structures intersect but
                // are not settled, so this pair does not count.
                if (gst_structure_has_field(muxer, field) && !gst_structure_has_field(encoder, field)) {
                    settled = false;
                }
            }
            if (settled) return true;
        }
    }
    return false;
}

} // namespace

Result<std::optional<std::string>> find_needed_parser(std::string_view encoder_factory_name,
                                                      GstCaps* encoder_caps, GstCaps* muxer_caps) {
    // This encoder's caps claim to fit the muxer while its stream still needs parsing.
    if (encoder_factory_name != "vaapih264enc") {
        // An empty optional means the encoder links to the muxer directly; a name means that
        // parser goes between them.
        if (fits_without_parser(encoder_caps, muxer_caps)) {
            VUQ_DEBUG(kLogTarget, "Muxer and encoder caps compatible");
            return std::optional<std::string>();
        }
        VUQ_DEBUG(kLogTarget, "Muxer and encoder caps NOT compatible - try to find a parser to get compatibility");
    }
    VUQ_TRACE(kLogTarget, "Getting list of parsers for format {}", caps_text(encoder_caps));
    auto parsers = collect_compatible_parsers(encoder_caps, muxer_caps);
    sort_factories_by_rank(parsers);
    // When no installed parser both accepts the encoder's output and can produce the muxer's
    // input, the pipeline cannot be built.
    if (parsers.empty()) return vuq_base::fail("Cannot find any compatible parser");
    // The highest-ranked compatible parser is chosen.
    std::string name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(parsers.front().get()));
    VUQ_TRACE(kLogTarget, "Determined parser {}", name);
    return std::optional<std::string>(std::move(name));
}

} // namespace vuq_roraravu_service_lib::gst_helper
