// The NvFBC capture source "vuqnvfbc" on the stand-in libraries, capturing a private Xvfb:
// negotiation, crop, the frames in system and CUDA memory with and without copying, reuse of
// unchanged frames, pacing, and the driver's failures.

#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>
#include <vuqnv_test/screen.hpp>

#include <vuqnv/plugin.h>

#include "gstvuqnvfbc.h"

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudamemory.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// What a test sees of one produced buffer, taken while the sink had it.
struct Frame {
    int width = 0;
    int height = 0;
    // size is the buffer's byte count and video_size the size the negotiated caps require. Tests
    // expect size to be at least video_size.
    gsize size = 0;
    gsize video_size = 0;
    // Pixels at the middle of each stripe on the bottom row: red, green, blue for RGB formats,
    // the luma for YUV ones.
    std::vector<Bytes> stripes;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    // Compared only by address, to tell reused memory from a fresh copy. It is never dereferenced
    // after the sink lets go.
    const GstMemory* memory = nullptr;
    // Empty when the buffer carries no info meta; otherwise holds the meta's "is-new" field.
    std::optional<bool> is_new;
    // Whether the pixels around (320, 240) all are 0x808080.
    bool plain_middle = false;
};

// A sample of the frame's pixels, read through a host map as downstream elements read them.
Frame look_at(GstBuffer* buffer, GstCaps* caps) {
    Frame frame;
    GstVideoInfo info;
    // The caps give the layout, such as strides and plane offsets, that the mapping below relies
    // on.
    EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
    frame.width = GST_VIDEO_INFO_WIDTH(&info);
    frame.height = GST_VIDEO_INFO_HEIGHT(&info);
    frame.size = gst_buffer_get_size(buffer);
    frame.video_size = GST_VIDEO_INFO_SIZE(&info);
    frame.pts = GST_BUFFER_PTS(buffer);
    frame.duration = GST_BUFFER_DURATION(buffer);
    frame.memory = gst_buffer_peek_memory(buffer, 0);
    // A missing meta or "is-new" field leaves is_new empty or false, so tests comparing it to true
    // or false fail.
    if (GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, VUQ_NVFBC_INFO_META)) {
        gboolean value = FALSE;
        gst_structure_get_boolean(gst_custom_meta_get_structure(meta), "is-new", &value);
        frame.is_new = value;
    }
    GstVideoFrame mapped;
    // A video map maps the buffer's memory for reading, so CUDA memory is read on the host just as
    // downstream elements read it. If the map fails, a test failure is recorded and the frame is
    // returned without pixels.
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
        ADD_FAILURE() << "cannot map the frame";
        return frame;
    }
    auto pixel = [&](int x, int y) {
        const auto* data = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
        // Stride-based addressing handles padded rows. For example, RGB at width 1918 is 5,754
        // bytes of pixels in a 5,756-byte stride.
        const guint8* p = data + y * GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0) +
                          x * GST_VIDEO_FRAME_COMP_PSTRIDE(&mapped, 0);
        // Reorders channels to R, G, B so every RGB format is compared against one list. YUV
        // formats return just the first plane's byte, the luma.
        switch (GST_VIDEO_INFO_FORMAT(&info)) {
        case GST_VIDEO_FORMAT_BGRx: return Bytes{p[2], p[1], p[0]};
        // In xRGB, p[0] is the padding byte.
        case GST_VIDEO_FORMAT_xRGB: return Bytes{p[1], p[2], p[3]};
        case GST_VIDEO_FORMAT_RGBx:
        case GST_VIDEO_FORMAT_RGB: return Bytes{p[0], p[1], p[2]};
        default: return Bytes{p[0]};
        }
    };
    for (int stripe = 0; stripe < 4; ++stripe) {
        // Samples the middle of each quarter on the bottom row. For width 640 that is x = 80, 240,
        // 400 and 560 at y = 479.
        frame.stripes.push_back(pixel(stripe * frame.width / 4 + frame.width / 8, frame.height - 1));
    }
    // Only frames large enough to hold the 15x15 block around (320, 240) are checked; smaller
    // frames leave plain_middle false.
    if (frame.width >= 330 && frame.height >= 250) {
        frame.plain_middle = true;
        for (int y = 233; y < 248; ++y) {
            for (int x = 313; x < 328; ++x) {
                // Compares three R, G, B bytes, so a frame read as YUV, with only one byte per
                // sample, never counts as plain.
                frame.plain_middle = frame.plain_middle && pixel(x, y) == Bytes(3, 0x80);
            }
        }
    }
    gst_video_frame_unmap(&mapped);
    return frame;
}

