/*
 * Writes and reads a device description as a JSON object with five keys: three strings, then an
 * element spec and a property list. The last two are each delegated to their own codec.
 */
#include "roraravu_common/protocol/device_spec.hpp"

namespace roraravu_common::protocol::device_spec {

namespace v4 = configuration::version4;
using vuq_base::json::Member;
using vuq_base::json::Presence;
using vuq_base::json::Read;

void write(vuq_base::json::Writer& w, const Spec& spec) {
    w.begin_object();
    // Keys are written in the same order as the members table in read_spec.
    w.key("name").string(spec.name);
    w.key("longname").string(spec.longname);
    w.key("classname").string(spec.classname);
    w.key("element_spec");
    v4::element_spec::write(w, spec.element_spec);
    w.key("element_properties");
    v4::property::write(w, spec.element_properties);
    w.end_object();
}

Read<Spec> read_spec(vuq_base::json::Reader& r) {
    // Every member is required. The record reader hands the callback the index of the key it met,
    // and that index picks the case below.
    static constexpr Member members[] = {
        {"name", Presence::Required},         {"longname", Presence::Required},
        {"classname", Presence::Required},    {"element_spec", Presence::Required},
        {"element_properties", Presence::Required},
    };
    std::optional<std::string> name, longname, classname;
    std::optional<v4::element_spec::Spec> element;
    std::optional<v4::property::Properties> properties;
    auto done = r.record("struct Spec", members, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return vuq_base::json::fill(name, r.string());
        case 1: return vuq_base::json::fill(longname, r.string());
        case 2: return vuq_base::json::fill(classname, r.string());
        case 3: return vuq_base::json::fill(element, v4::element_spec::read_spec(r));
        default: return vuq_base::json::fill(properties, v4::property::read_properties(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // The optionals are dereferenced only after the record read has succeeded.
    return Spec{std::move(*name), std::move(*longname), std::move(*classname), std::move(*element),
                std::move(*properties)};
}

}  // namespace roraravu_common::protocol::device_spec
