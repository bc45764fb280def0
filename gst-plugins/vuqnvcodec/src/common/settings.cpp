// The settings record of the bins: storing and reading property values, the property list taken
// over from the upstream encoder with its checks, and the mapping of the settings onto each inner
// encoder.

#include "holders.hpp"

#include <gstvuqnvcodec/common.hpp>
#include <gstvuqnvcodec/enums.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

// Keeps the bins' property values in a SettingsFields record, which set_property and property
// reach by name through a table of member pointers. derive_property_specs builds a bin's property
// list from two specs of its own plus copies of the upstream encoder's specs. Those copies are
// read from a temporary element and checked for type and, where a row asks, for their default.
// property_specs derives that list once per codec slot and caches it, failure included.
// set_encoder_properties walks a second table and writes each field onto the inner encoder,
// clamped to the inner spec's range, with bitrate-like rows scaled by a ratio and enumerations
// passed through their text form.
#define GST_CAT_DEFAULT (::gstvuqnvcodec::common::debug_category())

namespace gstvuqnvcodec::common {

namespace {

using F = SettingsFields;

// The field behind each property name.
using Member = std::variant<std::string F::*, gint F::*, guint F::*, guint64 F::*, gdouble F::*, bool F::*>;

// Pairs a property name with the SettingsFields member that stores it; the variant's alternative
// decides which GValue getter and setter are used.
struct Field {
    std::string_view name;
    Member member;
};

// Names must equal the bin's spec names exactly, so the row uses "b-frames" rather than the
// upstream "bframes"; a spec whose name is absent here is silently ignored by both set_property
// and property.
constexpr Field kFields[] = {
    {"segmentation-data", &F::segmentation_data},
    {"rc-mode", &F::rc_mode},
    {"preset", &F::preset},
    {"tune", &F::tune},
    {"multi-pass", &F::multi_pass},
    {"cc-insert", &F::cc_insert},
    {"qp-const-i", &F::qp_const_i},
    {"qp-const-p", &F::qp_const_p},
    {"qp-const-b", &F::qp_const_b},
    {"qp-min-i", &F::qp_min_i},
    {"qp-min-p", &F::qp_min_p},
    {"qp-min-b", &F::qp_min_b},
    {"qp-max-i", &F::qp_max_i},
    {"qp-max-p", &F::qp_max_p},
    {"qp-max-b", &F::qp_max_b},
    {"gop-size", &F::gop_size},
    {"bitrate", &F::bitrate},
    {"max-bitrate", &F::max_bitrate},
    {"vbv-buffer-size", &F::vbv_buffer_size},
    {"rc-lookahead", &F::rc_lookahead},
    {"aq-strength", &F::aq_strength},
    {"b-frames", &F::b_frames},
    {"const-quality", &F::const_quality},
    {"min-force-key-unit-interval", &F::min_force_key_unit_interval},
    {"weighted-pred", &F::weighted_pred},
    {"i-adapt", &F::i_adapt},
    {"b-adapt", &F::b_adapt},
    {"spatial-aq", &F::spatial_aq},
    {"temporal-aq", &F::temporal_aq},
    {"zerolatency", &F::zerolatency},
    {"nonref-p", &F::nonref_p},
    {"strict-gop", &F::strict_gop},
    {"aud", &F::aud},
    {"cabac", &F::cabac},
    {"repeat-sequence-header", &F::repeat_sequence_header},
};

// Linear scan in table order; returns nullptr for an unknown name, which callers treat as nothing
// to do.
const Field* find_field(std::string_view name) {
    for (const Field& field : kFields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

// Merges the lambdas into one callable so std::visit selects the lambda whose parameter matches
// the member pointer type held in the variant.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// The kinds of property the bins take over, by the spec type the upstream encoder must use.
enum class Kind { Enum, Int, UInt, UInt64, Double, Bool };

// The exact GParamSpec type take_over requires of the upstream spec; a subtype or any other type
// fails the cast check.
GType spec_type(Kind kind) {
    switch (kind) {
    case Kind::Enum: return G_TYPE_PARAM_ENUM;
    case Kind::Int: return G_TYPE_PARAM_INT;
    case Kind::UInt: return G_TYPE_PARAM_UINT;
    case Kind::UInt64: return G_TYPE_PARAM_UINT64;
    case Kind::Double: return G_TYPE_PARAM_DOUBLE;
    case Kind::Bool: return G_TYPE_PARAM_BOOLEAN;
    }
    return G_TYPE_INVALID;
}

// One property taken over: its upstream name and kind, for enumerations the bin's own type and
// default, and the default the upstream spec must have (none: no check).
struct TakenOver {
    const char* name;
    Kind kind;
    // Used only for Enum rows: the bin publishes its own enum type rather than reusing the
    // upstream one.
    GType (*own_type)() = nullptr;
    // Default of the bin's enum spec; for enum rows it is also the value the upstream default is
    // compared with.
    gint own_default = 0;
    // For numbers it is cast to the spec's type before comparing (the qp rows' -1 becomes gint
    // -1); for bools any nonzero value means true; for enums only its presence matters, as the
    // comparison uses own_default.
    std::optional<double> required_default = std::nullopt;
};

// Every row must exist upstream with the listed spec type, or derive_property_specs fails as a
// whole; preset, tune and gop-size carry no required default and are not checked.
const TakenOver kMandatory[] = {
    {"preset", Kind::Enum, enums::preset_get_type, 11},
    {"tune", Kind::Enum, enums::tune_get_type, 1},
    {"multi-pass", Kind::Enum, enums::multi_pass_type_get_type, 0, 0},
    {"qp-const-i", Kind::Int, nullptr, 0, -1},
    {"qp-const-p", Kind::Int, nullptr, 0, -1},
    {"qp-const-b", Kind::Int, nullptr, 0, -1},
    {"bitrate", Kind::UInt, nullptr, 0, 0},
    {"max-bitrate", Kind::UInt, nullptr, 0, 0},
    {"spatial-aq", Kind::Bool, nullptr, 0, 0},
    {"zerolatency", Kind::Bool, nullptr, 0, 0},
    {"nonref-p", Kind::Bool, nullptr, 0, 0},
    {"strict-gop", Kind::Bool, nullptr, 0, 0},
    {"aq-strength", Kind::UInt, nullptr, 0, 0},
    {"gop-size", Kind::Int},
    {"qp-min-i", Kind::Int, nullptr, 0, -1},
    {"qp-min-p", Kind::Int, nullptr, 0, -1},
    {"qp-min-b", Kind::Int, nullptr, 0, -1},
    {"qp-max-i", Kind::Int, nullptr, 0, -1},
    {"qp-max-p", Kind::Int, nullptr, 0, -1},
    {"qp-max-b", Kind::Int, nullptr, 0, -1},
    {"const-quality", Kind::Double, nullptr, 0, 0.0},
    {"aud", Kind::Bool, nullptr, 0, 1},
    {"repeat-sequence-header", Kind::Bool, nullptr, 0, 0},
    {"min-force-key-unit-interval", Kind::UInt64, nullptr, 0, 0},
    {"cc-insert", Kind::Enum, enums::cc_insert_type_get_type, 0, 0},
};

// Rows missing upstream are skipped without error; "bframes" is published as "b-frames", and cabac
// is considered only when codec_info reports cabac for the codec.
const TakenOver kOptional[] = {
    {"weighted-pred", Kind::Bool, nullptr, 0, 0},  {"vbv-buffer-size", Kind::UInt, nullptr, 0, 0},
    {"rc-lookahead", Kind::UInt, nullptr, 0, 0},   {"i-adapt", Kind::Bool, nullptr, 0, 0},
    {"b-adapt", Kind::Bool, nullptr, 0, 0},        {"temporal-aq", Kind::Bool, nullptr, 0, 0},
    {"bframes", Kind::UInt, nullptr, 0, 0},        {"cabac", Kind::Bool, nullptr, 0, 1},
};

// The flags a taken-over spec keeps: readable, writable, construct, construct-only,
// lax-validation, GStreamer's flag bits, explicit-notify and deprecated.
constexpr guint kFlagMask = 0xC001FF1F;

// A double as a number with its decimal point ("0.0", "2.5").
std::string double_text(double value) {
    // fmt's "{}" prints the shortest round-trip form, so 2.0 gives "2" and gets ".0" appended,
    // while "2.5", "1e+20", "nan" and "inf" already hold one of the searched characters and stay
    // as they are.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Checks the upstream spec type, then the default when the row requires one, then builds a fresh
// spec with the bin's name, upstream nick and blurb, and masked flags. Numeric specs copy the
// upstream range and default, so the bin accepts exactly what the encoder accepts. The returned
// spec is floating and the caller sinks it.
vuq_base::Result<GParamSpec*> take_over(const TakenOver& row, GParamSpec* upstream) {
    // Only the published name changes; error messages keep the upstream name.
    const char* name = std::strcmp(row.name, "bframes") == 0 ? "b-frames" : row.name;
    if (G_PARAM_SPEC_TYPE(upstream) != spec_type(row.kind)) {
        switch (row.kind) {
        case Kind::Enum: return vuq_base::fail(fmt::format("Cannot cast property '{}' to enum", row.name));
        case Kind::Bool: return vuq_base::fail(fmt::format("Cannot cast property '{}' to bool", row.name));
        default: return vuq_base::fail(fmt::format("Cannot cast property '{}'", row.name));
        }
    }
    const char* nick = g_param_spec_get_nick(upstream);
    const char* blurb = g_param_spec_get_blurb(upstream);
    // Flags outside the mask are not carried over to the bin's spec.
    const auto flags = static_cast<GParamFlags>(upstream->flags & kFlagMask);
    auto number_mismatch = [&](const std::string& have, const std::string& want) {
        return vuq_base::fail(
            fmt::format("Default of number property '{}' not equal {} != {}", row.name, have, want));
    };
    switch (row.kind) {
    case Kind::Enum: {
        // The upstream default is compared against the bin's own default; e.g. multi-pass needs
        // upstream default 0 because own_default is 0.
        const gint have = G_PARAM_SPEC_ENUM(upstream)->default_value;
        if (row.required_default && have != row.own_default) {
            return vuq_base::fail(fmt::format("Default of enum property '{}' not equal {} != {}", row.name, have,
                                              row.own_default));
        }
        // The bin's spec uses its own enum type and default, never the upstream enum's values.
        return g_param_spec_enum(name, nick, blurb, row.own_type(), row.own_default, flags);
    }
    case Kind::Int: {
        const GParamSpecInt* spec = G_PARAM_SPEC_INT(upstream);
        // An Int row with required default -1 fails when the upstream default is anything but -1,
        // e.g. "Default of number property 'qp-min-i' not equal 0 != -1".
        if (row.required_default && spec->default_value != static_cast<gint>(*row.required_default)) {
            return number_mismatch(std::to_string(spec->default_value),
                                   std::to_string(static_cast<gint>(*row.required_default)));
        }
        return g_param_spec_int(name, nick, blurb, spec->minimum, spec->maximum, spec->default_value, flags);
    }
    case Kind::UInt: {
        const GParamSpecUInt* spec = G_PARAM_SPEC_UINT(upstream);
        if (row.required_default && spec->default_value != static_cast<guint>(*row.required_default)) {
            return number_mismatch(std::to_string(spec->default_value),
                                   std::to_string(static_cast<guint>(*row.required_default)));
        }
        return g_param_spec_uint(name, nick, blurb, spec->minimum, spec->maximum, spec->default_value, flags);
    }
    case Kind::UInt64: {
        const GParamSpecUInt64* spec = G_PARAM_SPEC_UINT64(upstream);
        if (row.required_default && spec->default_value != static_cast<guint64>(*row.required_default)) {
            return number_mismatch(std::to_string(spec->default_value),
                                   std::to_string(static_cast<guint64>(*row.required_default)));
        }
        return g_param_spec_uint64(name, nick, blurb, spec->minimum, spec->maximum, spec->default_value, flags);
    }
    case Kind::Double: {
        const GParamSpecDouble* spec = G_PARAM_SPEC_DOUBLE(upstream);
        // A default that is not a number equals nothing.
        if (row.required_default && !(spec->default_value == *row.required_default)) {
            return number_mismatch(double_text(spec->default_value), double_text(*row.required_default));
        }
        return g_param_spec_double(name, nick, blurb, spec->minimum, spec->maximum, spec->default_value, flags);
    }
    case Kind::Bool: {
        // aud's required default 1 makes want true, so an upstream default of FALSE fails the
        // check.
        const bool have = G_PARAM_SPEC_BOOLEAN(upstream)->default_value != FALSE;
        const bool want = row.required_default && *row.required_default != 0;
        if (row.required_default && have != want) {
            return vuq_base::fail(fmt::format("Default of bool property '{}' not equal {} != {}", row.name, have,
                                              want));
        }
        // The bin's bool spec takes the upstream default, which after the check equals the
        // required one.
        return g_param_spec_boolean(name, nick, blurb, have, flags);
    }
    }
    // Reached only for a kind value outside the enumeration.
    return vuq_base::fail(fmt::format("Cannot cast property '{}'", row.name));
}

// The property specs of a temporary instance of a factory, each referenced, in the class's order.
class UpstreamSpecs {
public:
    // Drops the one reference of each spec taken in of.
    ~UpstreamSpecs() {
        for (GParamSpec* spec : specs_) g_param_spec_unref(spec);
    }
    // Instantiates the factory only to read its class's property specs; each spec gets its own
    // reference so the list stays usable after the instance is gone.
    static vuq_base::Result<std::unique_ptr<UpstreamSpecs>> of(GstElementFactory* factory, const char* name) {
        ObjectPtr<GstElement> instance = own_element(gst_element_factory_create(factory, name));
        if (!instance) {
            return vuq_base::fail(vuq_base::Error("The factory cannot make its element")
                                      .context(fmt::format("Cannot create element of factory name '{}'",
                                                           GST_OBJECT_NAME(factory))));
        }
        auto specs = std::make_unique<UpstreamSpecs>();
        guint count = 0;
        // GLib returns an array the caller frees with g_free, while the specs inside belong to the
        // class; hence the explicit ref per spec before the array is freed.
        GParamSpec** list = g_object_class_list_properties(G_OBJECT_GET_CLASS(instance.get()), &count);
        for (guint i = 0; i < count; ++i) specs->specs_.push_back(g_param_spec_ref(list[i]));
        g_free(list);
        return specs;
    }
    // First spec with that exact name, or nullptr; order follows g_object_class_list_properties.
    GParamSpec* find(std::string_view name) const {
        for (GParamSpec* spec : specs_) {
            if (name == g_param_spec_get_name(spec)) return spec;
        }
        return nullptr;
    }

private:
    std::vector<GParamSpec*> specs_;
};

// Used on failure paths so specs already kept are released and an error result owns nothing.
void unref_all(std::vector<GParamSpec*>& specs) {
    for (GParamSpec* spec : specs) g_param_spec_unref(spec);
    specs.clear();
}

} // namespace

// Unknown names return without change; GLib dispatches here from the bin's own set_property.
void Settings::set_property(const GValue* value, GParamSpec* pspec) {
    const Field* field = find_field(g_param_spec_get_name(pspec));
    if (field == nullptr) return;
    std::visit(Overloaded{
                   [&](std::string F::*m) {
                       const char* text = g_value_get_string(value);
                       // A NULL string is stored as empty, which segmentation_settings reads as no
                       // segmentation data.
                       fields.*m = text != nullptr ? text : "";
                   },
                   [&](gint F::*m) {
                       // gint members serve both enum and int properties (rc-mode, preset and the
                       // qp rows), so the GValue's type chooses the getter.
                       fields.*m = G_VALUE_HOLDS_ENUM(value) ? g_value_get_enum(value) : g_value_get_int(value);
                   },
                   [&](guint F::*m) { fields.*m = g_value_get_uint(value); },
                   [&](guint64 F::*m) { fields.*m = g_value_get_uint64(value); },
                   [&](gdouble F::*m) { fields.*m = g_value_get_double(value); },
                   [&](bool F::*m) { fields.*m = g_value_get_boolean(value) != FALSE; },
               },
               field->member);
}

// Mirror of set_property, choosing the setter by the same member type; unknown names leave value
// untouched.
void Settings::property(GValue* value, GParamSpec* pspec) const {
    const Field* field = find_field(g_param_spec_get_name(pspec));
    if (field == nullptr) return;
    std::visit(Overloaded{
                   [&](std::string F::*m) { g_value_set_string(value, (fields.*m).c_str()); },
                   [&](gint F::*m) {
                       if (G_VALUE_HOLDS_ENUM(value)) {
                           g_value_set_enum(value, fields.*m);
                       } else {
                           g_value_set_int(value, fields.*m);
                       }
                   },
                   [&](guint F::*m) { g_value_set_uint(value, fields.*m); },
                   [&](guint64 F::*m) { g_value_set_uint64(value, fields.*m); },
                   [&](gdouble F::*m) { g_value_set_double(value, fields.*m); },
                   [&](bool F::*m) { g_value_set_boolean(value, fields.*m ? TRUE : FALSE); },
               },
               field->member);
}

// An empty segmentation-data string yields no data; a parse failure is returned unchanged as the
// error.
vuq_base::Result<SegmentationSettings> Settings::segmentation_settings() const {
    SegmentationSettings result;
    if (!fields.segmentation_data.empty()) {
        auto data = segmentation::data::Data::new_from_string(fields.segmentation_data);
        if (!data) return std::unexpected(std::move(data.error()));
        result.data = std::move(*data);
    }
    // Only const-qp-vfr turns on frame comparison; apply_row sends const-qp to the inner encoder
    // in its place.
    result.compare_frames = fields.rc_mode == enums::kRcModeConstQpVfr;
    return result;
}

// Builds the list in a fixed order: segmentation-data, rc-mode, every mandatory row, then the
// optional rows found upstream. On success each spec in the vector carries one reference owned by
// the caller.
vuq_base::Result<std::vector<GParamSpec*>> derive_property_specs(GstElementFactory* encoder, Codec codec) {
    auto upstream = UpstreamSpecs::of(encoder, "my_temp_element");
    if (!upstream) return std::unexpected(std::move(upstream.error()));
    std::vector<GParamSpec*> specs;
    // The two extra slots are for the bin's own segmentation-data and rc-mode specs.
    specs.reserve(std::size(kMandatory) + std::size(kOptional) + 2);
    // ref_sink takes over the floating reference of a new spec, so the vector holds one reference
    // per entry.
    auto keep = [&](GParamSpec* spec) { specs.push_back(g_param_spec_ref_sink(spec)); };
    keep(g_param_spec_string("segmentation-data", "Stream Segmentation data", "Stream Segmentation data (NULL unused)",
                             nullptr, G_PARAM_WRITABLE));
    // The default const-qp-vfr agrees with segmentation_settings turning frame comparison on.
    keep(g_param_spec_enum("rc-mode", "RC Mode", "Rate Control Mode", enums::rc_mode_get_type(),
                           enums::kRcModeConstQpVfr,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY)));
    for (const TakenOver& row : kMandatory) {
        GParamSpec* spec = (*upstream)->find(row.name);
        if (spec == nullptr) {
            // The first missing mandatory property aborts the whole derivation.
            unref_all(specs);
            return vuq_base::fail(fmt::format("Cannot find property '{}'", row.name));
        }
        auto made = take_over(row, spec);
        if (!made) {
            unref_all(specs);
            return std::unexpected(std::move(made.error()));
        }
        keep(*made);
    }
    for (const TakenOver& row : kOptional) {
        if (std::strcmp(row.name, "cabac") == 0 && !codec_info(codec).cabac) continue;
        GParamSpec* spec = (*upstream)->find(row.name);
        // A missing optional property is simply not published; a present one with the wrong type
        // or default still fails.
        if (spec == nullptr) continue;
        auto made = take_over(row, spec);
        if (!made) {
            unref_all(specs);
            return std::unexpected(std::move(made.error()));
        }
        keep(*made);
    }
    return specs;
}

// H264 uses slot 0 and every other codec shares slot 1. call_once runs the derivation once per
// slot even with concurrent callers, and its result, including a failure, is returned for every
// later call, so the reference stays valid for the process.
const vuq_base::Result<std::vector<GParamSpec*>>& property_specs(Codec codec) {
    static std::once_flag once[2];
    static std::optional<vuq_base::Result<std::vector<GParamSpec*>>> lists[2];
    const size_t i = codec == Codec::H264 ? 0 : 1;
    std::call_once(once[i], [&] {
        const Registration* recorded = registration(codec);
        if (recorded == nullptr) {
            lists[i].emplace(vuq_base::fail(
                fmt::format("No upstream encoder is recorded for {}", codec_info(codec).element_name)));
        } else {
            lists[i].emplace(derive_property_specs(recorded->encoder, codec));
        }
    });
    return *lists[i];
}

// Applying the settings to an inner encoder.

namespace {

// ScaledUInt is a uint field multiplied by the ratio before clamping; the rest map one to one onto
// spec types.
enum class RowKind { Enum, Bool, Int, UInt, ScaledUInt, UInt64, Double };

// inner_name is looked up on the inner encoder, bin_name on the bin's own specs and in log lines.
struct MappingRow {
    const char* inner_name;
    const char* bin_name;  // the name in log lines and of the bin's own spec
    Member member;
    RowKind kind;
    GType (*own_type)() = nullptr;
};

// Rows are applied in this order, so rc-mode and preset reach the encoder before the values they
// govern; cabac is skipped for codecs other than H264.
const MappingRow kRows[] = {
    {"rc-mode", "rc-mode", &F::rc_mode, RowKind::Enum, enums::rc_mode_get_type},
    {"preset", "preset", &F::preset, RowKind::Enum, enums::preset_get_type},
    {"tune", "tune", &F::tune, RowKind::Enum, enums::tune_get_type},
    {"multi-pass", "multi-pass", &F::multi_pass, RowKind::Enum, enums::multi_pass_type_get_type},
    {"weighted-pred", "weighted-pred", &F::weighted_pred, RowKind::Bool},
    {"qp-const-i", "qp-const-i", &F::qp_const_i, RowKind::Int},
    {"qp-const-p", "qp-const-p", &F::qp_const_p, RowKind::Int},
    {"qp-const-b", "qp-const-b", &F::qp_const_b, RowKind::Int},
    {"bitrate", "bitrate", &F::bitrate, RowKind::ScaledUInt},
    {"max-bitrate", "max-bitrate", &F::max_bitrate, RowKind::ScaledUInt},
    {"vbv-buffer-size", "vbv-buffer-size", &F::vbv_buffer_size, RowKind::ScaledUInt},
    {"rc-lookahead", "rc-lookahead", &F::rc_lookahead, RowKind::UInt},
    {"i-adapt", "i-adapt", &F::i_adapt, RowKind::Bool},
    {"b-adapt", "b-adapt", &F::b_adapt, RowKind::Bool},
    {"spatial-aq", "spatial-aq", &F::spatial_aq, RowKind::Bool},
    {"temporal-aq", "temporal-aq", &F::temporal_aq, RowKind::Bool},
    {"zerolatency", "zerolatency", &F::zerolatency, RowKind::Bool},
    {"nonref-p", "nonref-p", &F::nonref_p, RowKind::Bool},
    {"strict-gop", "strict-gop", &F::strict_gop, RowKind::Bool},
    {"aq-strength", "aq-strength", &F::aq_strength, RowKind::UInt},
    {"gop-size", "gop-size", &F::gop_size, RowKind::Int},
    {"bframes", "b-frames", &F::b_frames, RowKind::UInt},
    {"qp-min-i", "qp-min-i", &F::qp_min_i, RowKind::Int},
    {"qp-min-p", "qp-min-p", &F::qp_min_p, RowKind::Int},
    {"qp-min-b", "qp-min-b", &F::qp_min_b, RowKind::Int},
    {"qp-max-i", "qp-max-i", &F::qp_max_i, RowKind::Int},
    {"qp-max-p", "qp-max-p", &F::qp_max_p, RowKind::Int},
    {"qp-max-b", "qp-max-b", &F::qp_max_b, RowKind::Int},
    {"const-quality", "const-quality", &F::const_quality, RowKind::Double},
    {"aud", "aud", &F::aud, RowKind::Bool},
    {"cabac", "cabac", &F::cabac, RowKind::Bool},
    {"repeat-sequence-header", "repeat-sequence-header", &F::repeat_sequence_header, RowKind::Bool},
    {"min-force-key-unit-interval", "min-force-key-unit-interval", &F::min_force_key_unit_interval,
     RowKind::UInt64},
    {"cc-insert", "cc-insert", &F::cc_insert, RowKind::Enum, enums::cc_insert_type_get_type},
};

// Enum has no fixed spec type because the inner enum type differs from the bin's; apply_row skips
// the type check for it.
GType row_spec_type(RowKind kind) {
    switch (kind) {
    case RowKind::Bool: return G_TYPE_PARAM_BOOLEAN;
    case RowKind::Int: return G_TYPE_PARAM_INT;
    case RowKind::UInt:
    case RowKind::ScaledUInt: return G_TYPE_PARAM_UINT;
    case RowKind::UInt64: return G_TYPE_PARAM_UINT64;
    case RowKind::Double: return G_TYPE_PARAM_DOUBLE;
    case RowKind::Enum: break;
    }
    return G_TYPE_INVALID;
}

// Lets the log helpers skip building their text when debug output is off.
bool debug_enabled() { return gst_debug_category_get_threshold(debug_category()) >= GST_LEVEL_DEBUG; }

void log_set(const char* name, const std::string& value) {
    if (debug_enabled()) GST_DEBUG("set prop:%s to:%s", name, value.c_str());
}

// One template for gint, guint, guint64 and gdouble values, formatted through fmt.
template <class T>
void log_set_ranged(const char* name, T value, T minimum, T maximum) {
    if (!debug_enabled()) return;
    GST_DEBUG("%s", fmt::format("set prop:{} to:{} min:{} max:{}", name, value, minimum, maximum).c_str());
}

// The bin's own spec of that name, for the severity of a missing inner property.
GParamSpec* own_spec(Codec codec, std::string_view name) {
    // May trigger the one-time derivation; a failed derivation gives nullptr, which makes a
    // missing inner property an error rather than info.
    const auto& specs = property_specs(codec);
    if (!specs) return nullptr;
    for (GParamSpec* spec : *specs) {
        if (name == g_param_spec_get_name(spec)) return spec;
    }
    return nullptr;
}

// Truncates toward zero and saturates: 8000 with ratio 1.5 gives 12000, 1001 with 0.5 gives 500,
// 3000000000 with 2 gives G_MAXUINT, and a NaN or negative product gives 0.
guint scaled(guint value, double ratio) {
    const double product = static_cast<double>(value) * ratio;
    if (std::isnan(product) || product < 0) return 0;
    if (product > 4294967295.0) return G_MAXUINT;
    return static_cast<guint>(product);
}

// Sets one row on the inner encoder; a row that cannot be set is logged and left out.
void apply_row(const SettingsFields& fields, const MappingRow& row, GParamSpec* spec, GstElement* encoder,
               double ratio) {
    // The name comes from the probe's spec, which matches inner_name because find looked it up by
    // that name.
    const char* name = g_param_spec_get_name(spec);
    // Read-only and construct-only properties cannot be changed on an already built encoder.
    if ((spec->flags & G_PARAM_WRITABLE) == 0 || (spec->flags & G_PARAM_CONSTRUCT_ONLY) != 0) {
        GST_ERROR("Factory property '%s' cannot be set", row.inner_name);
        return;
    }
    // Enum rows skip this because their value is converted through text rather than by type.
    if (row.kind != RowKind::Enum && G_PARAM_SPEC_TYPE(spec) != row_spec_type(row.kind)) {
        GST_ERROR("Cannot cast factory property '%s' to the desired type", row.inner_name);
        return;
    }
    switch (row.kind) {
    case RowKind::Enum: {
        gint value = fields.*std::get<gint F::*>(row.member);
        // The inner encoder gets plain const-qp; the variable-frame-rate part is the frame
        // comparison that segmentation_settings enables.
        if (row.own_type == enums::rc_mode_get_type && value == enums::kRcModeConstQpVfr) {
            value = enums::kRcModeConstQp;  // the frame compare chain does the rest
        }
        // The number is turned into text under the bin's enum type and read back under the inner
        // spec, so the two enums are matched by text, not by number; text the inner enum does not
        // know skips the row.
        Value own(row.own_type());
        g_value_set_enum(own.get(), value);
        CharPtr text(gst_value_serialize(own.get()));
        if (!text) {
            GST_ERROR("Cannot serialize the value %d of property '%s'", value, row.bin_name);
            return;
        }
        log_set(row.bin_name, text.get());
        Value inner(spec->value_type);
        if (!gst_value_deserialize_with_pspec(inner.get(), text.get(), spec)) {
            GST_ERROR("Factory property '%s' does not take the value '%s'", row.inner_name, text.get());
            return;
        }
        g_object_set_property(G_OBJECT(encoder), name, inner.get());
        return;
    }
    case RowKind::Bool: {
        const bool value = fields.*std::get<bool F::*>(row.member);
        log_set(row.bin_name, value ? "true" : "false");
        Value v(G_TYPE_BOOLEAN);
        g_value_set_boolean(v.get(), value ? TRUE : FALSE);
        g_object_set_property(G_OBJECT(encoder), name, v.get());
        return;
    }
    case RowKind::Int: {
        const GParamSpecInt* s = G_PARAM_SPEC_INT(spec);
        const gint value = fields.*std::get<gint F::*>(row.member);
        // std::clamp requires minimum not above maximum, so an inverted range is rejected before
        // clamping.
        if (s->minimum > s->maximum) {
            GST_ERROR("Factory property '%s' has an empty range", row.inner_name);
            return;
        }
        log_set_ranged(row.bin_name, value, s->minimum, s->maximum);
        Value v(G_TYPE_INT);
        // With an inner range of 0 to 51, a stored -1 is sent as 0 and 60 as 51.
        g_value_set_int(v.get(), std::clamp(value, s->minimum, s->maximum));
        g_object_set_property(G_OBJECT(encoder), name, v.get());
        return;
    }
    case RowKind::UInt:
    case RowKind::ScaledUInt: {
        const GParamSpecUInt* s = G_PARAM_SPEC_UINT(spec);
        guint value = fields.*std::get<guint F::*>(row.member);
        // Scaling comes before clamping, so a scaled value above the inner maximum is cut to that
        // maximum.
        if (row.kind == RowKind::ScaledUInt) value = scaled(value, ratio);
        if (s->minimum > s->maximum) {
            GST_ERROR("Factory property '%s' has an empty range", row.inner_name);
            return;
        }
        log_set_ranged(row.bin_name, value, s->minimum, s->maximum);
        Value v(G_TYPE_UINT);
        g_value_set_uint(v.get(), std::clamp(value, s->minimum, s->maximum));
        g_object_set_property(G_OBJECT(encoder), name, v.get());
        return;
    }
    case RowKind::UInt64: {
        const GParamSpecUInt64* s = G_PARAM_SPEC_UINT64(spec);
        const guint64 value = fields.*std::get<guint64 F::*>(row.member);
        if (s->minimum > s->maximum) {
            GST_ERROR("Factory property '%s' has an empty range", row.inner_name);
            return;
        }
        log_set_ranged(row.bin_name, value, s->minimum, s->maximum);
        Value v(G_TYPE_UINT64);
        g_value_set_uint64(v.get(), std::clamp(value, s->minimum, s->maximum));
        g_object_set_property(G_OBJECT(encoder), name, v.get());
        return;
    }
    case RowKind::Double: {
        const GParamSpecDouble* s = G_PARAM_SPEC_DOUBLE(spec);
        const gdouble value = fields.*std::get<gdouble F::*>(row.member);
        // The negated comparison also treats a NaN bound as an empty range.
        if (!(s->minimum <= s->maximum)) {
            GST_ERROR("Factory property '%s' has an empty range", row.inner_name);
            return;
        }
        log_set_ranged(row.bin_name, value, s->minimum, s->maximum);
        Value v(G_TYPE_DOUBLE);
        g_value_set_double(v.get(), std::clamp(value, s->minimum, s->maximum));
        g_object_set_property(G_OBJECT(encoder), name, v.get());
        return;
    }
    }
}

} // namespace

// Needs codec_ to choose the cabac rule and the bin's own specs. Specs are looked up on a probe
// element made from the encoder's factory, and the property must also exist on the encoder's
// class. Each row succeeds or fails on its own: a failed row is logged and skipped, and the rest
// are still applied.
void Settings::set_encoder_properties(GstElement* encoder, double ratio) const {
    GstElementFactory* factory = gst_element_get_factory(encoder);
    if (factory == nullptr) {
        GST_ERROR("The inner encoder %s has no element factory", GST_OBJECT_NAME(encoder));
        return;
    }
    // A null name lets GStreamer name the probe element itself.
    auto probe = UpstreamSpecs::of(factory, nullptr);
    if (!probe) {
        GST_ERROR("%s", probe.error().full_text().c_str());
        return;
    }
    GObjectClass* encoder_class = G_OBJECT_GET_CLASS(encoder);
    for (const MappingRow& row : kRows) {
        // Skipped for codecs other than H264.
        if (codec_ != Codec::H264 && std::strcmp(row.inner_name, "cabac") == 0) continue;
        GParamSpec* spec = (*probe)->find(row.inner_name);
        if (spec == nullptr) {
            GST_ERROR("Cannot find factory property '%s'", row.inner_name);
            continue;
        }
        // A property the bin marks as conditionally available is only reported at info level when
        // missing; any other missing one is an error.
        if (g_object_class_find_property(encoder_class, row.inner_name) == nullptr) {
            GParamSpec* own = own_spec(codec_, row.bin_name);
            if (own != nullptr && (own->flags & GST_PARAM_CONDITIONALLY_AVAILABLE) != 0) {
                GST_INFO("Conditional property '%s' not available", row.bin_name);
            } else {
                GST_ERROR("Property '%s' not available", row.bin_name);
            }
            continue;
        }
        apply_row(fields, row, spec, encoder, ratio);
    }
}

} // namespace gstvuqnvcodec::common
