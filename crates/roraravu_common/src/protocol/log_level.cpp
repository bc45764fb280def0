/*
 * Maps the two log level enums to and from their bare JSON names. A name's position in its table
 * is the enum's numeric value. So names are found by indexing, and reads turn an index straight
 * into the enum, which means each table must follow its enum's order.
 */
#include "roraravu_common/protocol/log_level.hpp"

namespace roraravu_common::protocol::log_level {

namespace {

using vuq_base::json::Alternative;
using vuq_base::json::Payload;
using vuq_base::json::Read;

// LevelFilter has Off at 0, so each of its names sits one place later than in level_names.
constexpr Alternative filter_names[] = {{"Off", Payload::None},  {"Error", Payload::None},
                                        {"Warning", Payload::None}, {"Info", Payload::None},
                                        {"Debug", Payload::None}, {"Trace", Payload::None}};
constexpr Alternative level_names[] = {{"Error", Payload::None}, {"Warning", Payload::None},
                                       {"Info", Payload::None},  {"Debug", Payload::None},
                                       {"Trace", Payload::None}};

template <class T>
Read<T> read_unit_enum(vuq_base::json::Reader& r, std::span<const Alternative> names) {
    T out{};
    auto done = r.alternative(names, [&](std::size_t i) -> Read<void> {
        // The index becomes the enum value: "Warning" gives 2 as a LevelFilter but 1 as a Level.
        out = static_cast<T>(i);
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

}  // namespace

// The enum value is used directly as the table index.
std::string_view name(LevelFilter level) { return filter_names[static_cast<std::size_t>(level)].name; }
std::string_view name(Level level) { return level_names[static_cast<std::size_t>(level)].name; }

Read<LevelFilter> read_level_filter(vuq_base::json::Reader& r) { return read_unit_enum<LevelFilter>(r, filter_names); }
Read<Level> read_level(vuq_base::json::Reader& r) { return read_unit_enum<Level>(r, level_names); }

void write(vuq_base::json::Writer& w, LevelFilter level) { w.unit_variant(name(level)); }
void write(vuq_base::json::Writer& w, Level level) { w.unit_variant(name(level)); }

}  // namespace roraravu_common::protocol::log_level
