#pragma once
// Start-up of the configuration library.

namespace roraravu_common::misc {

// Loads the library's message catalogue once (later calls do nothing). Call it at start-up, before
// any configuration file is loaded or saved; safe to call from several threads.
void init();

}  // namespace roraravu_common::misc
