/*
 * Works out where the monitors of an X screen lie inside a source's captured frame.
 * `source_regions` picks the display and crop properties by the source's key, gets the layout from
 * `screen_regions`, and clips it to a crop box. `screen_regions` first probes whether the display
 * answers. `query_beside` then starts `run_query` on a detached thread, which opens a `Connection`
 * and calls `query_screen_regions`, while the caller waits on the shared `Query` until a deadline.
 * Failures come back as `Error` values with context, never as exceptions from the X calls.
 */
#include "stream_geometry/stream_geometry.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider/reachability.hpp>

#include <fmt/format.h>

#include <sys/socket.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vuq_roraravu_service_lib::stream_geometry {

namespace v4 = roraravu_common::configuration::version4;
using segmentation::geometry::Position;
using segmentation::geometry::Rect;
using segmentation::geometry::Regions;
using segmentation::geometry::Size;
using vuq_base::Error;
using vuq_base::Result;

namespace {

// Edges handed to `Regions::clip`: left and top are the first pixel, right and bottom one past the
// last, as both branches of `source_regions` build them.
struct CropBox {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
};

// A property of the kind the table of the source asks for; another kind counts as absent, so a
// hand-edited configuration cannot crash the service.
template <class T>
std::optional<T> read_property(const v4::source::Source& source, std::string_view name) {
    const v4::property::Property* value = source.properties.find(name);
    if (value == nullptr) return std::nullopt;
    return v4::property::try_into<T>(*value);
}

// Four crop properties, 0 when absent; all four 0 means no crop box.
std::array<std::uint64_t, 4> read_crop(const v4::source::Source& source, std::array<std::string_view, 4> names) {
    std::array<std::uint64_t, 4> values{};
    // Each value is read as a 32-bit property and widened to 64 bits, so sums such as width plus
    // offset in `source_regions` cannot wrap. An absent property, or one of another kind, reads as
    // 0 and is indistinguishable from an explicit 0.
    for (std::size_t i = 0; i < names.size(); ++i) values[i] = read_property<std::uint32_t>(source, names[i]).value_or(0);
    return values;
}

bool all_zero(const std::array<std::uint64_t, 4>& values) {
    return values == std::array<std::uint64_t, 4>{};
}

// Turns a code from `xcb_connection_has_error` into text; any code not listed, 0 included, falls
// to the numbered default.
std::string connection_error_text(int code) {
    switch (code) {
    case XCB_CONN_ERROR: return "Connection error: socket, pipe or other stream error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "Connection closed: extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "Connection closed: insufficient memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "Connection closed: request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR: return "Connection closed: error parsing the display string";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "Connection closed: no such screen on the display";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "Connection closed: file descriptor passing failed";
    default: return fmt::format("Connection error {}", code);
    }
}

// Only formats the fields; the caller, `take_reply`, frees the error structure.
Error x_error(const xcb_generic_error_t* error) {
    return Error(fmt::format("X protocol error: code {}, major opcode {}, minor opcode {}, resource {}",
                             error->error_code, error->major_code, error->minor_code,
                             error->resource_id));
}

// An X request's reply or its error; a reply missing without an error means the connection broke.
template <class Reply>
Result<Reply*> take_reply(xcb_connection_t* connection, Reply* reply, xcb_generic_error_t* error) {
    // A reply returned here stays owned by the caller, who must `std::free` it, as every call site
    // does right after reading its fields.
    if (reply != nullptr) return reply;
    if (error != nullptr) {
        Error e = x_error(error);
        std::free(error);
        return std::unexpected(std::move(e));
    }
    return std::unexpected(Error(connection_error_text(xcb_connection_has_error(connection))));
}

// Replies that will not be read any more are dropped, so libxcb does not keep them.
template <class Cookie>
void discard_from(xcb_connection_t* connection, const std::vector<Cookie>& cookies, std::size_t first) {
    // Used when one reply has failed and the function returns early: the pending replies of the
    // cookies from `first` on would otherwise stay queued in libxcb.
    for (std::size_t i = first; i < cookies.size(); ++i) xcb_discard_reply(connection, cookies[i].sequence);
}

// Owns one libxcb connection for its lifetime; a failed connect is not reported here but read
// later through `xcb_connection_has_error`.
class Connection {
public:
    explicit Connection(const std::optional<std::string>& display_name)
        : connection_(xcb_connect(display_name ? display_name->c_str() : nullptr, &screen_number_)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { xcb_disconnect(connection_); }

    xcb_connection_t* get() const { return connection_; }
    int screen_number() const { return screen_number_; }

    Result<void> flush() {
        // `xcb_flush` returns a positive value on success and 0 or less when the connection has
        // failed.
        if (xcb_flush(connection_) > 0) return {};
        return std::unexpected(Error(connection_error_text(xcb_connection_has_error(connection_))));
    }

private:
    // Declared before `connection_` on purpose: members are initialised in declaration order, so
    // this 0 is set first and `xcb_connect` then writes the real screen number into it; in the
    // reverse order the 0 would overwrite it.
    int screen_number_ = 0;
    xcb_connection_t* connection_;
};

Result<Regions> query_screen_regions(Connection& connection) {
    xcb_connection_t* c = connection.get();
    // The only place a failed `xcb_connect` is detected, since the `Connection` constructor does
    // not check.
    if (int code = xcb_connection_has_error(c); code != 0) {
        return std::unexpected(Error(connection_error_text(code)).context("Cannot connect XCB"));
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || !randr->present) {
        return std::unexpected(Error("Extension RANDR not present").context("Cannot connect XCB"));
    }

    xcb_generic_error_t* error = nullptr;
    // Version 1.6 is what the request offers, but only a major version of at least 1 is required
    // of the server's answer.
    auto version = take_reply(c, xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), &error), error);
    if (!version) return std::unexpected(std::move(version.error()).context("Cannot query RANDR version"));
    const std::uint32_t major = (*version)->major_version;
    std::free(*version);
    if (major < 1) {
        return vuq_base::fail(
            fmt::format("{} extension major version expect minimum {} got {}", "RANDR", 1, major));
    }

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator `screen_number` times; running out of screens first leaves `rem` at
    // 0, e.g. screen 2 on a display with a single screen.
    for (int i = 0; i < connection.screen_number() && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        return vuq_base::fail(fmt::format("Screen {} not found on the display", connection.screen_number()));
    }
    const xcb_screen_t* screen = screens.data;
    const std::uint64_t screen_width = screen->width_in_pixels;
    // Widened to 64 bits so that CRTC position plus size below cannot wrap.
    const std::uint64_t screen_height = screen->height_in_pixels;

