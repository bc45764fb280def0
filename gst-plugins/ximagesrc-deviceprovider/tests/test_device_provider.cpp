// The X11 screen device provider against private Xvfb servers: registration, the devices of
// numbered displays and of DISPLAY, reconciliation between passes and the polling thread.
// Other X servers may run on this machine meanwhile, so every check looks only at the
// displays its own servers hold.

#include "support.hpp"

#include <vuq_gst_test/log_capture.hpp>

#include <gstximagesrcdeviceprovider/ximagesrc_deviceprovider/imp.hpp>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace x11dp_test;
namespace dp = gstximagesrcdeviceprovider::ximagesrc_deviceprovider;

// Upper bound on waiting for the polling thread's next announcement. It is long so that slow
// passes on a busy machine do not fail the test. ProviderBus::wait_for returns as soon as the
// matching message arrives, so a fast pass costs no more than it takes.
constexpr auto poll_wait = std::chrono::milliseconds(60000);

// Holds the one reference that new_provider returns after sinking the floating one, and drops it
// when the test scope ends. Each test therefore works on a fresh instance. Copying is deleted so
// that reference is released exactly once.
struct ProviderRef {
    ProviderRef() : provider(new_provider()) {}
    ProviderRef(const ProviderRef&) = delete;
    ProviderRef& operator=(const ProviderRef&) = delete;
    ~ProviderRef() { gst_object_unref(provider); }
    GstDeviceProvider* get() const { return provider; }
    GstDeviceProvider* provider;
};

// Position of `device` in the probe's list order, matched by pointer identity, or -1 when the
// probe lacks it. Tests use it both for ordering and, with `>= 0`, for membership. Example: in a
// probe listing {x, y, z}, the index of y is 1 and the index of any other object is -1.
std::ptrdiff_t index_of(const Devices& devices, GstDevice* device) {
    const auto& all = devices.all();
    const auto it = std::find(all.begin(), all.end(), device);
    return it == all.end() ? -1 : it - all.begin();
}

// Records a failure unless there is exactly one device, but still returns the first one, or null
// when there are none. Callers follow it with ASSERT_NE against null so that an empty result stops
// the test.
GstDevice* only(const std::vector<GstDevice*>& devices) {
    EXPECT_EQ(devices.size(), 1u);
    return devices.empty() ? nullptr : devices.front();
}

// g_object_get hands back a newly allocated copy of the property, which is freed here. A null
// value becomes nullopt, which is how an element built from the DISPLAY device shows that it
// relies on the environment.
std::optional<std::string> element_display(GstElement* element) {
    gchar* value = nullptr;
    g_object_get(element, "display-name", &value, nullptr);
    std::optional<std::string> result;
    if (value != nullptr) {
        result = value;
    }
    g_free(value);
    return result;
}

std::string factory_name(GstElement* element) {
    return GST_OBJECT_NAME(gst_element_get_factory(element));
}

TEST(XimagesrcDeviceProvider, PluginAndFactoryAreRegistered) {
    ensure_registered();
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "ximagesrcdeviceprovider");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(gst_plugin_get_description(plugin), "GStreamer plugin for the VUQ-Roraravu");
    EXPECT_STREQ(gst_plugin_get_version(plugin), "3.2.1-eac08c4");
    EXPECT_STREQ(gst_plugin_get_source(plugin), "Unknown source module");
    EXPECT_STREQ(gst_plugin_get_package(plugin), "gstximagesrcdeviceprovider");
    gst_object_unref(plugin);

    const GstPluginDesc* desc = gst_plugin_ximagesrcdeviceprovider_get_desc();
    // The descriptor's version fields must equal those of the GStreamer headers this test is built
    // against.
    EXPECT_EQ(desc->major_version, GST_VERSION_MAJOR);
    EXPECT_EQ(desc->minor_version, GST_VERSION_MINOR);
    EXPECT_STREQ(desc->name, "ximagesrcdeviceprovider");
    EXPECT_STREQ(desc->release_datetime, "2025-07-21");

    GstDeviceProviderFactory* factory =
        gst_device_provider_factory_find("ximagesrcdeviceprovider");
    ASSERT_NE(factory, nullptr);
    // The factory is expected at primary rank, and its type must be the one the provider module
    // exports.
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_PRIMARY);
    EXPECT_EQ(gst_device_provider_factory_get_device_provider_type(factory),
              dp::device_provider_get_type());
    for (const auto& [key, value] :
         {std::pair{GST_ELEMENT_METADATA_LONGNAME, "Ximagesrc Device Provider"},
          std::pair{GST_ELEMENT_METADATA_KLASS, "Source/Video"},
          std::pair{GST_ELEMENT_METADATA_DESCRIPTION, "Ximagesrc Device Provider"}}) {
        EXPECT_STREQ(gst_device_provider_factory_get_metadata(factory, key), value);
    }
    EXPECT_NE(gst_device_provider_factory_get_metadata(factory, GST_ELEMENT_METADATA_AUTHOR),
              nullptr);
    gst_object_unref(factory);
    EXPECT_STREQ(g_type_name(dp::device_provider_get_type()), "GstXimagesrcDeviceProvider");
    EXPECT_STREQ(g_type_name(dp::device_get_type()), "GstXimageSrcDevice");
}

