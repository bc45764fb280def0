// Without any NVIDIA library: the plug-in registers, the loaders fail once with their message,
// and nothing that needs the driver crashes.

#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>

#include <vuqnv/plugin.h>
#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqnvfbcloader.h>
#include <vuqnv/vuqutils.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class WithoutNvidia : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(WithoutNvidia, ThePluginRegistersWithItsDescriptor) {
    ASSERT_TRUE(gst_plugin_vuqnv_register());
    const GstPluginDesc* desc = gst_plugin_vuqnv_get_desc();
    EXPECT_EQ(desc->major_version, GST_VERSION_MAJOR);
    EXPECT_EQ(desc->minor_version, GST_VERSION_MINOR);
    EXPECT_STREQ(desc->name, "vuqnv");
    EXPECT_STREQ(desc->description, "VUQ NVIDIA plugins");
    EXPECT_STREQ(desc->version, "0.1.0");
    EXPECT_STREQ(desc->source, "vuqnv");
    EXPECT_STREQ(desc->package, "Tarvelo VUQ");
    EXPECT_STREQ(desc->origin, "Unknown package origin");
    EXPECT_EQ(desc->release_datetime, nullptr);

    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "vuqnv");
    ASSERT_NE(plugin, nullptr);
    gst_object_unref(plugin);
    // The capture needs NvFBC; the context forcing and the copy synchroniser need no library to
    // be listed.
    EXPECT_EQ(gst_element_factory_find("vuqnvfbc"), nullptr);
    EXPECT_EQ(gst_device_provider_factory_find("vuqnvfbcdeviceprovider"), nullptr);
    GstElementFactory* factory = gst_element_factory_find("vuqcudaforcectx");
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                 "VUQ CUDA Force Ctx");
    gst_object_unref(factory);
    factory = gst_element_factory_find("vuqnvcopysync");
    ASSERT_NE(factory, nullptr);
    gst_object_unref(factory);
    // The elements that need the driver are left out.
    for (const char* name : {"vuqnvcopyasync", "vuqnvcompare"}) {
        EXPECT_EQ(gst_element_factory_find(name), nullptr) << name;
    }
}

TEST_F(WithoutNvidia, TheLoadersFailAndSayWhyOnce) {
    test_support::LogCapture nvfbc("vuqnvfbcloader", GST_LEVEL_LOG);
    EXPECT_FALSE(vuq_nvfbc_load_library());
    EXPECT_FALSE(vuq_nvfbc_load_library());
    const auto messages = nvfbc.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not open library libnvidia-fbc.so.1, ", 0), 0u)
        << messages[0];

    // Without a driver GStreamer's CUDA library fails first; the own loader's once-run (which
    // makes its category) is not entered, so a later call tries again.
    EXPECT_FALSE(vuq_cuda_load_library());
    EXPECT_FALSE(vuq_cuda_load_library());
    EXPECT_EQ(_gst_debug_get_category("vuqcudaloader"), nullptr);
    EXPECT_FALSE(vuq_cuda_vtable.loaded);
}

TEST_F(WithoutNvidia, TheContextForcingFailsToStartWithoutCrashing) {
    ASSERT_TRUE(gst_plugin_vuqnv_register());
    test_support::LogCapture log("vuqcudaforcectx", GST_LEVEL_WARNING);
    GstElement* pipeline =
        gst_parse_launch("videotestsrc num-buffers=3 ! vuqcudaforcectx ! fakesink", nullptr);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(log.contains("No available device"));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

TEST_F(WithoutNvidia, AnElementAskingForAContextGetsAnErrorInstead) {
    GstElement* element = gst_element_factory_make("identity", nullptr);
    gst_object_ref_sink(element);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(element, bus);

    gst_vuq_utils_element_create_and_set_cuda_context(element, 0);
    EXPECT_EQ(gst_element_get_context(element, "gst.cuda.context"), nullptr);
    EXPECT_EQ(test_support::error_texts(bus),
              std::vector<std::string>{"Failed to create CUDA context with device-id 0"});

    gst_object_unref(element);
    gst_object_unref(bus);
}

} // namespace
