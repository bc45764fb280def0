// The loaders with the stand-in driver libraries: every table entry filled, the records'
// version words, and calls that reach the libraries through the exported functions.

#include <vuq_gst_test/log_capture.hpp>
#include <vuqnv_test/screen.hpp>

#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqnvfbcloader.h>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudacontext.h>
#include <gst/cuda/gstcudaloader.h>
#include <gst/cuda/cuda-gst.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class StandinLoaders : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any test, so every test finds GStreamer initialised.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // The capture library captures an X screen.
    void SetUp() override { ASSERT_TRUE(screen_.start("640x480x24")); }

    vuqnv_test::Screen screen_;
};

// The sizes and revisions of API 1.6, as the library checks them in each record's first word.
TEST_F(StandinLoaders, RecordVersionWordsCarrySizeRevisionAndMinorVersion) {
    // One record of the API: the size the header gives it, its version macro, and the size and
    // revision that the version word is expected to pack.
    struct Row {
        const char* record;
        size_t size;
        uint32_t version;
        uint32_t expected_size;
        uint32_t revision;
    };
    const Row rows[] = {
        {"CreateHandle", sizeof(NVFBC_CREATE_HANDLE_PARAMS), NVFBC_CREATE_HANDLE_PARAMS_VER, 40, 2},
        {"DestroyHandle", sizeof(NVFBC_DESTROY_HANDLE_PARAMS), NVFBC_DESTROY_HANDLE_PARAMS_VER, 4, 1},
        {"GetStatus", sizeof(NVFBC_GET_STATUS_PARAMS), NVFBC_GET_STATUS_PARAMS_VER, 776, 1},
        {"BindContext", sizeof(NVFBC_BIND_CONTEXT_PARAMS), NVFBC_BIND_CONTEXT_PARAMS_VER, 4, 1},
        {"ReleaseContext", sizeof(NVFBC_RELEASE_CONTEXT_PARAMS), NVFBC_RELEASE_CONTEXT_PARAMS_VER, 4,
         1},
        {"CreateCaptureSession", sizeof(NVFBC_CREATE_CAPTURE_SESSION_PARAMS),
         NVFBC_CREATE_CAPTURE_SESSION_PARAMS_VER, 60, 5},
        {"DestroyCaptureSession", sizeof(NVFBC_DESTROY_CAPTURE_SESSION_PARAMS),
         NVFBC_DESTROY_CAPTURE_SESSION_PARAMS_VER, 4, 1},
        {"ToSysSetUp", sizeof(NVFBC_TOSYS_SETUP_PARAMS), NVFBC_TOSYS_SETUP_PARAMS_VER, 48, 3},
        {"ToSysGrabFrame", sizeof(NVFBC_TOSYS_GRAB_FRAME_PARAMS), NVFBC_TOSYS_GRAB_FRAME_PARAMS_VER,
         24, 2},
        {"ToCudaSetUp", sizeof(NVFBC_TOCUDA_SETUP_PARAMS), NVFBC_TOCUDA_SETUP_PARAMS_VER, 8, 1},
        {"ToCudaGrabFrame", sizeof(NVFBC_TOCUDA_GRAB_FRAME_PARAMS),
         NVFBC_TOCUDA_GRAB_FRAME_PARAMS_VER, 32, 2},
        {"ToGLSetUp", sizeof(NVFBC_TOGL_SETUP_PARAMS), NVFBC_TOGL_SETUP_PARAMS_VER, 56, 2},
        {"ToGLGrabFrame", sizeof(NVFBC_TOGL_GRAB_FRAME_PARAMS), NVFBC_TOGL_GRAB_FRAME_PARAMS_VER, 32,
         2},
    };
    // SCOPED_TRACE puts the record's name into any failure reported inside this iteration.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        EXPECT_EQ(row.size, row.expected_size);
        // The word packs the size into the low 16 bits, the revision into bits 16 to 23 and minor
        // version 6 into the top byte; for CreateHandle that is 40 | 2 << 16 | 6 << 24, which is
        // 0x06020028.
        EXPECT_EQ(row.version, row.expected_size | (row.revision << 16) | (6u << 24));
    }
}