TEST(XimagesrcDeviceProvider, WorksWithoutAnyReachableDisplay) {
    ensure_registered();
    // DISPLAY unset, then naming a display nobody serves: neither gives a DISPLAY device.
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>(":7913")}) {
        DisplayVariable display(value);
        // Goes through the registered factory rather than new_provider, so the path an application
        // would take is exercised.
        GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("ximagesrcdeviceprovider");
        ASSERT_NE(provider, nullptr);
        const Devices devices = probe(provider);
        EXPECT_TRUE(with_display(devices, std::nullopt).empty());
        // Starting must still succeed when no display answers; the empty result is not an error.
        EXPECT_TRUE(gst_device_provider_start(provider));
        gst_device_provider_stop(provider);
        gst_object_unref(provider);
    }
}

TEST(XimagesrcDeviceProvider, NumberedDisplayDevice) {
    // Two screens of different sizes; the numbered display device must describe screen 0 only,
    // which the 640x480 caps below confirm.
    auto server = Xvfb::start({"640x480x24", "800x600x24"});
    ASSERT_TRUE(server);
    DisplayVariable display(std::nullopt);
    ProviderRef provider;
    const Devices devices = probe(provider.get());
    GstDevice* device = only(with_display(devices, server->display()));
    ASSERT_NE(device, nullptr);

    EXPECT_EQ(G_OBJECT_TYPE(device), dp::device_get_type());
    EXPECT_EQ(name_of(device), "X11-Server display port \"" + server->display() + "\"");
    gchar* klass = gst_device_get_device_class(device);
    EXPECT_STREQ(klass, "Source/Video");
    g_free(klass);

    GstCaps* caps = gst_device_get_caps(device);
    gchar* caps_text = gst_caps_to_string(caps);
    EXPECT_STREQ(caps_text, "video/x-raw, width=(int)640, height=(int)480, format=(string)BGRx");
    g_free(caps_text);
    EXPECT_TRUE(gst_caps_features_is_equal(gst_caps_get_features(caps, 0),
                                           GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY));
    gst_caps_unref(caps);

    GstStructure* properties = gst_device_get_properties(device);
    ASSERT_NE(properties, nullptr);
    EXPECT_STREQ(gst_structure_get_name(properties), "properties");
    EXPECT_EQ(gst_structure_n_fields(properties), 1);
    EXPECT_EQ(gst_structure_get_field_type(properties, "display-name"), G_TYPE_STRING);
    EXPECT_EQ(display_of(device), server->display());
    gst_structure_free(properties);

    // The element comes back floating, so it is sunk first to take ownership before the unref.
    GstElement* named = gst_device_create_element(device, "screen");
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(g_object_is_floating(named));
    gst_object_ref_sink(named);
    EXPECT_EQ(factory_name(named), "ximagesrc");
    EXPECT_STREQ(GST_OBJECT_NAME(named), "screen");
    EXPECT_EQ(element_display(named), server->display());
    gst_object_unref(named);

    // The element really captures that display.
    GstElement* source = gst_device_create_element(device, nullptr);
    ASSERT_NE(source, nullptr);
    // With one buffer the source sends EOS on its own. The 10 second limit bounds a hang, and an
    // ERROR message instead fails the type check.
    g_object_set(source, "num-buffers", 1, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, sink));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    EXPECT_FALSE(gst_device_reconfigure_element(device, source));
}

