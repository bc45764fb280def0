// The stand-in NvFBC library captures the test's X screen as the library captures the screen it
// runs on, keeps the library's rules, and injects the driver's failures on request.

#include <vuqnv/vuqnvfbcloader.h>
#include <vuqnv_test/screen.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudacontext.h>
#include <gst/cuda/gstcudaloader.h>
#include <gst/cuda/cuda-gst.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class StandinNvfbc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        // Every NvFBC entry point below goes through the loader, so a failed load stops the suite
        // before any test runs.
        ASSERT_TRUE(vuq_nvfbc_load_library());
    }

    void SetUp() override {
        // The screen is started again for each test, so resizes and fills from one test do not
        // reach the next.
        ASSERT_TRUE(screen_.start("640x480x24"));
        screen_.paint_stripes(640, 480);
        // The pointer away from where the tests look, unless they move it.
        screen_.move_pointer(639, 479);
        NVFBC_CREATE_HANDLE_PARAMS create{};
        ASSERT_EQ(NvFBCCreateHandle(&handle_, &create), NVFBC_SUCCESS);
    }

    void TearDown() override {
        // Tests set these environment switches to inject failures. Clearing them here means a test
        // that failed before its own unsetenv does not pass its injection on to later tests.
        for (const char* knob : {"VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE", "VUQ_STANDIN_NVFBC_REFUSE_SESSION",
                                 "VUQ_STANDIN_NVFBC_MUST_RECREATE", "VUQ_STANDIN_NVFBC_SHORT_BYTES",
                                 "VUQ_STANDIN_NVFBC_FRAME_STUCK"}) {
            unsetenv(knob);
        }
        NVFBC_DESTROY_HANDLE_PARAMS destroy{};
        // This runs after the switches are cleared, with the zero-initialised default parameters.
        NvFBCDestroyHandle(handle_, &destroy);
    }

    // The session always tracks the whole screen. The empty box and size defaults give full-screen
    // frames at the screen's own size, as the 640x480 frames of the first test show.
    NVFBCSTATUS create_session(NVFBC_CAPTURE_TYPE type, NVFBC_BOX box = {},
                               NVFBC_SIZE size = {}, bool with_cursor = false) {
        NVFBC_CREATE_CAPTURE_SESSION_PARAMS session{};
        session.eCaptureType = type;
        session.eTrackingType = NVFBC_TRACKING_SCREEN;
        session.captureBox = box;
        session.frameSize = size;
        session.bWithCursor = with_cursor ? NVFBC_TRUE : NVFBC_FALSE;
        return NvFBCCreateCaptureSession(handle_, &session);
    }

    // A system-memory session set up for the format.
    void sys_session(NVFBC_BUFFER_FORMAT format, NVFBC_BOX box = {}, NVFBC_SIZE size = {},
                     bool with_cursor = false) {
        // A fatal assertion in this void helper only returns from the helper, so the calling test
        // keeps running after a failed setup.
        ASSERT_EQ(create_session(NVFBC_CAPTURE_TO_SYS, box, size, with_cursor), NVFBC_SUCCESS);
        NVFBC_TOSYS_SETUP_PARAMS setup{};
        setup.eBufferFormat = format;
        // The library stores the frame's address in frame_, and pixel() reads from it after each
        // grab.
        setup.ppBuffer = &frame_;
        ASSERT_EQ(NvFBCToSysSetUp(handle_, &setup), NVFBC_SUCCESS);
    }

    // Grabs default to no-wait, which returns at once whether or not the screen changed.
    NVFBCSTATUS grab(NVFBC_FRAME_GRAB_INFO& info, NvU32 flags = NVFBC_TOSYS_GRAB_FLAGS_NOWAIT,
                     NvU32 timeout_ms = 0) {
        NVFBC_TOSYS_GRAB_FRAME_PARAMS grab{};
        grab.dwFlags = flags;
        grab.pFrameGrabInfo = &info;
        grab.dwTimeoutMs = timeout_ms;
        return NvFBCToSysGrabFrame(handle_, &grab);
    }

    const unsigned char* pixel(unsigned x, unsigned y, unsigned width, unsigned bytes) const {
        // Rows are taken as tightly packed, with width*bytes per row and no padding. For example,
        // pixel(400, 479, 640, 3) lies at (479*640+400)*3 = 920,880 bytes from the start.
        return static_cast<const unsigned char*>(frame_) + (y * width + x) * bytes;
    }

    vuqnv_test::Screen screen_;
    NVFBC_SESSION_HANDLE handle_ = 0;
    void* frame_ = nullptr;
};