    error = nullptr;
    auto resources = take_reply(
        c, xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, screen->root), &error),
        error);
    if (!resources) return std::unexpected(std::move(resources.error()));
    VUQ_DEBUG(kLogTarget, "XCB resolution: {}x{}", screen_width, screen_height);

    // The output array lives inside the resources reply, so every output-info request is sent
    // before that reply is freed.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_outputs(*resources);
    const int output_count = xcb_randr_get_screen_resources_outputs_length(*resources);
    std::vector<xcb_randr_get_output_info_cookie_t> output_cookies;
    output_cookies.reserve(static_cast<std::size_t>(output_count));
    // All requests go out before any reply is read, so the server answers them in one round trip
    // rather than one per output.
    for (int i = 0; i < output_count; ++i) {
        output_cookies.push_back(xcb_randr_get_output_info(c, outputs[i], 0));
    }
    std::free(*resources);
    if (auto flushed = connection.flush(); !flushed) return std::unexpected(std::move(flushed.error()));

    std::vector<xcb_randr_get_crtc_info_cookie_t> crtc_cookies;
    for (std::size_t i = 0; i < output_cookies.size(); ++i) {
        error = nullptr;
        auto info = take_reply(c, xcb_randr_get_output_info_reply(c, output_cookies[i], &error), error);
        if (!info) {
            // Both the later output-info replies and the CRTC-info requests already sent are
            // discarded before returning.
            discard_from(c, output_cookies, i + 1);
            discard_from(c, crtc_cookies, 0);
            return std::unexpected(std::move(info.error()).context("RANDR extension get output info failed"));
        }
        const xcb_randr_crtc_t crtc = (*info)->crtc;
        std::free(*info);
        // An output with no CRTC (`XCB_NONE`, 0) shows nothing and adds no rectangle. Two outputs
        // sharing one CRTC each queue a request, so a mirrored CRTC yields its rectangle twice.
        if (crtc == 0) continue;
        crtc_cookies.push_back(xcb_randr_get_crtc_info(c, crtc, 0));
    }
    if (auto flushed = connection.flush(); !flushed) return std::unexpected(std::move(flushed.error()));

    Regions regions;
    regions.size = Size{screen_width, screen_height};
    for (std::size_t i = 0; i < crtc_cookies.size(); ++i) {
        error = nullptr;
        auto crtc = take_reply(c, xcb_randr_get_crtc_info_reply(c, crtc_cookies[i], &error), error);
        if (!crtc) {
            discard_from(c, crtc_cookies, i + 1);
            return std::unexpected(std::move(crtc.error()).context("RANDR extension get CRTC info failed"));
        }
        const std::int16_t x = (*crtc)->x;
        const std::int16_t y = (*crtc)->y;
        const std::uint16_t width = (*crtc)->width;
        const std::uint16_t height = (*crtc)->height;
        std::free(*crtc);
        // Only CRTCs at non-negative positions are kept, because `Rect` positions are unsigned.
        if (x < 0 || y < 0) {
            VUQ_WARN(kLogTarget, "CRTC {}x{}{:+}{:+} negative position coordinates - ignore this CRTC", width,
                     height, x, y);
            continue;
        }
        const auto ux = static_cast<std::uint64_t>(x);
        const auto uy = static_cast<std::uint64_t>(y);
        // Example: on a 1920x1080 screen, a CRTC at x 1280 with width 1280 ends at 2560 > 1920 and
        // is skipped with a warning.
        if (ux + width > screen_width || uy + height > screen_height) {
            VUQ_WARN(kLogTarget, "CRTC {}x{}{:+}{:+} outside screen geometry {}x{} - ignore this CRTC", width,
                     height, x, y, screen_width, screen_height);
            continue;
        }
        regions.rects.push_back(Rect{Position{ux, uy}, Size{width, height}});
    }
    VUQ_DEBUG(kLogTarget, "XCB screens: {}", regions_debug_text(regions));
    return regions;
}

