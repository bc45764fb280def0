// Shared CUDA contexts, the allocation deciders and the context forcing, on the stand-in driver.

#include <vuq_gst_test/bus.hpp>
#include <vuq_gst_test/log_capture.hpp>

#include <vuqnv/plugin.h>
#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqutils.h>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/cuda-gst.h>
#include <gst/cuda/gstcudabufferpool.h>
#include <gst/cuda/gstcudamemory.h>
#include <gst/cuda/gstcudautils.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The context forcing's helper that fills a GstContext (no element calls it).
extern "C" void context_set_cuda_context(GstContext* context, GstCudaContext* cuda_context);

namespace {

class CudaContexts : public ::testing::Test {
protected:
    // Runs once per suite before its tests. Registering the plugin makes elements such as
    // vuqcudaforcectx known to gst_parse_launch. The load result is asserted so that no test runs
    // against a driver that could not be loaded.
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst_plugin_vuqnv_register());
        ASSERT_TRUE(vuq_cuda_load_library());
    }

    // Each test that changes the device count sets it itself; unsetting it here keeps one test's
    // count from reaching the next.
    void TearDown() override { unsetenv("VUQ_STANDIN_CUDA_DEVICES"); }

    // The driver's creation flags of a context.
    static unsigned int flags_of(GstCudaContext* context) {
        using GetFlags = CUresult (*)(unsigned int*);
        // RTLD_NOLOAD succeeds only if the driver library is already in the process, so dlclose
        // only drops the reference taken here and the looked-up pointer stays usable.
        void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
        auto get_flags = reinterpret_cast<GetFlags>(dlsym(driver, "cuCtxGetFlags"));
        dlclose(driver);
        // A sentinel that matches no expected flag value, so a failed query cannot pass a flags
        // comparison.
        unsigned int flags = ~0u;
        // cuCtxGetFlags reads the current context, so the context must be pushed first and popped
        // afterwards.
        EXPECT_TRUE(gst_cuda_context_push(context));
        EXPECT_EQ(get_flags(&flags), CUDA_SUCCESS);
        gst_cuda_context_pop(nullptr);
        return flags;
    }

    static guint device_of(GstCudaContext* context) {
        // G_MAXUINT stays if the property cannot be read, and it differs from every device id the
        // tests expect.
        guint device = G_MAXUINT;
        g_object_get(context, "cuda-device-id", &device, nullptr);
        return device;
    }

    // The CUDA context a GstContext carries, as a new reference.
    static GstCudaContext* cuda_context_of(GstContext* context) {
        // Stays nullptr when the structure has no "gst.cuda.context" field; otherwise
        // gst_structure_get hands out a reference the caller must unref.
        GstCudaContext* cuda = nullptr;
        gst_structure_get(gst_context_get_structure(context), "gst.cuda.context",
                          GST_TYPE_CUDA_CONTEXT, &cuda, nullptr);
        return cuda;
    }

    static GstQuery* allocation_query(const char* caps_text) {
        GstCaps* caps = gst_caps_from_string(caps_text);
        // need-pool is TRUE, so the deciders are asked to put a pool into the query.
        GstQuery* query = gst_query_new_allocation(caps, TRUE);
        gst_caps_unref(caps);
        return query;
    }

    // The pool comes back with a reference of its own, which the caller unrefs; size is optional
    // and may be null.
    static GstBufferPool* first_pool(GstQuery* query, guint* size = nullptr) {
        GstBufferPool* pool = nullptr;
        gst_query_parse_nth_allocation_pool(query, 0, &pool, size, nullptr, nullptr);
        return pool;
    }
};

