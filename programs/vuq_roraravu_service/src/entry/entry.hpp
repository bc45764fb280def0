#pragma once
// The program entry of vuq_roraravu_service: identity, folders, command line, run directory,
// logging, then exactly one subcommand, and the exit report.

namespace vuq_roraravu_service_lib::entry {

// Returns the process exit status (0 success, 1 error or end of standard input, 2 misuse).
int run(int argc, char** argv);

} // namespace vuq_roraravu_service_lib::entry