// The stripes as look_at reads them from RGB frames.
std::vector<Bytes> rgb_stripes() {
    std::vector<Bytes> stripes;
    // The shifts take each value's bits 16..23, 8..15 and 0..7, in that order, to match look_at's
    // R, G, B order.
    for (std::uint32_t rgb : vuqnv_test::Screen::kStripes) {
        stripes.push_back({static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                           static_cast<unsigned char>(rgb)});
    }
    return stripes;
}

// Answers the source's frame-information query, as a compare element does.
GstPadProbeReturn answer_add_info(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CUSTOM &&
        gst_structure_has_name(gst_query_get_structure(query), VUQ_NVFBC_ADD_INFO_QUERY)) {
        // Setting result to TRUE and returning HANDLED answers the query at the sink pad. The
        // tests that check is_new rely on the source attaching the info meta after this answer.
        gst_structure_set(gst_query_writable_structure(query), "result", G_TYPE_BOOLEAN, TRUE,
                          nullptr);
        return GST_PAD_PROBE_HANDLED;
    }
    return GST_PAD_PROBE_OK;
}

class NvfbcSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        // Registers the plugin statically so that gst_parse_launch can find "vuqnvfbc".
        ASSERT_TRUE(gst_plugin_vuqnv_register());
    }

    void SetUp() override {
        ASSERT_TRUE(screen_.start("640x480x24"));
        screen_.paint_stripes(640, 480);
        screen_.move_pointer(639, 479);
    }

    void TearDown() override {
        // Stops the pipeline before clearing the switches, so a running source never sees them
        // disappear mid-run.
        stop();
        for (const char* knob : {"VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE",
                                 "VUQ_STANDIN_NVFBC_REFUSE_SESSION", "VUQ_STANDIN_NVFBC_MUST_RECREATE",
                                 "VUQ_STANDIN_NVFBC_SHORT_BYTES", "VUQ_STANDIN_NVFBC_FRAME_STUCK"}) {
            unsetenv(knob);
        }
    }

    // Runs "vuqnvfbc num-buffers=<count> <properties> ! <caps> ! fakesink" until its end, an error
    // or a minute; the sink lets go of every buffer after its handoff, unless `hold`. After the
    // frame at `hook_at`, `hook` runs on the streaming thread.
    void run(const std::string& properties, const std::string& caps, int count, bool hold = false,
             int hook_at = -1, std::function<void()> hook = {}) {
        // Tears down a previous run's pipeline and releases its held buffers before anything is
        // reset.
        stop();
        frames_.clear();
        errors_.clear();
        statuses_.clear();
        // Set before the pipeline starts, so the streaming thread sees them from its first
        // handoff.
        hold_ = hold;
        hook_at_ = hook_at;
        hook_ = std::move(hook);
        // For example, run("no-copy=true", "video/x-raw,format=RGB", 3) builds "vuqnvfbc name=src
        // num-buffers=3 no-copy=true ! video/x-raw,format=RGB ! fakesink …". With sync=false the
        // sink does not wait on timestamps. enable-last-sample=false stops the sink from keeping a
        // reference to the last buffer.
        const std::string description = "vuqnvfbc name=src num-buffers=" + std::to_string(count) +
                                        " " + properties + " ! " + caps +
                                        " ! fakesink name=sink signal-handoffs=true "
                                        "enable-last-sample=false sync=false";
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        ASSERT_NE(pipeline_, nullptr) << (error != nullptr ? error->message : "");
        source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        // The pipeline keeps its own reference to the source, so source_ stays usable until stop()
        // drops the pipeline.
        gst_object_unref(source_);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        // Answers the source's downstream info query at the sink pad, as a compare element would.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answer_add_info, nullptr, nullptr);
        gst_object_unref(pad);
        // handoff runs on the streaming thread, so on_handoff shares state with the test only
        // under mutex_.
        g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), this);
        gst_object_unref(sink);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);

        GstBus* bus = gst_element_get_bus(pipeline_);
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                until - std::chrono::steady_clock::now());
            // The deadline is shared, so each pop waits only for the time that remains of the
            // minute.
            if (left.count() <= 0) break;
            GstMessage* message = gst_bus_timed_pop_filtered(
                bus, static_cast<GstClockTime>(left.count()),
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
            // A timeout with no message ends the wait, and tests then check whatever frames
            // arrived.
            if (message == nullptr) break;
            const bool eos = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
            if (!eos) {
                // Only the first EOS or error is taken, because the loop breaks after one message.
                errors_.push_back(test_support::error_text(message));
                const GstStructure* details = nullptr;
                gst_message_parse_error_details(message, &details);
                int status = -1;
                // The status stays -1 when the error has no details or no "nvfbc-status-code"
                // field.
                if (details != nullptr) gst_structure_get_int(details, "nvfbc-status-code", &status);
                statuses_.push_back(status);
            }
            gst_message_unref(message);
            break;
        }
        gst_object_unref(bus);
    }

    void stop() {
        if (pipeline_ == nullptr) return;
        // Going to NULL stops streaming, so no handoff can run while the held buffers are
        // released.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_clear_object(&pipeline_);
        for (GstBuffer* buffer : held_) gst_buffer_unref(buffer);
        held_.clear();
    }

    static void on_handoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data) {
        auto* self = static_cast<NvfbcSource*>(data);
        // The pad's current caps are a new reference, released once look_at is done with them.
        GstCaps* caps = gst_pad_get_current_caps(pad);
        // look_at maps the buffer, so it runs before the lock is taken.
        Frame frame = look_at(buffer, caps);
        gst_caps_unref(caps);
        std::function<void()> hook;
        {
            std::lock_guard lock(self->mutex_);
            self->frames_.push_back(frame);
            if (self->hold_) self->held_.push_back(gst_buffer_ref(buffer));
            // The hook fires once, after the frame at index hook_at_. A hook_at_ of -1 would need
            // a size of 0, which never happens after a push.
            if (static_cast<int>(self->frames_.size()) == self->hook_at_ + 1) hook = self->hook_;
        }
        // The hook runs outside the lock, on the streaming thread, before the next frame is
        // produced.
        if (hook) hook();
    }

    vuqnv_test::Screen screen_;
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    // Guards frames_, held_ and the hook fields shared between the streaming thread and the test.
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::vector<std::string> errors_;
    std::vector<int> statuses_;
    // References kept while hold_ is set, so the source cannot take these buffers' memory back.
    std::vector<GstBuffer*> held_;
    bool hold_ = false;
    int hook_at_ = -1;
    std::function<void()> hook_;
};

