// The CUDA loader with a driver that has cuMemcpy3DPeerAsync but lacks cuMemcpyDtoHAsync_v2: the
// load fails half-way and closes the library again, so no entry of the table may point into it.

#include <vuq_gst_test/log_capture.hpp>

#include <vuqnv/vuqcudaloader.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PartialDriverLoaders, AFailedCudaLoadLeavesTheWholeTableEmpty) {
    gst_init(nullptr, nullptr);
    test_support::LogCapture log("vuqcudaloader", GST_LEVEL_LOG);
    EXPECT_FALSE(vuq_cuda_load_library());
    // The entry resolved before the failure pointed into the closed library.
    EXPECT_EQ(vuq_cuda_vtable.CuMemcpy3DPeerAsync, nullptr);
    EXPECT_EQ(vuq_cuda_vtable.CuMemcpyDtoHAsync, nullptr);
    EXPECT_EQ(vuq_cuda_vtable.CuCtxSetFlags, nullptr);
    EXPECT_FALSE(vuq_cuda_vtable.loaded);
    EXPECT_EQ(CuCtxSetFlags(0), CUDA_ERROR_NOT_SUPPORTED);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Failed to load 'cuMemcpyDtoHAsync_v2' from libcuda.so.1, ", 0), 0u) << messages[0];
    // The failure holds for the process.
    EXPECT_FALSE(vuq_cuda_load_library());
}

} // namespace
