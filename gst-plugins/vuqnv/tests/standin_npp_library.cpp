// The NPP loader with the stand-in libraries, and the stand-ins' GPU rules: their work is queued on
// the NPP stream and runs only at a synchronisation, images must be device memory of the current
// context, and arguments are checked with NPP's status codes.

#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqnpploader.h>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudacontext.h>
#include <gst/cuda/cuda-gst.h>
#include <gst/cuda/gstcudaloader.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class StandinNpp : public ::testing::Test {
protected:
    // Runs once per suite: both libraries are loaded before any fixture member can call into their
    // tables.
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(vuq_cuda_load_library());
        ASSERT_TRUE(vuq_npp_load_library());
    }

    // Each test runs with its own context pushed and its own stream; the NPP stream context starts
    // from the library's and then points at that stream, so every NPP call passing npp_ is queued
    // there.
    void SetUp() override {
        context_ = gst_cuda_context_new(0);
        ASSERT_NE(context_, nullptr);
        ASSERT_TRUE(gst_cuda_context_push(context_));
        ASSERT_EQ(CuStreamCreate(&stream_, 0), CUDA_SUCCESS);
        ASSERT_EQ(vuq_npp_vtable.nppGetStreamContext(&npp_), NPP_NO_ERROR);
        npp_.hStream = stream_;
    }

    // Device memory is freed while the context is still current; only then are the stream
    // destroyed and the context popped and released.
    void TearDown() override {
        for (CUdeviceptr pointer : allocations_) CuMemFree(pointer);
        CuStreamDestroy(stream_);
        gst_cuda_context_pop(nullptr);
        gst_object_unref(context_);
    }

    // Device memory holding the bytes.
    CUdeviceptr device(const Bytes& bytes) {
        // If the allocation fails, the EXPECT records it, and the zero pointer is still recorded
        // and returned.
        CUdeviceptr pointer = 0;
        EXPECT_EQ(CuMemAlloc(&pointer, bytes.size()), CUDA_SUCCESS);
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_HOST;
        copy.srcHost = bytes.data();
        // The bytes are copied as one row whose pitch and width are the whole buffer.
        copy.srcPitch = bytes.size();
        copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
        copy.dstDevice = pointer;
        copy.dstPitch = bytes.size();
        copy.WidthInBytes = bytes.size();
        copy.Height = 1;
        EXPECT_EQ(CuMemcpy2D(&copy), CUDA_SUCCESS);
        // Recorded so that TearDown frees it; callers never free these pointers themselves.
        allocations_.push_back(pointer);
        return pointer;
    }

    // Device addresses are handed to NPP as plain pointers.
    static Npp8u* pointer(CUdeviceptr device) { return reinterpret_cast<Npp8u*>(device); }

    GstCudaContext* context_ = nullptr;
    CUstream stream_ = nullptr;
    NppStreamContext npp_{};
    std::vector<CUdeviceptr> allocations_;
};

TEST_F(StandinNpp, TheLoaderFillsEveryEntry) {
    const VuqNppVTable& t = vuq_npp_vtable;
    EXPECT_TRUE(t.loaded);
    EXPECT_EQ(t.error, nullptr);
    // Each table entry that the tests call must have been resolved.
    for (const void* entry :
         {(const void*)t.nppGetStreamContext, (const void*)t.nppiMalloc_8u_C1,
          (const void*)t.nppiFree, (const void*)t.nppiMinGetBufferHostSize_8u_C1R,
          (const void*)t.nppiMin_8u_C1R_Ctx, (const void*)t.nppiCompare_8u_C1R_Ctx,
          (const void*)t.nppiCompare_8u_C3R_Ctx, (const void*)t.nppiCompare_8u_C4R_Ctx,
          (const void*)t.nppiCompare_16u_C1R_Ctx, (const void*)t.nppiCompare_16u_C3R_Ctx,
          (const void*)t.nppiCompare_16u_C4R_Ctx}) {
        EXPECT_NE(entry, nullptr);
    }
}