TEST_F(StandinLoaders, NvfbcTableIsFilledAndCallsReachTheLibrary) {
    ASSERT_TRUE(vuq_nvfbc_load_library());
    // A second load must also report success once the table is already filled.
    EXPECT_TRUE(vuq_nvfbc_load_library());
    const NVFBC_API_FUNCTION_LIST& api = vuq_nvfbc_vtable.nvfbc_api;
    EXPECT_TRUE(vuq_nvfbc_vtable.loaded);
    EXPECT_EQ(api.dwVersion, 0x106u);
    // All fourteen entries of the function list; each must point somewhere after the load.
    const void* entries[] = {
        reinterpret_cast<const void*>(api.nvFBCGetLastErrorStr),
        reinterpret_cast<const void*>(api.nvFBCCreateHandle),
        reinterpret_cast<const void*>(api.nvFBCDestroyHandle),
        reinterpret_cast<const void*>(api.nvFBCGetStatus),
        reinterpret_cast<const void*>(api.nvFBCCreateCaptureSession),
        reinterpret_cast<const void*>(api.nvFBCDestroyCaptureSession),
        reinterpret_cast<const void*>(api.nvFBCToSysSetUp),
        reinterpret_cast<const void*>(api.nvFBCToSysGrabFrame),
        reinterpret_cast<const void*>(api.nvFBCToCudaSetUp),
        reinterpret_cast<const void*>(api.nvFBCToCudaGrabFrame),
        reinterpret_cast<const void*>(api.nvFBCBindContext),
        reinterpret_cast<const void*>(api.nvFBCReleaseContext),
        reinterpret_cast<const void*>(api.nvFBCToGLSetUp),
        reinterpret_cast<const void*>(api.nvFBCToGLGrabFrame),
    };
    for (const void* entry : entries) EXPECT_NE(entry, nullptr);

    // Callers zero each record and fill what they need; the functions add the version word,
    // which the library checks against its own table.
    NVFBC_SESSION_HANDLE handle = 0;
    NVFBC_CREATE_HANDLE_PARAMS create{};
    // The record goes in with dwVersion still zero, and the call must write CreateHandle's version
    // word into it.
    ASSERT_EQ(NvFBCCreateHandle(&handle, &create), NVFBC_SUCCESS);
    EXPECT_EQ(create.dwVersion, NVFBC_CREATE_HANDLE_PARAMS_VER);

    NVFBC_GET_STATUS_PARAMS status{};
    ASSERT_EQ(NvFBCGetStatus(handle, &status), NVFBC_SUCCESS);
    // The size reported is that of the screen started in SetUp.
    EXPECT_TRUE(status.bIsCapturePossible);
    EXPECT_EQ(status.screenSize.w, 640u);
    EXPECT_EQ(status.screenSize.h, 480u);

    // The fill colour's low byte comes first in each BGRA pixel, so the grab below must start with
    // 0x30, 0x20, 0x10 and an opaque alpha of 0xff.
    screen_.fill(0, 0, 640, 480, 0x102030);
    NVFBC_CREATE_CAPTURE_SESSION_PARAMS session{};
    session.eCaptureType = NVFBC_CAPTURE_TO_SYS;
    session.eTrackingType = NVFBC_TRACKING_SCREEN;
    // The box is x 10, y 20, width 320, height 200, so the grabbed frame is 320 by 200 pixels, not
    // the whole screen.
    session.captureBox = {10, 20, 320, 200};
    ASSERT_EQ(NvFBCCreateCaptureSession(handle, &session), NVFBC_SUCCESS);
    void* frame = nullptr;
    NVFBC_TOSYS_SETUP_PARAMS setup{};
    setup.eBufferFormat = NVFBC_BUFFER_FORMAT_BGRA;
    // The library writes the address of its own frame buffer into frame; the test never allocates
    // it.
    setup.ppBuffer = &frame;
    ASSERT_EQ(NvFBCToSysSetUp(handle, &setup), NVFBC_SUCCESS);
    ASSERT_NE(frame, nullptr);
    NVFBC_FRAME_GRAB_INFO info{};
    NVFBC_TOSYS_GRAB_FRAME_PARAMS grab{};
    // NOWAIT asks for the current picture rather than waiting for a new one, so the grab does not
    // block.
    grab.dwFlags = NVFBC_TOSYS_GRAB_FLAGS_NOWAIT;
    grab.pFrameGrabInfo = &info;
    ASSERT_EQ(NvFBCToSysGrabFrame(handle, &grab), NVFBC_SUCCESS);
    EXPECT_EQ(info.dwWidth, 320u);
    EXPECT_EQ(info.dwHeight, 200u);
    // 320 × 200 pixels at 4 bytes each is 256000 bytes.
    EXPECT_EQ(info.dwByteSize, 320u * 200u * 4u);
    EXPECT_EQ(info.dwCurrentFrame, 1u);
    // The frame is the screen's box, in BGRA.
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(frame),
                                         static_cast<unsigned char*>(frame) + 4),
              (std::vector<unsigned char>{0x30, 0x20, 0x10, 0xff}));

    // The handle's context moves to another thread and back.
    NVFBC_RELEASE_CONTEXT_PARAMS release{};
    // The context is released on this thread first so that the other thread can bind it.
    ASSERT_EQ(NvFBCReleaseContext(handle, &release), NVFBC_SUCCESS);
    std::thread([handle] {
        NVFBC_BIND_CONTEXT_PARAMS bind{};
        EXPECT_EQ(NvFBCBindContext(handle, &bind), NVFBC_SUCCESS);
        NVFBC_RELEASE_CONTEXT_PARAMS release{};
        EXPECT_EQ(NvFBCReleaseContext(handle, &release), NVFBC_SUCCESS);
    }).join();
    NVFBC_GET_STATUS_PARAMS unbound{};
    // The worker released the context, and this thread has not bound it again, so the handle has
    // no current context and the call fails.
    EXPECT_EQ(NvFBCGetStatus(handle, &unbound), NVFBC_ERR_CONTEXT);
    EXPECT_STRNE(NvFBCGetLastErrorStr(handle), "");
    NVFBC_BIND_CONTEXT_PARAMS bind{};
    // The context is bound again so that the session and the handle can be destroyed from this
    // thread.
    ASSERT_EQ(NvFBCBindContext(handle, &bind), NVFBC_SUCCESS);

    NVFBC_DESTROY_CAPTURE_SESSION_PARAMS end_session{};
    EXPECT_EQ(NvFBCDestroyCaptureSession(handle, &end_session), NVFBC_SUCCESS);
    NVFBC_DESTROY_HANDLE_PARAMS destroy{};
    EXPECT_EQ(NvFBCDestroyHandle(handle, &destroy), NVFBC_SUCCESS);
}

