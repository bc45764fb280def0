/*
 * Prints GStreamer devices to standard output. `run` initialises GStreamer and starts a device
 * monitor, optionally filtered by classes and caps. It then runs a main loop whose bus watch turns
 * device-added, device-removed and device-changed messages into text blocks. `device_block` builds
 * each block from the device's caps and its properties, masking secret ones as judged by the
 * device's element. It also adds a launch line, which `element_launch_line` derives by comparing
 * the device's element with a fresh element of the same factory. The loop ends through an idle
 * quit posted right after start (without `follow`) or from the interrupt handler; both reach the
 * loop only through a weak pointer.
 */
#include "gst_tools/device_monitor/device_monitor.hpp"

#include "gst_helper/device_providers.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/ref.hpp"
#include "gst_tools/interrupt.hpp"

#include "vuq_base/logging.hpp"

#include <vuq_gst/secret.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace vuq_roraravu_service_lib::gst_tools::device_monitor {

namespace {

using gst_helper::adopt;
using gst_helper::Ref;
using vuq_base::Result;

constexpr std::string_view kLaunchPrefix = "vuq_roraravu_service launch";

// Flushing after every write pushes each block out at once, even when standard output is a pipe
// and the tool keeps following.
void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string display_name(GstDevice* device) {
    // The name is an allocated copy that the holder frees; a null name becomes an empty string.
    Ref<gchar> name(gst_device_get_display_name(device));
    return name ? name.get() : "";
}

// Only the first structure's line carries the "caps  :" label; later lines are indented by the
// same width so they line up. Features appear in parentheses unless they are plain system memory.
std::string caps_line(const GstCaps* caps, guint index, GstCapsFeatures* system_memory) {
    const GstStructure* structure = gst_caps_get_structure(caps, index);
    GstCapsFeatures* features = gst_caps_get_features(caps, index);
    std::string features_part;
    if (features != nullptr && !gst_caps_features_is_equal(features, system_memory)) {
        Ref<gchar> text(gst_caps_features_to_string(features));
        features_part = fmt::format("({})", text.get());
    }
    std::vector<std::string> fields;
    const gint count = gst_structure_n_fields(structure);
    for (gint i = 0; i < count; ++i) {
        const gchar* name = gst_structure_nth_field_name(structure, static_cast<guint>(i));
        Ref<gchar> value(gst_value_serialize(gst_structure_get_value(structure, name)));
        fields.push_back(fmt::format("{}={}", name, value ? value.get() : "<could not serialize>"));
    }
    // With no fields nothing follows the structure name, so no dangling comma is printed.
    const std::string fields_part = fields.empty() ? "" : fmt::format(", {}", fmt::join(fields, ", "));
    return fmt::format("\t{} {}{}{}\n", index == 0 ? "caps  :" : "       ", gst_structure_get_name(structure),
                       features_part, fields_part);
}

// A secret (such as a restore key) is shown as the mask, never as its value.
std::string property_line(const gchar* name, const GValue* value, bool secret) {
    if (secret) return fmt::format("\t\t{}: {}\n", name, vuq_gst::secret::MASK);
    // Unsigned numbers are also shown as eight hex digits, e.g. 255 prints "255 (0x000000ff)".
    if (G_VALUE_HOLDS_UINT(value)) {
        const guint number = g_value_get_uint(value);
        return fmt::format("\t\t{}: {} (0x{:08x})\n", name, number, number);
    }
    if (G_VALUE_HOLDS_STRING(value)) {
        const gchar* text = g_value_get_string(value);
        return fmt::format("\t\t{}: {}\n", name, text != nullptr ? text : "NULL");
    }
    Ref<gchar> text(gst_value_serialize(value));
    if (!text) {
        return fmt::format("\t\t{}: - could not serialise field of type {}\n", name, G_VALUE_TYPE_NAME(value));
    }
    return fmt::format("\t\t{}: {}\n", name, text.get());
}

// What the idle quit and the interrupt handler hold: the loop may be gone when they run.
using MainLoop = std::shared_ptr<GMainLoop>;

// `data` is the weak pointer owned by the idle source, and returning G_SOURCE_REMOVE makes this
// run once. If the loop is already destroyed, the lock fails and nothing happens.
gboolean quit_loop(gpointer data) {
    if (MainLoop loop = static_cast<std::weak_ptr<GMainLoop>*>(data)->lock()) g_main_loop_quit(loop.get());
    return G_SOURCE_REMOVE;
}

void free_weak_loop(gpointer data) { delete static_cast<std::weak_ptr<GMainLoop>*>(data); }

void post_quit(const std::weak_ptr<GMainLoop>& loop) {
    // The weak pointer is copied to the heap because the idle source outlives the caller's copy;
    // GLib calls `free_weak_loop` when the source is removed.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, quit_loop, new std::weak_ptr<GMainLoop>(loop), free_weak_loop);
}

// Returning TRUE keeps the watch installed for later messages. Every other message type is
// ignored.
gboolean on_bus_message(GstBus*, GstMessage* message, gpointer) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED: {
        GstDevice* device = nullptr;
        gst_message_parse_device_added(message, &device);
        // The parse hands back a full reference; `held` releases it once the block is printed.
        Ref<GstDevice> held(device);
        print_device(device, false);
        break;
    }
    case GST_MESSAGE_DEVICE_REMOVED: {
        GstDevice* device = nullptr;
        gst_message_parse_device_removed(message, &device);
        Ref<GstDevice> held(device);
        write_out(fmt::format("Device removed:\n\tname  : {}\n", display_name(device)));
        break;
    }
    case GST_MESSAGE_DEVICE_CHANGED: {
        GstDevice* device = nullptr;
        GstDevice* changed = nullptr;
        gst_message_parse_device_changed(message, &device, &changed);
        Ref<GstDevice> held(device);
        Ref<GstDevice> held_changed(changed);
        // The block of a change shows the device as it is now.
        print_device(device, true);
        break;
    }
    default:
        break;
    }
    return TRUE;
}

