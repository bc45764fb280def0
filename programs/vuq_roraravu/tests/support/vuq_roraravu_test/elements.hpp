#pragma once
// The element descriptions the real service reports, asked once per test program through the
// shared service child.
//
//   const auto& x264 = vuq_roraravu_test::reported_element("x264enc");
//   auto png = vuq_roraravu_test::described("pngenc", MediaType::ENCODER | MediaType::MEDIA_IMAGE);
//
// Elements this machine lacks (the NVIDIA encoders) are made by hand, with the properties and pads
// their rules read:
//
//   auto nv = vuq_roraravu_test::described_with("nvh265enc", MediaType::ENCODER | MediaType::MEDIA_VIDEO,
//                                               {property("rc-mode", Type::Enum{}), property("preset", Type::Enum{})});
//   auto src = vuq_roraravu_test::described_with("videosrc", MediaType::SOURCE | MediaType::MEDIA_VIDEO, {},
//                                                {pad("src", caps("video/x-raw", {{"framerate", range}}))});

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/element_description.hpp"
#include "roraravuservice/requests.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "vuq_roraravu_test/front_end.hpp"

namespace vuq_roraravu_test {

using vuq_roraravu::configuration::element_description::ElementDescription;

// Every element the service reports, in its order.
inline const std::vector<ElementDescription>& reported_elements() {
    static const std::vector<ElementDescription> elements = [] {
        FrontEnd::get();
        namespace rs = vuq_roraravu::roraravuservice;
        auto taken = rs::shared_service().take_process_io();
        if (!taken || !*taken) {
            ADD_FAILURE() << "no service child: " << (taken ? "lent out" : taken.error().full_text());
            return std::vector<ElementDescription>{};
        }
        auto token = std::move(**taken);
        auto specs = rs::query_elements(token.process_io);
        rs::shared_service().return_process_io(std::move(token));
        if (!specs) {
            ADD_FAILURE() << specs.error().full_text();
            return std::vector<ElementDescription>{};
        }
        return ElementDescription::from_specs(std::move(*specs));
    }();
    return elements;
}

// A description of nothing but a factory name and its media types, for rules that read no more.
inline ElementDescription described(const char* key,
                                    roraravu_common::configuration::version4::element_spec::MediaType media_type) {
    roraravu_common::configuration::version4::element_spec::Spec spec;
    spec.key = roraravu_common::configuration::version4::element_spec::Key(key);
    spec.media_type = media_type;
    return ElementDescription::from_spec(spec);
}

namespace v4 = roraravu_common::configuration::version4;

// A readable, writable property of that type (whose value is the default).
inline v4::property_spec::Spec property(const char* key, v4::property_spec::Type type) {
    return v4::property_spec::Spec{v4::property_spec::Key(key), key, std::nullopt,
                                   v4::property_spec::ParamFlags::READABLE | v4::property_spec::ParamFlags::WRITABLE,
                                   std::move(type)};
}

// A pad template with these caps.
inline v4::element_spec::PadSpec pad(const char* name, v4::capability_spec::Spec caps,
                                     v4::element_spec::PadDirection direction = v4::element_spec::PadDirection::Src) {
    v4::element_spec::PadSpec pad{name, direction, {}};
    pad.properties.push_back(property("caps", v4::property_spec::Type::Capabilities{std::move(caps)}));
    return pad;
}

// Caps of one structure of that media type ("video/x-raw") with these fields.
inline v4::capability_spec::Spec caps(const char* media_type, std::vector<v4::capability_spec::PropertySpec> fields) {
    v4::capability_spec::SpecData structure;
    structure.key.media_type = v4::capability_spec::MediaType(media_type);
    structure.properties = std::move(fields);
    return v4::capability_spec::Spec::Some{{std::move(structure)}};
}

// A description with properties and pads, the rest left empty.
inline ElementDescription described_with(const char* key, v4::element_spec::MediaType media_type,
                                         std::vector<v4::property_spec::Spec> properties,
                                         std::vector<v4::element_spec::PadSpec> pads = {}) {
    v4::element_spec::Spec spec;
    spec.key = v4::element_spec::Key(key);
    spec.media_type = media_type;
    spec.longname = std::string("Long ") + key;
    spec.description = std::string("About ") + key;
    spec.properties.value = std::move(properties);
    spec.pads = std::move(pads);
    return ElementDescription::from_spec(std::move(spec));
}

// The reported element of that factory name; the test program stops when the service lacks it.
inline const ElementDescription& reported_element(std::string_view factory) {
    for (const auto& element : reported_elements()) {
        if (element->spec.key.as_str() == factory) return element;
    }
    ADD_FAILURE() << "the service reports no " << factory;
    std::abort();
}

}  // namespace vuq_roraravu_test
