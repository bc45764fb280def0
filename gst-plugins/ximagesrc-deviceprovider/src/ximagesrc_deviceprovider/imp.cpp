/*
 * Finds the X displays a machine answers on and publishes each as a device that builds an
 * ximagesrc for it. poll first checks that ximagesrc exists. It then probes DISPLAY and the
 * numbered displays :0 to :99 one after another, each behind a bounded answer check before
 * xcb_connect, and reads each screen's caps through find_video_format. Only after that, under
 * devices_lock_, does it reconcile the results with devices_: it removes, keeps, replaces or adds
 * devices. Each device carries its display text in the "display-name" property and in the imp's
 * display_, and create_element passes that text on to the new element.
 */
#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider/imp.hpp>

#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider/reachability.hpp>

#include <vuq_gst/plugin.hpp>

#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider {

// The category is created on the first call only, through a function-local static, and every later
// call returns the same pointer.
GstDebugCategory* debug_category() {
    static GstDebugCategory* const category =
        _gst_debug_category_new("ximagesrcdeviceprovider", 0, "Ximagesrc Device Provider");
    return category;
}

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider

// Makes GST_LOG, GST_DEBUG and the other macros below log into the provider's own category.
#define GST_CAT_DEFAULT (::gstximagesrcdeviceprovider::ximagesrc_deviceprovider::debug_category())

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp {
namespace {

constexpr const char* device_class = "Source/Video";
constexpr const char* element_factory = "ximagesrc";
// Each pass probes the 100 numbers :0 to :99 as well as DISPLAY, in turn, so silent servers can
// cost up to about one answer_budget each.
constexpr int highest_display_number = 99;
// How long one display may take to answer before a pass gives up on it.
constexpr auto answer_budget = std::chrono::milliseconds(1000);

// These deleters free caps and structures on every early return.
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct StructureFree {
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;

// A display found during one pass; no display text for the display of DISPLAY.
struct Candidate {
    // Empty for the DISPLAY candidate, which matches a device whose "display-name" reads back as
    // none.
    std::optional<std::string> display;
    CapsPtr caps;
};

// Host, display number and screen number of a display name.
struct DisplayIdentity {
    std::string host;
    int display = 0;
    int screen = 0;
    // All three fields are compared, so ":0" and ":0.1" differ by screen, and "localhost:0" and
    // ":0" differ by host.
    bool operator==(const DisplayIdentity&) const = default;
};

// xcb_parse_display returns 0 when the name does not parse. On success it hands back a malloc'd
// host, which is freed here. For example ":3.1" gives host "", display 3 and screen 1.
std::optional<DisplayIdentity> parse_display(const char* name) {
    char* host = nullptr;
    DisplayIdentity identity;
    if (xcb_parse_display(name, &host, &identity.display, &identity.screen) == 0) {
        return std::nullopt;
    }
    identity.host = host != nullptr ? host : "";
    std::free(host);
    return identity;
}

// Read on every call and never cached, so each pass and each device name sees DISPLAY as it is
// now.
std::optional<std::string> display_variable() {
    const char* value = g_getenv("DISPLAY");
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Only valid UTF-8 is parsed or shown in a device name. Other text still gets probed as DISPLAY,
// but under the name without the value.
bool is_valid_text(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Connects to `connect_name` (nullptr: libxcb follows DISPLAY) once `check_name` has answered in
// time, and reads the caps of the screen the name selects.
CapsPtr read_display_caps(const char* check_name, const char* connect_name) {
    // The answer check always uses a real name. For the DISPLAY device that is the variable's
    // value, while connect_name is nullptr so libxcb reads DISPLAY itself.
    if (!display_answers(check_name, answer_budget)) {
        return {};
    }
    int screen = 0;
    // xcb_connect hands back a connection object even when it fails, and that object has to be
    // disconnected too.
    xcb_connection_t* connection = xcb_connect(connect_name, &screen);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return {};
    }
    // `screen` is the screen number that xcb_connect took from the name, such as 1 for ":0.1". A
    // missing screen gives nullptr, and the pass then skips this display.
    CapsPtr caps(find_video_format(connection, screen));
    xcb_disconnect(connection);
    if (!caps) {
        GST_DEBUG("Display %s has no screen %d", check_name, screen);
    }
    return caps;
}

// Reads the display text back from the device's properties, whose copy the StructurePtr frees. A
// missing structure, a missing field or a null string all give none, which is how the DISPLAY
// device compares equal to its candidate.
std::optional<std::string> device_display_text(GstDevice* device) {
    StructurePtr properties(gst_device_get_properties(device));
    if (!properties) {
        return std::nullopt;
    }
    const gchar* display = gst_structure_get_string(properties.get(), "display-name");
    if (display == nullptr) {
        return std::nullopt;
    }
    return std::string(display);
}

std::string device_name(const std::optional<std::string>& display) {
    if (display) {
        // For example ":3" gives `X11-Server display port ":3"`.
        return "X11-Server display port \"" + *display + "\"";
    }
    // Read afresh so that the name shows the variable as it is now.
    const auto variable = display_variable();
    if (variable && is_valid_text(*variable)) {
        return "X11-Server use DISPLAY environment variable, current value \"" + *variable + "\"";
    }
    return "X11-Server use DISPLAY environment variable";
}

// A new device for the candidate, with a reference of the caller's (not floating).
GstDevice* make_device(const Candidate& candidate) {
    const std::string name = device_name(candidate.display);
    StructurePtr properties(gst_structure_new_empty("properties"));
    GValue display = G_VALUE_INIT;
    g_value_init(&display, G_TYPE_STRING);
    // The DISPLAY device stores a null string, which device_display_text reads back as none.
    g_value_set_string(&display, candidate.display ? candidate.display->c_str() : nullptr);
    // take_value moves the GValue into the structure, so it is not unset here.
    gst_structure_take_value(properties.get(), "display-name", &display);

    GstDevice* device = vuq_gst::device_provider::new_device(device_get_type(), candidate.caps.get(), name.c_str(),
                                                             device_class, properties.get());
    // Only numbered devices get display_ set; the DISPLAY device keeps it empty, so create_element
    // sets a null "display-name".
    if (candidate.display) {
        reinterpret_cast<ximagesrc_deviceprovider::Device*>(device)->imp->set_display(*candidate.display);
    }
    return device;
}

struct PixelMasks {
    int endianness = G_BIG_ENDIAN;
    guint32 red = 0;
    guint32 green = 0;
    guint32 blue = 0;
    guint32 alpha = 0;
};

// The masks as GStreamer's format lookup expects them. A little-endian server stores 24- and
// 32-bit pixels byte-reversed, so its masks are turned into the big-endian byte layout.
PixelMasks pixel_masks(int depth, int bpp, std::uint8_t image_byte_order, guint32 red,
                       guint32 green, guint32 blue) {
    PixelMasks masks;
    // Example: on an LSB-first server with bpp 32, a red mask of 0x00ff0000 swaps to 0x0000ff00.
    // With bpp 24 the swapped mask is also shifted right by 8, giving 0x000000ff.
    if (image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && (bpp == 24 || bpp == 32)) {
        const int shift = bpp == 24 ? 8 : 0;
        masks.red = GUINT32_SWAP_LE_BE(red) >> shift;
        masks.green = GUINT32_SWAP_LE_BE(green) >> shift;
        masks.blue = GUINT32_SWAP_LE_BE(blue) >> shift;
        masks.endianness = G_BIG_ENDIAN;
    } else {
        masks.red = red;
        masks.green = green;
        masks.blue = blue;
        // Other pixel sizes, such as 16 bits, keep the server's masks and report its own byte
        // order.
        masks.endianness =
            image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST ? G_BIG_ENDIAN : G_LITTLE_ENDIAN;
    }
    // At depth 32 every bit that no colour uses is alpha. For example, colour masks 0x00ff0000,
    // 0x0000ff00 and 0x000000ff leave 0xff000000.
    masks.alpha = depth == 32 ? ~(masks.red | masks.green | masks.blue) : 0;
    return masks;
}

// The first entry of an xcb list that satisfies `matches`, or nullptr.
template <class Iterator, class Matches>
auto find_entry(Iterator it, void (*next)(Iterator*), Matches matches) -> decltype(it.data) {
    // Walks the list by its remaining count; `next` moves data forward and lowers rem.
    for (; it.rem > 0; next(&it)) {
        if (matches(*it.data)) {
            return it.data;
        }
    }
    return nullptr;
}

// The raw-video format of the screen's root visual, when its masks name one.
std::optional<GstVideoFormat> root_video_format(const xcb_setup_t* setup,
                                                const xcb_screen_t* screen) {
    // Three lookups in a chain: the allowed-depth entry for the root depth, the root visual inside
    // it, and the pixmap format of that depth for the bits per pixel. Any one missing ends the
    // chain with no format.
    const int depth = screen->root_depth;
    const xcb_depth_t* root_depth =
        find_entry(xcb_screen_allowed_depths_iterator(screen), xcb_depth_next,
                   [&](const xcb_depth_t& entry) { return entry.depth == depth; });
    if (root_depth == nullptr) {
        GST_LOG("Failed to find root depth %d", depth);
        return std::nullopt;
    }

    const xcb_visualtype_t* visual = find_entry(
        xcb_depth_visuals_iterator(root_depth), xcb_visualtype_next,
        [&](const xcb_visualtype_t& entry) { return entry.visual_id == screen->root_visual; });
    if (visual == nullptr) {
        GST_LOG("Failed to find root visual %u", screen->root_visual);
        return std::nullopt;
    }

    const xcb_format_t* pixmap_format =
        find_entry(xcb_setup_pixmap_formats_iterator(setup), xcb_format_next,
                   [&](const xcb_format_t& entry) { return entry.depth == depth; });
    if (pixmap_format == nullptr) {
        GST_LOG("Failed to find bits per pixel");
        return std::nullopt;
    }
    const int bpp = pixmap_format->bits_per_pixel;

    const PixelMasks masks = pixel_masks(depth, bpp, setup->image_byte_order, visual->red_mask,
                                         visual->green_mask, visual->blue_mask);
    GST_LOG("depth: %d, bpp: %d, endianness: %d, red_mask: %u, green_mask: %u, blue_mask: %u, "
            "alpha_mask: %u",
            depth, bpp, masks.endianness, masks.red, masks.green, masks.blue, masks.alpha);
    // UNKNOWN comes back when the masks fit no GStreamer format; the caps then carry only width
    // and height.
    const GstVideoFormat format = gst_video_format_from_masks(
        depth, bpp, masks.endianness, masks.red, masks.green, masks.blue, masks.alpha);
    GST_LOG("VideoFormat: %s", gst_video_format_to_string(format));
    if (format == GST_VIDEO_FORMAT_UNKNOWN) {
        return std::nullopt;
    }
    return format;
}

} // namespace

GstCaps* find_video_format(xcb_connection_t* connection, std::int32_t screen_number) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // A negative screen number has no screen.
    if (setup == nullptr || screen_number < 0) {
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(setup);
    // Steps to the screen_number-th root and stops early when the list runs out. For example,
    // screen 2 on a one-screen server ends with rem 0 and gives nullptr.
    for (std::int32_t i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem <= 0) {
        return nullptr;
    }
    const xcb_screen_t* screen = screens.data;

    GstStructure* structure = gst_structure_new(
        "video/x-raw", "width", G_TYPE_INT, static_cast<int>(screen->width_in_pixels), "height",
        G_TYPE_INT, static_cast<int>(screen->height_in_pixels), nullptr);
    if (const auto format = root_video_format(setup, screen)) {
        gst_structure_set(structure, "format", G_TYPE_STRING, gst_video_format_to_string(*format),
                          nullptr);
    }
    GstCaps* caps = gst_caps_new_empty();
    // The caps take ownership of both the structure and the features.
    gst_caps_append_structure_full(caps, structure,
                                   gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY,
                                                         nullptr));
    return caps;
}

// ---- DeviceProvider -----------------------------------------------------------------------

DeviceProvider::DeviceProvider(GstDeviceProvider* object) : PollingProvider(object, GST_CAT_DEFAULT) {}

// Drops the one reference devices_ holds on each device, under the same lock that poll and
// held_devices take.
DeviceProvider::~DeviceProvider() {
    std::lock_guard lock(devices_lock_);
    for (GstDevice* device : devices_) {
        gst_object_unref(device);
    }
    devices_.clear();
}

void DeviceProvider::poll() {
    GstDeviceProvider* const provider = object();
    GST_LOG_OBJECT(provider, "probe");

    // Without ximagesrc the pass returns before probing and leaves the published devices
    // untouched.
    if (GstElementFactory* factory = gst_element_factory_find(element_factory)) {
        gst_object_unref(factory);
    } else {
        return;
    }

    // The identity of DISPLAY is used only to skip its numbered twin; invalid or unparsable text
    // leaves it empty, so no number is skipped.
    const auto variable = display_variable();
    std::optional<DisplayIdentity> identity;
    if (variable && is_valid_text(*variable)) {
        identity = parse_display(variable->c_str());
    }

    // Connections are made without any lock held: a pass may take a while.
    std::vector<Candidate> candidates;
    // DISPLAY is probed whenever it is set, even when its text is not valid UTF-8.
    if (variable) {
        if (CapsPtr caps = read_display_caps(variable->c_str(), nullptr)) {
            candidates.push_back(Candidate{std::nullopt, std::move(caps)});
        }
    }
    for (int number = 0; number <= highest_display_number; ++number) {
        const std::string text = ":" + std::to_string(number);
        if (identity) {
            // The display of DISPLAY is offered once, as the DISPLAY device.
            const auto numbered = parse_display(text.c_str());
            // Example: with DISPLAY=":1", the name ":1" is skipped. With DISPLAY=":1.1" the screen
            // differs, so ":1" is still offered on its own.
            if (numbered && *numbered == *identity) {
                continue;
            }
        }
        if (CapsPtr caps = read_display_caps(text.c_str(), text.c_str())) {
            candidates.push_back(Candidate{text, std::move(caps)});
        }
    }

    // The lock covers only the reconciliation, so held_devices never waits on a connection.
    std::lock_guard lock(devices_lock_);
    std::vector<GstDevice*> published;
    published.reserve(devices_.size() + candidates.size());
    // Each held device is matched by display text against this pass's candidates. When no
    // candidate matches, the device is removed and its reference dropped.
    for (GstDevice* device : devices_) {
        const auto display = device_display_text(device);
        const auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                            [&](const Candidate& c) { return c.display == display; });
        if (candidate == candidates.end()) {
            gst_device_provider_device_remove(provider, device);
            gst_object_unref(device);
            continue;
        }
        CapsPtr caps(gst_device_get_caps(device));
        // Equal caps keep the same device object, and its reference moves into `published`.
        if (caps && gst_caps_is_equal(caps.get(), candidate->caps.get())) {
            published.push_back(device);
            continue;
        }
        // Changed caps get a new device. The old device's reference is dropped only after the
        // provider has been told about the replacement.
        GstDevice* replacement = make_device(*candidate);
        if (vuq_gst::device_provider::is_held_by(device, provider)) {
            gst_device_provider_device_changed(provider, replacement, device);
        } else {
            // The base class let the old device go when the provider last stopped and refuses
            // to change what it no longer holds; it learns of the replacement as a new device.
            gst_device_provider_device_add(provider, replacement);
        }
        gst_object_unref(device);
        published.push_back(replacement);
    }
    for (const Candidate& candidate : candidates) {
        // The search runs over `published`, so a device that was kept or replaced in the loop
        // above is not added a second time.
        const bool known = std::any_of(published.begin(), published.end(), [&](GstDevice* device) {
            return device_display_text(device) == candidate.display;
        });
        if (known) {
            continue;
        }
        GstDevice* device = make_device(candidate);
        gst_device_provider_device_add(provider, device);
        published.push_back(device);
    }
    // devices_ now holds exactly one reference for each device that was kept, replaced or added.
    devices_ = std::move(published);
}

// Hands out new references, copied under the lock; the caller unrefs each one.
std::vector<GstDevice*> DeviceProvider::held_devices() {
    std::lock_guard lock(devices_lock_);
    std::vector<GstDevice*> devices;
    for (GstDevice* device : devices_) devices.push_back(GST_DEVICE(gst_object_ref(device)));
    return devices;
}

// ---- Device -------------------------------------------------------------------------------

GstElement* Device::create_element(GstDevice* object, const gchar* name) const {
    GST_LOG_OBJECT(object, "create_element %s", name != nullptr ? name : "(no name)");
    GstElement* element = gst_element_factory_make(element_factory, name);
    if (element == nullptr) {
        GST_ERROR_OBJECT(object, "Cannot create element: no element factory \"%s\"",
                         element_factory);
        return nullptr;
    }
    // Checks for the property before setting it, so a factory without "display-name" fails with a
    // logged error and no element.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "display-name") == nullptr) {
        GST_ERROR_OBJECT(object, "Cannot create element: \"%s\" has no property \"display-name\"",
                         element_factory);
        // The new element's reference may be floating, so it is sunk before it is dropped, which
        // destroys the element.
        gst_object_unref(gst_object_ref_sink(element));
        return nullptr;
    }
    g_object_set(element, "display-name", display_ ? display_->c_str() : nullptr, nullptr);
    return element;
}

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp

// ---- GObject types ------------------------------------------------------------------------

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider {

// Registered once, on the first call, through a function-local static; every later call returns
// the same GType.
GType device_provider_get_type() {
    static constexpr vuq_gst::device_provider::ProviderMetadata metadata{
        "Ximagesrc Device Provider", "Source/Video", "Ximagesrc Device Provider"};
    using Type = vuq_gst::device_provider::ProviderType<imp::DeviceProvider>;
    static const GType type = Type::register_type("GstXimagesrcDeviceProvider", &metadata);
    return type;
}

GType device_get_type() {
    using Type = vuq_gst::device_provider::DeviceType<imp::Device>;
    static const GType type = Type::register_type("GstXimageSrcDevice");
    return type;
}

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider
