#pragma once
// The element descriptions the real service reports, asked once per test program through the
// shared service child.
//
//   const auto& x264 = vuq_roraravu_test::reported_element("x264enc");
//   auto png = vuq_roraravu_test::described("pngenc", MediaType::ENCODER | MediaType::MEDIA_IMAGE);

#include <gtest/gtest.h>

#include <cstdlib>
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

// The reported element of that factory name; the test program stops when the service lacks it.
inline const ElementDescription& reported_element(std::string_view factory) {
    for (const auto& element : reported_elements()) {
        if (element->spec.key.as_str() == factory) return element;
    }
    ADD_FAILURE() << "the service reports no " << factory;
    std::abort();
}

}  // namespace vuq_roraravu_test
