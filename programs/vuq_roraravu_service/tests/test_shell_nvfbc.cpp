// NVIDIA screen capture through the service binary, on the stand-in driver libraries and a
// private Xvfb: the launch tool paces its frames, device-monitor lists it while capture is
// possible, and a recording from it holds the screen.

#include "recording_support.hpp"
#include "shell_support.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <thread>

using shell_test::Sandbox;
namespace v4 = roraravu_common::configuration::version4;

namespace {

using namespace std::chrono_literals;

// Four vertical stripes of red, green, blue and white across the screen.
constexpr std::uint32_t kStripes[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};

class ServiceNvfbc : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        server_ = service_test::Xvfb::start({"640x480x24"});
        if (!server_) GTEST_SKIP() << "Xvfb cannot be started";
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
        Window root = DefaultRootWindow(display_);
        GC gc = XCreateGC(display_, root, 0, nullptr);
        for (int i = 0; i < 4; ++i) {
            XSetForeground(display_, gc, kStripes[i]);
            XFillRectangle(display_, root, gc, i * 160, 0, 160, 480);
        }
        XFreeGC(display_, gc);
        XWarpPointer(display_, 0, root, 0, 0, 0, 0, 639, 479);
        XSync(display_, 0);
        box_.set_env("DISPLAY", server_->display());
        box_.set_env("LD_LIBRARY_PATH", VUQ_NVIDIA_STANDINS_DIR);
    }

    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // Every log the service wrote in the sandbox, joined.
    std::string logs() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(box_.root())) {
            if (entry.is_regular_file() && entry.path().extension() == ".log" &&
                entry.path().parent_path().parent_path().filename() == "run") {
                text += shell_test::read_file(entry.path());
            }
        }
        return text;
    }

    std::optional<service_test::Xvfb> server_;
    Display* display_ = nullptr;
    Sandbox box_;
};

TEST_F(ServiceNvfbc, TheLaunchToolPacesFramesOnFortyMillisecondSlots) {
    // A small capture, so that a loaded machine keeps up most of the time.
    const auto ran = box_.run({"launch", "vuqnvfbc", "width=160", "height=120", "num-buffers=20", "!",
                               "video/x-raw,framerate=25/1", "!", "fakesink", "silent=false"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // fakesink's last message, as the launch tool logs its changes.
    const std::regex stamp(R"(pts:\\ (\d+):(\d+):(\d+)\.(\d{9})\\,\\ duration:\\ (\d+):(\d+):(\d+)\.(\d{9}))");
    const std::string text = logs();
    auto to_ns = [](const std::smatch& m, int first) {
        return ((std::stoull(m[first]) * 60 + std::stoull(m[first + 1])) * 60 + std::stoull(m[first + 2])) *
                   GST_SECOND +
               std::stoull(m[first + 3]);
    };
    std::vector<std::pair<GstClockTime, GstClockTime>> frames;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stamp); it != std::sregex_iterator(); ++it) {
        frames.emplace_back(to_ns(*it, 1), to_ns(*it, 5));
    }
    ASSERT_EQ(frames.size(), 20u) << text;
    // Each frame lasts to the end of its slot, one frame per slot; a frame that waited for its
    // slot is stamped at the slot's start, a multiple of 40 ms.
    const GstClockTime slot = 40 * GST_MSECOND;
    std::size_t on_slot = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto [pts, duration] = frames[i];
        EXPECT_EQ((pts + duration) % slot, 0u) << i;
        EXPECT_EQ((pts + duration) / slot, pts / slot + 1) << i;
        if (i > 0) {
            EXPECT_GT(pts / slot, frames[i - 1].first / slot) << i;
        }
        if (pts % slot == 0) {
            ++on_slot;
            EXPECT_EQ(duration, slot) << i;
        }
    }
    EXPECT_GE(on_slot, 6u);
}

// In no-copy mode a frame handed on is NvFBC's own, which the next grab may not overwrite while
// it is kept. Downstream here keeps it (the compare its previous frame, fakesink its last
// sample): after about a frame interval the source copies the frame instead, says so once, and
// the launch ends by itself.
TEST_F(ServiceNvfbc, NoCopyCaptureWhoseFrameIsKeptDownstreamEndsByItself) {
    auto child = box_.start({"launch", "vuqnvfbc", "no-copy=true", "num-buffers=20", "!",
                             "video/x-raw(memory:CUDAMemory),framerate=25/1", "!", "vuqnvcompare", "!", "fakesink"});
    child.close_stdin();
    // 20 frames take 0.8 s; a wait that never ends is a hang.
    const int status = child.wait(std::chrono::seconds(60));
    ASSERT_EQ(status, 0) << child.stderr_text() << logs();
    const std::string text = logs();
    const std::string said = "copying frames while it does";
    const auto first = text.find(said);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(said, first + 1), std::string::npos) << "said once";
}

