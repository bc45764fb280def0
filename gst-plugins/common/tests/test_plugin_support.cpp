// The registration helpers every own plug-in goes through: the shared descriptor, a refused
// registration, a failing init and the factories an init registers.

#include <vuq_gst/plugin.hpp>
#include <vuq_gst_test/log_capture.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace plugin = vuq_gst::plugin;

// Only gst_init is shared. The registry is process-wide, so each test registers under a plug-in
// and element name of its own.
class PluginSupport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// An init that succeeds at once, for tests that never get as far as a working init.
gboolean no_init(GstPlugin*) { return TRUE; }

TEST_F(PluginSupport, DescriptorCarriesTheSharedFields) {
    // descriptor fills in everything but the name, package and init, so only those three vary
    // between plug-ins; the version fields come from the GStreamer headers compiled against.
    const GstPluginDesc desc = plugin::descriptor("vuqexample", "gstvuqexample", no_init);
    EXPECT_EQ(desc.major_version, GST_VERSION_MAJOR);
    EXPECT_EQ(desc.minor_version, GST_VERSION_MINOR);
    EXPECT_STREQ(desc.name, "vuqexample");
    EXPECT_STREQ(desc.description, "GStreamer plugin for the VUQ-Roraravu");
    EXPECT_EQ(desc.plugin_init, &no_init);
    EXPECT_STREQ(desc.version, "3.2.1-eac08c4");
    EXPECT_STREQ(desc.license, "Proprietary");
    EXPECT_STREQ(desc.source, "Unknown source module");
    EXPECT_STREQ(desc.package, "gstvuqexample");
    EXPECT_STREQ(desc.origin, plugin::ORIGIN);
    EXPECT_STREQ(desc.release_datetime, "2025-07-21");
}

TEST_F(PluginSupport, RefusedRegistrationFails) {
    // GStreamer refuses a descriptor that names a newer minor version than its own.
    GstPluginDesc desc = plugin::descriptor("vuqtoonew", "gstvuqtoonew", no_init);
    // One minor version past the headers' own is enough for GStreamer to refuse the descriptor
    // before init runs.
    desc.minor_version = GST_VERSION_MINOR + 1;
    const auto result = plugin::register_static(desc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Failed to register the plugin");
    // A refused plug-in leaves nothing in the registry.
    EXPECT_EQ(gst_registry_find_plugin(gst_registry_get(), "vuqtoonew"), nullptr);
}

TEST_F(PluginSupport, FailingInitIsLoggedAndRefusesThePlugin) {
    // run_init logs the init's error in GStreamer's plug-in loading category at error level, while
    // register_static returns only the generic text.
    test_support::LogCapture log("GST_PLUGIN_LOADING", GST_LEVEL_ERROR);
    // A lambda without captures converts to the plain init function pointer that descriptor takes.
    auto init = [](GstPlugin* p) {
        return plugin::run_init(p, [](GstPlugin*) -> vuq_base::Result<void> {
            return vuq_base::fail("Cannot register element factory 'vuqbroken'");
        });
    };
    const auto result =
        plugin::register_static(plugin::descriptor("vuqbroken", "gstvuqbroken", init));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Failed to register the plugin");
    EXPECT_TRUE(
        log.contains("Failed to register plugin: Cannot register element factory 'vuqbroken'"));
}

TEST_F(PluginSupport, ElementIsRegisteredWithRankNoneAfterItsPadTypes) {
    auto init = [](GstPlugin* p) {
        return plugin::run_init(p, [](GstPlugin* p) {
            // The pad types listed after the element type are the ones the test then expects to
            // find marked as plug-in API.
            return plugin::register_element(p, "vuqsupportbin", GST_TYPE_BIN,
                                            {GST_TYPE_GHOST_PAD});
        });
    };
    ASSERT_TRUE(plugin::register_static(plugin::descriptor("vuqsupport", "gstvuqsupport", init)));
    GstElementFactory* factory = gst_element_factory_find("vuqsupportbin");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_NONE);
    EXPECT_STREQ(gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory)), "vuqsupport");
    EXPECT_EQ(gst_element_factory_get_element_type(factory), GST_TYPE_BIN);
    // gst_element_factory_find returns a reference of its own, released here.
    gst_object_unref(factory);
    GstPluginAPIFlags flags{};
    EXPECT_TRUE(gst_type_is_plugin_api(GST_TYPE_GHOST_PAD, &flags));
    // The pad type is marked with no flags at all.
    EXPECT_EQ(flags, GstPluginAPIFlags(0));
}

} // namespace