TEST(XimagesrcDeviceProvider, DisplayVariableDevice) {
    auto server = Xvfb::start({"640x480x24", "800x600x24"});
    ASSERT_TRUE(server);
    struct Case {
        std::string value;
        int width, height;
        // Screen 0 of the display (with or without ".0") is already covered by the DISPLAY device,
        // so its numbered twin is left out. A DISPLAY naming screen 1 still leaves the numbered
        // device for screen 0 on offer.
        bool numbered_twin_offered;
    };
    const Case cases[] = {
        {server->display(), 640, 480, false},
        {server->display() + ".0", 640, 480, false},
        {server->display() + ".1", 800, 600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        DisplayVariable display(c.value);
        ProviderRef provider;
        const Devices devices = probe(provider.get());
        // The DISPLAY device is the one without a display-name string in its properties.
        GstDevice* device = only(with_display(devices, std::nullopt));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(name_of(device),
                  "X11-Server use DISPLAY environment variable, current value \"" + c.value + "\"");
        const ScreenCaps caps = screen_caps_of(device);
        EXPECT_EQ(caps.width, c.width);
        EXPECT_EQ(caps.height, c.height);

        GstStructure* properties = gst_device_get_properties(device);
        // The field exists with string type but holds null, so the device's element leaves
        // ximagesrc to read DISPLAY itself.
        ASSERT_TRUE(gst_structure_has_field_typed(properties, "display-name", G_TYPE_STRING));
        EXPECT_EQ(gst_structure_get_string(properties, "display-name"), nullptr);
        gst_structure_free(properties);

        const auto twins = with_display(devices, server->display());
        EXPECT_EQ(twins.size(), c.numbered_twin_offered ? 1u : 0u);
        if (!twins.empty()) {
            EXPECT_EQ(screen_caps_of(twins.front()).width, 640);
            // DISPLAY's device comes first, the numbered displays after it.
            EXPECT_LT(index_of(devices, device), index_of(devices, twins.front()));
        }

        GstElement* element = gst_device_create_element(device, nullptr);
        ASSERT_NE(element, nullptr);
        gst_object_ref_sink(element);
        // No display-name is set on the element, matching the null field in the device's
        // properties.
        EXPECT_EQ(element_display(element), std::nullopt);
        gst_object_unref(element);
    }

    // A screen the server does not have: no DISPLAY device, and the pass goes on.
    DisplayVariable display(server->display() + ".7");
    ProviderRef provider;
    const Devices devices = probe(provider.get());
    EXPECT_TRUE(with_display(devices, std::nullopt).empty());
    EXPECT_EQ(with_display(devices, server->display()).size(), 1u);
}

TEST(XimagesrcDeviceProvider, DisplayNamingAHostHasNoNumberedTwin) {
    // Xvfb also listens on TCP here, and DISPLAY names a host, so the DISPLAY device is reached
    // through the network path.
    auto server = Xvfb::start({"640x480x24"}, std::nullopt, {"-listen", "tcp"});
    ASSERT_TRUE(server);
    DisplayVariable display("localhost:" + std::to_string(server->number()) + ".0");
    ProviderRef provider;
    const Devices devices = probe(provider.get());
    // Some hosts block TCP to the local server; without a DISPLAY device the rest of the test
    // cannot show anything.
    if (with_display(devices, std::nullopt).empty()) {
        GTEST_SKIP() << "no TCP connection to the local X server possible here";
    }
    // A DISPLAY that names a host is not treated as the same as the local numbered display, so the
    // numbered device is still offered.
    EXPECT_EQ(with_display(devices, server->display()).size(), 1u);
}

TEST(XimagesrcDeviceProvider, DisplaysFrom100OnAreOfferedOnlyThroughDisplayVariable) {
    // start_in picks a free number in the range 100..499, which the numbered scan does not cover.
    auto server = Xvfb::start_in(100, 499, {"640x480x24"});
    ASSERT_TRUE(server);
    ASSERT_GE(server->number(), 100);
    {
        DisplayVariable display(std::nullopt);
        ProviderRef provider;
        const Devices devices = probe(provider.get());
        EXPECT_TRUE(with_display(devices, server->display()).empty());
        // With DISPLAY unset, nothing at all describes this server.
        EXPECT_TRUE(with_display(devices, std::nullopt).empty());
    }
    DisplayVariable display(server->display());
    ProviderRef provider;
    const Devices devices = probe(provider.get());
    // Naming the server in DISPLAY is the only way it becomes a device.
    EXPECT_EQ(with_display(devices, std::nullopt).size(), 1u);
}

TEST(XimagesrcDeviceProvider, ProbesReconcileAddedChangedAndRemovedDisplays) {
    DisplayVariable display(std::nullopt);
    // Numbers away from those that other servers take first, since a foreign server coming or
    // going on one of these numbers between two probes would change what is announced.
    auto first = Xvfb::start_in(50, 99, {"640x480x24"});
    ASSERT_TRUE(first);
    const std::string a = first->display();
    ProviderRef provider;
    // The provider is not started, so its bus would be flushing. Opening it by hand keeps the
    // announcements of the probes driven below.
    ProviderBus bus(provider.get(), true);

    const Devices probe1 = probe(provider.get());
    GstDevice* device_a = only(with_display(probe1, a));
    ASSERT_NE(device_a, nullptr);
    {
        // take(a) returns only messages about display a; announcements about other servers stay
        // pending for their own calls.
        const auto news = bus.take(a);
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].type(), GST_MESSAGE_DEVICE_ADDED);
        EXPECT_EQ(news[0].device(), device_a);
    }

    // A second server: added after the first, which stays the same object.
    auto second = Xvfb::start_in(50, 99, {"320x240x24"});
    ASSERT_TRUE(second);
    const std::string b = second->display();
    const Devices probe2 = probe(provider.get());
    // An unchanged display keeps the very same device object across passes, and it is not
    // announced again.
    EXPECT_EQ(only(with_display(probe2, a)), device_a);
    GstDevice* device_b = only(with_display(probe2, b));
    ASSERT_NE(device_b, nullptr);
    EXPECT_LT(index_of(probe2, device_a), index_of(probe2, device_b));
    EXPECT_TRUE(bus.take(a).empty());
    {
        const auto news = bus.take(b);
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].type(), GST_MESSAGE_DEVICE_ADDED);
    }

    // The first display comes back with another screen size: a new device in the old place.
    const int number_a = first->number();
    // Restarting on the same number with a new size must give a changed device. The restart fails
    // if another process took the number meanwhile.
    first->stop();
    first = Xvfb::start({"800x600x24"}, number_a);
    ASSERT_TRUE(first) << "display " << a << " was taken while restarting";
    const Devices probe3 = probe(provider.get());
    GstDevice* changed_a = only(with_display(probe3, a));
    ASSERT_NE(changed_a, nullptr);
    EXPECT_NE(changed_a, device_a);
    // The old place: what stood before (after) the old device stands before (after) the new one.
    for (GstDevice* other : probe2.all()) {
        if (other != device_a && index_of(probe3, other) >= 0) {
            EXPECT_EQ(index_of(probe2, other) < index_of(probe2, device_a),
                      index_of(probe3, other) < index_of(probe3, changed_a));
        }
    }
    EXPECT_EQ(name_of(changed_a), name_of(device_a));
    EXPECT_EQ(screen_caps_of(changed_a).width, 800);
    EXPECT_EQ(screen_caps_of(changed_a).height, 600);
    EXPECT_EQ(screen_caps_of(device_a).width, 640); // a published device never changes
    {
        const auto news = bus.take(a);
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].type(), GST_MESSAGE_DEVICE_CHANGED);
        EXPECT_EQ(news[0].device(), changed_a);
        // changed() holds the device that the new one replaced.
        EXPECT_EQ(news[0].changed(), device_a);
    }

    // The second server goes away and comes back: removed, then added at the end.
    const int number_b = second->number();
    second->stop();
    // The second server is stopped, so this pass must drop its device and announce the removal
    // with the old object.
    const Devices probe4 = probe(provider.get());
    EXPECT_TRUE(with_display(probe4, b).empty());
    {
        const auto news = bus.take(b);
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].type(), GST_MESSAGE_DEVICE_REMOVED);
        EXPECT_EQ(news[0].device(), device_b);
    }
    second = Xvfb::start({"320x240x24"}, number_b);
    ASSERT_TRUE(second) << "display " << b << " was taken while restarting";
    const Devices probe5 = probe(provider.get());
    GstDevice* back_b = only(with_display(probe5, b));
    ASSERT_NE(back_b, nullptr);
    // Every device that survived into probe5 must come before the returning display, which is
    // appended after them.
    for (GstDevice* stayed : probe4.all()) {
        if (index_of(probe5, stayed) >= 0) {
            EXPECT_LT(index_of(probe5, stayed), index_of(probe5, back_b))
                << "a display that comes back follows those that stayed";
        }
    }
    // The returning display gives one announcement of its own and none about a.
    EXPECT_EQ(bus.take(b).size(), 1u);
    EXPECT_TRUE(bus.take(a).empty());
}

