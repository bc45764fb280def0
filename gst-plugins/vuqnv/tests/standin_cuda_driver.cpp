// The stand-in CUDA driver keeps a GPU's rules, so that code breaking them fails here: device
// memory is not host memory, queued work runs only at a synchronisation, streams are ordered
// through events and the legacy default stream, and every copy checks its context and bounds.

#define GST_USE_UNSTABLE_API
#include <vuqnv/driver/cuda.h>

#include <gst/cuda/gstcudacontext.h>
#include <gst/cuda/gstcudaloader.h>
#include <gst/cuda/gstcudamemory.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace {

// A call of the driver, straight from the library on the library path.
template <typename F>
F driver_call(const char* name) {
    // Each instantiation of the template keeps its own static handle, so dlopen runs once for each
    // function type; opening the same library again returns the same handle, so every call
    // resolves against one loaded driver.
    static void* library = dlopen("libcuda.so.1", RTLD_NOW);
    // dlsym looks up the literal exported symbol, so callers spell out suffixed names such as
    // cuMemAlloc_v2 themselves.
    return reinterpret_cast<F>(dlsym(library, name));
}

using Init = CUresult (*)(unsigned int);
using CtxCreate = CUresult (*)(CUcontext*, unsigned int, CUdevice);
using CtxDestroy = CUresult (*)(CUcontext);
using CtxPush = CUresult (*)(CUcontext);
using CtxPop = CUresult (*)(CUcontext*);
using CtxSynchronize = CUresult (*)();
using MemAlloc = CUresult (*)(CUdeviceptr*, size_t);
using MemFree = CUresult (*)(CUdeviceptr);
using MemAllocHost = CUresult (*)(void**, size_t);
using MemFreeHost = CUresult (*)(void*);
using HtoD = CUresult (*)(CUdeviceptr, const void*, size_t);
using DtoH = CUresult (*)(void*, CUdeviceptr, size_t);
using HtoDAsync = CUresult (*)(CUdeviceptr, const void*, size_t, CUstream);
using DtoHAsync = CUresult (*)(void*, CUdeviceptr, size_t, CUstream);
using DtoDAsync = CUresult (*)(CUdeviceptr, CUdeviceptr, size_t, CUstream);
using Copy2D = CUresult (*)(const CUDA_MEMCPY2D*);
using Copy3DPeerAsync = CUresult (*)(const CUDA_MEMCPY3D_PEER*, CUstream);
using MemsetD8Async = CUresult (*)(CUdeviceptr, unsigned char, size_t, CUstream);
using StreamCreate = CUresult (*)(CUstream*, unsigned int);
using StreamDestroy = CUresult (*)(CUstream);
using StreamSynchronize = CUresult (*)(CUstream);
using StreamQuery = CUresult (*)(CUstream);
using StreamWaitEvent = CUresult (*)(CUstream, CUevent, unsigned int);
using EventCreate = CUresult (*)(CUevent*, unsigned int);
using EventRecord = CUresult (*)(CUevent, CUstream);
using EventSynchronize = CUresult (*)(CUevent);
using EventQuery = CUresult (*)(CUevent);
using EventDestroy = CUresult (*)(CUevent);

// The symbol is looked up again at every use; no function pointer is cached between calls.
#define CALL(type, name) driver_call<type>(name)

// Each test gets a fresh context created in SetUp and current on the test thread, and TearDown
// empties the context stack and destroys it, so no test sees another's memory, streams or broken
// state.
class StandinCudaDriver : public ::testing::Test {
protected:
    // cuInit runs once for the whole suite, before any context is created.
    static void SetUpTestSuite() { ASSERT_EQ(CALL(Init, "cuInit")(0), CUDA_SUCCESS); }

    void SetUp() override {
        // Flags 0 and device 0; creating the context also makes it current, which every helper
        // below relies on, since they name no context.
        ASSERT_EQ(CALL(CtxCreate, "cuCtxCreate_v2")(&context_, 0, 0), CUDA_SUCCESS);
    }

    void TearDown() override {
        // Pops until the pop fails, that is until the stack is empty, so a test that left contexts
        // pushed, or popped its own, still ends in the same state before the destroy.
        CUcontext popped = nullptr;
        while (CALL(CtxPop, "cuCtxPopCurrent_v2")(&popped) == CUDA_SUCCESS) {
        }
        // EXPECT rather than ASSERT, so a failed destroy is reported without hiding the test's own
        // result.
        EXPECT_EQ(CALL(CtxDestroy, "cuCtxDestroy_v2")(context_), CUDA_SUCCESS);
    }

    // Allocates in whichever context is current; on failure the failure is recorded and 0 is
    // returned.
    static CUdeviceptr alloc(size_t size) {
        CUdeviceptr pointer = 0;
        EXPECT_EQ(CALL(MemAlloc, "cuMemAlloc_v2")(&pointer, size), CUDA_SUCCESS);
        return pointer;
    }

    static unsigned char* alloc_host(size_t size) {
        void* pointer = nullptr;
        EXPECT_EQ(CALL(MemAllocHost, "cuMemAllocHost_v2")(&pointer, size), CUDA_SUCCESS);
        // Zeroing lets a test tell an async copy that has not run yet (still zeros) from one that
        // has.
        std::memset(pointer, 0, size);
        return static_cast<unsigned char*>(pointer);
    }

    // CU_STREAM_DEFAULT gives a stream ordered with the legacy default stream;
    // CU_STREAM_NON_BLOCKING gives one that is not, which later tests depend on.
    static CUstream stream(unsigned int flags = CU_STREAM_DEFAULT) {
        CUstream made = nullptr;
        EXPECT_EQ(CALL(StreamCreate, "cuStreamCreate")(&made, flags), CUDA_SUCCESS);
        return made;
    }

    // The copy is synchronous, so it first runs queued work of blocking streams but not of
    // non-blocking ones.
    static std::vector<unsigned char> read(CUdeviceptr device, size_t size) {
        std::vector<unsigned char> bytes(size);
        EXPECT_EQ(CALL(DtoH, "cuMemcpyDtoH_v2")(bytes.data(), device, size), CUDA_SUCCESS);
        return bytes;
    }

    // ASSERT inside a void helper returns from the helper only; the calling test goes on.
    static void write(CUdeviceptr device, std::vector<unsigned char> bytes) {
        ASSERT_EQ(CALL(HtoD, "cuMemcpyHtoD_v2")(device, bytes.data(), bytes.size()), CUDA_SUCCESS);
    }

    // Owned by the fixture: created in SetUp and destroyed in TearDown.
    CUcontext context_ = nullptr;
};

using Bytes = std::vector<unsigned char>;

