// A system with the CUDA driver but without NPP: the frame compare is listed, and refuses to
// start, saying which library is missing.

#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>

#include <vuqnv/plugin.h>
#include <vuqnv/vuqnpploader.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The compare factory is found even without NPP, since only starting it needs the libraries.
TEST(OldDriverCompare, WithoutNppTheCompareFailsToStartWithAClearError) {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_plugin_vuqnv_register());
    GstElementFactory* factory = gst_element_factory_find("vuqnvcompare");
    ASSERT_NE(factory, nullptr);
    gst_object_unref(factory);

    // Captures warnings and above from the NPP loader's category while the pipeline starts.
    test_support::LogCapture log("vuqnpploader", GST_LEVEL_WARNING);
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=1 ! vuqnvcopyasync ! vuqnvcompare ! fakesink", nullptr);
    ASSERT_NE(pipeline, nullptr);
    // Starting the compare tries to load NPP, which fails, so the state change fails.
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstBus* bus = gst_element_get_bus(pipeline);
    const std::vector<std::string> errors = test_support::error_texts(bus);
    ASSERT_EQ(errors.size(), 1u);
    // A prefix check: the text after the comma is GModule's own message, which differs by system.
    EXPECT_EQ(errors[0].rfind("Cannot load the NVIDIA Performance Primitives (NPP): Could not "
                              "open library libnppc.so.11, ",
                              0),
              0u)
        << errors[0];
    EXPECT_TRUE(log.contains("Could not open library libnppc.so.11"));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    // The failed attempt left the shared table unloaded, as the all-or-nothing load requires.
    EXPECT_FALSE(vuq_npp_vtable.loaded);
}

} // namespace