TEST_F(ServiceNvfbc, DeviceMonitorListsTheScreenCaptureWhileCaptureIsPossible) {
    const std::string block = "\tname  : Nvidia Screen Capture\n\tclass : Video/Source\n";
    auto ran = box_.run({"device-monitor", "Video/Source"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find(block), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("\tvuq_roraravu_service launch vuqnvfbc ! ...\n"), std::string::npos) << ran.out;

    box_.set_env("VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE", "0");
    ran = box_.run({"device-monitor", "Video/Source"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.find("Nvidia Screen Capture"), std::string::npos) << ran.out;
}

// The RGB pixels at the middle of each stripe of the frame in the middle of a recorded file.
std::vector<std::vector<int>> recorded_stripes(const std::filesystem::path& file) {
    const std::string description = "filesrc location=\"" + file.string() +
                                    "\" ! matroskademux ! h264parse ! avdec_h264 ! videoconvert ! "
                                    "video/x-raw,format=RGB ! appsink name=sink sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    EXPECT_NE(pipeline, nullptr);
    if (pipeline == nullptr) return {};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<GstSample*> samples;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        samples.push_back(sample);
    }
    std::vector<std::vector<int>> stripes;
    if (!samples.empty()) {
        GstSample* sample = samples[samples.size() / 2];
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            for (int i = 0; i < 4; ++i) {
                const auto* p = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                                240 * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) + (i * 160 + 80) * 3;
                stripes.push_back({p[0], p[1], p[2]});
            }
            gst_video_frame_unmap(&frame);
        }
    }
    for (GstSample* sample : samples) gst_sample_unref(sample);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return stripes;
}

// The stripes, within what the lossy encoding changes.
void expect_stripes(const std::vector<std::vector<int>>& stripes) {
    ASSERT_EQ(stripes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            const int expected = static_cast<int>((kStripes[i] >> (16 - 8 * channel)) & 0xff);
            EXPECT_NEAR(stripes[i][channel], expected, 24) << "stripe " << i << " channel " << channel;
        }
    }
}

TEST_F(ServiceNvfbc, ARecordingFromTheScreenCaptureHoldsTheScreen) {
    const auto folder = shell_test::out_folder(box_);
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::screen_at_25("vuqnvfbc", recording_test::fast_h264()));
    data.record_file_properties = recording_test::file_properties(folder);
    auto child = box_.start({"stdin", box_.run_dir()});
    child.send(R"({"Recording":{"Start":)" +
               shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}");
    ASSERT_EQ(child.read_line(30s), R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})")
        << shell_test::read_file(box_.run_dir() + "/vuq_roraravu_service.log");
    ASSERT_TRUE(recording_test::wait_until_seconds_written(folder, 0.5)) << "the file did not reach half a second";
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(30s), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);

    const auto files = shell_test::files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto discovered = recording_test::discover(files[0]);
    EXPECT_TRUE(discovered.ok);
    EXPECT_EQ(discovered.width, 640);
    EXPECT_GT(discovered.duration, 500 * GST_MSECOND);
    expect_stripes(recorded_stripes(files[0]));
}

// Without any NVIDIA library the service starts, lists the devices there are and records the X
// screen as before.
TEST_F(ServiceNvfbc, WithoutTheDriverTheServiceListsDevicesAndRecordsX11) {
    Sandbox plain;
    plain.set_env("DISPLAY", server_->display());
    const auto folder = shell_test::out_folder(plain);
    auto child = plain.start({"stdin", plain.run_dir()});
    child.send(R"({"Misc":{"QueryDevices":[null,false]}})");
    const auto devices = child.read_reply(30s);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->starts_with(R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[)")) << *devices;
    EXPECT_NE(devices->find("ximagesrc"), std::string::npos) << *devices;
    EXPECT_EQ(devices->find("vuqnvfbc"), std::string::npos) << *devices;

    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::screen_at_25("ximagesrc", recording_test::fast_h264()));
    data.record_file_properties = recording_test::file_properties(folder);
    child.send(R"({"Recording":{"Start":)" +
               shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}");
    ASSERT_EQ(child.read_line(30s), R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})")
        << shell_test::read_file(plain.run_dir() + "/vuq_roraravu_service.log");
    ASSERT_TRUE(recording_test::wait_until_frames_written(folder)) << "no frame reached the file";
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(30s), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
    const auto files = shell_test::files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(recording_test::discover(files[0]).ok);
    expect_stripes(recorded_stripes(files[0]));
}

} // namespace
