#pragma once
// A broken connection to an X server must not end the service. Xlib's default reaction to an I/O
// error on a display is exit(1), from whatever thread noticed it (a screen capture's streaming
// thread): no reply, no exit report, an unfinished file. With this installed Xlib only reports
// the loss; the callback then has to end what still uses that display soon, since Xlib calls on
// a broken display fail and, kept up long enough, corrupt its request buffer.
//
//   gst_helper::watch_x_connections([weak](const std::string& display) { /* post to the main loop */ });

#include <functional>
#include <string>

namespace vuq_roraravu_service_lib::gst_helper {

// Installs the handlers (once per process; a later call replaces the callback). `on_lost` runs on
// the thread that noticed the loss, with the display's name.
void watch_x_connections(std::function<void(const std::string& display)> on_lost);

} // namespace vuq_roraravu_service_lib::gst_helper
