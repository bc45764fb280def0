// Screen recording from ximagesrc on a private Xvfb with the configuration the repository ships:
// BGRx frames must reach the software encoder through the converter and end in a playable file;
// and every captured frame carries its own capture time, though ximagesrc reuses its buffers.

#include "recording_support.hpp"
#include "x_keepalive.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <fstream>
#include <mutex>
#include <set>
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

// A private Xvfb for each test, named by DISPLAY, with one connection held open.
class RecordingX11 : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        server_ = service_test::Xvfb::start();
        if (!server_) GTEST_SKIP() << "Xvfb cannot be started";
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        keep_.emplace(server_->display());
        ASSERT_TRUE(keep_->ok());
    }

    std::optional<service_test::Xvfb> server_;
    std::optional<service_test::XKeepAlive> keep_;
};

TEST_F(RecordingX11, ShippedScreenConfigurationRecordsAPlayableFileFromXimagesrc) {
    v4::cnf::ConfigurationData data = shipped_screen_configuration();
    ASSERT_EQ(data.sources.size(), 1u);
    EXPECT_EQ(data.sources[0].key, "ximagesrc");
    const auto folder = output_folder("screen");
    data.record_file_properties.insert("location", v4::property::Property::string((folder / "screen_{s}.mkv").string()));

    auto created = std::make_shared<CreatedLocations>();
    Ref<GstElement> pipeline = adopt(gst_pipeline_new("pipeline"));
    auto built = create_record_elements(created, GST_PIPELINE(pipeline.get()), data, "sink_element");
    ASSERT_TRUE(built) << built.error().full_text();
    // 2.5 s of the screen reach the sink before the end of the stream is sent.
    Ref<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink_element"));
    ASSERT_TRUE(sink);
    ASSERT_EQ(run_until_received(pipeline.get(), sink.get(), 2500 * GST_MSECOND), std::nullopt);

    const auto paths = paths_of(*created);
    ASSERT_EQ(paths.size(), 1u);
    const Discovered file = discover(paths[0]);
    ASSERT_TRUE(file.ok) << paths[0];
    EXPECT_EQ(file.video, std::vector<std::string>{"video/x-h264"});
    EXPECT_EQ(file.width, 640);
    EXPECT_GE(file.duration, 1500 * GST_MSECOND);
}

struct Stamps {
    std::mutex mutex;
    std::vector<guint64> times;
};

GstPadProbeReturn collect_stamp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* stamps = static_cast<Stamps*>(data);
    GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(GST_PAD_PROBE_INFO_BUFFER(info), nullptr);
    std::lock_guard lock(stamps->mutex);
    stamps->times.push_back(meta != nullptr ? meta->timestamp : 0);
    return GST_PAD_PROBE_OK;
}

TEST_F(RecordingX11, EveryFrameFromXimagesrcCarriesItsOwnCaptureTime) {
    Ref<GstElement> pipeline = adopt(gst_parse_launch(
        "ximagesrc use-damage=false num-buffers=40 ! video/x-raw,framerate=20/1 ! vuqabstimestamper name=stamper ! "
        "queue ! fakesink sync=true",
        nullptr));
    ASSERT_TRUE(pipeline);
    Stamps stamps;
    Ref<GstElement> stamper = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "stamper"));
    Ref<GstPad> out = adopt(gst_element_get_static_pad(stamper.get(), "src"));
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, collect_stamp, &stamps, nullptr);
    const guint64 before = static_cast<guint64>(g_get_real_time()) * 1000;
    ASSERT_EQ(run(pipeline.get(), std::nullopt), std::nullopt);

    std::lock_guard lock(stamps.mutex);
    ASSERT_EQ(stamps.times.size(), 40u);
    for (std::size_t i = 0; i < stamps.times.size(); ++i) {
        EXPECT_GE(stamps.times[i], before) << "frame " << i;
        if (i > 0) {
            EXPECT_GT(stamps.times[i], stamps.times[i - 1]) << "frame " << i;
        }
    }
    // 40 frames at 20 per second span about two seconds of capture time.
    EXPECT_GE(stamps.times.back() - stamps.times.front(), 1500 * GST_MSECOND);
}

} // namespace
