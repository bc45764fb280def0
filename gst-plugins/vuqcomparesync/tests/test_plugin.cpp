// Registration of the plug-in and what its factories describe.

#include <vuqcomparesync/plugin_desc.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Registers the plug-in statically and checks its descriptor against the GStreamer headers it was
// built with and against fixed strings. Both factories must exist under the plug-in with rank
// none, the klass "VUQ/Filter" and their own long names and descriptions. The sync factory must
// then have exactly two static pad templates: request pads named sink_%u, then src pads named
// src_%u.
TEST(ComparesyncPlugin, RegistersBothFactoriesWithTheSharedDescriptor) {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gstvuqcomparesync::plugin_desc::plugin_register_static());

    // The major and minor version must equal those of the headers, or GStreamer would refuse the
    // descriptor.
    const GstPluginDesc* desc = gst_plugin_vuqcomparesync_get_desc();
    EXPECT_EQ(desc->major_version, GST_VERSION_MAJOR);
    EXPECT_EQ(desc->minor_version, GST_VERSION_MINOR);
    EXPECT_STREQ(desc->name, "vuqcomparesync");
    EXPECT_STREQ(desc->description, "GStreamer plugin for the VUQ-Roraravu");
    EXPECT_STREQ(desc->version, "3.2.1-eac08c4");
    EXPECT_STREQ(desc->license, "Proprietary");
    EXPECT_STREQ(desc->source, "Unknown source module");
    EXPECT_STREQ(desc->package, "gstvuqcomparesync");
    EXPECT_STREQ(desc->release_datetime, "2025-07-21");

    struct Expected {
        const char* factory;
        const char* long_name;
        const char* description;
    };
    const Expected factories[] = {
        {"vuqcomparesync", "VUQ Stream Sync", "Sync multiple streams"},
        {"vuqfixframerate", "VUQ Fix Framerate", "Fix the framerate after vuqcomparesync"},
    };
    for (const Expected& expected : factories) {
        // Each find returns a new reference, which is dropped at the end of the loop body and
        // after the template checks.
        GstElementFactory* factory = gst_element_factory_find(expected.factory);
        ASSERT_NE(factory, nullptr) << expected.factory;
        EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_NONE);
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                     expected.long_name);
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS),
                     "VUQ/Filter");
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
                     expected.description);
        EXPECT_STREQ(gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory)),
                     "vuqcomparesync");
        gst_object_unref(factory);
    }

    GstElementFactory* factory = gst_element_factory_find("vuqcomparesync");
    const GList* templates = gst_element_factory_get_static_pad_templates(factory);
    // The assertion stops the test before templates->next is dereferenced when the count differs;
    // sink then src relies on the list keeping the templates in that order.
    ASSERT_EQ(g_list_length(const_cast<GList*>(templates)), 2u);
    auto* sink = static_cast<GstStaticPadTemplate*>(templates->data);
    auto* src = static_cast<GstStaticPadTemplate*>(templates->next->data);
    EXPECT_STREQ(sink->name_template, "sink_%u");
    EXPECT_EQ(sink->presence, GST_PAD_REQUEST);
    EXPECT_STREQ(src->name_template, "src_%u");
    EXPECT_EQ(src->direction, GST_PAD_SRC);
    gst_object_unref(factory);
}

} // namespace