TEST(XimagesrcDeviceProvider, PollingThreadAnnouncesAddedAndRemovedDisplays) {
    DisplayVariable display(std::nullopt);
    // Kept for the whole process: a pass of the stopped thread may still be logging.
    auto& log = *new test_support::LogCapture("ximagesrcdeviceprovider", GST_LEVEL_LOG);
    ProviderRef provider;
    // The bus is not opened by hand; starting the provider lets the announcements through.
    ProviderBus bus(provider.get());
    ASSERT_TRUE(gst_device_provider_start(provider.get()));
    // A second start of the inner provider keeps the one thread.
    EXPECT_TRUE(reinterpret_cast<dp::DeviceProvider*>(provider.get())->imp->start());
    EXPECT_EQ(log.count("Device provider already started"), 1u);

    auto server = Xvfb::start_in(50, 99, {"640x480x24"});
    ASSERT_TRUE(server);
    // The server appears after start, so only a later pass of the polling thread can announce it.
    auto added = bus.wait_for(GST_MESSAGE_DEVICE_ADDED, server->display(), poll_wait);
    ASSERT_TRUE(added);
    {
        const Devices devices(gst_device_provider_get_devices(provider.get()));
        EXPECT_EQ(with_display(devices, server->display()).size(), 1u);
    }

    const std::string gone = server->display();
    // Releasing the server handle; the removal that follows must name the same device object the
    // earlier addition did.
    server.reset();
    auto removed = bus.wait_for(GST_MESSAGE_DEVICE_REMOVED, gone, poll_wait);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->device(), added->device());

    gst_device_provider_stop(provider.get());
    // Exactly one "Stop" entry: the redundant start above did not leave a second thread to stop.
    EXPECT_EQ(log.count("Stop"), 1u);
}

