#pragma once
// The front end's entry: service replacement, report export, or the GUI run.

namespace vuq_roraravu::main {

// The process exit status: 0 after a run or a report export, 1 after a failure, 2 for a usage
// error (the parser ends the process itself then).
int run(int argc, char** argv);

} // namespace vuq_roraravu::main