// The stripes, in every format, in system and CUDA memory, copied and not.
TEST_F(NvfbcSource, DeliversCompleteFramesOfTheScreenInEveryFormatAndMode) {
    struct Case {
        const char* caps;
        bool no_copy;
    };
    // Each format is run with no-copy both off and on, in system and CUDA memory. xRGB is run only
    // with no-copy and RGBx only with copying.
    const Case cases[] = {
        {"video/x-raw,format=BGRx", false}, {"video/x-raw,format=BGRx", true},
        {"video/x-raw,format=RGBx", false}, {"video/x-raw,format=xRGB", true},
        {"video/x-raw,format=RGB", false},  {"video/x-raw,format=RGB", true},
        {"video/x-raw(memory:CUDAMemory),format=BGRx", false},
        {"video/x-raw(memory:CUDAMemory),format=BGRx", true},
        {"video/x-raw(memory:CUDAMemory),format=RGB", false},
        {"video/x-raw(memory:CUDAMemory),format=RGB", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caps) + (c.no_copy ? " no-copy" : " copy"));
        run(c.no_copy ? "no-copy=true" : "", c.caps, 3);
        EXPECT_TRUE(errors_.empty()) << testing::PrintToString(errors_);
        ASSERT_EQ(frames_.size(), 3u);
        for (const Frame& frame : frames_) {
            EXPECT_EQ(frame.width, 640);
            EXPECT_EQ(frame.height, 480);
            // Padding may make the buffer larger than the video size, but never smaller.
            EXPECT_GE(frame.size, frame.video_size);
            EXPECT_EQ(frame.stripes, rgb_stripes());
        }
    }
}

