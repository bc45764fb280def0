#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider/imp.hpp>

#include "ximagesrc_deviceprovider/reachability.hpp"

#include <vuq_gst/plugin.hpp>

#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider {

GstDebugCategory* debug_category() {
    static GstDebugCategory* const category =
        _gst_debug_category_new("ximagesrcdeviceprovider", 0, "Ximagesrc Device Provider");
    return category;
}

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider

#define GST_CAT_DEFAULT (::gstximagesrcdeviceprovider::ximagesrc_deviceprovider::debug_category())

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp {
namespace {

constexpr const char* device_class = "Source/Video";
constexpr const char* element_factory = "ximagesrc";
constexpr int highest_display_number = 99;
constexpr auto poll_period = std::chrono::milliseconds(500);
// How long one display may take to answer before a pass gives up on it.
constexpr auto answer_budget = std::chrono::milliseconds(1000);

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
    std::optional<std::string> display;
    CapsPtr caps;
};

// Host, display number and screen number of a display name.
struct DisplayIdentity {
    std::string host;
    int display = 0;
    int screen = 0;
    bool operator==(const DisplayIdentity&) const = default;
};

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

std::optional<std::string> display_variable() {
    const char* value = g_getenv("DISPLAY");
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool is_valid_text(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Connects to `connect_name` (nullptr: libxcb follows DISPLAY) once `check_name` has answered in
// time, and reads the caps of the screen the name selects.
CapsPtr read_display_caps(const char* check_name, const char* connect_name) {
    if (!display_answers(check_name, answer_budget)) {
        return {};
    }
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(connect_name, &screen);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return {};
    }
    CapsPtr caps(find_video_format(connection, screen));
    xcb_disconnect(connection);
    if (!caps) {
        GST_DEBUG("Display %s has no screen %d", check_name, screen);
    }
    return caps;
}

// Whether the provider's base class holds the device: it parents the devices it was told of and
// lets them all go when the provider stops.
bool is_held_by(GstDevice* device, GstDeviceProvider* provider) {
    return gst_object_has_as_parent(GST_OBJECT(device), GST_OBJECT(provider));
}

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
    g_value_set_string(&display, candidate.display ? candidate.display->c_str() : nullptr);
    gst_structure_take_value(properties.get(), "display-name", &display);

    auto* device = static_cast<GstDevice*>(g_object_new(
        device_get_type(), "caps", candidate.caps.get(), "display-name", name.c_str(),
        "device-class", device_class, "properties", properties.get(), nullptr));
    gst_object_ref_sink(device);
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
        masks.endianness =
            image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST ? G_BIG_ENDIAN : G_LITTLE_ENDIAN;
    }
    masks.alpha = depth == 32 ? ~(masks.red | masks.green | masks.blue) : 0;
    return masks;
}

// The first entry of an xcb list that satisfies `matches`, or nullptr.
template <class Iterator, class Matches>
auto find_entry(Iterator it, void (*next)(Iterator*), Matches matches) -> decltype(it.data) {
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
    if (setup == nullptr || screen_number < 0) {
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(setup);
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
    gst_caps_append_structure_full(caps, structure,
                                   gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY,
                                                         nullptr));
    return caps;
}

// ---- DeviceProvider -----------------------------------------------------------------------

DeviceProvider::DeviceProvider(GstDeviceProvider* object) : object_(object) {}

DeviceProvider::~DeviceProvider() {
    {
        std::lock_guard lock(thread_lock_);
        if (thread_) {
            running_ = false;
            thread_->detach();
            thread_.reset();
        }
    }
    std::lock_guard lock(devices_lock_);
    for (GstDevice* device : devices_) {
        gst_object_unref(device);
    }
    devices_.clear();
}

void DeviceProvider::poll() {
    GST_LOG_OBJECT(object_, "probe");

    if (GstElementFactory* factory = gst_element_factory_find(element_factory)) {
        gst_object_unref(factory);
    } else {
        return;
    }

    const auto variable = display_variable();
    std::optional<DisplayIdentity> identity;
    if (variable && is_valid_text(*variable)) {
        identity = parse_display(variable->c_str());
    }

    // Connections are made without any lock held: a pass may take a while.
    std::vector<Candidate> candidates;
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
            if (numbered && *numbered == *identity) {
                continue;
            }
        }
        if (CapsPtr caps = read_display_caps(text.c_str(), text.c_str())) {
            candidates.push_back(Candidate{text, std::move(caps)});
        }
    }

    std::lock_guard lock(devices_lock_);
    std::vector<GstDevice*> published;
    published.reserve(devices_.size() + candidates.size());
    for (GstDevice* device : devices_) {
        const auto display = device_display_text(device);
        const auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                            [&](const Candidate& c) { return c.display == display; });
        if (candidate == candidates.end()) {
            gst_device_provider_device_remove(object_, device);
            gst_object_unref(device);
            continue;
        }
        CapsPtr caps(gst_device_get_caps(device));
        if (caps && gst_caps_is_equal(caps.get(), candidate->caps.get())) {
            published.push_back(device);
            continue;
        }
        GstDevice* replacement = make_device(*candidate);
        if (is_held_by(device, object_)) {
            gst_device_provider_device_changed(object_, replacement, device);
        } else {
            // The base class let the old device go when the provider last stopped and refuses
            // to change what it no longer holds; it learns of the replacement as a new device.
            gst_device_provider_device_add(object_, replacement);
        }
        gst_object_unref(device);
        published.push_back(replacement);
    }
    for (const Candidate& candidate : candidates) {
        const bool known = std::any_of(published.begin(), published.end(), [&](GstDevice* device) {
            return device_display_text(device) == candidate.display;
        });
        if (known) {
            continue;
        }
        GstDevice* device = make_device(candidate);
        gst_device_provider_device_add(object_, device);
        published.push_back(device);
    }
    devices_ = std::move(published);
}