// Renders the crop as `None` or `Some((left, top, right, bottom))` for the trace log.
std::string crop_debug_text(const std::optional<CropBox>& crop) {
    if (!crop) return "None";
    return fmt::format("Some(({}, {}, {}, {}))", crop->left, crop->top, crop->right, crop->bottom);
}

// `is_silent_display` looks for this text, so both places that build the error through
// `silent_display_error` are recognised.
constexpr std::string_view kSilentSuffix = "did not answer in time";

Error silent_display_error(const std::string& display) {
    return Error(fmt::format("The X display \"{}\" {} ({} s)", display, kSilentSuffix, kAnswerBound.count()))
        .context("Cannot connect XCB");
}

// One look at a display's monitor layout, made on a thread of its own: libxcb waits for every
// answer of the server without limit, and the caller (the main loop building a pipeline) must not.
struct Query {
    // Every field is guarded by `mutex`; `result` is set once, by `run_query`, and `finished` is
    // notified after that.
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result<Regions>> result;
    // The connection's socket while the query may wait on the server.
    int fd = -1;
    // The caller has stopped waiting.
    bool abandoned = false;
};

// Runs on the detached thread. It connects, publishes the socket unless the caller has already
// given up, runs the query, then withdraws the socket and stores the result.
void run_query(const std::shared_ptr<Query>& query, const std::optional<std::string>& display_name) {
    Connection connection(display_name);
    {
        std::lock_guard lock(query->mutex);
        // When the caller has already given up, nothing is queried; the `Connection` destructor
        // closes the socket on return.
        if (query->abandoned) return;
        if (xcb_connection_has_error(connection.get()) == 0) {
            // The descriptor is published only for a healthy connection, so the caller has
            // something to shut down only while a query is really waiting.
            query->fd = xcb_get_file_descriptor(connection.get());
        }
    }
    auto result = query_screen_regions(connection);
    {
        // Taken back before the connection closes the socket, so the caller never shuts down a
        // descriptor that has been reused meanwhile.
        std::lock_guard lock(query->mutex);
        query->fd = -1;
        query->result = std::move(result);
    }
    // Notified after the lock is released; the waiter's predicate reads `result`, so a wake-up
    // before the store cannot be taken for completion.
    query->finished.notify_all();
}

Result<Regions> query_beside(const std::optional<std::string>& display_name, const std::string& shown,
                             std::chrono::steady_clock::time_point deadline) {
    // Shared by the caller and the thread, so the `Query` lives until whichever of them ends last;
    // the thread is detached and never joined.
    auto query = std::make_shared<Query>();
    try {
        vuq_base::spawn_named_thread("xcb-geometry", [query, display_name] { run_query(query, display_name); })
            .detach();
    } catch (const std::system_error& e) {
        return vuq_base::fail(Error(e.what()).context("Cannot start the look at the X screen"));
    }
    std::unique_lock lock(query->mutex);
    // The predicate form covers spurious wake-ups and returns false only when the deadline passes
    // with no result stored.
    if (query->finished.wait_until(lock, deadline, [&] { return query->result.has_value(); })) {
        return std::move(*query->result);
    }
    // Still under the lock: `run_query` either sees `abandoned` before publishing its socket, or
    // has published it and it is shut down below.
    query->abandoned = true;
    // Wakes the query from its wait on the server: it ends on the broken connection. A query still
    // inside libxcb's connection set-up ends when the server answers or goes away.
    if (query->fd >= 0) ::shutdown(query->fd, SHUT_RDWR);
    return std::unexpected(silent_display_error(shown));
}

} // namespace

// Builds the text shown in the header's example, one `Rect` entry per rectangle in order.
std::string regions_debug_text(const Regions& regions) {
    std::vector<std::string> rects;
    rects.reserve(regions.rects.size());
    for (const Rect& r : regions.rects) {
        rects.push_back(fmt::format("Rect {{ pos: Position {{ x: {}, y: {} }}, size: Size {{ width: {}, height: {} }} }}",
                                    r.pos.x, r.pos.y, r.size.width, r.size.height));
    }
    return fmt::format("Regions {{ rects: [{}], size: Size {{ width: {}, height: {} }} }}", fmt::join(rects, ", "),
                       regions.size.width, regions.size.height);
}

Result<Regions> screen_regions(const std::optional<std::string>& display_name) {
    namespace reach = gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp;
    // The deadline is taken before the reachability probe, so probe and thread share one bound: if
    // the probe takes 2 s of the 5, the thread gets the remaining 3.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    const char* from_environment = std::getenv("DISPLAY");
    // An explicit name wins over `DISPLAY`; `query_beside` still receives the original optional,
    // and the `Connection` it builds falls back to libxcb's own default display when that optional
    // is empty.
    const char* name = display_name ? display_name->c_str() : from_environment;
    const std::string shown = name != nullptr ? name : "";
    // A server that does not answer is found without a thread left waiting on it; one that is
    // absent is left to libxcb, which fails at once and says why.
    if (reach::display_answer(name, kAnswerBound) == reach::DisplayAnswer::Silent) {
        return std::unexpected(silent_display_error(shown));
    }
    return query_beside(display_name, shown, deadline);
}

// Checks only the last entry of the error's chain for `kSilentSuffix`.
bool is_silent_display(const Error& error) { return error.chain().back().find(kSilentSuffix) != std::string::npos; }

Result<Regions> source_regions(const v4::source::Source& source) {
    VUQ_TRACE(kLogTarget, "xcb-detect enabled");
    Regions regions;
    std::optional<CropBox> crop;

    // This source always captures the default display, so no display name is read.
    if (source.key == "vuqnvfbc") {
        auto screen = screen_regions(std::nullopt);
        if (!screen) return screen;
        regions = std::move(*screen);
        const auto box = read_crop(source, {"offset-x", "offset-y", "width", "height"});
        const auto [offset_x, offset_y, width, height] = box;
        if (!all_zero(box)) {
            // A zero size stands for the whole screen size, not for the rest after the offset.
            const std::uint64_t right = (width != 0 ? width : regions.size.width) + offset_x;
            const std::uint64_t bottom = (height != 0 ? height : regions.size.height) + offset_y;
            if (right <= regions.size.width && bottom <= regions.size.height) {
                crop = CropBox{offset_x, offset_y, right, bottom};
            } else {
                VUQ_WARN(kLogTarget, "Incorrect crop values");
            }
        }
    } else if (source.key == "ximagesrc") {
        // A window capture has no monitor layout.
        if (auto xname = read_property<std::optional<std::string>>(source, "xname"); xname && *xname) {
            return Regions{};
        }
        // A non-zero `xid` also names a single window, so no monitor layout is looked up.
        if (read_property<std::uint64_t>(source, "xid").value_or(0) != 0) return Regions{};
        std::optional<std::string> display;
        if (auto name = read_property<std::optional<std::string>>(source, "display-name"); name && *name) {
            display = **name;
        }
        auto screen = screen_regions(display);
        if (!screen) return screen;
        regions = std::move(*screen);
        const auto box = read_crop(source, {"startx", "starty", "endx", "endy"});
        const auto [startx, starty, endx, endy] = box;
        if (!all_zero(box)) {
            // The end coordinates are inclusive; 0 means the screen edge.
            const std::uint64_t right = endx != 0 ? endx + 1 : regions.size.width;
            const std::uint64_t bottom = endy != 0 ? endy + 1 : regions.size.height;
            if (startx <= right && right <= regions.size.width && starty <= bottom &&
                bottom <= regions.size.height) {
                crop = CropBox{startx, starty, right, bottom};
            } else {
                VUQ_WARN(kLogTarget, "Incorrect crop values");
            }
        }
    }

    // Any other source key reaches here with default `Regions` and no crop.
    VUQ_TRACE(kLogTarget, "Clip: {}", crop_debug_text(crop));
    // A rejected crop leaves `crop` empty, so the whole-screen regions are returned unclipped.
    if (crop) regions.clip(crop->left, crop->top, crop->right, crop->bottom);
    return regions;
}

} // namespace vuq_roraravu_service_lib::stream_geometry
