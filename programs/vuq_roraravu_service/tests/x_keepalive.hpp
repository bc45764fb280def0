#pragma once
// One X connection held open for a test: an X server resets when its last client leaves and
// refuses connections for a moment meanwhile, which code that connects again and again (every
// pipeline build measures the screens) would otherwise run into.

#include <xcb/xcb.h>

#include <string>

namespace service_test {

class XKeepAlive {
public:
    explicit XKeepAlive(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
    XKeepAlive(const XKeepAlive&) = delete;
    XKeepAlive& operator=(const XKeepAlive&) = delete;
    ~XKeepAlive() { xcb_disconnect(connection_); }

    bool ok() const { return xcb_connection_has_error(connection_) == 0; }

private:
    xcb_connection_t* connection_;
};

} // namespace service_test
