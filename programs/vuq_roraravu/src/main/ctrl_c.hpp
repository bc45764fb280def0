#pragma once
// Ctrl-C, SIGTERM and SIGHUP quit the application the same way as closing its last window: a
// thread of its own waits for the signals and only posts an idle callback that quits the main
// application on the main loop. A test recording under way is stopped first, so its file is
// finished (bounded: ui/test_dialog/test_dialog.hpp); a second signal, or a close of the main
// window, meanwhile quits at once.

#include "vuq_base/error.hpp"

namespace vuq_roraravu::main {

// Blocks the three signals in the calling thread, and so in every thread started after it. Call
// it before any other thread starts, so no other thread takes them.
vuq_base::Result<void> block_quit_signals();

// Starts the thread that waits for them ("Error setting Ctrl-C handler" when it cannot).
vuq_base::Result<void> install_ctrl_c_handler();

} // namespace vuq_roraravu::main
