#pragma once
// Descriptions of element factories for the front end's editors: classification, texts, every
// property a user may set and every pad template with the caps it allows.
//
//   ElementSpecBuilder builder;
//   builder.factory = gst_helper::adopt(gst_element_factory_find("videotestsrc"));
//   auto spec = builder.build();
//
// A device description fills `klass`, `caps` and `element` from the device as well.

#include "gst_helper/ref.hpp"

#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuq_roraravu_service_lib::element_spec_builder {

namespace v4 = roraravu_common::configuration::version4;

struct ElementSpecBuilder {
    // When present, the classification flags come from the words of this text (a device class
    // such as "Video/Source") instead of from the factory.
    std::optional<std::string> klass;
    // The factory described (required).
    gst_helper::Ref<GstElementFactory> factory;
    // When present, every pad template's caps are narrowed to these first.
    gst_helper::Ref<GstCaps> caps;
    // The element whose properties are read; one is made from the factory when absent.
    gst_helper::Ref<GstElement> element;

    // Errors: "Failed to create element from factory '{}'", "No compatible pad supported".
    vuq_base::Result<v4::element_spec::Spec> build() const;
};

// The classification flags of a class text: each flag whose word ("decoder", "source", "video",
// ...) occurs in the lower-case text.
v4::element_spec::MediaType media_type_from_klass(std::string_view klass);

// The classification flags GStreamer's factory-type test gives the factory.
v4::element_spec::MediaType media_type_from_factory(GstElementFactory* factory);

// "name", "parent" and "gtype" in any case: properties every object has, never described.
bool is_hidden_property_name(const char* name);

// The description of one element property, or nothing when it is left out. Read-only and
// deprecated properties are added to `ignored`.
std::optional<v4::property_spec::Spec> factory_property_spec(GParamSpec* spec, GstElement* element,
                                                             std::string_view element_name,
                                                             std::vector<std::string>& ignored);

} // namespace vuq_roraravu_service_lib::element_spec_builder
