// Device descriptions: the X11 screen of a private Xvfb through the device query, and a made-up
// device for the rules that no device of this machine exercises.

#include "test_device.hpp"
#include "support.hpp"
#include "test_element.hpp"
#include "xvfb.hpp"

#include "device_spec_builder/device_spec_builder.hpp"
#include "roraravu/queries.hpp"

namespace {

using namespace vuq_roraravu_service_lib;
namespace v4 = roraravu_common::configuration::version4;
using MediaType = v4::element_spec::MediaType;

using service_test::json;

// The private X server of this test process; DISPLAY points at it before GStreamer starts.
const service_test::Xvfb* x_server() {
    // The lambda runs once, on the first call, so every test in the process shares one server. If
    // the start fails, the optional stays empty and DISPLAY is left as it was.
    static std::optional<service_test::Xvfb> server = [] {
        auto started = service_test::Xvfb::start();
        if (started) setenv("DISPLAY", started->display().c_str(), 1);
        return started;
    }();
    // A null result is what SetUp turns into a skipped test rather than a failure.
    return server ? &*server : nullptr;
}

class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        // Calling x_server() before start_service_gstreamer() is what sets DISPLAY before
        // GStreamer starts. The test element is registered here because make_device builds
        // "vuqtestprops" elements.
        if (x_server() == nullptr) GTEST_SKIP() << "Xvfb cannot be started";
        service_test::start_service_gstreamer();
        service_test::register_test_element();
    }
};

using DeviceSpecs = std::vector<roraravu_common::protocol::device_spec::Spec>;

// Returns the first device whose element factory key is "ximagesrc". The pointer points into
// `devices`, so it is valid only while that vector is alive and has not been reassigned.
const roraravu_common::protocol::device_spec::Spec* screen_of(const DeviceSpecs& devices) {
    for (const auto& device : devices) {
        if (device.element_spec.key.as_str() == "ximagesrc") return &device;
    }
    return nullptr;
}

// The X11 provider finds its displays on a thread of its own, a moment after the monitor
// starts; later queries answer from the started monitor, so ask until the screen is there.
vuq_base::Result<DeviceSpecs> query_until_screen(roraravu::DeviceMonitorSlot& slot,
                                                 const std::optional<std::string>& classes) {
    // The loop polls every 100 ms for up to 60 s. It stops at once on a query error. After the
    // deadline it returns the last answer even without a screen, and the caller's assertion then
    // fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto devices = roraravu::query_devices(slot, classes, false);
    while (devices && screen_of(*devices) == nullptr && std::chrono::steady_clock::now() < deadline) {
        g_usleep(100 * 1000);
        devices = roraravu::query_devices(slot, classes, false);
    }
    return devices;
}

TEST_F(Devices, TheX11ScreenIsReportedWithItsDisplay) {
    roraravu::DeviceMonitorSlot slot;
    // The filter here is spelled "Video/Source" and in the other test "Source/Video". Both
    // spellings are expected to find the screen, which reports the class "Source/Video".
    auto devices = query_until_screen(slot, std::string("Video/Source"));
    ASSERT_TRUE(devices) << devices.error().full_text();
    EXPECT_TRUE(slot.holds_monitor());
    const auto* screen = screen_of(*devices);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->classname, "Source/Video");
    EXPECT_FALSE(screen->name.empty());
    EXPECT_FALSE(screen->longname.empty());
    EXPECT_EQ(screen->element_spec.media_type, MediaType::SOURCE | MediaType::MEDIA_VIDEO);
    // Exactly one element property is expected for the screen: "display-name", of string kind.
    ASSERT_EQ(screen->element_properties.size(), 1u);
    const auto* display = screen->element_properties.find("display-name");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->kind(), v4::property::Kind::String);
    ASSERT_FALSE(screen->element_spec.pads.empty());
    const auto* caps = screen->element_spec.pads[0].get_caps_spec();
    ASSERT_NE(caps, nullptr);
    EXPECT_TRUE(caps->has_explicit_video_caps()) << json(*caps);

    // The first monitor's filter stays in force for later queries.
    auto again = roraravu::query_devices(slot, std::nullopt, true);
    // This second query passes no classes and true as the last argument, yet every device it
    // returns still has the first query's class.
    ASSERT_TRUE(again);
    for (const auto& device : *again) EXPECT_EQ(device.classname, "Source/Video") << device.name;
    EXPECT_NE(screen_of(*again), nullptr);
    // clear() drops the monitor held by the slot, and holds_monitor() then reports false.
    slot.clear();
    EXPECT_FALSE(slot.holds_monitor());
}