GList* DeviceProvider::probe() {
    poll();
    std::lock_guard lock(devices_lock_);
    GList* list = nullptr;
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
        list = g_list_prepend(list, gst_object_ref(*it));
    }
    return list;
}

void DeviceProvider::reannounce_forgotten_devices() {
    std::lock_guard lock(devices_lock_);
    for (GstDevice* device : devices_) {
        if (!is_held_by(device, object_)) {
            gst_device_provider_device_add(object_, device);
        }
    }
}

bool DeviceProvider::start() {
    GST_LOG_OBJECT(object_, "Start");
    // GStreamer's base class drops its own device list when the provider stops, while the
    // published list survives; without this a restarted provider would never report the
    // displays it already knew.
    reannounce_forgotten_devices();

    {
        std::lock_guard lock(thread_lock_);
        if (thread_) {
            GST_LOG_OBJECT(object_, "Device provider already started");
            return true;
        }
    }
    // One pass before the thread runs, so that a monitor asked for its devices right after it
    // started already sees the displays that are there. It runs without the thread-handle lock,
    // which is never held together with the device-list lock, so a stop does not wait for it.
    poll();
    std::lock_guard lock(thread_lock_);
    if (thread_) {
        GST_LOG_OBJECT(object_, "Device provider already started");
        return true;
    }
    running_ = true;
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, object_);
    try {
        thread_.emplace(&DeviceProvider::poll_loop, weak);
    } catch (const std::system_error& error) {
        running_ = false;
        g_weak_ref_clear(weak);
        g_free(weak);
        GST_ERROR_OBJECT(object_, "Cannot start the poll thread: %s", error.what());
        return false;
    }
    return true;
}

void DeviceProvider::stop() {
    GST_LOG_OBJECT(object_, "Stop");
    std::lock_guard lock(thread_lock_);
    if (thread_) {
        running_ = false;
        // A pass in progress finishes on its own; the thread ends at its next check.
        thread_->detach();
        thread_.reset();
    }
}

void DeviceProvider::poll_loop(GWeakRef* weak) {
    for (;;) {
        // The first pass ran in start().
        std::this_thread::sleep_for(poll_period);
        // Strong only during a pass, so that the provider can go away between passes.
        auto* object = static_cast<ximagesrc_deviceprovider::DeviceProvider*>(g_weak_ref_get(weak));
        if (object == nullptr) {
            break;
        }
        if (!object->imp->running_) {
            gst_object_unref(object);
            break;
        }
        object->imp->poll();
        gst_object_unref(object);
    }
    g_weak_ref_clear(weak);
    g_free(weak);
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
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "display-name") == nullptr) {
        GST_ERROR_OBJECT(object, "Cannot create element: \"%s\" has no property \"display-name\"",
                         element_factory);
        gst_object_unref(gst_object_ref_sink(element));
        return nullptr;
    }
    g_object_set(element, "display-name", display_ ? display_->c_str() : nullptr, nullptr);
    return element;
}

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp

// ---- GObject types ------------------------------------------------------------------------

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider {
namespace {

GObjectClass* provider_parent_class = nullptr;
GObjectClass* device_parent_class = nullptr;

DeviceProvider* as_provider(gpointer object) { return static_cast<DeviceProvider*>(object); }
Device* as_device(gpointer object) { return static_cast<Device*>(object); }

GList* provider_probe(GstDeviceProvider* provider) { return as_provider(provider)->imp->probe(); }
gboolean provider_start(GstDeviceProvider* provider) {
    return as_provider(provider)->imp->start() ? TRUE : FALSE;
}
void provider_stop(GstDeviceProvider* provider) { as_provider(provider)->imp->stop(); }

// Finalize of an instance structure whose inner state lives behind its `imp` pointer.
template <class Instance, GObjectClass** parent_class>
void finalize_with_imp(GObject* object) {
    auto* self = reinterpret_cast<Instance*>(object);
    delete self->imp;
    self->imp = nullptr;
    (*parent_class)->finalize(object);
}

void provider_class_init(gpointer klass, gpointer) {
    provider_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize_with_imp<DeviceProvider, &provider_parent_class>;
    auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    provider_class->probe = provider_probe;
    provider_class->start = provider_start;
    provider_class->stop = provider_stop;
    gst_device_provider_class_set_static_metadata(provider_class, "Ximagesrc Device Provider",
                                                  "Source/Video", "Ximagesrc Device Provider",
                                                  vuq_gst::plugin::AUTHOR);
}

void provider_instance_init(GTypeInstance* instance, gpointer) {
    as_provider(instance)->imp = new imp::DeviceProvider(GST_DEVICE_PROVIDER(instance));
}

GstElement* device_create_element(GstDevice* device, const gchar* name) {
    return as_device(device)->imp->create_element(device, name);
}

void device_class_init(gpointer klass, gpointer) {
    device_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize_with_imp<Device, &device_parent_class>;
    // reconfigure_element stays the base class's, which has none.
    GST_DEVICE_CLASS(klass)->create_element = device_create_element;
}

void device_instance_init(GTypeInstance* instance, gpointer) {
    as_device(instance)->imp = new imp::Device();
}

} // namespace

GType device_provider_get_type() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE_PROVIDER, "GstXimagesrcDeviceProvider", sizeof(DeviceProviderClass),
        provider_class_init, sizeof(DeviceProvider), provider_instance_init, GTypeFlags(0));
    return type;
}

GType device_get_type() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE, "GstXimageSrcDevice", sizeof(DeviceClass), device_class_init,
        sizeof(Device), device_instance_init, GTypeFlags(0));
    return type;
}

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider
