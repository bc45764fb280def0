#pragma once
// Test support: a private Xvfb named by DISPLAY, whose screen the stand-in NvFBC library
// captures, with what tests do to that screen: paint it, move the pointer, change its size.

#include <vuq_gst_test/xvfb.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

// Xlib's macros of common words would clash with the test framework's names.
#undef None
#undef Bool
#undef Status
#undef Success
#undef True
#undef False

namespace vuqnv_test {

class Screen {
public:
    // Starts the server with one screen ("640x480x24"), in place of one started before, and
    // names it in DISPLAY; false when the server cannot be started.
    bool start(const std::string& screen = "640x480x24") {
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
        server_.reset();
        server_ = vuq_gst_test::Xvfb::start({screen});
        if (!server_) return false;
        setenv("DISPLAY", server_->display().c_str(), 1);
        display_ = XOpenDisplay(server_->display().c_str());
        return display_ != nullptr;
    }

    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    Display* display() const { return display_; }

    // Paints a rectangle of the root window in 0xRRGGBB.
    void fill(int x, int y, unsigned width, unsigned height, std::uint32_t rgb) {
        GC gc = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, DefaultRootWindow(display_), gc, x, y, width, height);
        XFreeGC(display_, gc);
        XSync(display_, 0);
    }

    // The stripes every capture test looks for: four vertical bands of red, green, blue and
    // white across the screen, each a quarter of its width.
    static constexpr std::uint32_t kStripes[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    void paint_stripes(unsigned width, unsigned height) {
        for (unsigned i = 0; i < 4; ++i) {
            fill(static_cast<int>(i * width / 4), 0, width / 4 + 1, height, kStripes[i]);
        }
    }

    void move_pointer(int x, int y) {
        XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, 0);
    }

    // A mode set: the screen takes the new size (its output is switched off first, as the
    // server's single mode would not fit).
    bool resize(unsigned width, unsigned height) {
        Window root = DefaultRootWindow(display_);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
        if (resources == nullptr) return false;
        for (int i = 0; i < resources->ncrtc; ++i) {
            XRRSetCrtcConfig(display_, resources, resources->crtcs[i], 0, 0, 0, 0, RR_Rotate_0,
                             nullptr, 0);
        }
        XRRFreeScreenResources(resources);
        XRRSetScreenSize(display_, root, static_cast<int>(width), static_cast<int>(height),
                         static_cast<int>(width / 4), static_cast<int>(height / 4));
        XSync(display_, 0);
        return true;
    }

private:
    std::optional<vuq_gst_test::Xvfb> server_;
    Display* display_ = nullptr;
};

} // namespace vuqnv_test