TEST(XimagesrcDeviceProvider, RestartedProviderStillReportsKnownDisplays) {
    DisplayVariable display(std::nullopt);
    auto server = Xvfb::start_in(50, 99, {"640x480x24"});
    ASSERT_TRUE(server);
    ProviderRef provider;
    {
        // Each start gets its own ProviderBus scope, so the reference it holds on the bus is
        // released before the stop.
        ProviderBus bus(provider.get());
        ASSERT_TRUE(gst_device_provider_start(provider.get()));
        ASSERT_TRUE(bus.wait_for(GST_MESSAGE_DEVICE_ADDED, server->display(), poll_wait));
    }
    gst_device_provider_stop(provider.get());

    {
        ProviderBus bus(provider.get());
        ASSERT_TRUE(gst_device_provider_start(provider.get()));
        // The display is listed at once, not only after it changes.
        const Devices devices(gst_device_provider_get_devices(provider.get()));
        EXPECT_EQ(with_display(devices, server->display()).size(), 1u);
        // The restarted provider announces the known display again as added.
        EXPECT_TRUE(bus.wait_for(GST_MESSAGE_DEVICE_ADDED, server->display(), poll_wait));
    }
    gst_device_provider_stop(provider.get());

    // A display that changes while the provider is stopped and probed by hand.
    const int number = server->number();
    // The server changes while the provider is stopped; a probe by hand must see the new size.
    server->stop();
    server = Xvfb::start({"800x600x24"}, number);
    ASSERT_TRUE(server) << "display :" << number << " was taken while restarting";
    {
        const Devices devices = probe(provider.get());
        GstDevice* device = only(with_display(devices, server->display()));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(screen_caps_of(device).width, 800);
    }
    // After the next start the listed device shows the size seen by the last probe.
    ASSERT_TRUE(gst_device_provider_start(provider.get()));
    const Devices devices(gst_device_provider_get_devices(provider.get()));
    GstDevice* device = only(with_display(devices, server->display()));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(screen_caps_of(device).width, 800);
    gst_device_provider_stop(provider.get());
}