// With two devices, a context on device 1 reports that device and the blocking-sync flag;
// unreffing the last reference destroys the driver context, and device 2, one past the last, gives
// no context at all.
TEST_F(CudaContexts, NewContextsBlockOnSyncAndDestroyTheirDriverContext) {
    setenv("VUQ_STANDIN_CUDA_DEVICES", "2", 1);
    GstCudaContext* context = gst_vuq_utils_cuda_context_new_with_flags(1, CU_CTX_SCHED_BLOCKING_SYNC);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(device_of(context), 1u);
    EXPECT_EQ(flags_of(context), static_cast<unsigned>(CU_CTX_SCHED_BLOCKING_SYNC));

    // The raw handle is taken before the unref so the driver can be asked about it after the
    // context is gone.
    auto handle = static_cast<CUcontext>(gst_cuda_context_get_handle(context));
    gst_object_unref(context);
    // The driver no longer knows the handle.
    EXPECT_EQ(CuCtxPushCurrent(handle), CUDA_ERROR_INVALID_CONTEXT);

    // Device ids are 0 and 1 here, so 2 is out of range and the call returns nullptr.
    EXPECT_EQ(gst_vuq_utils_cuda_context_new_with_flags(2, CU_CTX_SCHED_BLOCKING_SYNC), nullptr);
}

// context_set_cuda_context writes both the context object and its device id into the GstContext's
// structure; the test reads both back.
TEST_F(CudaContexts, AGstContextIsFilledWithTheContextAndItsDevice) {
    setenv("VUQ_STANDIN_CUDA_DEVICES", "2", 1);
    GstCudaContext* cuda = gst_vuq_utils_cuda_context_new_with_flags(1, CU_CTX_SCHED_BLOCKING_SYNC);
    ASSERT_NE(cuda, nullptr);
    GstContext* context = gst_context_new("gst.cuda.context", TRUE);
    context_set_cuda_context(context, cuda);
    // A new reference; it is released at the end together with the original.
    GstCudaContext* stored = cuda_context_of(context);
    EXPECT_EQ(stored, cuda);
    guint device = 0;
    EXPECT_TRUE(gst_structure_get_uint(gst_context_get_structure(context), "cuda-device-id", &device));
    EXPECT_EQ(device, 1u);
    gst_object_unref(stored);
    gst_context_unref(context);
    gst_object_unref(cuda);
}

// identity stands for any element; the helper creates a context for the given device and sets it
// on the element, or posts an error on the element's bus, so the element gets a bus first.
TEST_F(CudaContexts, AnElementAskingForAContextGetsOneOfItsDeviceOrOneError) {
    setenv("VUQ_STANDIN_CUDA_DEVICES", "2", 1);
    GstElement* element = gst_element_factory_make("identity", nullptr);
    gst_object_ref_sink(element);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(element, bus);

    gst_vuq_utils_element_create_and_set_cuda_context(element, 1);
    GstContext* context = gst_element_get_context(element, "gst.cuda.context");
    ASSERT_NE(context, nullptr);
    GstCudaContext* cuda = cuda_context_of(context);
    ASSERT_NE(cuda, nullptr);
    EXPECT_EQ(device_of(cuda), 1u);
    EXPECT_EQ(flags_of(cuda), static_cast<unsigned>(CU_CTX_SCHED_BLOCKING_SYNC));
    gst_object_unref(cuda);
    gst_context_unref(context);
    // A successful creation must post no error message.
    EXPECT_TRUE(test_support::error_texts(bus).empty());

    GstElement* other = gst_element_factory_make("identity", nullptr);
    gst_object_ref_sink(other);
    gst_element_set_bus(other, bus);
    // Device 7 does not exist with two devices: the element gets no context and the bus carries
    // exactly one error text.
    gst_vuq_utils_element_create_and_set_cuda_context(other, 7);
    EXPECT_EQ(gst_element_get_context(other, "gst.cuda.context"), nullptr);
    EXPECT_EQ(test_support::error_texts(bus),
              std::vector<std::string>{"Failed to create CUDA context with device-id 7"});

    gst_object_unref(other);
    gst_object_unref(element);
    gst_object_unref(bus);
}

