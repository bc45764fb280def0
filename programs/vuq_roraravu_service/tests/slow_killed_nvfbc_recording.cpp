// NVIDIA screen recordings at the segmented encoder's default rate control (frame compare, which
// drops unchanged frames) ended by SIGKILL, through the service binary on the stand-in driver
// libraries: the screen shows a frame counter, and the counter of the file's last decoded frame
// says how much of what the screen showed the file lost.

#include "recording_support.hpp"
#include "shell_support.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace v4 = roraravu_common::configuration::version4;

// The counter counts 40 ms steps, one per frame at 25 frames a second. It is drawn in Gray code
// as a row of 16 squares of 16 pixels (white for 1, each square one macroblock) at the top of the
// 320×240 screen: big enough to read back through a lossy encoding, and one square changes per
// step, so that the changing screen makes as little data as a clock on a quiet desktop.
constexpr double kStep = 0.04;
constexpr int kBits = 16;
constexpr int kCell = 16;

// Draws the counter on the screen from a thread of its own, from construction until `hold`, then
// leaves the screen still.
class CounterScreen {
public:
    explicit CounterScreen(const std::string& display)
        : display_(XOpenDisplay(display.c_str())), started_(std::chrono::steady_clock::now()) {
        if (display_ == nullptr) return;
        // The pointer, drawn into every frame, out of the counter's way.
        XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, 319, 239);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~CounterScreen() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    CounterScreen(const CounterScreen&) = delete;
    CounterScreen& operator=(const CounterScreen&) = delete;

    bool ok() const { return display_ != nullptr; }
    // From now on the screen stands still.
    void hold() {
        holding_ = true;
        std::lock_guard lock(mutex_);  // the drawing in progress, if any, has ended
    }
    // The counter on the screen now.
    unsigned shown() const { return shown_; }

private:
    void run() {
        const Window root = DefaultRootWindow(display_);
        GC gc = XCreateGC(display_, root, 0, nullptr);
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                if (!holding_) {
                    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
                    const auto value = static_cast<unsigned>(seconds / kStep);
                    if (value != shown_) {
                        const unsigned gray = value ^ (value >> 1);
                        for (int bit = 0; bit < kBits; ++bit) {
                            XSetForeground(display_, gc, (gray >> bit & 1u) != 0 ? 0xffffff : 0x000000);
                            XFillRectangle(display_, root, gc, bit * kCell, 0, kCell, kCell);
                        }
                        XSync(display_, False);
                        shown_ = value;
                    }
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        XFreeGC(display_, gc);
    }

    Display* display_;
    const std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::atomic<bool> holding_{false};
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> shown_{0};
    std::thread thread_;
};

// The counter in a decoded grey frame: each square read at its middle, then out of Gray code.
unsigned read_counter(const guint8* pixels, int stride) {
    unsigned value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        unsigned sum = 0;
        const int x0 = bit * kCell + kCell / 4, y0 = kCell / 4;
        for (int y = y0; y < y0 + kCell / 2; ++y) {
            for (int x = x0; x < x0 + kCell / 2; ++x) sum += pixels[y * stride + x];
        }
        if (sum / (kCell / 2 * kCell / 2) > 128) value |= 1u << bit;
    }
    for (unsigned shift = 1; shift < kBits; shift <<= 1) value ^= value >> shift;
    return value;
}

struct Decoded {
    std::size_t frames = 0;
    std::optional<unsigned> highest;  // the highest counter of any decoded frame
};

