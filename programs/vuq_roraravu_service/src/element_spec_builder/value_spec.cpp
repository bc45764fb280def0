// GLib's value arrays are deprecated, but elements still declare properties of that type and they
// must be recognised.
#define GLIB_DISABLE_DEPRECATION_WARNINGS

#include "element_spec_builder/value_spec.hpp"

#include "gst_helper/helpers.hpp"
#include "gst_helper/ref.hpp"
#include "localization/enum_values.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <string>

namespace vuq_roraravu_service_lib::element_spec_builder {

using CapsType = v4::capability_spec::PropertyType;
using v4::property_spec::Type;

namespace {

// Uses gst_helper::reduce_fraction's result when it returns one; otherwise the numerator and
// denominator are kept as read.
v4::fraction::FractionI32 lowest_terms(gint numer, gint denom) {
    if (auto reduced = gst_helper::reduce_fraction(numer, denom)) return *reduced;
    return v4::fraction::FractionI32(numer, denom);
}

v4::fraction::FractionI32 fraction_of(const GValue* value) {
    return lowest_terms(gst_value_get_fraction_numerator(value),
                        gst_value_get_fraction_denominator(value));
}

// A null string gives none, which stays distinct from an empty string.
std::optional<std::string> optional_text(const gchar* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// Renders a value as text for log messages; a null result becomes an empty string.
std::string value_contents(const GValue* value) {
    gchar* contents = g_strdup_value_contents(value);
    std::string text = contents != nullptr ? contents : "";
    g_free(contents);
    return text;
}

Type unknown_type(GParamSpec* spec, const GValue* value, std::string_view element_name) {
    // With trace logging off, Unknown is returned without building any text. The result is the
    // same either way.
    if (!vuq_base::logging::enabled(vuq_base::logging::Level::Trace, kLogTarget)) return Type::Unknown{};
    std::string text = fmt::format(
        "Element '{}' unknown property type: name={} nick={} blurb={} type_={} value_type={} "
        "name_quark=Quark({})",
        element_name, g_param_spec_get_name(spec), g_param_spec_get_nick(spec),
        g_param_spec_get_blurb(spec) != nullptr ? g_param_spec_get_blurb(spec) : "",
        G_PARAM_SPEC_TYPE_NAME(spec), g_type_name(spec->value_type), g_param_spec_get_name_quark(spec));
    if (G_IS_PARAM_SPEC_OBJECT(spec)) {
        text += fmt::format(" Object dump: {} {} {}", g_type_name(spec->value_type),
                            G_PARAM_SPEC_TYPE_NAME(spec), G_VALUE_TYPE_NAME(value));
    } else if (G_IS_PARAM_SPEC_POINTER(spec)) {
        text += fmt::format(" default_val: {}", value_contents(value));
    } else if (GST_IS_PARAM_SPEC_ARRAY_LIST(spec)) {
        // Describes the element type of a GStreamer array property, or reports that it has none.
        GParamSpec* element = GST_PARAM_SPEC_ARRAY_LIST(spec)->element_spec;
        text += element != nullptr
                    ? fmt::format(" Array Element of type {}", g_type_name(element->value_type))
                    : std::string(" Array ElementSpec None");
    } else if (G_IS_PARAM_SPEC_VALUE_ARRAY(spec)) {
        GParamSpec* element = G_PARAM_SPEC_VALUE_ARRAY(spec)->element_spec;
        text += element != nullptr
                    ? fmt::format(" ValueArray Element of type {}", g_type_name(element->value_type))
                    : std::string(" ValueArray ElementSpec None");
    } else {
        text += " ";
    }
    vuq_base::logging::log(vuq_base::logging::Level::Trace, kLogTarget, text);
    return Type::Unknown{};
}

} // namespace

Type property_type_from_param_spec(GParamSpec* spec, const GValue* value, std::string_view element_name) {
    const GType type = spec->value_type;
    if (type == G_TYPE_BOOLEAN) return Type::Bool{g_value_get_boolean(value) != FALSE};
    // Each number type must match both the value's GType and the parameter spec class, because
    // minimum and maximum are read from that spec. On a mismatch the checks fall through to
    // unknown_type. For example, an int currently 5 with range 0 to 100 gives I32{{5, 0, 100}}.
    if (type == G_TYPE_INT && G_IS_PARAM_SPEC_INT(spec)) {
        auto* p = G_PARAM_SPEC_INT(spec);
        return Type::I32{{g_value_get_int(value), p->minimum, p->maximum}};
    }
    if (type == G_TYPE_UINT && G_IS_PARAM_SPEC_UINT(spec)) {
        auto* p = G_PARAM_SPEC_UINT(spec);
        return Type::U32{{g_value_get_uint(value), p->minimum, p->maximum}};
    }
    if (type == G_TYPE_INT64 && G_IS_PARAM_SPEC_INT64(spec)) {
        auto* p = G_PARAM_SPEC_INT64(spec);
        return Type::I64{{g_value_get_int64(value), p->minimum, p->maximum}};
    }
    if (type == G_TYPE_UINT64 && G_IS_PARAM_SPEC_UINT64(spec)) {
        auto* p = G_PARAM_SPEC_UINT64(spec);
        return Type::U64{{g_value_get_uint64(value), p->minimum, p->maximum}};
    }
    if (type == G_TYPE_FLOAT && G_IS_PARAM_SPEC_FLOAT(spec)) {
        auto* p = G_PARAM_SPEC_FLOAT(spec);
        return Type::F32{{g_value_get_float(value), p->minimum, p->maximum}};
    }
    if (type == G_TYPE_DOUBLE && G_IS_PARAM_SPEC_DOUBLE(spec)) {
        auto* p = G_PARAM_SPEC_DOUBLE(spec);
        return Type::F64{{g_value_get_double(value), p->minimum, p->maximum}};
    }
    if (type == G_TYPE_STRING) return Type::String{optional_text(g_value_get_string(value))};

    // Caps are tested by value type before the boxed test below, so caps properties are always
    // described.
    if (type == GST_TYPE_CAPS) {
        // A caps property without caps restricts nothing.
        const GstCaps* caps = gst_value_get_caps(value);
        if (caps == nullptr) return Type::Capabilities{v4::capability_spec::Spec::Any{}};
        gst_helper::Ref<GstCaps> simplified(gst_caps_simplify(gst_caps_copy(caps)));
        return Type::Capabilities{capability_spec_from_caps(simplified.get())};
    }
    // The current value is stored together with descriptions of every enum value, looked up by
    // property name.
    if (G_IS_PARAM_SPEC_ENUM(spec)) {
        auto* klass = G_PARAM_SPEC_ENUM(spec)->enum_class;
        return Type::Enum{v4::enums::EnumValue(g_value_get_enum(value)),
                          {localization::describe_enum_values(g_param_spec_get_name(spec), klass)}};
    }
    if (G_IS_PARAM_SPEC_FLAGS(spec)) {
        auto* klass = G_PARAM_SPEC_FLAGS(spec)->flags_class;
        // `reported` keeps only the bits of the current value that belong to a declared flag. With
        // flags 1 and 4 declared and a current value of 7, it is 5. Every declared flag is listed
        // with its name, nick and value.
        const guint current = g_value_get_flags(value);
        guint reported = 0;
        v4::property_spec::Flags elements;
        elements.value.reserve(klass->n_values);
        for (guint i = 0; i < klass->n_values; ++i) {
            const GFlagsValue& flag = klass->values[i];
            if ((current & flag.value) != 0) reported |= flag.value;
            elements.value.push_back({flag.value_name != nullptr ? flag.value_name : "",
                                      flag.value_nick != nullptr ? flag.value_nick : "", flag.value});
        }
        return Type::Flags{v4::flags::FlagsValue(reported), std::move(elements)};
    }
    // Object, boxed, pointer and value-array properties have no description and become Unknown,
    // with a trace message.
    if (G_IS_PARAM_SPEC_OBJECT(spec) || G_IS_PARAM_SPEC_BOXED(spec) || G_IS_PARAM_SPEC_POINTER(spec) ||
        type == G_TYPE_VALUE_ARRAY) {
        return unknown_type(spec, value, element_name);
    }
    // The current value, the minimum and the maximum each go through lowest_terms.
    if (GST_IS_PARAM_SPEC_FRACTION(spec)) {
        auto* p = GST_PARAM_SPEC_FRACTION(spec);
        return Type::FractionI32{{fraction_of(value), lowest_terms(p->min_num, p->min_den),
                                  lowest_terms(p->max_num, p->max_den)}};
    }
    // Any other kind, GStreamer array properties among them, ends as Unknown.
    return unknown_type(spec, value, element_name);
}

v4::capability_spec::Spec capability_spec_from_caps(const GstCaps* caps) {
    using v4::capability_spec::Spec;
    // ANY and EMPTY are tested before the structures are walked, so Some always holds at least one
    // structure.
    if (gst_caps_is_any(caps)) return Spec::Any{};
    if (gst_caps_is_empty(caps)) return Spec::Empty{};
    Spec::Some some;
    const guint count = gst_caps_get_size(caps);
    some.structures.reserve(count);
    for (guint i = 0; i < count; ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        // A structure without features is given the system-memory feature name.
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        gchar* feature_text = features != nullptr ? gst_caps_features_to_string(features)
                                                  : g_strdup(GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
        v4::capability_spec::SpecData data{
            {v4::capability_spec::MediaType(gst_structure_get_name(structure)),
             v4::capability_spec::Feature(feature_text)},
            {}};
        g_free(feature_text);
        const gint fields = gst_structure_n_fields(structure);
        data.properties.reserve(static_cast<std::size_t>(fields));
        for (gint f = 0; f < fields; ++f) {
            // Each field is converted by its value's type, in the structure's field order.
            const gchar* name = gst_structure_nth_field_name(structure, static_cast<guint>(f));
            data.properties.push_back(
                {name, capability_property_type_from_value(gst_structure_get_value(structure, name))});
        }
        some.structures.push_back(std::move(data));
    }
    return some;
}

CapsType capability_property_type_from_value(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    // Values are matched by exact GType. Caps values have no parameter spec, so no ranges are
    // stored for plain numbers.
    if (type == G_TYPE_BOOLEAN) return CapsType::Bool{g_value_get_boolean(value) != FALSE};
    if (type == G_TYPE_INT) return CapsType::I32{g_value_get_int(value)};
    if (type == G_TYPE_UINT) return CapsType::U32{g_value_get_uint(value)};
    if (type == G_TYPE_INT64) return CapsType::I64{g_value_get_int64(value)};
    if (type == G_TYPE_UINT64) return CapsType::U64{g_value_get_uint64(value)};
    if (type == G_TYPE_FLOAT) return CapsType::F32{g_value_get_float(value)};
    if (type == G_TYPE_DOUBLE) return CapsType::F64{g_value_get_double(value)};
    if (type == G_TYPE_STRING) return CapsType::String{optional_text(g_value_get_string(value))};
    if (type == GST_TYPE_FRACTION) return CapsType::FractionI32{fraction_of(value)};
    // Integer ranges keep their minimum, maximum and step.
    if (type == GST_TYPE_INT_RANGE) {
        return CapsType::RangeI32{{{gst_value_get_int_range_min(value), gst_value_get_int_range_max(value),
                                    gst_value_get_int_range_step(value)}}};
    }
    if (type == GST_TYPE_INT64_RANGE) {
        return CapsType::RangeI64{{{gst_value_get_int64_range_min(value),
                                    gst_value_get_int64_range_max(value),
                                    gst_value_get_int64_range_step(value)}}};
    }
    if (type == GST_TYPE_FRACTION_RANGE) {
        return CapsType::RangeFractionI32{fraction_of(gst_value_get_fraction_range_min(value)),
                                          fraction_of(gst_value_get_fraction_range_max(value))};
    }
    // Lists and arrays convert each item recursively, so nested lists and arrays keep their shape.
    // The result records whether the container was a list or an array.
    if (type == GST_TYPE_LIST || type == GST_TYPE_ARRAY) {
        const bool list = type == GST_TYPE_LIST;
        const guint size = list ? gst_value_list_get_size(value) : gst_value_array_get_size(value);
        std::vector<CapsType> items;
        items.reserve(size);
        for (guint i = 0; i < size; ++i) {
            items.push_back(capability_property_type_from_value(
                list ? gst_value_list_get_value(value, i) : gst_value_array_get_value(value, i)));
        }
        if (list) return CapsType::List{std::move(items)};
        return CapsType::Array{std::move(items)};
    }
    // Any other value type is logged at warning level and becomes Unknown.
    VUQ_WARN(kLogTarget, "Unknown cap type: {} {}", value_contents(value), g_type_name(type));
    return CapsType::Unknown{};
}

} // namespace vuq_roraravu_service_lib::element_spec_builder