// Splits at every separator and keeps empty pieces: "a::b" split at ':' gives "a", "", "b", and
// empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

// The launch line of an element made by a device: its factory and the properties the device
// set to other than their defaults.
Result<std::string> element_launch_line(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return vuq_base::fail("Failed to get factory");
    const std::string factory_name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    std::string text = factory_name;

    // A fresh element from the same factory supplies the default values that the device's element
    // is compared against.
    Ref<GstElement> reference = adopt(gst_element_factory_create(factory, nullptr));
    if (!reference) {
        return vuq_base::fail(fmt::format("Failed to create element from factory '{}'", factory_name));
    }
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count);
    for (guint i = 0; i < count; ++i) {
        GParamSpec* spec = specs[i];
        // Only properties that can be both read and written are compared, so every listed value is
        // also settable.
        if ((spec->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE) continue;
        const std::string_view name = spec->name;
        if (name == "name" || name == "parent" || name == "direction" || name == "template" || name == "caps") {
            continue;
        }
        gst_helper::Value value(spec->value_type);
        gst_helper::Value default_value(spec->value_type);
        g_object_get_property(G_OBJECT(element), spec->name, value.get());
        g_object_get_property(G_OBJECT(reference.get()), spec->name, default_value.get());
        // Properties left at their defaults are omitted, so the line lists only what the device
        // set.
        if (gst_value_compare(value.get(), default_value.get()) == GST_VALUE_EQUAL) continue;
        if (vuq_gst::secret::is_marked(spec)) {
            text += fmt::format(" {}={}", name, vuq_gst::secret::MASK);
            continue;
        }
        Ref<gchar> serialized(gst_value_serialize(value.get()));
        if (!serialized) {
            VUQ_WARN(kLogTarget, "Could not serialize property '{}' of element '{}'", name, factory_name);
            continue;
        }
        text += fmt::format(" {}={}", name, serialized.get());
    }
    // Only the array is freed; the param specs themselves belong to the class.
    g_free(specs);
    return text;
}

} // namespace

Result<std::string> launch_line(GstDevice* device) {
    Ref<GstElement> element = adopt(gst_device_create_element(device, nullptr));
    if (!element) return vuq_base::fail("Failed to create element for device");
    return element_launch_line(element.get());
}