TEST_F(StandinCudaDriver, DeviceMemoryIsReachedOnlyThroughCopies) {
    CUdeviceptr device = alloc(16);
    write(device, Bytes(16, 7));
    // A synchronous write followed by a synchronous read gives back the same 16 bytes.
    EXPECT_EQ(read(device, 16), Bytes(16, 7));
    // A host read of a device address faults, as on a GPU.
    EXPECT_DEATH(
        {
            volatile unsigned char first = *reinterpret_cast<volatile unsigned char*>(device);
            (void)first;
        },
        "");
    // A host pointer is no device memory.
    unsigned char host[4] = {};
    // A host address cast to a device pointer lies in no allocation and is refused.
    EXPECT_EQ(CALL(HtoD, "cuMemcpyHtoD_v2")(reinterpret_cast<CUdeviceptr>(host), host, 4),
              CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(CALL(MemFree, "cuMemFree_v2")(device), CUDA_SUCCESS);
    // A second free of the same pointer is refused instead of freeing twice.
    EXPECT_EQ(CALL(MemFree, "cuMemFree_v2")(device), CUDA_ERROR_INVALID_VALUE);
}

TEST_F(StandinCudaDriver, QueuedWorkRunsOnlyAtASynchronisation) {
    CUstream s = stream();
    CUdeviceptr device = alloc(8);
    const Bytes source(8, 3);
    unsigned char* back = alloc_host(8);
    // Three steps queued on s in order: fill 8 bytes with 3, overwrite the upper 4 with 9, copy
    // all 8 back to host.
    ASSERT_EQ(CALL(HtoDAsync, "cuMemcpyHtoDAsync_v2")(device, source.data(), 8, s), CUDA_SUCCESS);
    ASSERT_EQ(CALL(MemsetD8Async, "cuMemsetD8Async")(device + 4, 9, 4, s), CUDA_SUCCESS);
    ASSERT_EQ(CALL(DtoHAsync, "cuMemcpyDtoHAsync_v2")(back, device, 8, s), CUDA_SUCCESS);
    CUevent done = nullptr;
    ASSERT_EQ(CALL(EventCreate, "cuEventCreate")(&done, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
    ASSERT_EQ(CALL(EventRecord, "cuEventRecord")(done, s), CUDA_SUCCESS);

    // Nothing has run yet, so the zeroed host buffer is unchanged.
    EXPECT_EQ(Bytes(back, back + 8), Bytes(8, 0));
    EXPECT_EQ(CALL(StreamQuery, "cuStreamQuery")(s), CUDA_ERROR_NOT_READY);
    EXPECT_EQ(CALL(EventQuery, "cuEventQuery")(done), CUDA_ERROR_NOT_READY);

    // Waiting on the event runs the stream up to it; the memset ran after the upload, so bytes 4
    // to 7 read 9.
    ASSERT_EQ(CALL(EventSynchronize, "cuEventSynchronize")(done), CUDA_SUCCESS);
    EXPECT_EQ(Bytes(back, back + 8), (Bytes{3, 3, 3, 3, 9, 9, 9, 9}));
    EXPECT_EQ(CALL(EventQuery, "cuEventQuery")(done), CUDA_SUCCESS);
    EXPECT_EQ(CALL(StreamQuery, "cuStreamQuery")(s), CUDA_SUCCESS);

    // A context synchronisation runs every stream of the context.
    ASSERT_EQ(CALL(MemsetD8Async, "cuMemsetD8Async")(device, 1, 8, s), CUDA_SUCCESS);
    ASSERT_EQ(CALL(DtoHAsync, "cuMemcpyDtoHAsync_v2")(back, device, 8, s), CUDA_SUCCESS);
    // The new memset and copy are only queued, so back still holds the 3 from the earlier run.
    EXPECT_EQ(back[0], 3);
    // Synchronising the context runs s's pending work too, giving eight 1s.
    ASSERT_EQ(CALL(CtxSynchronize, "cuCtxSynchronize")(), CUDA_SUCCESS);
    EXPECT_EQ(Bytes(back, back + 8), Bytes(8, 1));

    CALL(EventDestroy, "cuEventDestroy_v2")(done);
    CALL(StreamDestroy, "cuStreamDestroy_v2")(s);
    CALL(MemFreeHost, "cuMemFreeHost")(back);
}

TEST_F(StandinCudaDriver, AStreamSeesAnothersWorkOnlyAfterWaitingForItsEvent) {
    // Both streams are non-blocking, so the synchronous copies in write() never run their queued
    // work.
    CUstream producer = stream(CU_STREAM_NON_BLOCKING);
    CUstream consumer = stream(CU_STREAM_NON_BLOCKING);
    CUdeviceptr a = alloc(4);
    CUdeviceptr b = alloc(4);
    write(a, Bytes(4, 5));
    write(b, Bytes(4, 0));
    unsigned char* back = alloc_host(4);
    auto produce = [&] {
        ASSERT_EQ(CALL(DtoDAsync, "cuMemcpyDtoDAsync_v2")(b, a, 4, producer), CUDA_SUCCESS);
    };
    auto consume = [&] {
        ASSERT_EQ(CALL(DtoHAsync, "cuMemcpyDtoHAsync_v2")(back, b, 4, consumer), CUDA_SUCCESS);
        ASSERT_EQ(CALL(StreamSynchronize, "cuStreamSynchronize")(consumer), CUDA_SUCCESS);
    };

    // Without ordering the consumer reads what was there before the producer's copy.
    produce();
    // consume synchronises only the consumer, so the producer's copy is still queued when b is
    // read.
    consume();
    EXPECT_EQ(Bytes(back, back + 4), Bytes(4, 0));
    // Runs the pending copy, which sets b to 5s; hence the reset to zeros below before the ordered
    // round.
    ASSERT_EQ(CALL(StreamSynchronize, "cuStreamSynchronize")(producer), CUDA_SUCCESS);

    // With b back to zeros, reading 5s in the second round can only come from the copy ordered by
    // the event.
    write(b, Bytes(4, 0));
    CUevent produced = nullptr;
    ASSERT_EQ(CALL(EventCreate, "cuEventCreate")(&produced, 0), CUDA_SUCCESS);
    produce();
    // The event marks the point after the producer's copy; the consumer's later work waits for it,
    // so synchronising the consumer runs the producer's copy first.
    ASSERT_EQ(CALL(EventRecord, "cuEventRecord")(produced, producer), CUDA_SUCCESS);
    ASSERT_EQ(CALL(StreamWaitEvent, "cuStreamWaitEvent")(consumer, produced, 0), CUDA_SUCCESS);
    consume();
    EXPECT_EQ(Bytes(back, back + 4), Bytes(4, 5));

    CALL(EventDestroy, "cuEventDestroy_v2")(produced);
    CALL(StreamDestroy, "cuStreamDestroy_v2")(producer);
    CALL(StreamDestroy, "cuStreamDestroy_v2")(consumer);
    CALL(MemFreeHost, "cuMemFreeHost")(back);
}

TEST_F(StandinCudaDriver, SynchronousCopiesWaitForBlockingStreamsOnly) {
    CUdeviceptr device = alloc(4);
    write(device, Bytes(4, 0));
    const Bytes ones(4, 1);
    const Bytes twos(4, 2);

    // A default stream is ordered with the legacy stream, which synchronous copies use.
    CUstream ordered = stream(CU_STREAM_DEFAULT);
    // The async upload stays queued on a blocking stream; the synchronous read next is ordered
    // after it, so it sees the ones.
    ASSERT_EQ(CALL(HtoDAsync, "cuMemcpyHtoDAsync_v2")(device, ones.data(), 4, ordered),
              CUDA_SUCCESS);
    EXPECT_EQ(read(device, 4), ones);

    // A non-blocking stream is not.
    CUstream apart = stream(CU_STREAM_NON_BLOCKING);
    ASSERT_EQ(CALL(HtoDAsync, "cuMemcpyHtoDAsync_v2")(device, twos.data(), 4, apart),
              CUDA_SUCCESS);
    // The non-blocking stream's copy of twos is still queued, so the synchronous read still sees
    // ones.
    EXPECT_EQ(read(device, 4), ones);
    ASSERT_EQ(CALL(StreamSynchronize, "cuStreamSynchronize")(apart), CUDA_SUCCESS);
    // Only after the stream's own synchronisation does the twos copy take effect.
    EXPECT_EQ(read(device, 4), twos);

    CALL(StreamDestroy, "cuStreamDestroy_v2")(ordered);
    CALL(StreamDestroy, "cuStreamDestroy_v2")(apart);
}

TEST_F(StandinCudaDriver, CallsCheckTheContextTheHandlesAndTheBounds) {
    CUdeviceptr device = alloc(64);
    CUstream s = stream();
    unsigned char host[128] = {};

    CUcontext other = nullptr;
    // Creating other makes it current, so foreign and foreign_stream below belong to other, not to
    // context_.
    ASSERT_EQ(CALL(CtxCreate, "cuCtxCreate_v2")(&other, 0, 0), CUDA_SUCCESS);
    CUdeviceptr foreign = alloc(64);
    CUstream foreign_stream = stream();
    CUcontext popped = nullptr;
    // Pops other, leaving context_ current for the checks.
    ASSERT_EQ(CALL(CtxPop, "cuCtxPopCurrent_v2")(&popped), CUDA_SUCCESS);

    CUDA_MEMCPY2D rows{};
    rows.srcMemoryType = CU_MEMORYTYPE_HOST;
    rows.srcHost = host;
    rows.srcPitch = 16;
    rows.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    rows.dstDevice = device;
    rows.dstPitch = 16;
    rows.WidthInBytes = 16;
    rows.Height = 4;
    // Four rows with a pitch of 16 bytes span exactly 64 bytes, the size of the allocation, so
    // this copy fits.
    ASSERT_EQ(CALL(Copy2D, "cuMemcpy2D_v2")(&rows), CUDA_SUCCESS);
    CUDA_MEMCPY2D past_the_end = rows;
    // Five rows need 5 × 16 = 80 bytes, past the 64 allocated.
    past_the_end.Height = 5;
    CUDA_MEMCPY2D offset_past = rows;
    // Shifting the rows by one byte makes the last row end at 3 × 16 + 1 + 16 = 65, one past the
    // end.
    offset_past.dstXInBytes = 1;

    struct Case {
        const char* what;
        CUresult result;
        CUresult expected;
    };
    // Every call runs while the array is initialised, in order, with context_ current; the loop
    // only compares. The third case writes 8 bytes at offset 60, ending at 68 of 64.
    const Case cases[] = {
        {"rows past the allocation", CALL(Copy2D, "cuMemcpy2D_v2")(&past_the_end),
         CUDA_ERROR_INVALID_VALUE},
        {"a row shifted past the allocation", CALL(Copy2D, "cuMemcpy2D_v2")(&offset_past),
         CUDA_ERROR_INVALID_VALUE},
        {"bytes past the allocation", CALL(HtoD, "cuMemcpyHtoD_v2")(device + 60, host, 8),
         CUDA_ERROR_INVALID_VALUE},
        {"memory of another context", CALL(HtoD, "cuMemcpyHtoD_v2")(foreign, host, 8),
         CUDA_ERROR_INVALID_CONTEXT},
        {"a stream of another context",
         CALL(HtoDAsync, "cuMemcpyHtoDAsync_v2")(device, host, 8, foreign_stream),
         CUDA_ERROR_INVALID_HANDLE},
    };
    // The description is streamed into the failure message, so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

    // Without a current context nothing works in one.
    ASSERT_EQ(CALL(CtxPop, "cuCtxPopCurrent_v2")(&popped), CUDA_SUCCESS);
    CUdeviceptr none = 0;
    CUstream no_stream = nullptr;
    CUevent no_event = nullptr;
    // Each call fails with INVALID_CONTEXT, including synchronising the null stream and the
    // context, even though device and s are valid handles.
    const Case without[] = {
        {"alloc", CALL(MemAlloc, "cuMemAlloc_v2")(&none, 8), CUDA_ERROR_INVALID_CONTEXT},
        {"copy", CALL(HtoD, "cuMemcpyHtoD_v2")(device, host, 8), CUDA_ERROR_INVALID_CONTEXT},
        {"async copy", CALL(HtoDAsync, "cuMemcpyHtoDAsync_v2")(device, host, 8, s),
         CUDA_ERROR_INVALID_CONTEXT},
        {"stream", CALL(StreamCreate, "cuStreamCreate")(&no_stream, 0), CUDA_ERROR_INVALID_CONTEXT},
        {"event", CALL(EventCreate, "cuEventCreate")(&no_event, 0), CUDA_ERROR_INVALID_CONTEXT},
        {"null stream", CALL(StreamSynchronize, "cuStreamSynchronize")(nullptr),
         CUDA_ERROR_INVALID_CONTEXT},
        {"context", CALL(CtxSynchronize, "cuCtxSynchronize")(), CUDA_ERROR_INVALID_CONTEXT},
    };
    for (const Case& c : without) EXPECT_EQ(c.result, c.expected) << c.what;

    // foreign_stream is destroyed with its own context current.
    ASSERT_EQ(CALL(CtxPush, "cuCtxPushCurrent_v2")(other), CUDA_SUCCESS);
    CALL(StreamDestroy, "cuStreamDestroy_v2")(foreign_stream);
    ASSERT_EQ(CALL(CtxPop, "cuCtxPopCurrent_v2")(&popped), CUDA_SUCCESS);
    ASSERT_EQ(CALL(CtxDestroy, "cuCtxDestroy_v2")(other), CUDA_SUCCESS);
    // context_ is pushed back so s is destroyed in its context and TearDown finds it on the stack.
    ASSERT_EQ(CALL(CtxPush, "cuCtxPushCurrent_v2")(context_), CUDA_SUCCESS);
    CALL(StreamDestroy, "cuStreamDestroy_v2")(s);
}

TEST_F(StandinCudaDriver, QueuedWorkWhoseMemoryWentBreaksTheContext) {
    // A copy queued in this context reads memory of another, which is freed before the copy
    // runs: on a GPU an illegal address.
    CUcontext other = nullptr;
    // other becomes current, so source is allocated in other.
    ASSERT_EQ(CALL(CtxCreate, "cuCtxCreate_v2")(&other, 0, 0), CUDA_SUCCESS);
    CUdeviceptr source = alloc(4);
    CUcontext popped = nullptr;
    // Back to context_, where the stream and destination are made.
    ASSERT_EQ(CALL(CtxPop, "cuCtxPopCurrent_v2")(&popped), CUDA_SUCCESS);

    CUstream s = stream();
    CUdeviceptr destination = alloc(4);
    CUDA_MEMCPY3D_PEER copy{};
    copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.srcDevice = source;
    copy.srcContext = other;
    // One 4-byte row, one slice: width 4, height 1, depth 1.
    copy.srcPitch = 4;
    copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.dstDevice = destination;
    copy.dstContext = context_;
    copy.dstPitch = 4;
    copy.WidthInBytes = 4;
    copy.Height = 1;
    copy.Depth = 1;
    // Queued, not run: both contexts match where their memory lives, so the call is accepted.
    ASSERT_EQ(CALL(Copy3DPeerAsync, "cuMemcpy3DPeerAsync")(&copy, s), CUDA_SUCCESS);
    // The descriptor's contexts must be right.
    CUDA_MEMCPY3D_PEER wrong = copy;
    // source belongs to other, so naming context_ as its context is refused when queued.
    wrong.srcContext = context_;
    EXPECT_EQ(CALL(Copy3DPeerAsync, "cuMemcpy3DPeerAsync")(&wrong, s), CUDA_ERROR_INVALID_CONTEXT);

    // The free succeeds even though queued work still reads source.
    EXPECT_EQ(CALL(MemFree, "cuMemFree_v2")(source), CUDA_SUCCESS);
    testing::internal::CaptureStderr();
    // Synchronising runs the copy, which reads the freed memory; the failure also goes to stderr,
    // captured above.
    EXPECT_EQ(CALL(StreamSynchronize, "cuStreamSynchronize")(s), CUDA_ERROR_ILLEGAL_ADDRESS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CUDA_ERROR_ILLEGAL_ADDRESS"),
              std::string::npos);
    CUdeviceptr more = 0;
    // The context stays broken: later calls, even an allocation, return the same error.
    EXPECT_EQ(CALL(MemAlloc, "cuMemAlloc_v2")(&more, 4), CUDA_ERROR_ILLEGAL_ADDRESS);

    CALL(StreamDestroy, "cuStreamDestroy_v2")(s);
    ASSERT_EQ(CALL(CtxDestroy, "cuCtxDestroy_v2")(other), CUDA_SUCCESS);
}

// GStreamer's CUDA library works on it: memory written through a host mapping reaches the
// device, and a device mapping gives a device address.
TEST(StandinCudaWithGStreamer, CudaMemoryUploadsAndDownloadsThroughTheDriver) {
    // No fixture here, so no context exists from SetUp; GStreamer's CUDA library loads the driver
    // and makes its own context on device 0.
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_cuda_load_library());
    gst_cuda_memory_init_once();
    GstCudaContext* context = gst_cuda_context_new(0);
    ASSERT_NE(context, nullptr);
    GstVideoInfo info;
    // 2 × 2 BGRx is 4 bytes a pixel, 8 bytes a row.
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, 2, 2);
    GstAllocator* allocator = gst_allocator_find(GST_CUDA_MEMORY_TYPE_NAME);
    GstMemory* memory = gst_cuda_allocator_alloc(GST_CUDA_ALLOCATOR(allocator), context, &info);
    gst_object_unref(allocator);
    ASSERT_NE(memory, nullptr);

    GstMapInfo map;
    // A plain write mapping gives host memory; the unmap is what carries the 0x42 bytes to the
    // device.
    ASSERT_TRUE(gst_memory_map(memory, &map, GST_MAP_WRITE));
    std::memset(map.data, 0x42, map.size);
    gst_memory_unmap(memory, &map);

    // GST_MAP_CUDA makes map.data hold a device address rather than a host pointer.
    ASSERT_TRUE(gst_memory_map(memory, &map, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_CUDA)));
    const auto device = reinterpret_cast<CUdeviceptr>(map.data);
    unsigned char back[8] = {};
    // The raw driver copy needs a current context, so GStreamer's context is pushed around it.
    ASSERT_TRUE(gst_cuda_context_push(context));
    // Reads the first 8 bytes, the first row of two pixels, straight through the driver.
    EXPECT_EQ(CALL(DtoH, "cuMemcpyDtoH_v2")(back, device, sizeof back), CUDA_SUCCESS);
    gst_cuda_context_pop(nullptr);
    gst_memory_unmap(memory, &map);
    EXPECT_EQ(Bytes(back, back + 8), Bytes(8, 0x42));

    gst_memory_unref(memory);
    gst_object_unref(context);
}

} // namespace
