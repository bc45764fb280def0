#pragma once
// Work that runs beside the user's, in a private service child of its own that nobody waits for:
// the plug-in register dump of the start-up checks. The child outlives the component that asked
// for it; the end of the program ends it, bounded, together with whatever it started.
//
//   roraravuservice::run_beside("plugin_register", std::chrono::minutes(5),
//       [](RoraravuProcessIO& io, Limit limit) { return roraravuservice::dump_plugin_register(io, limit); },
//       {"registry.bin"});
//   ...
//   roraravuservice::end_work_beside(std::chrono::seconds(2));   // at the end of the run
//
// The work runs on a thread of its own: the child is started in the numbered working directory,
// the requests run (each waiting at most the limit), the child is asked to Exit and waited for.
// What goes wrong is logged (target "vuq_roraravu::roraravuservice"), never shown: nothing waits
// for the outcome.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "roraravuservice/roraravuservice.hpp"

namespace vuq_roraravu::roraravuservice {

// Starts the work and returns at once. `leftovers` are file names in the child's working directory
// that the child would have removed itself; when it has to be ended before it is done, they go.
void run_beside(std::string working_dir, Limit limit, std::function<vuq_base::Result<void>(RoraravuProcessIO&, Limit)> requests,
                std::vector<std::string> leftovers = {});

// Ends every child of run_beside that still works, with what it started, and waits at most `limit`
// for their work to wind up. Called once at the end of the run; work that ran out in time has
// left already.
void end_work_beside(std::chrono::milliseconds limit);

// How many children of run_beside are still at work.
std::size_t work_beside_count();

}  // namespace vuq_roraravu::roraravuservice