TEST_F(Devices, AMonitorThatDoesNotStartLeavesNothingBehind) {
    roraravu::DeviceMonitorSlot slot;
    // A class that no provider offers makes the monitor fail to start. The slot must stay empty
    // afterwards, so that the later query on the same slot can start a fresh monitor.
    auto failed = roraravu::query_devices(slot, std::string("No/Such/Class"), false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "Failed to start");
    EXPECT_FALSE(slot.holds_monitor());
    auto devices = query_until_screen(slot, std::string("Source/Video"));
    ASSERT_TRUE(devices) << devices.error().full_text();
    EXPECT_NE(screen_of(*devices), nullptr);
}

// A device whose element is a "vuqtestprops" or, for `factory` "bin", an element without pad
// templates.
vuq_roraravu_service_lib::gst_helper::Ref<GstDevice> make_device(std::string_view factory) {
    // The default maker builds a "vuqtestprops" element and sets count to 7. The description must
    // then show the instance value 7, not the class default 3.
    service_test::MakeElement make = [](const gchar* name) {
        GstElement* element = gst_element_factory_make("vuqtestprops", name);
        g_object_set(element, "count", 7, nullptr);
        return element;
    };
    // "bin" has no pad templates, which is the case the last test needs.
    if (factory == "bin") make = [](const gchar* name) { return gst_element_factory_make("bin", name); };
    return vuq_roraravu_service_lib::gst_helper::adopt(
        service_test::new_test_device(make, "Video/Source", "video/x-raw, width=(int)50"));
}

TEST_F(Devices, OtherFactoriesReportEveryReadWriteProperty) {
    auto device = make_device("vuqtestprops");
    // build returns an optional. The expected longname "Test camera" comes from the device, not
    // from the element's own metadata "Test properties".
    auto spec = device_spec_builder::DeviceSpecBuilder::build(device.get());
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->longname, "Test camera");
    EXPECT_EQ(spec->classname, "Video/Source");
    EXPECT_EQ(spec->element_spec.media_type, MediaType::SOURCE | MediaType::MEDIA_VIDEO);
    std::vector<std::string> names;
    for (const auto& [key, value] : spec->element_properties) names.push_back(key.as_str());
    std::sort(names.begin(), names.end());
    // The inherited "name" and "parent", the write-only property and the deprecated "old" are all
    // missing. The construct-only "fixed" is listed.
    EXPECT_EQ(names, (std::vector<std::string>{"count", "fixed", "flags", "fraction"}));
    EXPECT_EQ(*spec->element_properties.find("count"), v4::property::Property::i32(7));
    EXPECT_EQ(*spec->element_properties.find("fraction"), v4::property::Property::fraction_i32({0, 1}));
    ASSERT_EQ(spec->element_spec.pads.size(), 1u);
    // The pad caps come from the device caps narrowed against the element's template. width stays
    // 50, height takes the template range 1..100, and the image/jpeg structure does not appear.
    EXPECT_EQ(json(*spec->element_spec.pads[0].get_caps_spec()),
              R"({"Some":[{"key":{"media_type":"video/x-raw","feature":"memory:SystemMemory"},"properties":[)"
              R"({"key":"width","type_":{"I32":50}},)"
              R"({"key":"height","type_":{"RangeI32":{"min":1,"max":100,"step":1}}}]}]})");
    const auto* count = [&]() -> const v4::property_spec::Spec* {
        for (const auto& p : spec->element_spec.properties)
            if (p.key.as_str() == "count") return &p;
        return nullptr;
    }();
    ASSERT_NE(count, nullptr);
    // An I32 type serialises as [current, min, max]: 7 is the instance value, and 0 and 10 are the
    // bounds.
    EXPECT_EQ(json(count->type_), R"({"I32":[7,0,10]})");
}

TEST_F(Devices, ADeviceWhoseElementHasNoPadTemplateIsLeftOut) {
    auto device = make_device("bin");
    // Such a device gives an empty optional rather than an error value.
    EXPECT_FALSE(device_spec_builder::DeviceSpecBuilder::build(device.get()).has_value());
}

} // namespace
