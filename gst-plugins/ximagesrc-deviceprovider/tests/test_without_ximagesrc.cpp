// Without the `ximagesrc` element the provider offers nothing, even with a display present.
// GStreamer is started here with an empty plug-in path and a registry of the test's own.

#include "support.hpp"

#include <filesystem>

namespace {

using namespace x11dp_test;

TEST(XimagesrcDeviceProviderWithoutElement, OffersNoDevices) {
    const auto registry = std::filesystem::temp_directory_path() /
                          ("x11dp-registry-" + std::to_string(getpid()) + ".bin");
    setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    setenv("GST_PLUGIN_PATH_1_0", "", 1);
    unsetenv("GST_PLUGIN_PATH");
    ensure_registered();
    ASSERT_EQ(gst_element_factory_find("ximagesrc"), nullptr);

    auto server = Xvfb::start({"640x480x24"});
    ASSERT_TRUE(server);
    DisplayVariable display(server->display());
    GstDeviceProvider* provider = new_provider();
    ProviderBus bus(provider, true);
    const Devices devices = probe(provider);
    EXPECT_TRUE(devices.all().empty());
    EXPECT_TRUE(bus.take(std::nullopt).empty());
    EXPECT_TRUE(bus.take(server->display()).empty());
    gst_object_unref(provider);
    std::filesystem::remove(registry);
}

} // namespace
