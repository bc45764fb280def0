// The portal device provider against the stand-in: which devices it offers and in which order,
// what they carry and make, and how the camera device follows the portal while started.

#include "support.hpp"

#include <gstvuqxdgdesktopportal/vuqxdg_deviceprovider.hpp>

#include <vuq_gst_test/log_capture.hpp>

#include <regex>

namespace {

using namespace xdg_test;
namespace dp = gstvuqxdgdesktopportal::vuqxdg_deviceprovider;

// Owns one provider. ref_sink takes the floating reference of g_object_new, so the single unref in
// the destructor frees it after the provider is stopped.
struct Provider {
    Provider() {
        ensure_registered();
        provider = GST_DEVICE_PROVIDER(gst_object_ref_sink(g_object_new(dp::device_provider_get_type(), nullptr)));
    }
    ~Provider() {
        gst_device_provider_stop(provider);
        gst_object_unref(provider);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // The devices the provider offers now (probing when it is not started), by display name.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        GList* devices = gst_device_provider_get_devices(provider);
        for (GList* item = devices; item != nullptr; item = item->next) {
            gchar* name = gst_device_get_display_name(GST_DEVICE(item->data));
            result.emplace_back(name);
            g_free(name);
        }
        g_list_free_full(devices, gst_object_unref);
        return result;
    }

    GstDeviceProvider* provider;
};

// Reads the restore-token field of the device's properties, giving "" when the field is missing.
// The camera device has an empty properties structure, so it gives "".
std::string restore_key_of(GstDevice* device) {
    GstStructure* properties = gst_device_get_properties(device);
    const gchar* key = gst_structure_get_string(properties, "restore-token");
    std::string text = key != nullptr ? key : "";
    gst_structure_free(properties);
    return text;
}

// Waits up to `limit` for a device message of `type` about the device named `name`.
bool wait_for_message(GstBus* bus, GstMessageType type, const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The 100 ms pop lets the deadline be checked again while the bus is quiet. A message of
        // the right type about another device is consumed and dropped.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND, type);
        if (message == nullptr) continue;
        GstDevice* device = nullptr;
        // Only added and removed messages are handled; any other type is parsed as removed.
        if (type == GST_MESSAGE_DEVICE_ADDED) gst_message_parse_device_added(message, &device);
        else gst_message_parse_device_removed(message, &device);
        gchar* device_name = gst_device_get_display_name(device);
        const bool match = name == device_name;
        g_free(device_name);
        gst_object_unref(device);
        gst_message_unref(message);
        if (match) return true;
    }
    return false;
}

using DeviceProvider = WithPortal;

// The probe must give exactly two devices in this order: the screen cast first, then the camera.
TEST_F(DeviceProvider, ProbeOffersScreenCastThenCameraWithTheirElements) {
    Provider provider;
    GList* devices = gst_device_provider_get_devices(provider.provider);
    ASSERT_EQ(g_list_length(devices), 2u);
    auto* screen_cast = GST_DEVICE(devices->data);
    auto* camera = GST_DEVICE(devices->next->data);

    struct Expected {
        GstDevice* device;
        const char* name;
        const char* factory;
    };
    GstCaps* template_caps = nullptr;
    for (const Expected& e : {Expected{screen_cast, "XDG Desktop Portal ScreenCast", "vuqxdgscreencast"},
                              Expected{camera, "XDG Desktop Portal Camera", "vuqxdgcamera"}}) {
        SCOPED_TRACE(e.name);
        gchar* name = gst_device_get_display_name(e.device);
        EXPECT_STREQ(name, e.name);
        g_free(name);
        gchar* device_class = gst_device_get_device_class(e.device);
        EXPECT_STREQ(device_class, "Source/Video");
        g_free(device_class);
        GstElement* element = gst_device_create_element(e.device, "made");
        ASSERT_NE(element, nullptr);
        gst_object_ref_sink(element);
        EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(element)), e.factory);
        EXPECT_STREQ(GST_OBJECT_NAME(element), "made");
        GstPad* src = gst_element_get_static_pad(element, "src");
        // Each device's caps must equal the src pad template caps of the element it makes.
        template_caps = gst_pad_get_pad_template_caps(src);
        GstCaps* caps = gst_device_get_caps(e.device);
        EXPECT_TRUE(gst_caps_is_equal(caps, template_caps));
        gst_caps_unref(caps);
        gst_caps_unref(template_caps);
        gst_object_unref(src);
        // The screen cast device carries a key in the lower-case 8-4-4-4-12 hex form with version
        // digit 4 and variant 8, 9, a or b, and the element it makes gets that key as its
        // restore-token. The camera device carries an empty structure named "properties".
        if (e.device == screen_cast) {
            const std::string key = restore_key_of(screen_cast);
            EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
                << key;
            EXPECT_EQ(string_property(G_OBJECT(element), "restore-token"), key);
        } else {
            GstStructure* properties = gst_device_get_properties(camera);
            EXPECT_STREQ(gst_structure_get_name(properties), "properties");
            EXPECT_EQ(gst_structure_n_fields(properties), 0);
            gst_structure_free(properties);
        }
        gst_object_unref(element);
    }
    g_list_free_full(devices, gst_object_unref);

    // The probe opened a session and closed it, and never asked what to share.
    EXPECT_EQ(portal_->calls("ScreenCast.CreateSession").size(), 1u);
    EXPECT_EQ(portal_->calls("Session.Close").size(), 1u);
    EXPECT_TRUE(portal_->calls("ScreenCast.SelectSources").empty());
    EXPECT_TRUE(portal_->calls("ScreenCast.Start").empty());
}

