// The plug-in over GStreamer 1.22's own nvcodec on the stand-in NVIDIA libraries: nvh264enc and
// nvh265enc exist, but they lack properties the bins take over (tune, multi-pass, cc-insert,
// repeat-sequence-header, the p1 to p7 presets), so neither bin is registered and the warnings
// name the first property missing. The service goes on without them.

#include "service_log.hpp"

#include <gstvuqnvcodec/plugin_desc.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

bool has_factory(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory != nullptr) gst_object_unref(factory);
    return factory != nullptr;
}

TEST(OnGStreamer122Nvcodec, BinsAreLeftOutAndTheWarningsNameTheMissingProperty) {
    test_log::folder();
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(has_factory("nvh264enc"));
    ASSERT_TRUE(has_factory("nvh265enc"));
    GstElement* encoder = gst_element_factory_make("nvh264enc", nullptr);
    ASSERT_NE(encoder, nullptr);
    for (const char* name : {"tune", "multi-pass", "cc-insert", "repeat-sequence-header", "cabac"}) {
        EXPECT_EQ(g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), name), nullptr) << name;
    }
    gst_object_unref(gst_object_ref_sink(encoder));

    ASSERT_TRUE(gstvuqnvcodec::plugin_desc::plugin_register_static());
    EXPECT_FALSE(has_factory("vuqnvh264enc"));
    EXPECT_FALSE(has_factory("vuqnvh265enc"));
    const std::string log = test_log::text();
    EXPECT_NE(log.find("WARN [gstvuqnvcodec::vuqnvh264enc] Cannot register vuqnvh264enc: Cannot find property 'tune'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN [gstvuqnvcodec::vuqnvh265enc] Cannot register vuqnvh265enc: Cannot find property 'tune'"),
              std::string::npos)
        << log;
    EXPECT_TRUE(gst_tag_exists("GEOMETRY"));
}

} // namespace
