#pragma once
// Helpers of every pipeline builder: configured property values and caps filters turned into
// GObject property values and GStreamer caps, source elements, stream classification and the
// parser between an encoder and the muxer. All of them expect gst_helper::init to have succeeded.

#include "gst_helper/ref.hpp"

#include "roraravu_common/configuration/version4/property.hpp"
#include "roraravu_common/configuration/version4/records.hpp"
#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuq_roraravu_service_lib::gst_helper {

namespace v4 = roraravu_common::configuration::version4;

// A fraction in lowest terms: divided by the greatest common divisor, the sign on the numerator,
// 0/n as 0/1. Nothing for a zero denominator or a result outside 32 bits.
std::optional<v4::property::FractionI32> reduce_fraction(std::int64_t numer, std::int64_t denom);

// The value of property or field `name` in log lines and error texts, e.g. "Bool(true)",
// "String(Some(\"x\"))", "U32(5)"; a credential shows only whether it is set ("String(Some(***))").
std::string property_debug_text(std::string_view name, const v4::property::Property& value);

// Applies one configured value to the element's property. Unknown and read-only properties and
// values that do not fit the property (another kind, None, an enumeration value the type does not
// declare, a zero denominator, a value outside the property's range) are skipped with a warning;
// the property keeps its value.
void set_property(GstElement* element, std::string_view name, const v4::property::Property& value);

// The configured caps filter as caps. `template_caps` are read by AnyMediaTypeAndFeature only.
// Error: "Cannot parse caps" (text form), or a field value that caps cannot hold.
vuq_base::Result<Ref<GstCaps>> get_caps(const v4::capability::Capability& capability,
                                        GstCaps* template_caps);

// A capsfilter whose caps are those of get_caps.
vuq_base::Result<Ref<GstElement>> create_gst_capsfilter(const v4::capability::Capability& capability,
                                                        GstCaps* template_caps);

// The element of a configured capture source, with the configured properties applied.
vuq_base::Result<Ref<GstElement>> create_gst_source_element(
    std::string_view key, const v4::property::Properties& properties);

// The pad template of that name in the element's class (request and sometimes ones included).
vuq_base::Result<GstPadTemplate*> get_pad_template_from_element(GstElement* element,
                                                                std::string_view name);

enum class StreamKind { None, Video, Audio };

// "video/x-raw(ANY); audio/x-raw(ANY)".
Ref<GstCaps> supported_source_caps();

// The kind of the first static pad template of the factory with that direction.
StreamKind determine_element_type_by_factory_name(std::string_view factory_name,
                                                  GstPadDirection direction);

// The kind of one configured source pad, from its template's caps or, when those are ANY, from
// the pad's encoder.
StreamKind determine_source_type(std::string_view source_key, const v4::source::Pad& pad,
                                 GstPadTemplate* pad_template);

// Parser factories (GStreamer's list order) that accept any of `sink_caps` and can produce any
// of `src_caps`.
std::vector<Ref<GstElementFactory>> collect_compatible_parsers(GstCaps* sink_caps, GstCaps* src_caps);

// Highest rank first; equal ranks keep their order.
void sort_factories_by_rank(std::vector<Ref<GstElementFactory>>& factories);

// Element factories of the type mask, every rank, sorted by rank as above.
std::vector<Ref<GstElementFactory>> factories_by_rank(GstElementFactoryListType type);

// Nothing when the encoder's caps fit the muxer, else the name of the parser to put between
// them. Error: "Cannot find any compatible parser".
vuq_base::Result<std::optional<std::string>> find_needed_parser(std::string_view encoder_factory_name,
                                                                GstCaps* encoder_caps,
                                                                GstCaps* muxer_caps);

} // namespace vuq_roraravu_service_lib::gst_helper