// With no pool offered, the system-memory decider adds its own video buffer pool sized for one
// frame: BGRx is 4 bytes per pixel, so 64 × 16 × 4 = 4096 bytes, with the video-meta option on.
TEST_F(CudaContexts, SystemMemoryAllocationUsesDownstreamsPoolOrItsOwn) {
    GstElement* element = gst_element_factory_make("identity", nullptr);
    const char* caps = "video/x-raw,format=BGRx,width=64,height=16,framerate=30/1";

    GstQuery* none = allocation_query(caps);
    ASSERT_TRUE(gst_vuq_utils_decide_allocation_sys(element, none));
    ASSERT_EQ(gst_query_get_n_allocation_pools(none), 1u);
    guint size = 0;
    GstBufferPool* ours = first_pool(none, &size);
    EXPECT_TRUE(GST_IS_VIDEO_BUFFER_POOL(ours));
    EXPECT_EQ(size, 64u * 16u * 4u);
    GstStructure* config = gst_buffer_pool_get_config(ours);
    EXPECT_TRUE(gst_buffer_pool_config_has_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META));
    gst_structure_free(config);
    gst_object_unref(ours);
    gst_query_unref(none);

    // An offered pool is kept as it stands, with its size of 8192 rather than the 4096 a frame
    // needs.
    GstQuery* offered = allocation_query(caps);
    GstBufferPool* downstream = gst_video_buffer_pool_new();
    gst_query_add_allocation_pool(offered, downstream, 8192, 2, 6);
    ASSERT_TRUE(gst_vuq_utils_decide_allocation_sys(element, offered));
    ASSERT_EQ(gst_query_get_n_allocation_pools(offered), 1u);
    GstBufferPool* chosen = first_pool(offered, &size);
    EXPECT_EQ(chosen, downstream);
    EXPECT_EQ(size, 8192u);
    gst_object_unref(chosen);
    gst_object_unref(downstream);
    gst_query_unref(offered);

    // Without caps neither decider can size a frame, so both return FALSE.
    GstQuery* without_caps = gst_query_new_allocation(nullptr, TRUE);
    EXPECT_FALSE(gst_vuq_utils_decide_allocation_sys(element, without_caps));
    EXPECT_FALSE(gst_vuq_utils_decide_allocation_cuda(element, without_caps, nullptr, nullptr));
    gst_query_unref(without_caps);
    gst_object_unref(element);
}

// Two contexts on the same device stand in for two neighbours that do not share a context; the
// stream pointer is passed in and may be replaced by the decider.
TEST_F(CudaContexts, CudaAllocationKeepsToItsContextAndSharesOneStream) {
    GstElement* element = gst_element_factory_make("identity", nullptr);
    const char* caps = "video/x-raw(memory:CUDAMemory),format=NV12,width=100,height=20";
    GstCudaContext* ours = gst_vuq_utils_cuda_context_new_with_flags(0, CU_CTX_SCHED_BLOCKING_SYNC);
    GstCudaContext* theirs = gst_vuq_utils_cuda_context_new_with_flags(0, CU_CTX_SCHED_BLOCKING_SYNC);
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);

    // A pool of another context is never reused; the element's stream goes into its own pool.
    VuqCudaStream* stream = vuq_cuda_stream_new(ours);
    ASSERT_NE(stream, nullptr);
    GstQuery* query = allocation_query(caps);
    GstBufferPool* foreign = gst_cuda_buffer_pool_new(theirs);
    gst_query_add_allocation_pool(query, foreign, 0, 0, 0);
    // The foreign pool is dropped and a CUDA pool of "ours" takes its place as the only pool in
    // the query.
    ASSERT_TRUE(gst_vuq_utils_decide_allocation_cuda(element, query, ours, &stream));
    ASSERT_EQ(gst_query_get_n_allocation_pools(query), 1u);
    guint size = 0;
    GstBufferPool* chosen = first_pool(query, &size);
    ASSERT_TRUE(GST_IS_CUDA_BUFFER_POOL(chosen));
    EXPECT_EQ(GST_CUDA_BUFFER_POOL(chosen)->context, ours);
    // The size is the one the pool settled on, with the driver's row pitch (256 bytes here).
    GstStructure* config = gst_buffer_pool_get_config(chosen);
    guint settled = 0;
    gst_buffer_pool_config_get_params(config, nullptr, &settled, nullptr, nullptr);
    EXPECT_EQ(size, settled);
    // NV12 at 100 × 20 has 20 luma rows and 10 chroma rows; with a 256-byte pitch that is 256 × 30
    // = 7680 bytes, the least the pool may settle on.
    EXPECT_GE(size, 256u * 20u * 3u / 2u);
    // The getter hands out a reference, dropped at the unref of named below.
    VuqCudaStream* named = vuq_buffer_pool_config_get_cuda_stream(config);
    EXPECT_EQ(named, stream);
    EXPECT_TRUE(gst_buffer_pool_config_has_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META));
    gst_structure_free(config);
    vuq_cuda_stream_unref(named);
    gst_query_unref(query);

    // A pool of the element's context that names a stream makes the element use that stream.
    VuqCudaStream* downstream_stream = vuq_cuda_stream_new(ours);
    config = gst_buffer_pool_get_config(chosen);
    vuq_buffer_pool_config_set_cuda_stream(config, downstream_stream);
    ASSERT_TRUE(gst_buffer_pool_set_config(chosen, config));
    GstQuery* again = allocation_query(caps);
    // Offered with the settled size, at least one buffer and no upper limit (0).
    gst_query_add_allocation_pool(again, chosen, size, 1, 0);
    // The decider reuses the pool because its context matches, and writes the pool's stream into
    // the out parameter.
    ASSERT_TRUE(gst_vuq_utils_decide_allocation_cuda(element, again, ours, &stream));
    EXPECT_EQ(stream, downstream_stream);
    GstBufferPool* kept = first_pool(again);
    EXPECT_EQ(kept, chosen);
    gst_object_unref(kept);
    gst_query_unref(again);

    // The pool's frames are CUDA memory that carries the stream the element uses.
    ASSERT_TRUE(gst_buffer_pool_set_active(chosen, TRUE));
    GstBuffer* buffer = nullptr;
    ASSERT_EQ(gst_buffer_pool_acquire_buffer(chosen, &buffer, nullptr), GST_FLOW_OK);
    EXPECT_TRUE(gst_is_cuda_memory(gst_buffer_peek_memory(buffer, 0)));
    EXPECT_EQ(vuq_cuda_memory_get_stream(gst_buffer_peek_memory(buffer, 0)), downstream_stream);
    gst_buffer_unref(buffer);
    gst_buffer_pool_set_active(chosen, FALSE);

    vuq_cuda_stream_unref(downstream_stream);
    vuq_clear_cuda_stream(&stream);
    gst_object_unref(chosen);
    gst_object_unref(foreign);
    gst_object_unref(theirs);
    gst_object_unref(ours);
    gst_object_unref(element);
}

