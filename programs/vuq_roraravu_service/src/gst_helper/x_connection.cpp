#include "gst_helper/x_connection.hpp"

#include "vuq_base/logging.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <mutex>

namespace vuq_roraravu_service_lib::gst_helper {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu_service_lib::gst_helper";

std::mutex g_mutex;
std::function<void(const std::string&)> g_on_lost;

// Called first on an I/O error (Xlib's default prints a message and ends the process here).
int on_x_io_error(Display* display) {
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    const std::string text = name != nullptr ? name : "";
    VUQ_ERROR(kTarget, "Connection to the X display \"{}\" was lost", text);
    std::function<void(const std::string&)> on_lost;
    {
        std::lock_guard lock(g_mutex);
        on_lost = g_on_lost;
    }
    if (on_lost) on_lost(text);
    return 0;
}

// Called next, per display; Xlib's default ends the process. Xlib took the display's user lock for
// that exit and never gives it back: released here, the capture can still be torn down from
// another thread. The display stays broken; its calls fail from now on.
void on_x_io_error_exit(Display* display, void*) { XUnlockDisplay(display); }

} // namespace

void watch_x_connections(std::function<void(const std::string& display)> on_lost) {
    {
        std::lock_guard lock(g_mutex);
        g_on_lost = std::move(on_lost);
    }
    XSetIOErrorHandler(on_x_io_error);
}

} // namespace vuq_roraravu_service_lib::gst_helper

// The exit handler belongs to each display (XSetIOErrorExitHandler, libX11 1.8) and the displays
// are opened inside the capture elements, so the service's own XOpenDisplay gives every display
// the handler as it opens. The executable exports it, so the plug-ins bind to it.
extern "C" Display* XOpenDisplay(const char* name) {
    using Open = Display* (*)(const char*);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    Display* display = real != nullptr ? real(name) : nullptr;
    if (display != nullptr) {
        XSetIOErrorExitHandler(display, vuq_roraravu_service_lib::gst_helper::on_x_io_error_exit, nullptr);
    }
    return display;
}