// Listens at the local socket of an X display but never answers.
class SilentServer {
public:
    // Tries display numbers from a per-process starting point below 9000. Each attempt binds an
    // abstract socket: a leading zero byte, with the name counted exactly, just as connect_local
    // builds it. A taken name makes bind fail, and the loop moves on. If no number binds, fd_
    // stays -1 and listening() reports false. Example: pid 12345 starts at 7345.
    SilentServer() {
        for (int number = 7000 + static_cast<int>(getpid() % 1000); number < 9000; ++number) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 8) == 0) {
                number_ = number;
                return;
            }
            close(fd_);
            fd_ = -1;
        }
    }
    ~SilentServer() {
        if (client_ >= 0) {
            close(client_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // No host part, so a client reaches the server through the local socket path.
    std::string display() const { return ":" + std::to_string(number_); }
    bool listening() const { return fd_ >= 0; }

    // Waits up to `limit` for a client and takes its connection (without ever answering it).
    bool accept_client(std::chrono::milliseconds limit) {
        pollfd entry{fd_, POLLIN, 0};
        // Gives up on timeout or poll error, leaving client_ at -1.
        if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        // The accepted connection is kept open and never written to, so the client's set-up
        // request goes unanswered.
        client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

    // Whether the accepted client gives up on the server (closes its connection) within `limit`.
    bool client_leaves_within(std::chrono::milliseconds limit) {
        // POLLRDHUP reports that the peer shut down its side, and POLLHUP that the connection is
        // gone. With a limit of 0 this is an instant check.
        pollfd entry{client_, POLLRDHUP, 0};
        return poll(&entry, 1, static_cast<int>(limit.count())) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

private:
    int fd_ = -1;
    int number_ = -1;
    int client_ = -1;
};

// The time is taken at the server: the pass also visits every other display of the machine, which
// on a busy machine (other tests' servers, some of them stopped) may take a while of its own.
TEST(XimagesrcDeviceProvider, UnresponsiveServerDoesNotStallAPass) {
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    DisplayVariable display(silent.display());
    ProviderRef provider;
    // Written only by the server thread. The join below orders that write before the main thread
    // reads it.
    std::optional<std::chrono::steady_clock::duration> waited;
    std::thread server([&] {
        // Returns without timing if no connection arrives within a minute; the assertion below
        // then reports it.
        if (!silent.accept_client(std::chrono::seconds(60))) {
            return;
        }
        const auto connected = std::chrono::steady_clock::now();
        if (silent.client_leaves_within(std::chrono::seconds(60))) {
            waited = std::chrono::steady_clock::now() - connected;
        }
    });
    const Devices devices = probe(provider.get());
    server.join();
    ASSERT_TRUE(waited) << "the pass never connected to the server, or never gave up on it";
    // The whole pass visits other displays too, but this bound covers only how long it kept the
    // silent server's connection.
    EXPECT_LT(*waited, std::chrono::seconds(5));
    // A server that never answers its set-up request gives no DISPLAY device.
    EXPECT_TRUE(with_display(devices, std::nullopt).empty());
}

TEST(XimagesrcDeviceProvider, StopDoesNotWaitForThePassOfAStart) {
    // A pass takes a second here: the server at DISPLAY never answers.
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    DisplayVariable display(silent.display());
    ProviderRef provider;
    // The cast reaches the inner implementation so start and stop can be called directly from
    // different threads.
    auto* inner = reinterpret_cast<dp::DeviceProvider*>(provider.get())->imp;
    // start runs on its own thread because its first pass blocks on the silent server for up to a
    // second.
    std::thread starter([inner] { inner->start(); });
    // The start's pass is under way once it has connected to the server, and gives up on the
    // server (closes the connection) a second later: the stop must be back before that.
    const bool connected = silent.accept_client(std::chrono::seconds(60));
    inner->stop();
    // An instant check that the client is still connected right after stop returned, meaning the
    // pass was still running and stop did not wait for it.
    const bool pass_went_on = connected && !silent.client_leaves_within(std::chrono::milliseconds(0));
    starter.join();
    // A second stop after the starter thread has finished, so the provider ends stopped whatever
    // order the first stop and the start took.
    inner->stop();
    ASSERT_TRUE(connected) << "the start's pass never reached the server";
    EXPECT_TRUE(pass_went_on) << "the stop waited for the pass";
}

} // namespace