using Bytes = std::vector<unsigned char>;

// The driver's answer whether a stream has nothing queued.
CUresult query_stream(CUstream stream) {
    using Query = CUresult (*)(CUstream);
    // Looked up the same way as cuCtxGetFlags; cuStreamQuery answers CUDA_ERROR_NOT_READY while
    // work is queued and CUDA_SUCCESS once the stream is empty.
    void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    auto query = reinterpret_cast<Query>(dlsym(driver, "cuStreamQuery"));
    dlclose(driver);
    return query(stream);
}

// The memory carries a stream; a write queued on that stream and marked with the need-sync flag
// must be finished by vuq_cuda_memory_sync, which also clears the flag.
TEST_F(CudaContexts, AQueuedWriteIsWaitedForThroughItsMemorysMark) {
    GstCudaContext* context = gst_vuq_utils_cuda_context_new_with_flags(0, CU_CTX_SCHED_BLOCKING_SYNC);
    ASSERT_NE(context, nullptr);
    VuqCudaStream* stream = vuq_cuda_stream_new(context);
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, 4, 2);
    // The CUDA allocator is registered by this call, so it must run before the allocator is looked
    // up by name.
    gst_cuda_memory_init_once();
    GstAllocator* allocator = gst_allocator_find(GST_CUDA_MEMORY_TYPE_NAME);
    // A 4 × 2 BGRx frame: 16 bytes per row, two rows.
    GstMemory* memory = gst_cuda_allocator_alloc(GST_CUDA_ALLOCATOR(allocator), context, &info);
    gst_object_unref(allocator);
    ASSERT_NE(memory, nullptr);
    vuq_cuda_memory_set_stream(memory, stream);
    EXPECT_EQ(vuq_cuda_memory_get_stream(memory), stream);

    // A producer queues a write on the memory's stream and marks it.
    GstMapInfo map;
    // GST_MAP_CUDA maps the device side, so map.data holds a device pointer rather than host
    // bytes.
    ASSERT_TRUE(gst_memory_map(memory, &map, static_cast<GstMapFlags>(GST_MAP_WRITE | GST_MAP_CUDA)));
    ASSERT_TRUE(gst_cuda_context_push(context));
    void* pinned = nullptr;
    // Pinned host memory lets the 2D copy be queued asynchronously instead of running at once.
    ASSERT_EQ(CuMemAllocHost(&pinned, 16), CUDA_SUCCESS);
    std::memset(pinned, 0x5a, 16);
    CUDA_MEMCPY2D copy{};
    copy.srcMemoryType = CU_MEMORYTYPE_HOST;
    copy.srcHost = pinned;
    copy.srcPitch = 16;
    copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.dstDevice = reinterpret_cast<CUdeviceptr>(map.data);
    copy.dstPitch = 16;
    copy.WidthInBytes = 16;
    // One row of 16 bytes, which is the first row of the frame (4 pixels × 4 bytes).
    copy.Height = 1;
    ASSERT_EQ(CuMemcpy2DAsync(&copy, vuq_cuda_stream_get_handle(stream)), CUDA_SUCCESS);
    gst_cuda_context_pop(nullptr);
    gst_memory_unmap(memory, &map);
    // The flag is set after unmapping, the way a producer marks memory whose write is still
    // queued.
    GST_MINI_OBJECT_FLAG_SET(memory, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);

    // A consumer waits through the mark, which then goes.
    EXPECT_EQ(query_stream(vuq_cuda_stream_get_handle(stream)), CUDA_ERROR_NOT_READY);
    // Must wait for the stream: afterwards the flag is gone, the stream reports nothing queued and
    // the first row reads back as 0x5a.
    vuq_cuda_memory_sync(memory);
    EXPECT_FALSE(GST_MEMORY_FLAG_IS_SET(memory, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC));
    EXPECT_EQ(query_stream(vuq_cuda_stream_get_handle(stream)), CUDA_SUCCESS);
    // A plain read map gives host bytes, so the check sees what the queued copy wrote.
    ASSERT_TRUE(gst_memory_map(memory, &map, GST_MAP_READ));
    EXPECT_EQ(Bytes(map.data, map.data + 16), Bytes(16, 0x5a));
    gst_memory_unmap(memory, &map);

    // Freeing pinned memory needs the context current, hence the push and pop around it.
    ASSERT_TRUE(gst_cuda_context_push(context));
    CuMemFreeHost(pinned);
    gst_cuda_context_pop(nullptr);
    gst_memory_unref(memory);
    vuq_cuda_stream_unref(stream);
    gst_object_unref(context);
}