TEST_F(StandinLoaders, NvfbcToCudaGrabsIntoDeviceMemory) {
    ASSERT_TRUE(vuq_nvfbc_load_library());
    // CUDA capture works in the CUDA context current at its set-up.
    ASSERT_TRUE(gst_cuda_load_library());
    GstCudaContext* context = gst_cuda_context_new(0);
    ASSERT_NE(context, nullptr);
    // The context is pushed before the set-up call below, so the capture session works in this
    // context.
    ASSERT_TRUE(gst_cuda_context_push(context));
    NVFBC_SESSION_HANDLE handle = 0;
    NVFBC_CREATE_HANDLE_PARAMS create{};
    ASSERT_EQ(NvFBCCreateHandle(&handle, &create), NVFBC_SUCCESS);
    NVFBC_CREATE_CAPTURE_SESSION_PARAMS session{};
    session.eCaptureType = NVFBC_CAPTURE_SHARED_CUDA;
    session.eTrackingType = NVFBC_TRACKING_SCREEN;
    session.frameSize = {64, 32};
    ASSERT_EQ(NvFBCCreateCaptureSession(handle, &session), NVFBC_SUCCESS);
    NVFBC_TOCUDA_SETUP_PARAMS setup{};
    setup.eBufferFormat = NVFBC_BUFFER_FORMAT_NV12;
    ASSERT_EQ(NvFBCToCudaSetUp(handle, &setup), NVFBC_SUCCESS);
    CUdeviceptr device = 0;
    NVFBC_FRAME_GRAB_INFO info{};
    NVFBC_TOCUDA_GRAB_FRAME_PARAMS grab{};
    grab.dwFlags = NVFBC_TOCUDA_GRAB_FLAGS_NOWAIT;
    // The library writes the device address of the captured frame into device.
    grab.pCUDADeviceBuffer = &device;
    grab.pFrameGrabInfo = &info;
    ASSERT_EQ(NvFBCToCudaGrabFrame(handle, &grab), NVFBC_SUCCESS);
    // A second grab advances the frame counter to 2, which the checks below rely on.
    ASSERT_EQ(NvFBCToCudaGrabFrame(handle, &grab), NVFBC_SUCCESS);
    EXPECT_NE(device, 0u);
    // NV12 takes a full-size luma plane and a half-size interleaved chroma plane: 64 × 32 × 3 / 2
    // is 3072 bytes.
    EXPECT_EQ(info.dwByteSize, 64u * 32u * 3u / 2u);
    EXPECT_EQ(info.dwCurrentFrame, 2u);
    // The GL path is declared but not offered.
    NVFBC_TOGL_SETUP_PARAMS gl{};
    EXPECT_EQ(NvFBCToGLSetUp(handle, &gl), NVFBC_ERR_UNSUPPORTED);
    NVFBC_DESTROY_HANDLE_PARAMS destroy{};
    EXPECT_EQ(NvFBCDestroyHandle(handle, &destroy), NVFBC_SUCCESS);
    // The context pushed above is popped; the popped handle is not needed, so nullptr is passed.
    gst_cuda_context_pop(nullptr);
    gst_object_unref(context);
}