TEST_F(NvfbcSource, YuvFramesCarryTheScreensLuma) {
    for (const char* caps : {"video/x-raw,format=NV12", "video/x-raw,format=Y444",
                             "video/x-raw(memory:CUDAMemory),format=NV12",
                             "video/x-raw(memory:CUDAMemory),format=Y444"}) {
        for (bool no_copy : {false, true}) {
            SCOPED_TRACE(std::string(caps) + (no_copy ? " no-copy" : " copy"));
            // Two frames are captured and the second is checked.
            run(no_copy ? "no-copy=true" : "", caps, 2);
            EXPECT_TRUE(errors_.empty()) << testing::PrintToString(errors_);
            ASSERT_EQ(frames_.size(), 2u);
            ASSERT_EQ(frames_[1].stripes.size(), 4u);
            // In YUV formats each sample is a single luma byte from the first plane.
            EXPECT_NEAR(frames_[1].stripes[0][0], 82, 2);  // red's luma
            EXPECT_NEAR(frames_[1].stripes[3][0], 235, 2); // white's
        }
    }
}

TEST_F(NvfbcSource, ACropCapturesItsRectangle) {
    // The green stripe's right half and the blue stripe's left half.
    run("offset-x=240 offset-y=100 width=160 height=80", "video/x-raw,format=RGB", 1);
    ASSERT_EQ(frames_.size(), 1u);
    EXPECT_EQ(frames_[0].width, 160);
    EXPECT_EQ(frames_[0].height, 80);
    // The crop spans screen x 240..400. Its bottom-row samples at crop x 20, 60, 100 and 140 land
    // at screen x 260, 300, 340 and 380: green, green, blue, blue.
    EXPECT_EQ(frames_[0].stripes, (std::vector<Bytes>{{0, 255, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 255}}));
}

TEST_F(NvfbcSource, AnOverflowingCropWarnsAndCapturesTheWholeScreen) {
    test_support::LogCapture log("vuqnvfbc", GST_LEVEL_WARNING);
    // The crop's right edge, 600 + 100 = 700, lies past the 640-pixel screen.
    run("offset-x=600 width=100", "video/x-raw,format=BGRx", 1);
    ASSERT_EQ(frames_.size(), 1u);
    EXPECT_EQ(frames_[0].width, 640);
    EXPECT_EQ(frames_[0].stripes, rgb_stripes());
    EXPECT_TRUE(log.contains("Incorrect crop values, fallback to full screen"));
    guint offset_x = 1, width = 1;
    // After the fallback, the element has set offset-x and width back to 0.
    g_object_get(source_, "offset-x", &offset_x, "width", &width, nullptr);
    EXPECT_EQ(offset_x, 0u);
    EXPECT_EQ(width, 0u);
}

TEST_F(NvfbcSource, AWidthThatIsNoMultipleOfFourOffersNoYuvAndIsCopiedRight) {
    // Restarts the screen at 1920x200 for this test alone; SetUp starts it afresh for the next
    // one.
    ASSERT_TRUE(screen_.start("1920x200x24"));
    screen_.paint_stripes(1920, 200);
    screen_.move_pointer(1919, 199);
    test_support::LogCapture log("vuqnvfbc", GST_LEVEL_WARNING);
    // RGB rows of 1918 pixels are padded in GStreamer's layout but not in NvFBC's: even in
    // no-copy mode the frame is copied row by row.
    run("width=1918 no-copy=true", "video/x-raw,format=RGB", 2);
    EXPECT_TRUE(errors_.empty()) << testing::PrintToString(errors_);
    ASSERT_EQ(frames_.size(), 2u);
    EXPECT_EQ(frames_[1].width, 1918);
    EXPECT_EQ(frames_[1].stripes, rgb_stripes());
    // 1918 % 4 = 2, so YUV is refused even though the height of 200 is even.
    EXPECT_TRUE(log.contains("YUV formats not supported because width (1918) is not a multiple of 4 "
                             "or height (200) is not a multiple of 2"));
    GstPad* pad = gst_element_get_static_pad(source_, "src");
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    GstCaps* yuv = gst_caps_from_string("video/x-raw,format={NV12,Y444}");
    // The caps are queried after the run, while the pipeline is still playing.
    EXPECT_FALSE(gst_caps_can_intersect(caps, yuv)) << gst_caps_to_string(caps);
    GstCaps* rgb = gst_caps_from_string("video/x-raw,format=RGB");
    EXPECT_TRUE(gst_caps_can_intersect(caps, rgb));
    gst_caps_unref(rgb);
    gst_caps_unref(yuv);
    gst_caps_unref(caps);
}