// The test allocates the device memory itself and wraps it; the wrapper counts calls of the
// release callback in released and does not free the allocation, which the test frees at the end.
TEST_F(CudaContexts, WrappedDeviceMemoryReadsMapsCopiesAndTellsItsOwnerWhenItGoes) {
    GstCudaContext* context = gst_vuq_utils_cuda_context_new_with_flags(0, CU_CTX_SCHED_BLOCKING_SYNC);
    ASSERT_NE(context, nullptr);
    GstVideoInfo info;
    // NV12 at 4 × 2 with stride 4: an 8-byte luma plane at offset 0 and a 4-byte chroma plane at
    // offset 8, 12 bytes in all, filled with 1 to 12.
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, 4, 2);
    const gsize size = GST_VIDEO_INFO_SIZE(&info);
    Bytes picture(size);
    for (gsize i = 0; i < size; ++i) picture[i] = static_cast<unsigned char>(i + 1);

    ASSERT_TRUE(gst_cuda_context_push(context));
    CUdeviceptr device = 0;
    ASSERT_EQ(CuMemAlloc(&device, size), CUDA_SUCCESS);
    CUDA_MEMCPY2D upload{};
    upload.srcMemoryType = CU_MEMORYTYPE_HOST;
    upload.srcHost = picture.data();
    // The whole packed picture is uploaded as a single row of size bytes.
    upload.srcPitch = size;
    upload.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    upload.dstDevice = device;
    upload.dstPitch = size;
    upload.WidthInBytes = size;
    upload.Height = 1;
    ASSERT_EQ(CuMemcpy2D(&upload), CUDA_SUCCESS);
    gst_cuda_context_pop(nullptr);

    int released = 0;
    GstMemory* memory = vuq_cuda_allocator_alloc_wrapped(
        context, nullptr, &info, device, &released, [](gpointer data) { ++*static_cast<int*>(data); });
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(gst_is_cuda_memory(memory));
    EXPECT_EQ(reinterpret_cast<GstCudaMemory*>(memory)->context, context);

    GstMapInfo map;
    ASSERT_TRUE(gst_memory_map(memory, &map, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_CUDA)));
    // A CUDA map of wrapped memory returns the wrapped device pointer itself.
    EXPECT_EQ(reinterpret_cast<CUdeviceptr>(map.data), device);
    gst_memory_unmap(memory, &map);
    // A host read map yields the packed picture unchanged, byte for byte.
    ASSERT_TRUE(gst_memory_map(memory, &map, GST_MAP_READ));
    EXPECT_EQ(Bytes(map.data, map.data + map.size), picture);
    gst_memory_unmap(memory, &map);

    // A copy is GStreamer's own CUDA memory with the same picture.
    GstMemory* copy = gst_memory_copy(memory, 0, -1);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(gst_is_cuda_memory(copy));
    GstVideoInfo* copy_info = &reinterpret_cast<GstCudaMemory*>(copy)->info;
    ASSERT_TRUE(gst_memory_map(copy, &map, GST_MAP_READ));
    for (guint p = 0; p < 2; ++p) {
        const guint8* plane = map.data + GST_VIDEO_INFO_PLANE_OFFSET(copy_info, p);
        // Offsets into the packed picture: 0 for luma and 8 for chroma; each row there is 4 bytes,
        // two luma rows and one chroma row.
        const gsize offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, p);
        for (guint row = 0; row < (p == 0 ? 2u : 1u); ++row) {
            EXPECT_EQ(Bytes(plane + row * GST_VIDEO_INFO_PLANE_STRIDE(copy_info, p),
                            plane + row * GST_VIDEO_INFO_PLANE_STRIDE(copy_info, p) + 4),
                      Bytes(picture.begin() + offset + row * 4, picture.begin() + offset + row * 4 + 4));
        }
    }
    gst_memory_unmap(copy, &map);
    gst_memory_unref(copy);

    // Maps and copies do not call the release callback; the last unref of the wrapper calls it
    // exactly once.
    EXPECT_EQ(released, 0);
    gst_memory_unref(memory);
    EXPECT_EQ(released, 1);
    ASSERT_TRUE(gst_cuda_context_push(context));
    // CuMemFree succeeding shows the wrapper released only its hold and left the allocation to its
    // owner.
    EXPECT_EQ(CuMemFree(device), CUDA_SUCCESS);
    gst_cuda_context_pop(nullptr);
    gst_object_unref(context);
}

