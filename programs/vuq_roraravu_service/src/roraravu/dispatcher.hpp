#pragma once
// Handling of one posted command on the main-loop thread: run it against the roraravu and write
// exactly one reply.

#include "roraravu/roraravu.hpp"
#include "roraravu/stdin_server.hpp"

#include <glib.h>

namespace vuq_roraravu_service_lib::roraravu {

inline constexpr std::uint32_t kProtocolVersion = 6;

// The idle callback: consumes the PostedCommand* and asks to be removed.
gboolean dispatch_command(gpointer posted);

// Runs one command and builds its reply (the roraravu locked by the caller).
roraravu_common::protocol::reply::Core handle_command(Roraravu& roraravu,
                                                      const roraravu_common::protocol::command::Core& command);

} // namespace vuq_roraravu_service_lib::roraravu