TEST_F(NvfbcSource, AFrameShorterThanTheVideoIsNeverHandedOut) {
    // Makes every frame 64 bytes short, for all four combinations below.
    setenv("VUQ_STANDIN_NVFBC_SHORT_BYTES", "64", 1);
    for (const char* caps : {"video/x-raw,format=BGRx", "video/x-raw(memory:CUDAMemory),format=BGRx"}) {
        for (const char* properties : {"no-copy=true", ""}) {
            SCOPED_TRACE(std::string(caps) + " " + properties);
            // A buffer over the short frame would make the sink's read fault.
            run(properties, caps, 2);
            EXPECT_TRUE(frames_.empty());
            // The only error is the short frame, and no buffer reaches the sink.
            EXPECT_EQ(errors_, std::vector<std::string>{"Frame is shorter than the video size"});
        }
    }
}

TEST_F(NvfbcSource, UnchangedFramesReuseThePreviousMemoryUnlessItIsHeld) {
    for (const char* caps :
         {"video/x-raw,format=BGRx", "video/x-raw(memory:CUDAMemory),format=BGRx"}) {
        for (bool hold : {false, true}) {
            SCOPED_TRACE(std::string(caps) + (hold ? " held" : " released"));
            // With hold, every buffer stays referenced until stop().
            run("", caps, 6, hold);
            EXPECT_TRUE(errors_.empty()) << testing::PrintToString(errors_);
            ASSERT_EQ(frames_.size(), 6u);
            EXPECT_EQ(frames_[0].is_new, true);
            for (std::size_t i = 1; i < frames_.size(); ++i) {
                EXPECT_EQ(frames_[i].is_new, false) << i;
                EXPECT_EQ(frames_[i].stripes, rgb_stripes()) << i;
                // A released previous buffer lends its memory; a held one is copied again.
                if (hold) {
                    EXPECT_NE(frames_[i].memory, frames_[i - 1].memory) << i;
                } else {
                    EXPECT_EQ(frames_[i].memory, frames_[i - 1].memory) << i;
                }
            }
        }
    }
}

TEST_F(NvfbcSource, AChangedScreenMakesANewFrame) {
    for (const char* caps : {"video/x-raw,format=BGRx", "video/x-raw(memory:CUDAMemory),format=BGRx"}) {
        SCOPED_TRACE(caps);
        screen_.paint_stripes(640, 480);
        vuqnv_test::Screen* screen = &screen_;
        // The hook runs after the second frame's handoff and blacks out the first stripe.
        run("", caps, 5, false, 1, [screen] { screen->fill(0, 0, 160, 480, 0x000000); });
        ASSERT_EQ(frames_.size(), 5u);
        // The frame after the change is new and shows it; the ones after it are not new.
        std::size_t changed = 0;
        while (changed < frames_.size() && frames_[changed].stripes[0] != Bytes{0, 0, 0}) ++changed;
        // The change must reach some frame, and it cannot be earlier than index 2, because the
        // hook runs after frame 1.
        ASSERT_LT(changed, frames_.size());
        EXPECT_GE(changed, 2u);
        EXPECT_EQ(frames_[changed].is_new, true);
        for (std::size_t i = changed + 1; i < frames_.size(); ++i) EXPECT_EQ(frames_[i].is_new, false);
    }
}

TEST_F(NvfbcSource, TheMousePointerIsCapturedOnlyWhenAsked) {
    screen_.fill(0, 0, 640, 480, 0x808080);
    screen_.move_pointer(320, 240);
    run("capture-pointer=false", "video/x-raw,format=RGB", 1);
    ASSERT_EQ(frames_.size(), 1u);
    EXPECT_TRUE(frames_[0].plain_middle);
    run("capture-pointer=true", "video/x-raw,format=RGB", 1);
    ASSERT_EQ(frames_.size(), 1u);
    EXPECT_FALSE(frames_[0].plain_middle);
}

TEST_F(NvfbcSource, AResolutionChangeEndsAFullScreenCapture) {
    vuqnv_test::Screen* screen = &screen_;
    // Resizes after the first frame. The 50 buffers keep the run going past the resize.
    run("", "video/x-raw,format=BGRx", 50, false, 0, [screen] { screen->resize(320, 240); });
    EXPECT_EQ(errors_, std::vector<std::string>{"Resolution change not supported"});
}

TEST_F(NvfbcSource, ADriverThatMustRecreateTheSessionEndsTheCapture) {
    setenv("VUQ_STANDIN_NVFBC_MUST_RECREATE", "1", 1);
    vuqnv_test::Screen* screen = &screen_;
    run("", "video/x-raw,format=BGRx", 50, false, 0, [screen] { screen->resize(320, 240); });
    EXPECT_EQ(errors_, std::vector<std::string>{"Cannot grab frame"});
    // The error's details carry the driver's status.
    EXPECT_EQ(statuses_, std::vector<int>{NVFBC_ERR_MUST_RECREATE});
}