// Runs the context-forcing element inside a small pipeline so that its have-context messages reach
// a bus the test can read.
class ForceContext : public CudaContexts {
protected:
    void SetUp() override {
        // Two buffers keep the pipeline short; the tests only go as far as PAUSED.
        pipeline_ = gst_parse_launch(
            "videotestsrc num-buffers=2 ! vuqcudaforcectx name=force ! fakesink", nullptr);
        ASSERT_NE(pipeline_, nullptr);
        force_ = gst_bin_get_by_name(GST_BIN(pipeline_), "force");
        bus_ = gst_element_get_bus(pipeline_);
    }

    void TearDown() override {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(bus_);
        gst_object_unref(force_);
        gst_object_unref(pipeline_);
        // The base TearDown clears the device count this fixture's tests may set.
        CudaContexts::TearDown();
    }

    // The CUDA context that the element answers a neighbour's context query with.
    GstCudaContext* answered_context() {
        // The query goes to the element's own src pad handler; it fails while the element holds no
        // context, and then nullptr is returned.
        GstQuery* query = gst_query_new_context("gst.cuda.context");
        GstPad* src = gst_element_get_static_pad(force_, "src");
        GstCudaContext* cuda = nullptr;
        if (gst_pad_query(src, query)) {
            GstContext* context = nullptr;
            gst_query_parse_context(query, &context);
            cuda = cuda_context_of(context);
        }
        gst_object_unref(src);
        gst_query_unref(query);
        return cuda;
    }