std::string device_block(GstDevice* device, bool modified) {
    Ref<gchar> device_class(gst_device_get_device_class(device));
    std::string block = fmt::format("Device {}:\n\tname  : {}\n\tclass : {}\n", modified ? "modified" : "added",
                                    display_name(device), device_class ? device_class.get() : "");

    if (Ref<GstCaps> caps = adopt(gst_device_get_caps(device))) {
        // The system-memory features are built once, shared by every caps line, then freed.
        GstCapsFeatures* system_memory = gst_caps_features_new_single(GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
        for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) block += caps_line(caps.get(), i, system_memory);
        gst_caps_features_free(system_memory);
    }

    // The device's element tells which of the device's properties are secrets.
    Ref<GstElement> element = adopt(gst_device_create_element(device, nullptr));
    // Property values come from the device's own structure, not from the element; the element only
    // decides which names are secrets.
    if (Ref<GstStructure> properties = adopt(gst_device_get_properties(device))) {
        block += "\tproperties:\n";
        const gint count = gst_structure_n_fields(properties.get());
        for (gint i = 0; i < count; ++i) {
            const gchar* name = gst_structure_nth_field_name(properties.get(), static_cast<guint>(i));
            const bool secret = element && vuq_gst::secret::is_secret_property(G_OBJECT(element.get()), name);
            block += property_line(name, gst_structure_get_value(properties.get(), name), secret);
        }
    }

    // If the element could not be made or its line fails, the block simply lacks a launch line.
    // Classes are tried in order Source, Sink, CameraSource, so a device matching none gets no
    // line either.
    if (auto line = element ? element_launch_line(element.get())
                            : Result<std::string>(vuq_base::fail("Failed to create element for device"))) {
        if (gst_device_has_classes(device, "Source")) {
            block += fmt::format("\t{} {} ! ...\n", kLaunchPrefix, *line);
        } else if (gst_device_has_classes(device, "Sink")) {
            block += fmt::format("\t{} ... ! {}\n", kLaunchPrefix, *line);
        } else if (gst_device_has_classes(device, "CameraSource")) {
            block += fmt::format("\t{} {}.vfsrc name=camerasrc ! ... camerasrc.vidsrc ! [video/x-h264] ...\n",
                                 kLaunchPrefix, *line);
        }
    }
    block += "\n";
    return block;
}

void print_device(GstDevice* device, bool modified) { write_out(device_block(device, modified)); }

Result<void> run(const CmdStruct& args) {
    // An initialisation failure is returned unchanged.
    if (auto ready = gst_helper::init(); !ready) return ready;

    Ref<GstDeviceMonitor> monitor = adopt(gst_device_monitor_new());
    gst_device_monitor_set_show_all_devices(monitor.get(), args.include_hidden);

    Ref<GstBus> bus = adopt(gst_device_monitor_get_bus(monitor.get()));
    // A return of zero means the bus already has a watch. The watch is attached to the default
    // main context, which the loop below runs.
    if (gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_bus_message, nullptr, nullptr) == 0) {
        return vuq_base::fail("Bus already has a watch");
    }
    // The loop is shared so that the interrupt handler and the idle quit can hold weak pointers to
    // it; the deleter unrefs the loop.
    MainLoop loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);

    std::weak_ptr<GMainLoop> weak_loop = loop;
    auto installed = install_interrupt_handler([weak_loop] {
        VUQ_INFO(kLogTarget, "received Ctrl+C {}", rfc3339_utc_now());
        post_quit(weak_loop);
    });
    // Every early return from here on removes the bus watch added above.
    if (!installed) {
        gst_bus_remove_watch(bus.get());
        return installed;
    }

    // The filter is space-separated "classes:caps" pieces. For example, "Video/Source:video/x-raw
    // Audio/Sink" adds two filters, the second with no caps.
    if (args.filter) {
        for (const std::string& piece : split(*args.filter, ' ')) {
            const std::vector<std::string> parts = split(piece, ':');
            // A caps text that does not parse leaves a filter by classes alone.
            Ref<GstCaps> caps = parts.size() > 1 ? adopt(gst_caps_from_string(parts[1].c_str())) : Ref<GstCaps>();
            gst_device_monitor_add_filter(monitor.get(), parts[0].c_str(), caps.get());
        }
    }

    if (!gst_device_monitor_start(monitor.get())) {
        gst_bus_remove_watch(bus.get());
        return vuq_base::fail("Failed to start");
    }
    // Device messages have a higher priority than idle callbacks: the loop prints what the
    // providers found while starting, then quits.
    if (!args.follow) post_quit(weak_loop);
    // Blocks until `quit_loop` runs on this loop.
    g_main_loop_run(loop.get());

    // The process ends without the teardown of a provider whose stop breaks it.
    gst_helper::keep_running_through_stop(monitor.get());
    // The monitor is stopped before the watch goes, so messages posted while stopping can still
    // reach the bus watch.
    gst_device_monitor_stop(monitor.get());
    gst_bus_remove_watch(bus.get());
    return {};
}

} // namespace vuq_roraravu_service_lib::gst_tools::device_monitor