TEST_F(NvfbcSource, ARefusedSessionFailsTheNegotiation) {
    for (const char* knob : {"VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE", "VUQ_STANDIN_NVFBC_REFUSE_SESSION"}) {
        SCOPED_TRACE(knob);
        // The CAPTURE_POSSIBLE switch is set to "0" and the REFUSE_SESSION switch to "1", which
        // are the values that inject each failure.
        setenv(knob, std::string(knob).ends_with("POSSIBLE") ? "0" : "1", 1);
        run("", "video/x-raw,format=BGRx", 2);
        unsetenv(knob);
        EXPECT_TRUE(frames_.empty());
        ASSERT_FALSE(errors_.empty());
        EXPECT_EQ(errors_[0], "Cannot create session");
    }
}

TEST_F(NvfbcSource, ACudaSessionStuckAtItsFirstFrameEndsWithAnErrorInsteadOfHanging) {
    setenv("VUQ_STANDIN_NVFBC_FRAME_STUCK", "1", 1);
    const auto started = std::chrono::steady_clock::now();
    run("", "video/x-raw(memory:CUDAMemory),format=BGRx", 2);
    EXPECT_EQ(errors_, std::vector<std::string>{"Cannot grab frame"});
    // The grab gives up well within 5 s rather than waiting out the minute in run().
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The capture can still be stopped at once.
    const auto stopping = std::chrono::steady_clock::now();
    // The pipeline is still set after run(), so it can be stopped here.
    EXPECT_EQ(gst_element_set_state(pipeline_, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
}

TEST_F(NvfbcSource, AFrameRateOfZeroIsNotNegotiated) {
    GstElement* element = gst_element_factory_make("vuqnvfbc", nullptr);
    // The element has a floating reference, which is sunk so that the final unref releases it.
    gst_object_ref_sink(element);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(element, bus);
    // Reaches the element's fields directly to force a 0/1 framerate without going through
    // negotiation.
    auto* self = reinterpret_cast<GstVUQNvFBC*>(element);
    self->fps_n = 0;
    self->fps_d = 1;
    GstClockTime timestamp = 0, duration = 0;
    // The wait refuses to pace at 0 fps and posts an error on the element's bus.
    EXPECT_EQ(gst_vuq_nvfbc_wait(self, &timestamp, &duration), GST_FLOW_NOT_NEGOTIATED);
    EXPECT_EQ(test_support::error_texts(bus),
              std::vector<std::string>{"Cannot operate with framerate 0/1"});
    gst_element_set_bus(element, nullptr);
    gst_object_unref(bus);
    gst_object_unref(element);
}

// Frames at 25/1: one per 40 ms slot, each lasting to the end of its slot; a frame that waited
// for its slot starts it and lasts 40 ms, one that came late (the first, or after capturing fell
// behind) carries the time it was made.
TEST_F(NvfbcSource, FramesArePacedOnTheClockInFortyMillisecondSlots) {
    // A small capture, so that a loaded machine keeps up most of the time.
    run("width=160 height=120", "video/x-raw,format=BGRx,framerate=25/1", 12);
    ASSERT_EQ(frames_.size(), 12u);
    const GstClockTime slot = 40 * GST_MSECOND;
    std::size_t on_slot = 0;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const GstClockTime pts = frames_[i].pts;
        const GstClockTime duration = frames_[i].duration;
        // Each frame ends on a slot boundary. For example, pts 50 ms with duration 30 ms ends at
        // 80 ms, two slots.
        EXPECT_EQ((pts + duration) % slot, 0u) << i;
        // Each frame ends at the boundary that follows the slot containing its pts.
        EXPECT_EQ((pts + duration) / slot, pts / slot + 1) << i;
        if (i > 0) {
            // No two frames share a slot.
            EXPECT_GT(pts / slot, frames_[i - 1].pts / slot) << i;
        }
        // A frame whose pts is on a boundary waited for its slot rather than arriving late.
        if (pts % slot == 0) ++on_slot;
    }
    // Capturing keeps up on an idle machine; a loaded one may fall behind now and then.
    EXPECT_GE(on_slot, 4u);
}

} // namespace
