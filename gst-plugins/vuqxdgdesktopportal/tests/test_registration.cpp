// The plug-in's registration, the elements' metadata, pad templates and properties, and the
// log lines of property changes.

#include "support.hpp"

#include <gstvuqxdgdesktopportal/vuqxdgscreencast.hpp>

#include <vuq_gst/secret.hpp>

#include <gst/video/video.h>
#include <vuq_gst_test/log_capture.hpp>

namespace {

using namespace xdg_test;

// gst_registry_find_plugin returns a reference, which is dropped right after the plug-in's
// description and package are read.
TEST(XdgRegistration, PluginElementsAndProviderAreRegistered) {
    ensure_registered();
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "gstvuqxdgdesktopportal");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(gst_plugin_get_description(plugin), "GStreamer plugin for the VUQ-Roraravu");
    EXPECT_STREQ(gst_plugin_get_package(plugin), "gstvuqxdgdesktopportal");
    gst_object_unref(plugin);
    // The descriptor's release field is checked as well.
    EXPECT_STREQ(gst_plugin_gstvuqxdgdesktopportal_get_desc()->release_datetime, "2025-07-21");

    struct Element {
        const char* factory;
        const char* long_name;
    };
    for (const Element& e : {Element{"vuqxdgscreencast", "XDG Desktop Portal ScreenCast"},
                             Element{"vuqxdgcamera", "XDG Desktop Portal Camera"}}) {
        SCOPED_TRACE(e.factory);
        GstElementFactory* factory = gst_element_factory_find(e.factory);
        ASSERT_NE(factory, nullptr);
        // Both elements have rank NONE, so autoplugging never picks them; they are made by name or
        // through the device provider, which has rank PRIMARY.
        EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_NONE);
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), e.long_name);
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS), "Source/Video");
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
                     "The source uses the XDG Desktop Portal");
        const GList* templates = gst_element_factory_get_static_pad_templates(factory);
        ASSERT_EQ(g_list_length(const_cast<GList*>(templates)), 1u);
        auto* templ = static_cast<GstStaticPadTemplate*>(templates->data);
        EXPECT_STREQ(templ->name_template, "src");
        EXPECT_EQ(templ->presence, GST_PAD_ALWAYS);
        GstCaps* caps = gst_static_caps_get(&templ->static_caps);
        // Any raw video format, width and height from 1 to G_MAXINT, and any frame rate from 0/1
        // up to G_MAXINT/1.
        GstCaps* expected = gst_caps_from_string(
            "video/x-raw, format=(string)" GST_VIDEO_FORMATS_ALL ", width=(int)[1, 2147483647], "
            "height=(int)[1, 2147483647], framerate=(fraction)[0/1, 2147483647/1]");
        EXPECT_TRUE(gst_caps_is_equal(caps, expected));
        gst_caps_unref(caps);
        gst_caps_unref(expected);
        gst_object_unref(factory);
    }
    GstDeviceProviderFactory* provider = gst_device_provider_factory_find("vuqxdgdeviceprovider");
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(provider)), GST_RANK_PRIMARY);
    EXPECT_STREQ(gst_device_provider_factory_get_metadata(provider, GST_ELEMENT_METADATA_LONGNAME),
                 "XDG Desktop Portal Device Provider");
    gst_object_unref(provider);
}

TEST(XdgRegistration, ScreenCastPropertiesAndTheirChangeLines) {
    ensure_registered();
    GstElement* element = gst_element_factory_make("vuqxdgscreencast", nullptr);
    ASSERT_NE(element, nullptr);
    gst_object_ref_sink(element);
    GObjectClass* klass = G_OBJECT_GET_CLASS(element);

    GParamSpec* cursor = g_object_class_find_property(klass, "cursor-mode");
    EXPECT_STREQ(g_type_name(cursor->value_type), "CursorMode");
    EXPECT_STREQ(g_param_spec_get_blurb(cursor), "Determines how the cursor will be drawn in the recording");
    // Enum value 1 is Embedded, the mode named as the old value in the change line below. For
    // source-type, value 0 is Monitor and value 3 has the nick "all".
    EXPECT_EQ(G_PARAM_SPEC_ENUM(cursor)->default_value, 1);
    GParamSpec* source = g_object_class_find_property(klass, "source-type");
    EXPECT_STREQ(g_type_name(source->value_type), "SourceType");
    EXPECT_EQ(G_PARAM_SPEC_ENUM(source)->default_value, 0);
    GEnumValue* all = g_enum_get_value(G_PARAM_SPEC_ENUM(source)->enum_class, 3);
    EXPECT_STREQ(all->value_nick, "all");
    EXPECT_STREQ(all->value_name, "monitor+window+virtual");
    GParamSpec* token = g_object_class_find_property(klass, "restore-token");
    EXPECT_STREQ(g_param_spec_get_blurb(token), "Set a token to restore the XDG session");
    // An unset token reads as "<NULL>". The spec is marked as a secret, so property dumps show it
    // masked.
    EXPECT_EQ(string_property(G_OBJECT(element), "restore-token"), "<NULL>");
    EXPECT_TRUE(vuq_gst::secret::is_marked(token)) << "the key is shown masked wherever properties are shown";

    // Each set writes one INFO line with the old and new value. The token always shows as eight
    // asterisks, and setting nullptr takes it back to None.
    test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_INFO);
    gst_util_set_object_arg(G_OBJECT(element), "source-type", "window");
    gst_util_set_object_arg(G_OBJECT(element), "cursor-mode", "hidden");
    g_object_set(element, "restore-token", "key-0451", nullptr);
    g_object_set(element, "restore-token", nullptr, nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Changing source-type from Monitor to Window",
                                  "Changing cursor-mode from Embedded to Hidden",
                                  "Changing restore-token from None to Some(\"********\")",
                                  "Changing restore-token from Some(\"********\") to None",
                              }));
    // "window" is stored as enum value 1.
    gint type = 0;
    g_object_get(element, "source-type", &type, nullptr);
    EXPECT_EQ(type, 1);
    gst_object_unref(element);
}

} // namespace