// Decodes the file's H.264 stream and reads the counter of every frame.
Decoded decode_counters(const std::filesystem::path& file) {
    Decoded out;
    recording_test::decode_each(
        "filesrc location=\"" + file.native() +
            "\" ! matroskademux ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=GRAY8 ! fakesink name=out",
        [&out](GstPad* pad, GstBuffer* buffer) {
            GstCaps* caps = gst_pad_get_current_caps(pad);
            GstVideoInfo video;
            const bool known = caps != nullptr && gst_video_info_from_caps(&video, caps);
            if (caps != nullptr) gst_caps_unref(caps);
            GstVideoFrame frame;
            if (known && gst_video_frame_map(&frame, &video, buffer, GST_MAP_READ)) {
                const unsigned value = read_counter(static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                                    GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
                gst_video_frame_unmap(&frame);
                ++out.frames;
                out.highest = std::max(out.highest.value_or(0), value);
            }
        });
    return out;
}

class KilledNvfbcRecording : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        server_ = service_test::Xvfb::start({"320x240x24"});
        if (!server_) GTEST_SKIP() << "Xvfb cannot be started";
        box_.set_env("DISPLAY", server_->display());
        box_.set_env("LD_LIBRARY_PATH", VUQ_NVIDIA_STANDINS_DIR);
        box_.set_env("GST_PLUGIN_PATH", VUQ_NEWER_NVCODEC_DIR);
        box_.set_env("GST_REGISTRY", (box_.root() / "registry.bin").native());
        folder_ = shell_test::out_folder(box_);
    }

    // Starts the counter on the screen and a recording of the screen by NvFBC into vuqnvh264enc
    // at its defaults.
    void start_recording() {
        screen_.emplace(server_->display());
        ASSERT_TRUE(screen_->ok());
        v4::cnf::ConfigurationData data;
        data.sources.push_back(recording_test::screen_at_25("vuqnvfbc", recording_test::encoder("vuqnvh264enc")));
        data.record_file_properties = recording_test::file_properties(folder_);
        child_.emplace(box_.start({"stdin", box_.run_dir()}));
        child_->send(R"({"Recording":{"Start":)" +
                     shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}");
        ASSERT_EQ(child_->read_line(120s), R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})") << child_->stderr_text();
    }

    // Waits until the recording's file grows, and then until it has not changed for 300 ms (the
    // muxer writes a stretch as many small pieces); false when it does not grow within 30 s.
    bool wait_for_write() const {
        auto size = [this] {
            std::error_code ec;
            const auto files = shell_test::files_in(folder_);
            const auto bytes = files.empty() ? 0 : std::filesystem::file_size(files[0], ec);
            return ec ? 0 : bytes;
        };
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        const auto before = size();
        while (size() == before) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        auto last = size();
        auto unchanged_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < unchanged_since + 300ms && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            if (const auto now = size(); now != last) {
                last = now;
                unchanged_since = std::chrono::steady_clock::now();
            }
        }
        return true;
    }

    // Kills the service and expects the file to lack at most `limit` seconds of the counter the
    // screen showed, `shown`.
    void kill_and_expect_lost_at_most(unsigned shown, double limit) {
        child_->signal(SIGKILL);
        EXPECT_EQ(child_->wait(), 128 + SIGKILL);
        const auto files = shell_test::files_in(folder_);
        ASSERT_EQ(files.size(), 1u);
        const auto size = std::filesystem::file_size(files[0]);
        const Decoded decoded = decode_counters(files[0]);
        ASSERT_TRUE(decoded.highest) << "no frame decoded from " << size << " bytes";
        const double lost = (static_cast<double>(shown) - *decoded.highest) * kStep;
        EXPECT_LE(lost, limit) << "the file ends at counter " << *decoded.highest << " of " << shown << " shown ("
                               << decoded.frames << " frames, " << size << " bytes)";
        EXPECT_GE(lost, -kStep) << "the file shows a counter the screen never did: " << *decoded.highest;
    }

    std::optional<service_test::Xvfb> server_;
    shell_test::Sandbox box_;
    std::filesystem::path folder_;
    std::optional<CounterScreen> screen_;
    std::optional<shell_test::Child> child_;
};

// 20 s of changes, then a still screen, killed 15 s into the still. The frame compare drops every
// unchanged frame, so on the still screen no frame reached the split sink, which asked for the key
// frame that lets the file take the last changes only when a frame came: the file ended 4 to 8 s
// before the screen went still. Now the request comes on the clock as well, the compare sends the
// unchanged frame again for it, and the changes reach the file within two request intervals of
// the still: the file ends with what the screen showed.
TEST_F(KilledNvfbcRecording, StillScreenAfterChangesKeepsTheChanges) {
    ASSERT_NO_FATAL_FAILURE(start_recording());
    std::this_thread::sleep_for(20s);
    screen_->hold();
    const unsigned shown = screen_->shown();
    std::this_thread::sleep_for(15s);
    kill_and_expect_lost_at_most(shown, 1.0);
}

// 30 s of changes all the time, then killed as soon as the file has taken the next stretch of the
// recording: what the file lacks then is only what came after the last key frame. The file sink
// kept what the muxer wrote until the muxer went back to finish a cluster, when the next one
// began, so the file lagged a whole key-frame interval more: with the encoder's key frame every 75
// frames it lacked 3.4 to 4.4 s right after a write, and a kill at any moment lost up to two
// intervals (6.4 s here, 9.6 s where the five-second requests made the key frames). Now it lacks
// well under a second then, and with a key frame at least every five seconds a kill loses at most
// about one interval.
TEST_F(KilledNvfbcRecording, ChangingScreenLosesOnlyWhatFollowsTheLastKeyFrame) {
    ASSERT_NO_FATAL_FAILURE(start_recording());
    std::this_thread::sleep_for(30s);
    ASSERT_TRUE(wait_for_write()) << "the file took nothing more";
    kill_and_expect_lost_at_most(screen_->shown(), 2.0);
}

} // namespace
