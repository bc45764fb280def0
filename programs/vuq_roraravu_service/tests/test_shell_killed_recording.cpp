// A screen recording with the settings the window gives a screen by default, ended by SIGKILL
// through the service binary: what was recorded up to a few seconds before the kill is in the
// file and decodes, and the service's memory does not grow with the recording's length.

#include "recording_support.hpp"
#include "shell_support.hpp"
#include "x_keepalive.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <thread>

namespace {

using namespace recording_test;
using namespace std::chrono_literals;

// The source the window makes of a screen by default: ximagesrc of the device's display, its
// open frame rate fixed at 25/1, and vp8enc at its "Medium" quality level, whose automatic key
// frames are off ("keyframe-mode" disabled); no splits.
v4::cnf::ConfigurationData window_default_screen(const std::string& display, const std::filesystem::path& folder,
                                                 int cpus) {
    using v4::property::Property;
    v4::property::Properties framerate;
    framerate.insert("framerate", Property::fraction_i32(v4::property::FractionI32(25, 1)));
    v4::cnf::ConfigurationData data;
    data.sources.push_back(source(
        "ximagesrc", props({{"display-name", Property::string(display)}}),
        {pad("src",
             encoder("vp8enc", props({{"threads", Property::i32(cpus)},
                                      {"cpu-used", Property::i32(16)},
                                      {"max-quantizer", Property::i32(30)},
                                      {"static-threshold", Property::i32(100)},
                                      {"deadline", Property::i64(1)},
                                      {"keyframe-mode", Property::enumeration(v4::enums::EnumValue(0))},
                                      {"buffer-size", Property::i32(20000)}})),
             v4::capability::Capability::any_media_type_and_feature(std::move(framerate)))}));
    data.record_file_properties = file_properties(folder);
    return data;
}

// Fills the screen with a new picture of noise 25 times a second: as busy as a picture gets.
class BusyScreen {
public:
    explicit BusyScreen(const std::string& display) {
        const std::string line = "videotestsrc pattern=snow is-live=true ! "
                                 "video/x-raw,width=640,height=360,framerate=25/1 ! ximagesink sync=false display=" +
                                 display;
        pipeline_ = adopt(gst_parse_launch(line.c_str(), nullptr));
        if (pipeline_) ok_ = gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    ~BusyScreen() {
        if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
    bool ok() const { return ok_; }

private:
    Ref<GstElement> pipeline_;
    bool ok_ = false;
};

struct Decoded {
    std::size_t frames = 0;
    double last = -1;  // seconds of the last decoded frame
};

// Decodes the file's VP8 stream.
Decoded decode(const std::filesystem::path& file) {
    Decoded out;
    decode_each("filesrc location=\"" + file.native() + "\" ! matroskademux ! vp8dec ! fakesink name=out",
                [&out](GstPad*, GstBuffer* buffer) {
                    ++out.frames;
                    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
                        out.last = std::max(out.last, static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND);
                    }
                });
    return out;
}

// The window's default for a screen, recorded and killed. Its encoder places a key frame only at
// the start, and the split sink writes a stretch only once the next key frame comes: the file
// stayed empty (0 bytes) and the service held the whole recording in memory, growing as fast as
// the encoder went. Now it asks for a key frame after five seconds without one: the file takes
// the recording past 8 s, which decodes after the kill, and the lowest resident size from 24 s to
// 30 s is within 20 MB of the highest from 2 s to 10 s. A recording held in memory grew it by
// 2.5-2.8 MB a second here, 37-40 MB between those windows; a recording that writes its
// stretches moves it by up to 15 MB on a loaded machine (frames waiting for the encoder,
// allocator arenas), up or down, for many seconds at a time. A machine too busy to capture and
// encode every frame in time gets through the recording's time more slowly (on two cores shared
// with two more such recordings, under two seconds of it in the first 30 s): the kill comes once
// the file holds frames past 8 s, and not before the memory was read for 30 s.
TEST(ServiceKilledRecording, DefaultScreenRecordingKilledKeepsAllButItsLastSecondsAndFlatMemory) {
    service_test::start_service_gstreamer();
    auto server = service_test::Xvfb::start({"640x360x24"});
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    service_test::XKeepAlive keep(server->display());
    ASSERT_TRUE(keep.ok());
    BusyScreen busy(server->display());
    ASSERT_TRUE(busy.ok());

    shell_test::Sandbox box;
    const auto folder = shell_test::out_folder(box);
    const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::string configuration =
        roraravu_common::configuration::cnf::Configuration(window_default_screen(server->display(), folder, cpus))
            .to_json();
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Recording":{"Start":)" + shell_test::compact(configuration) + "}}");
    ASSERT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})") << child.stderr_text();

    // The highest and the lowest resident size of each second.
    std::vector<std::size_t> peaks;
    std::vector<std::size_t> lows;
    const auto started = std::chrono::steady_clock::now();
    for (int second = 1; second <= 30; ++second) {
        std::size_t peak = 0;
        std::size_t low = std::numeric_limits<std::size_t>::max();
        while (std::chrono::steady_clock::now() < started + std::chrono::seconds(second)) {
            const std::size_t now = shell_test::resident_size(child.pid());
            peak = std::max(peak, now);
            low = std::min(low, now);
            std::this_thread::sleep_for(100ms);
        }
        peaks.push_back(peak);
        lows.push_back(low);
    }
    ASSERT_TRUE(wait_until_seconds_written(folder, 8.0)) << "the file did not take the recording past 8 s";
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);

    const auto files = shell_test::files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto size = std::filesystem::file_size(files[0]);
    EXPECT_GT(size, 0u);
    const Decoded decoded = decode(files[0]);
    EXPECT_GE(decoded.last, 8.0) << decoded.frames << " frames decoded from " << size << " bytes";

#if !defined(__SANITIZE_ADDRESS__)
    // (The sanitizer's allocator holds freed memory in a quarantine: there memory grows anyway.)
    const std::size_t before = *std::max_element(peaks.begin() + 2, peaks.begin() + 10);
    const std::size_t settled = *std::min_element(lows.begin() + 24, lows.end());
    EXPECT_LE(settled, before + (std::size_t{20} << 20))
        << "resident " << (settled >> 20) << " MB at least from 24 s to 30 s, " << (before >> 20)
        << " MB at most from 2 s to 10 s";
#endif
}

} // namespace