TEST_F(StandinLoaders, CudaTableIsFilledAndCallsReachTheDriver) {
    // Captures messages of the loader's category down to LOG level, so even the quietest message
    // from either load would show.
    test_support::LogCapture log("vuqcudaloader", GST_LEVEL_LOG);
    ASSERT_TRUE(vuq_cuda_load_library());
    EXPECT_TRUE(vuq_cuda_load_library());
    // Neither the first nor the repeated load may print anything.
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(vuq_cuda_vtable.loaded);
    EXPECT_NE(vuq_cuda_vtable.CuMemcpy3DPeerAsync, nullptr);
    EXPECT_NE(vuq_cuda_vtable.CuMemcpyDtoHAsync, nullptr);
    EXPECT_NE(vuq_cuda_vtable.CuCtxSetFlags, nullptr);

    GstCudaContext* context = gst_cuda_context_new(0);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(gst_cuda_context_push(context));
    // The flags are set on the context pushed just above.
    EXPECT_EQ(CuCtxSetFlags(CU_CTX_SCHED_BLOCKING_SYNC), CUDA_SUCCESS);

    // A 3 × 2 rectangle from the middle of a host picture into device memory, and back.
    const unsigned char picture[4][5] = {
        {0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 12, 13, 14}, {15, 16, 17, 18, 19}};
    CUdeviceptr device = 0;
    // Six bytes hold the 3 × 2 rectangle with no padding, matching dstPitch 3.
    ASSERT_EQ(CuMemAlloc(&device, 6), CUDA_SUCCESS);
    CUDA_MEMCPY3D_PEER copy{};
    copy.srcMemoryType = CU_MEMORYTYPE_HOST;
    copy.srcHost = picture;
    copy.srcPitch = 5;
    copy.srcHeight = 4;
    // Starting at column 1 of row 1 and taking 3 bytes by 2 rows selects 6, 7, 8 and 11, 12, 13
    // from the picture.
    copy.srcXInBytes = 1;
    copy.srcY = 1;
    copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.dstDevice = device;
    // The destination context is the GStreamer context's own CUDA handle, the one made current
    // above.
    copy.dstContext = static_cast<CUcontext>(gst_cuda_context_get_handle(context));
    copy.dstPitch = 3;
    copy.dstHeight = 2;
    copy.WidthInBytes = 3;
    copy.Height = 2;
    copy.Depth = 1;
    // A null stream queues the copy on the default stream, the same stream used by the copy back
    // and the synchronisation.
    ASSERT_EQ(CuMemcpy3DPeerAsync(&copy, nullptr), CUDA_SUCCESS);
    void* pinned = nullptr;
    ASSERT_EQ(CuMemAllocHost(&pinned, 6), CUDA_SUCCESS);
    auto* back = static_cast<unsigned char*>(pinned);
    // Zeroed first, so a copy back that never ran would be seen as zeros.
    std::memset(back, 0, 6);
    ASSERT_EQ(CuMemcpyDtoHAsync(back, device, 6, nullptr), CUDA_SUCCESS);
    // Both copies are queued: the host sees their result only after the stream is synchronised.
    ASSERT_EQ(CuStreamSynchronize(nullptr), CUDA_SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(back, back + 6),
              (std::vector<unsigned char>{6, 7, 8, 11, 12, 13}));
    EXPECT_EQ(CuMemFreeHost(pinned), CUDA_SUCCESS);
    EXPECT_EQ(CuMemFree(device), CUDA_SUCCESS);

    gst_cuda_context_pop(nullptr);
    gst_object_unref(context);
}

} // namespace
