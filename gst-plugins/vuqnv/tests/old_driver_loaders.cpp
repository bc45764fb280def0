// The loaders with the stand-ins of an old driver: a capture library that refuses API 1.6, and
// a CUDA driver without cuCtxSetFlags.

#include <vuq_gst_test/log_capture.hpp>

#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqnvfbcloader.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class OldDriverLoaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(OldDriverLoaders, AnNvfbcThatRefusesTheApiVersionFailsForGoodWithOneError) {
    test_support::LogCapture log("vuqnvfbcloader", GST_LEVEL_LOG);
    EXPECT_FALSE(vuq_nvfbc_load_library());
    EXPECT_FALSE(vuq_nvfbc_load_library());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to create a nvfbc instance"});
    EXPECT_FALSE(vuq_nvfbc_vtable.loaded);
    // Nothing of the failed load stays in the table, not even the version word it was asked with.
    const NVFBC_API_FUNCTION_LIST empty{};
    EXPECT_EQ(std::memcmp(&vuq_nvfbc_vtable.nvfbc_api, &empty, sizeof empty), 0);
}

TEST_F(OldDriverLoaders, CudaLoadsWithoutContextFlagsWhichThenAreNotSupported) {
    test_support::LogCapture log("vuqcudaloader", GST_LEVEL_LOG);
    ASSERT_TRUE(vuq_cuda_load_library());
    EXPECT_EQ(vuq_cuda_vtable.CuCtxSetFlags, nullptr);
    EXPECT_EQ(CuCtxSetFlags(CU_CTX_SCHED_BLOCKING_SYNC), CUDA_ERROR_NOT_SUPPORTED);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Failed to load 'cuCtxSetFlags' from libcuda.so.1, ", 0), 0u)
        << messages[0];
}

} // namespace
