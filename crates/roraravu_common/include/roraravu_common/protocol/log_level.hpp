/*
 * Declares the protocol's log levels with their names and JSON forms; LevelFilter puts Off before
 * Error, so the same level sits one higher in LevelFilter than in Level (Error is 1 there, 0
 * here).
 */
#pragma once
// Log levels as the protocol names them ("Warning", not "Warn").

#include <cstdint>
#include <string_view>

#include "vuq_base/json.hpp"

namespace roraravu_common::protocol::log_level {

enum class LevelFilter : std::uint8_t { Off, Error, Warning, Info, Debug, Trace };
enum class Level : std::uint8_t { Error, Warning, Info, Debug, Trace };

std::string_view name(LevelFilter level);
std::string_view name(Level level);

vuq_base::json::Read<LevelFilter> read_level_filter(vuq_base::json::Reader& r);
vuq_base::json::Read<Level> read_level(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, LevelFilter level);
void write(vuq_base::json::Writer& w, Level level);

}  // namespace roraravu_common::protocol::log_level
