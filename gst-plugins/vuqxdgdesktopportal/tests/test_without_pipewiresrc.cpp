// Without the PipeWire source the plug-in registers but offers neither element nor provider.

#include "support.hpp"

#include <vuq_gst_test/log_capture.hpp>

namespace {

// Takes pipewiresrc out of the registry, when it is there, before the plug-in registers, so
// registration finds no such factory; the unref drops the reference the lookup returned.
// Registration must still succeed, log exactly the one warning, and leave the two elements and the
// provider unregistered.
TEST(XdgWithoutPipewiresrc, RegistersNothingAndWarns) {
    gst_init(nullptr, nullptr);
    GstPluginFeature* pipewiresrc = gst_registry_lookup_feature(gst_registry_get(), "pipewiresrc");
    if (pipewiresrc != nullptr) {
        gst_registry_remove_feature(gst_registry_get(), pipewiresrc);
        gst_object_unref(pipewiresrc);
    }
    test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_WARNING);
    ASSERT_TRUE(gstvuqxdgdesktopportal::plugin_desc::plugin_register_static().has_value());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Cannot find element factory 'pipewiresrc' to register vuqxdgdesktopportal"});
    EXPECT_EQ(gst_element_factory_find("vuqxdgscreencast"), nullptr);
    EXPECT_EQ(gst_element_factory_find("vuqxdgcamera"), nullptr);
    EXPECT_EQ(gst_device_provider_factory_find("vuqxdgdeviceprovider"), nullptr);
}

} // namespace