    // The CUDA context of the have-context message the element posted, as a new reference.
    GstCudaContext* posted_context() {
        // Does not block: with no have-context message on the bus, nullptr is returned.
        GstMessage* message = gst_bus_pop_filtered(bus_, GST_MESSAGE_HAVE_CONTEXT);
        if (message == nullptr) return nullptr;
        GstContext* context = nullptr;
        gst_message_parse_have_context(message, &context);
        EXPECT_STREQ(gst_context_get_context_type(context), "gst.cuda.context");
        GstCudaContext* cuda = cuda_context_of(context);
        // The parsed context is a reference of its own, so it is released here once its CUDA
        // context has been taken.
        gst_context_unref(context);
        gst_message_unref(message);
        return cuda;
    }

    GstElement* pipeline_ = nullptr;
    GstElement* force_ = nullptr;
    GstBus* bus_ = nullptr;
};

TEST_F(ForceContext, StartPostsAFreshContextAndAnswersQueriesWithIt) {
    // A context offered while stopped is adopted, then replaced at start.
    GstCudaContext* offered = gst_vuq_utils_cuda_context_new_with_flags(0, CU_CTX_SCHED_AUTO);
    GstContext* offer = gst_context_new_cuda_context(offered);
    gst_element_set_context(force_, offer);
    GstCudaContext* adopted = answered_context();
    EXPECT_EQ(adopted, offered);
    if (adopted != nullptr) gst_object_unref(adopted);

    // Going to PAUSED starts the element, which must make and post a new context rather than keep
    // the offered one.
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstCudaContext* posted = posted_context();
    ASSERT_NE(posted, nullptr);
    EXPECT_NE(posted, offered);
    EXPECT_EQ(flags_of(posted), static_cast<unsigned>(CU_CTX_SCHED_BLOCKING_SYNC));
    GstCudaContext* answered = answered_context();
    EXPECT_EQ(answered, posted);

    // An offer while it holds its own changes nothing.
    gst_element_set_context(force_, offer);
    GstCudaContext* still = answered_context();
    EXPECT_EQ(still, posted);

    // Every start makes a new one.
    ASSERT_EQ(gst_element_set_state(pipeline_, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstCudaContext* restarted = posted_context();
    ASSERT_NE(restarted, nullptr);
    EXPECT_NE(restarted, posted);

    // Each of these is a reference taken by the helpers or by the creation; any of them may be
    // nullptr after a failed expectation.
    for (GstCudaContext* c : {restarted, still, answered, posted, offered}) {
        if (c != nullptr) gst_object_unref(c);
    }
    gst_context_unref(offer);
    EXPECT_TRUE(test_support::error_texts(bus_).empty());
}

// With two devices, device 3 is unknown: the element logs one warning, resets its property to 0
// and posts a context on device 0.
TEST_F(ForceContext, AnUnknownDeviceFallsBackToTheFirst) {
    setenv("VUQ_STANDIN_CUDA_DEVICES", "2", 1);
    test_support::LogCapture log("vuqcudaforcectx", GST_LEVEL_WARNING);
    g_object_set(force_, "cuda-device-id", 3u, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(log.count("No cuda-device-id 3 fallback to 0"), 1u);
    guint device = 9;
    g_object_get(force_, "cuda-device-id", &device, nullptr);
    EXPECT_EQ(device, 0u);
    GstCudaContext* posted = posted_context();
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(device_of(posted), 0u);
    gst_object_unref(posted);
}

// With no device, starting fails with one logged warning carrying the driver's error, no error
// message on the bus, and no context to answer queries with.
TEST_F(ForceContext, WithoutADeviceStartFailsWithAWarningOnly) {
    setenv("VUQ_STANDIN_CUDA_DEVICES", "0", 1);
    test_support::LogCapture log("vuqcudaforcectx", GST_LEVEL_WARNING);
    EXPECT_EQ(gst_element_set_state(pipeline_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(log.count("No available device, cuDeviceGetCount ret: 0x64: CUDA_ERROR_NO_DEVICE "
                        "no CUDA-capable device is detected"),
              1u);
    EXPECT_TRUE(test_support::error_texts(bus_).empty());
    EXPECT_EQ(answered_context(), nullptr);
}

} // namespace
