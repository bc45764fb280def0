// Screen recording from ximagesrc on a private Xvfb with the configuration the repository ships:
// BGRx frames must reach the software encoder through the converter and end in a playable file.

#include "recording_support.hpp"
#include "x_keepalive.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <fstream>
#include <sstream>

namespace {

using namespace recording_test;
using vuq_roraravu_service_lib::gst_helper::create_record_elements;
using vuq_roraravu_service_lib::gst_helper::CreatedLocations;

v4::cnf::ConfigurationData shipped_screen_configuration() {
    std::ifstream in(std::string(VUQ_TEST_DATA_DIR) + "/../../data/screen-recording.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = roraravu_common::configuration::cnf::parse_tagged(text.str());
    EXPECT_TRUE(parsed) << "the shipped configuration does not parse";
    if (!parsed) return {};
    return roraravu_common::configuration::cnf::upgrade(std::move(*parsed));
}

TEST(RecordingX11, ShippedScreenConfigurationRecordsAPlayableFileFromXimagesrc) {
    service_test::start_service_gstreamer();
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    ::setenv("DISPLAY", server->display().c_str(), 1);
    service_test::XKeepAlive keep(server->display());
    ASSERT_TRUE(keep.ok());

    v4::cnf::ConfigurationData data = shipped_screen_configuration();
    ASSERT_EQ(data.sources.size(), 1u);
    EXPECT_EQ(data.sources[0].key, "ximagesrc");
    const auto folder = output_folder("screen");
    data.record_file_properties.insert("location", v4::property::Property::string((folder / "screen_{s}.mkv").string()));

    auto created = std::make_shared<CreatedLocations>();
    Ref<GstElement> pipeline = adopt(gst_pipeline_new("pipeline"));
    auto built = create_record_elements(created, GST_PIPELINE(pipeline.get()), data, "sink_element");
    ASSERT_TRUE(built) << built.error().full_text();
    ASSERT_EQ(run(pipeline.get(), std::chrono::milliseconds(2500)), std::nullopt);

    const auto paths = paths_of(*created);
    ASSERT_EQ(paths.size(), 1u);
    const Discovered file = discover(paths[0]);
    ASSERT_TRUE(file.ok) << paths[0];
    EXPECT_EQ(file.video, std::vector<std::string>{"video/x-h264"});
    EXPECT_EQ(file.width, 640);
    EXPECT_GE(file.duration, 1500 * GST_MSECOND);
}

} // namespace