TEST_F(StandinNvfbc, FramesAreTheScreenInTheAskedFormat) {
    struct Case {
        NVFBC_BUFFER_FORMAT format;
        unsigned bytes;
        Bytes red; // the first pixel, in the red stripe
        Bytes blue; // a pixel of the blue stripe
    };
    // The channel order follows the format: BGRA stores red as 0,0,255,255, ARGB puts alpha first,
    // and RGB has no alpha, so it uses 3 bytes per pixel.
    const Case cases[] = {
        {NVFBC_BUFFER_FORMAT_BGRA, 4, {0, 0, 255, 255}, {255, 0, 0, 255}},
        {NVFBC_BUFFER_FORMAT_RGBA, 4, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {NVFBC_BUFFER_FORMAT_ARGB, 4, {255, 255, 0, 0}, {255, 0, 0, 255}},
        {NVFBC_BUFFER_FORMAT_RGB, 3, {255, 0, 0}, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the format, so a failing case can be told apart inside the loop.
        SCOPED_TRACE(c.format);
        sys_session(c.format);
        NVFBC_FRAME_GRAB_INFO info{};
        ASSERT_EQ(grab(info), NVFBC_SUCCESS);
        EXPECT_EQ(info.dwWidth, 640u);
        EXPECT_EQ(info.dwHeight, 480u);
        // The size is 640*480*4 = 1,228,800 bytes for the 4-byte formats and 921,600 for RGB.
        EXPECT_EQ(info.dwByteSize, 640u * 480u * c.bytes);
        EXPECT_TRUE(info.bIsNewFrame);
        EXPECT_EQ(Bytes(pixel(0, 0, 640, c.bytes), pixel(0, 0, 640, c.bytes) + c.bytes), c.red);
        // On the bottom row, x = 400 falls in the third 160-pixel quarter (320..479), which is the
        // blue stripe.
        EXPECT_EQ(Bytes(pixel(400, 479, 640, c.bytes), pixel(400, 479, 640, c.bytes) + c.bytes),
                  c.blue);
        NVFBC_DESTROY_CAPTURE_SESSION_PARAMS end{};
        // Each case needs its own session because the buffer format is fixed at setup.
        ASSERT_EQ(NvFBCDestroyCaptureSession(handle_, &end), NVFBC_SUCCESS);
    }

    // Planar YUV: NV12 is a luma plane and half-size interleaved chroma.
    sys_session(NVFBC_BUFFER_FORMAT_NV12);
    NVFBC_FRAME_GRAB_INFO info{};
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    // The luma plane takes 640*480 = 307,200 bytes and the chroma half as much again, 460,800
    // bytes in all.
    EXPECT_EQ(info.dwByteSize, 640u * 480u * 3u / 2u);
    const auto* nv12 = static_cast<const unsigned char*>(frame_);
    EXPECT_NEAR(nv12[0], 82, 2);       // red's luma
    // Byte 639 is the last pixel of the first luma row, which lies in the white stripe.
    EXPECT_NEAR(nv12[639], 235, 2);    // white's
    // Chroma starts right after the luma plane, at 307,200. Its first pair is U then V for the
    // top-left 2x2 block, so offset +1 is red's V.
    EXPECT_NEAR(nv12[640 * 480 + 1], 240, 2); // red's V
}

TEST_F(StandinNvfbc, BoxAndFrameSizeCutAndScaleTheScreen) {
    // The green stripe's right half and the blue stripe's left half, at half their size.
    sys_session(NVFBC_BUFFER_FORMAT_RGB, {240, 100, 160, 80}, {80, 40});
    NVFBC_FRAME_GRAB_INFO info{};
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    EXPECT_EQ(info.dwWidth, 80u);
    EXPECT_EQ(info.dwHeight, 40u);
    // The first pixel comes from the green half and the last one, (79, 39), from the blue half.
    EXPECT_EQ(Bytes(pixel(0, 0, 80, 3), pixel(0, 0, 80, 3) + 3), (Bytes{0, 255, 0}));
    EXPECT_EQ(Bytes(pixel(79, 39, 80, 3), pixel(79, 39, 80, 3) + 3), (Bytes{0, 0, 255}));
}

TEST_F(StandinNvfbc, AFrameIsNewWhenTheScreenChanged) {
    sys_session(NVFBC_BUFFER_FORMAT_BGRA);
    NVFBC_FRAME_GRAB_INFO info{};
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    EXPECT_TRUE(info.bIsNewFrame);
    // dwCurrentFrame counts grabs, not changes: the second grab is frame 2 even though nothing
    // changed.
    EXPECT_EQ(info.dwCurrentFrame, 1u);
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    EXPECT_FALSE(info.bIsNewFrame);
    EXPECT_EQ(info.dwCurrentFrame, 2u);
    // Paints a 4x4 square at (10, 10). Pixel (11, 11) lies inside it.
    screen_.fill(10, 10, 4, 4, 0x123456);
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    EXPECT_TRUE(info.bIsNewFrame);
    // In BGRA, 0x123456 reads back byte-reversed, followed by full alpha.
    EXPECT_EQ(Bytes(pixel(11, 11, 640, 4), pixel(11, 11, 640, 4) + 4), (Bytes{0x56, 0x34, 0x12, 255}));
}

TEST_F(StandinNvfbc, AGrabWithoutNoWaitWaitsForANewFrame) {
    sys_session(NVFBC_BUFFER_FORMAT_BGRA);
    NVFBC_FRAME_GRAB_INFO info{};
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);

    // Nothing changes: the grab returns the old frame when its time is up.
    auto started = std::chrono::steady_clock::now();
    // Without the no-wait flag, the grab waits for a change for up to the timeout. With no change
    // it still succeeds, but only after 150 ms, and returns the old frame.
    ASSERT_EQ(grab(info, NVFBC_TOSYS_GRAB_FLAGS_NOFLAGS, 150), NVFBC_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_FALSE(info.bIsNewFrame);

    // A change ends the wait.
    vuqnv_test::Screen* screen = &screen_;
    // The painter opens its own display connection on its own thread. Its 100 ms sleep lets the
    // main thread's grab start waiting before the change arrives.
    std::thread painter([screen] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Display* other = XOpenDisplay(nullptr);
        GC gc = XCreateGC(other, DefaultRootWindow(other), 0, nullptr);
        XSetForeground(other, gc, 0x000000);
        // A black 8x8 square over the red top-left corner is a change that the waiting grab must
        // notice.
        XFillRectangle(other, DefaultRootWindow(other), gc, 0, 0, 8, 8);
        XFreeGC(other, gc);
        XCloseDisplay(other);
        (void)screen;
    });
    // The timeouts below are a minute, so that a grab that waits it out stands apart from one that
    // returns early even on a loaded machine.
    started = std::chrono::steady_clock::now();
    ASSERT_EQ(grab(info, NVFBC_TOSYS_GRAB_FLAGS_NOFLAGS, 60000), NVFBC_SUCCESS);
    // The thread is joined before the timing is checked, so it never outlives the test's
    // assertions.
    painter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(info.bIsNewFrame);

    // The no-wait flag never waits, where a waiting grab would take its whole minute.
    started = std::chrono::steady_clock::now();
    // With the no-wait flag, the 60 s timeout is ignored. Nothing changed since the last grab, so
    // the frame is not new.
    ASSERT_EQ(grab(info, NVFBC_TOSYS_GRAB_FLAGS_NOWAIT, 60000), NVFBC_SUCCESS);
    EXPECT_FALSE(info.bIsNewFrame);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    // A flags value of 8 is refused as an invalid parameter rather than ignored.
    EXPECT_EQ(grab(info, 8), NVFBC_ERR_INVALID_PARAM);
}

TEST_F(StandinNvfbc, ThePointerIsDrawnOnlyWhenTheSessionAsksForIt) {
    // A uniform grey screen makes any drawn cursor pixel stand out as a difference.
    screen_.fill(0, 0, 640, 480, 0x808080);
    screen_.move_pointer(320, 240);
    // The cursor's pixels around the pointer, with and without it.
    auto around_pointer = [this](bool with_cursor) {
        // The cursor setting belongs to the session, so each call creates and destroys its own
        // session.
        sys_session(NVFBC_BUFFER_FORMAT_RGB, {}, {}, with_cursor);
        NVFBC_FRAME_GRAB_INFO info{};
        EXPECT_EQ(grab(info), NVFBC_SUCCESS);
        Bytes area;
        // Collects a 16x16 block from (312, 232) to (327, 247), with the pointer at (320, 240)
        // near its middle.
        for (unsigned y = 232; y < 248; ++y) {
            area.insert(area.end(), pixel(312, y, 640, 3), pixel(328, y, 640, 3));
        }
        NVFBC_DESTROY_CAPTURE_SESSION_PARAMS end{};
        EXPECT_EQ(NvFBCDestroyCaptureSession(handle_, &end), NVFBC_SUCCESS);
        return area;
    };
    const Bytes without = around_pointer(false);
    // Without the cursor, every byte of the block is the grey 0x80.
    EXPECT_EQ(without, Bytes(without.size(), 0x80));
    EXPECT_NE(around_pointer(true), without);
}

TEST_F(StandinNvfbc, CudaCallsNeedTheContextOfTheSetUp) {
    ASSERT_TRUE(gst_cuda_load_library());
    // Both contexts are on device 0. The first is made current for setup; the second shows that a
    // different current context is refused.
    GstCudaContext* context = gst_cuda_context_new(0);
    GstCudaContext* other = gst_cuda_context_new(0);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(create_session(NVFBC_CAPTURE_SHARED_CUDA), NVFBC_SUCCESS);
    NVFBC_TOCUDA_SETUP_PARAMS setup{};
    setup.eBufferFormat = NVFBC_BUFFER_FORMAT_BGRA;
    // With no context current, setup fails with NVFBC_ERR_CUDA. The caller's current context is
    // required.
    EXPECT_EQ(NvFBCToCudaSetUp(handle_, &setup), NVFBC_ERR_CUDA);
    ASSERT_TRUE(gst_cuda_context_push(context));
    ASSERT_EQ(NvFBCToCudaSetUp(handle_, &setup), NVFBC_SUCCESS);

    CUdeviceptr device = 0;
    NVFBC_FRAME_GRAB_INFO info{};
    NVFBC_TOCUDA_GRAB_FRAME_PARAMS grab{};
    grab.dwFlags = NVFBC_TOCUDA_GRAB_FLAGS_NOWAIT;
    grab.pCUDADeviceBuffer = &device;
    grab.pFrameGrabInfo = &info;
    // The grab writes the frame's device address into device.
    ASSERT_EQ(NvFBCToCudaGrabFrame(handle_, &grab), NVFBC_SUCCESS);
    // The frame is device memory: the host reads it through the driver.
    unsigned char first[4] = {};
    CUDA_MEMCPY2D copy{};
    copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.srcDevice = device;
    // A pitch and width of 4 bytes copy exactly one BGRA pixel, the top-left one, which is red.
    copy.srcPitch = 4;
    copy.dstMemoryType = CU_MEMORYTYPE_HOST;
    copy.dstHost = first;
    copy.dstPitch = 4;
    copy.WidthInBytes = 4;
    copy.Height = 1;
    ASSERT_EQ(CuMemcpy2D(&copy), CUDA_SUCCESS);
    EXPECT_EQ(Bytes(first, first + 4), (Bytes{0, 0, 255, 255}));
    // Dereferencing the device address on the host must crash, which proves the frame is device
    // memory. EXPECT_DEATH runs this in a child process.
    EXPECT_DEATH(
        {
            volatile unsigned char byte = *reinterpret_cast<volatile unsigned char*>(device);
            (void)byte;
        },
        "");

    // Once the context is popped, grabs fail with NVFBC_ERR_CUDA. The same happens under the other
    // context, for both grabs and session destruction.
    gst_cuda_context_pop(nullptr);
    EXPECT_EQ(NvFBCToCudaGrabFrame(handle_, &grab), NVFBC_ERR_CUDA);
    ASSERT_TRUE(gst_cuda_context_push(other));
    EXPECT_EQ(NvFBCToCudaGrabFrame(handle_, &grab), NVFBC_ERR_CUDA);
    NVFBC_DESTROY_CAPTURE_SESSION_PARAMS end{};
    EXPECT_EQ(NvFBCDestroyCaptureSession(handle_, &end), NVFBC_ERR_CUDA);
    gst_cuda_context_pop(nullptr);
    ASSERT_TRUE(gst_cuda_context_push(context));
    // Destruction succeeds only with the setup context current. That context is popped before the
    // contexts are released.
    EXPECT_EQ(NvFBCDestroyCaptureSession(handle_, &end), NVFBC_SUCCESS);
    gst_cuda_context_pop(nullptr);
    gst_object_unref(other);
    gst_object_unref(context);
}

TEST_F(StandinNvfbc, AModeSetChangesTheFramesOrAsksForANewSession) {
    sys_session(NVFBC_BUFFER_FORMAT_BGRA);
    NVFBC_FRAME_GRAB_INFO info{};
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    // Without the MUST_RECREATE switch, a mode set only changes the frame size within the same
    // session.
    ASSERT_TRUE(screen_.resize(320, 240));
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    EXPECT_EQ(info.dwWidth, 320u);
    EXPECT_EQ(info.dwHeight, 240u);
    EXPECT_EQ(info.dwByteSize, 320u * 240u * 4u);

    NVFBC_DESTROY_CAPTURE_SESSION_PARAMS end{};
    ASSERT_EQ(NvFBCDestroyCaptureSession(handle_, &end), NVFBC_SUCCESS);
    // With the switch set, every grab after a resize returns MUST_RECREATE until the session is
    // destroyed and created again.
    setenv("VUQ_STANDIN_NVFBC_MUST_RECREATE", "1", 1);
    sys_session(NVFBC_BUFFER_FORMAT_BGRA);
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    ASSERT_TRUE(screen_.resize(160, 120));
    EXPECT_EQ(grab(info), NVFBC_ERR_MUST_RECREATE);
    EXPECT_EQ(grab(info), NVFBC_ERR_MUST_RECREATE);
    ASSERT_EQ(NvFBCDestroyCaptureSession(handle_, &end), NVFBC_SUCCESS);
    // The new session picks up the current 160x120 mode.
    sys_session(NVFBC_BUFFER_FORMAT_BGRA);
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    EXPECT_EQ(info.dwWidth, 160u);
}

TEST_F(StandinNvfbc, SwitchesInjectTheDriversFailures) {
    NVFBC_GET_STATUS_PARAMS status{};
    // By default, capture is possible and a session can be created now.
    ASSERT_EQ(NvFBCGetStatus(handle_, &status), NVFBC_SUCCESS);
    EXPECT_TRUE(status.bIsCapturePossible);
    EXPECT_TRUE(status.bCanCreateNow);

    setenv("VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE", "0", 1);
    ASSERT_EQ(NvFBCGetStatus(handle_, &status), NVFBC_SUCCESS);
    EXPECT_FALSE(status.bIsCapturePossible);
    // When capture is reported impossible, creating a session fails as unsupported.
    EXPECT_EQ(create_session(NVFBC_CAPTURE_TO_SYS), NVFBC_ERR_UNSUPPORTED);
    unsetenv("VUQ_STANDIN_NVFBC_CAPTURE_POSSIBLE");

    setenv("VUQ_STANDIN_NVFBC_REFUSE_SESSION", "1", 1);
    ASSERT_EQ(NvFBCGetStatus(handle_, &status), NVFBC_SUCCESS);
    EXPECT_TRUE(status.bIsCapturePossible);
    EXPECT_FALSE(status.bCanCreateNow);
    // A refused session reports max clients and leaves a non-empty last-error string.
    EXPECT_EQ(create_session(NVFBC_CAPTURE_TO_SYS), NVFBC_ERR_MAX_CLIENTS);
    EXPECT_STRNE(NvFBCGetLastErrorStr(handle_), "");
    unsetenv("VUQ_STANDIN_NVFBC_REFUSE_SESSION");

    setenv("VUQ_STANDIN_NVFBC_FRAME_STUCK", "1", 1);
    sys_session(NVFBC_BUFFER_FORMAT_BGRA);
    NVFBC_FRAME_GRAB_INFO info{};
    // With FRAME_STUCK set, the frame counter stays at 1 across repeated grabs.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(grab(info), NVFBC_SUCCESS);
        EXPECT_EQ(info.dwCurrentFrame, 1u);
    }
}

TEST_F(StandinNvfbc, AShortFrameEndsWhereItsByteSizeSays) {
    // SHORT_BYTES makes dwByteSize that many bytes short of the full frame.
    setenv("VUQ_STANDIN_NVFBC_SHORT_BYTES", "8", 1);
    sys_session(NVFBC_BUFFER_FORMAT_BGRA);
    NVFBC_FRAME_GRAB_INFO info{};
    ASSERT_EQ(grab(info), NVFBC_SUCCESS);
    EXPECT_EQ(info.dwByteSize, 640u * 480u * 4u - 8u);
    const auto* bytes = static_cast<const volatile unsigned char*>(frame_);
    // The last byte inside the short size, 1,228,791, is the alpha of pixel 307,197, so it reads
    // 255.
    EXPECT_EQ(bytes[info.dwByteSize - 1], 255);
    // Reading past the frame's end faults.
    EXPECT_DEATH(
        {
            volatile unsigned char past = bytes[info.dwByteSize];
            (void)past;
        },
        "");
}

} // namespace