// Two providers probed side by side must not share the screen cast key, so their restore tokens
// are kept apart.
TEST_F(DeviceProvider, EachProviderHasAKeyOfItsOwn) {
    Provider first;
    Provider second;
    GList* a = gst_device_provider_get_devices(first.provider);
    GList* b = gst_device_provider_get_devices(second.provider);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(restore_key_of(GST_DEVICE(a->data)), restore_key_of(GST_DEVICE(b->data)));
    g_list_free_full(a, gst_object_unref);
    g_list_free_full(b, gst_object_unref);
}

// A refused CreateSession leaves only the camera, and an absent camera leaves only the screen
// cast. A failing Session.Close drops the screen cast even though its session was created, and
// together with a failing presence check the provider offers nothing.
TEST_F(DeviceProvider, WhatThePortalRefusesIsNotOffered) {
    struct Case {
        std::string scenario;
        std::vector<std::string> names;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"create_session=status:2\n", {"XDG Desktop Portal Camera"}, "Cannot create screen cast session"},
        {"camera_present=false\n", {"XDG Desktop Portal ScreenCast"}, ""},
        {"session_close=error\ncamera_present=error\n", {}, "Cannot close screen cast session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        portal_->set_scenario(c.scenario);
        // DEBUG is captured because these causes are not logged as errors.
        test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_DEBUG);
        Provider provider;
        EXPECT_EQ(provider.names(), c.names);
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
}

// A portal that does not answer was waited for twice in every round: once for the screen cast and
// once more, on a new connection, for the camera. Once it has not answered, the camera is not
// asked in that round.
TEST_F(DeviceProvider, AStuckPortalIsWaitedForOncePerRound) {
    short_bounds();
    portal_->set_scenario("stuck=true\n");
    Provider provider;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(provider.names().empty());
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(portal_->calls("Dropped CreateSession").size(), 1u);
    EXPECT_TRUE(portal_->calls("Dropped Get").empty()) << "the camera was asked";
    EXPECT_LT(waited, 2 * gstvuqxdgdesktopportal::portal::bounds().call);
    portal_->set_scenario("");
}

TEST(DeviceProviderWithoutPortal, OffersNothingAndSaysWhyInTheDebugLog) {
    // With own_name false the private bus has no portal, so both probes fail on the call and not
    // on the connection.
    auto bus = portal_test::Standin::start("", false);
    ASSERT_NE(bus, nullptr);
    bus->use_bus();
    test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_DEBUG);
    Provider provider;
    EXPECT_TRUE(provider.names().empty());
    EXPECT_TRUE(log.contains("Cannot create screen cast session"));
    EXPECT_TRUE(log.contains("Cannot check is camera present"));
}

// A started provider keeps following the camera's presence and reports changes as device messages
// on its bus, without asking for the screen cast again. Each wait allows up to 60 s for a change
// to be noticed.
TEST_F(DeviceProvider, CameraFollowsThePortalWhileStartedAndDevicesSurviveARestart) {
    portal_->set_scenario("camera_present=false\n");
    Provider provider;
    GstBus* bus = gst_device_provider_get_bus(provider.provider);
    ASSERT_TRUE(gst_device_provider_start(provider.provider));
    EXPECT_EQ(provider.names(), std::vector<std::string>{"XDG Desktop Portal ScreenCast"})
        << "a started provider shows what the portal offers at once";

    portal_->set_scenario("camera_present=true\n");
    EXPECT_TRUE(wait_for_message(bus, GST_MESSAGE_DEVICE_ADDED, "XDG Desktop Portal Camera", 60s));
    portal_->set_scenario("camera_present=false\n");
    EXPECT_TRUE(wait_for_message(bus, GST_MESSAGE_DEVICE_REMOVED, "XDG Desktop Portal Camera", 60s));
    portal_->set_scenario("camera_present=true\n");
    EXPECT_TRUE(wait_for_message(bus, GST_MESSAGE_DEVICE_ADDED, "XDG Desktop Portal Camera", 60s));
    EXPECT_EQ(portal_->calls("ScreenCast.CreateSession").size(), 1u) << "the screen cast is not asked for again";

    // After stop and start, the devices the provider holds are offered again at once.
    gst_device_provider_stop(provider.provider);
    ASSERT_TRUE(gst_device_provider_start(provider.provider));
    EXPECT_EQ(provider.names(), (std::vector<std::string>{"XDG Desktop Portal ScreenCast", "XDG Desktop Portal Camera"}))
        << "the devices held are offered again after a restart";
    gst_object_unref(bus);
}

} // namespace