// Two rows of three 16-bit pixels of three channels; the second image differs in one byte of
// the second row's middle pixel. The minimum of the map says whether all pixels were equal.
TEST_F(StandinNpp, CompareAndMinimumRunOnTheStreamOnlyAtASynchronisation) {
    // Each row is 3 pixels × 3 channels × 2 bytes, 18 bytes; two rows make 36.
    Bytes first(2 * 18);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<unsigned char>(i);
    Bytes second = first;
    // Byte 7 of the second row lies in bytes 6 to 11, the middle pixel, so exactly one pixel of
    // the map differs.
    second[18 + 7] ^= 0x40;
    const CUdeviceptr a = device(first);
    const CUdeviceptr b = device(second);

    int step = 0;
    // Step is the map's row pitch, which may be padded beyond the 3 bytes of a row.
    Npp8u* map = vuq_npp_vtable.nppiMalloc_8u_C1(3, 2, &step);
    ASSERT_NE(map, nullptr);
    EXPECT_GE(step, 3);
    const NppiSize size{3, 2};
    int scratch_size = 0;
    ASSERT_EQ(vuq_npp_vtable.nppiMinGetBufferHostSize_8u_C1R(size, &scratch_size), NPP_NO_ERROR);
    const CUdeviceptr scratch = device(Bytes(static_cast<std::size_t>(scratch_size)));
    // The device minimum and the host result both start at 7, a value the map never holds, so an
    // unchanged 7 shows that nothing has run.
    const CUdeviceptr minimum = device(Bytes(1, 7));
    void* host = nullptr;
    ASSERT_EQ(CuMemAllocHost(&host, 1), CUDA_SUCCESS);
    auto* result = static_cast<unsigned char*>(host);

    auto run = [&](CUdeviceptr other) {
        *result = 7;
        // Writes 255 into the map where the pixels are equal and 0 where they differ.
        ASSERT_EQ(vuq_npp_vtable.nppiCompare_16u_C3R_Ctx(
                      reinterpret_cast<const Npp16u*>(a), 18, reinterpret_cast<const Npp16u*>(other),
                      18, map, step, size, NPP_CMP_EQ, npp_),
                  NPP_NO_ERROR);
        ASSERT_EQ(vuq_npp_vtable.nppiMin_8u_C1R_Ctx(map, step, size, pointer(scratch),
                                                    pointer(minimum), npp_),
                  NPP_NO_ERROR);
        // This copy is queued on the same stream behind the compare and the minimum.
        ASSERT_EQ(CuMemcpyDtoHAsync(result, minimum, 1, stream_), CUDA_SUCCESS);
        // Nothing has run yet.
        EXPECT_EQ(*result, 7);
        ASSERT_EQ(CuStreamSynchronize(stream_), CUDA_SUCCESS);
    };
    run(a);
    // All six pixels are equal, so every map byte is 255 and so is the minimum.
    EXPECT_EQ(*result, 255);
    run(b);
    // The one differing pixel puts a 0 into the map, and the minimum becomes 0.
    EXPECT_EQ(*result, 0);

    CuMemFreeHost(host);
    vuq_npp_vtable.nppiFree(map);
}

TEST_F(StandinNpp, ArgumentsAndMemoryAreChecked) {
    // 64 bytes are two rows of 32, which is 8 four-channel pixels a row at a step of 32.
    const CUdeviceptr a = device(Bytes(64));
    int step = 0;
    Npp8u* map = vuq_npp_vtable.nppiMalloc_8u_C1(8, 2, &step);
    ASSERT_NE(map, nullptr);
    unsigned char host[64] = {};
    auto compare = [&](const Npp8u* first, int first_step, NppiSize size) {
        return vuq_npp_vtable.nppiCompare_8u_C4R_Ctx(first, first_step, pointer(a), 32, map, step,
                                                     size, NPP_CMP_EQ, npp_);
    };
    EXPECT_EQ(compare(pointer(a), 32, {8, 2}), NPP_NO_ERROR);
    EXPECT_EQ(compare(nullptr, 32, {8, 2}), NPP_NULL_POINTER_ERROR);
    EXPECT_EQ(compare(pointer(a), 32, {0, 2}), NPP_SIZE_ERROR);
    // A step of 16 is shorter than a row of 8 × 4 bytes.
    EXPECT_EQ(compare(pointer(a), 16, {8, 2}), NPP_STEP_ERROR);
    // Host memory, and rows past the allocation, are no image on the device.
    EXPECT_EQ(compare(host, 32, {8, 2}), NPP_CUDA_KERNEL_EXECUTION_ERROR);
    // Three rows at a step of 32 need 96 bytes, more than the 64 allocated.
    EXPECT_EQ(compare(pointer(a), 32, {8, 3}), NPP_CUDA_KERNEL_EXECUTION_ERROR);

    // Without a current context nothing runs, nor is memory allocated.
    gst_cuda_context_pop(nullptr);
    EXPECT_EQ(compare(pointer(a), 32, {8, 2}), NPP_CUDA_KERNEL_EXECUTION_ERROR);
    int unused = 0;
    EXPECT_EQ(vuq_npp_vtable.nppiMalloc_8u_C1(8, 2, &unused), nullptr);
    ASSERT_TRUE(gst_cuda_context_push(context_));
    // With the context current again, the stream is synchronised so that the work queued by the
    // first, valid compare runs before TearDown.
    ASSERT_EQ(CuStreamSynchronize(stream_), CUDA_SUCCESS);
    vuq_npp_vtable.nppiFree(map);
}

} // namespace
