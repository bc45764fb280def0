// The NvFBC device provider on the stand-in libraries: one "Nvidia Screen Capture" device while
// NvFBC says capture is possible now, none otherwise.

#include <vuq_gst_test/log_capture.hpp>
#include <vuqnv_test/screen.hpp>

#include <vuqnv/plugin.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

class NvfbcDeviceProvider : public ::testing::Test {
protected:
    // The plug-in is registered directly in the process, so its device provider can be found by
    // name without a plug-in scan.
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst_plugin_vuqnv_register());
    }

    void SetUp() override { ASSERT_TRUE(screen_.start("640x480x24")); }

    // Each switch is cleared even when a test fails partway, so no setting leaks into the next
    // test.
    void TearDown() override {
        for (const char* knob : {"VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE",
                                 "VUQ_STANDIN_NVFBC_REFUSE_SESSION", "VUQ_STANDIN_CUDA_DEVICES"}) {
            unsetenv(knob);
        }
    }

    // Returns a fresh list that the caller owns and frees with g_list_free_full; a missing
    // provider is reported as a failure and gives an empty list.
    static GList* probe() {
        GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("vuqnvfbcdeviceprovider");
        EXPECT_NE(provider, nullptr);
        if (provider == nullptr) return nullptr;
        GList* devices = gst_device_provider_get_devices(provider);
        gst_object_unref(provider);
        return devices;
    }

    vuqnv_test::Screen screen_;
};

TEST_F(NvfbcDeviceProvider, OffersTheScreenCaptureWithCudaCapsFirst) {
    GstDeviceProviderFactory* factory = gst_device_provider_factory_find("vuqnvfbcdeviceprovider");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_PRIMARY);
    EXPECT_STREQ(gst_device_provider_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                 "NvFBC Device Provider");
    gst_object_unref(factory);

    GList* devices = probe();
    ASSERT_EQ(g_list_length(devices), 1u);
    auto* device = GST_DEVICE(devices->data);
    gchar* name = gst_device_get_display_name(device);
    EXPECT_STREQ(name, "Nvidia Screen Capture");
    g_free(name);
    gchar* device_class = gst_device_get_device_class(device);
    EXPECT_STREQ(device_class, "Video/Source");
    g_free(device_class);
    // The device carries no properties structure at all.
    EXPECT_EQ(gst_device_get_properties(device), nullptr);

    GstCaps* caps = gst_device_get_caps(device);
    // CUDA memory comes first and system memory second, so the CUDA caps are preferred in
    // negotiation.
    ASSERT_EQ(gst_caps_get_size(caps), 2u);
    EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(caps, 0), "memory:CUDAMemory"));
    EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(caps, 1), "memory:SystemMemory"));
    GstCaps* yuv = gst_caps_from_string("video/x-raw,format=NV12");
    EXPECT_TRUE(gst_caps_can_intersect(caps, yuv));
    gst_caps_unref(yuv);
    gst_caps_unref(caps);

    GstElement* element = gst_device_create_element(device, "capture");
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(gst_element_get_factory(element))),
                 "vuqnvfbc");
    EXPECT_STREQ(GST_OBJECT_NAME(element), "capture");
    // The new element is floating; it is sunk and then released, which frees it.
    gst_object_unref(gst_object_ref_sink(element));

    // Every probe makes its own device, of the same contents.
    GList* again = probe();
    ASSERT_EQ(g_list_length(again), 1u);
    // A second probe gives a new device object, not the one from the first probe.
    EXPECT_NE(again->data, devices->data);
    GstCaps* first = gst_device_get_caps(device);
    GstCaps* second = gst_device_get_caps(GST_DEVICE(again->data));
    EXPECT_TRUE(gst_caps_is_equal(first, second));
    gst_caps_unref(first);
    gst_caps_unref(second);
    g_list_free_full(again, gst_object_unref);
    g_list_free_full(devices, gst_object_unref);
}

TEST_F(NvfbcDeviceProvider, OffersNothingWhileNoCaptureCanBeMade) {
    for (const char* knob : {"VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE", "VUQ_STANDIN_NVFBC_REFUSE_SESSION"}) {
        SCOPED_TRACE(knob);
        // Capture is made impossible by setting POSSIBLE to "0", or session creation is refused by
        // setting REFUSE_SESSION to "1"; either way the probe must find nothing.
        setenv(knob, std::string(knob).ends_with("POSSIBLE") ? "0" : "1", 1);
        GList* devices = probe();
        EXPECT_EQ(g_list_length(devices), 0u);
        g_list_free_full(devices, gst_object_unref);
        unsetenv(knob);
    }
}

TEST_F(NvfbcDeviceProvider, WithoutCudaDevicesOnlySystemMemoryIsOffered) {
    // With no CUDA devices, cuInit fails: the provider still offers the capture, but only in
    // system memory, and it logs the failure as a warning.
    setenv("VUQ_STANDIN_CUDA_DEVICES", "0", 1);
    test_support::LogCapture log("vuqnvfbcdeviceprovider", GST_LEVEL_WARNING);
    GList* devices = probe();
    ASSERT_EQ(g_list_length(devices), 1u);
    GstCaps* caps = gst_device_get_caps(GST_DEVICE(devices->data));
    ASSERT_EQ(gst_caps_get_size(caps), 1u);
    EXPECT_TRUE(gst_caps_features_contains(gst_caps_get_features(caps, 0), "memory:SystemMemory"));
    gst_caps_unref(caps);
    g_list_free_full(devices, gst_object_unref);
    EXPECT_TRUE(log.contains("Failed to init cuda, cuInit ret: 0x64: CUDA_ERROR_NO_DEVICE: "
                             "no CUDA-capable device is detected"))
        << testing::PrintToString(log.messages());
}

TEST_F(NvfbcDeviceProvider, TheMonitorListsTheDeviceAmongVideoSources) {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    // Only providers of the Video/Source class are listed, and the screen capture must be among
    // them.
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    ASSERT_TRUE(gst_device_monitor_start(monitor));
    GList* devices = gst_device_monitor_get_devices(monitor);
    bool found = false;
    for (GList* item = devices; item != nullptr; item = item->next) {
        gchar* name = gst_device_get_display_name(GST_DEVICE(item->data));
        found = found || std::string(name) == "Nvidia Screen Capture";
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    // The monitor is checked only after it has been stopped and freed, so a failure leaves nothing
    // running.
    EXPECT_TRUE(found);
}

} // namespace
