// Stand-ins for the NVIDIA Performance Primitives libraries that the frame compare uses, on the
// stand-in CUDA driver. One source makes all four libraries; the definition names which one:
//   VUQ_STANDIN_NPPC    libnppc.so.11   nppGetStreamContext
//   VUQ_STANDIN_NPPISU  libnppisu.so.11 nppiMalloc_8u_C1, nppiFree
//   VUQ_STANDIN_NPPIST  libnppist.so.11 nppiMinGetBufferHostSize_8u_C1R, nppiMin_8u_C1R_Ctx
//   VUQ_STANDIN_NPPITC  libnppitc.so.11 nppiCompare_{8u,16u}_C{1,3,4}R_Ctx
//
// They keep NPP's rules as a GPU does: images are device memory, which these libraries never
// read from the host; their work is queued on the stream of the NPP stream context, as a kernel,
// and runs only when that stream is synchronised; memory and streams belong to the current CUDA
// context. Arguments are checked as NPP checks them, with its status codes.

#include <vuqnv/driver/npp.h>

#include "standin_device.h"

#include <algorithm>
#include <cstring>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// The stand-in driver's calls that these libraries make, as a runtime library does.
extern "C" {
CUresult cuCtxGetDevice(CUdevice* device);
CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device);
CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t size);
CUresult cuMemFree_v2(CUdeviceptr pointer);
}

namespace {

[[maybe_unused]] CUdeviceptr device_address(const void* pointer) {
    return reinterpret_cast<CUdeviceptr>(pointer);
}

// Queues `kernel` with its data, which is freed once the work has run or was refused.
template <typename Data>
NppStatus launch(CUstream stream, const VuqStandinRegion* regions, size_t count, Data* data,
                 CUresult (*kernel)(void*, unsigned char* const*)) {
    const CUresult result = vuq_standin_cuda_launch(
        stream, regions, count, kernel, data, [](void* d) { delete static_cast<Data*>(d); });
    return result == CUDA_SUCCESS ? NPP_NO_ERROR : NPP_CUDA_KERNEL_EXECUTION_ERROR;
}

// The scratch that the minimum needs: one minimum per row and a little room.
[[maybe_unused]] int min_buffer_size(NppiSize size) { return size.height + 64; }

} // namespace

#ifdef VUQ_STANDIN_NPPC
STANDIN_EXPORT NppStatus nppGetStreamContext(NppStreamContext* context) {
    if (context == nullptr) return NPP_NULL_POINTER_ERROR;
    *context = NppStreamContext{};
    CUdevice device = 0;
    if (cuCtxGetDevice(&device) != CUDA_SUCCESS) device = 0;
    context->hStream = nullptr;
    context->nCudaDeviceId = device;
    context->nMultiProcessorCount = 16;
    context->nMaxThreadsPerMultiProcessor = 1536;
    context->nMaxThreadsPerBlock = 1024;
    context->nSharedMemPerBlock = 49152;
    cuDeviceGetAttribute(&context->nCudaDevAttrComputeCapabilityMajor,
                         CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device);
    cuDeviceGetAttribute(&context->nCudaDevAttrComputeCapabilityMinor,
                         CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device);
    return NPP_NO_ERROR;
}
#endif

#ifdef VUQ_STANDIN_NPPISU
// Rows start on 512-byte boundaries, so the step usually exceeds the width.
STANDIN_EXPORT Npp8u* nppiMalloc_8u_C1(int width, int height, int* step) {
    if (width <= 0 || height <= 0 || step == nullptr) return nullptr;
    const size_t pitch = (static_cast<size_t>(width) + 511) / 512 * 512;
    CUdeviceptr pointer = 0;
    if (cuMemAlloc_v2(&pointer, pitch * static_cast<size_t>(height)) != CUDA_SUCCESS) {
        return nullptr;
    }
    *step = static_cast<int>(pitch);
    return reinterpret_cast<Npp8u*>(pointer);
}

STANDIN_EXPORT void nppiFree(void* data) {
    if (data != nullptr) cuMemFree_v2(device_address(data));
}
#endif

#ifdef VUQ_STANDIN_NPPIST
STANDIN_EXPORT NppStatus nppiMinGetBufferHostSize_8u_C1R(NppiSize size, int* buffer_size) {
    if (buffer_size == nullptr) return NPP_NULL_POINTER_ERROR;
    if (size.width <= 0 || size.height <= 0) return NPP_SIZE_ERROR;
    *buffer_size = min_buffer_size(size);
    return NPP_NO_ERROR;
}

namespace {

struct MinWork {
    NppiSize size;
    size_t step;
};

CUresult min_kernel(void* data, unsigned char* const* bytes) {
    const auto* work = static_cast<const MinWork*>(data);
    unsigned char* rows = bytes[1];
    for (int y = 0; y < work->size.height; ++y) {
        const unsigned char* row = bytes[0] + static_cast<size_t>(y) * work->step;
        rows[y] = *std::min_element(row, row + work->size.width);
    }
    *bytes[2] = *std::min_element(rows, rows + work->size.height);
    return CUDA_SUCCESS;
}

} // namespace

STANDIN_EXPORT NppStatus nppiMin_8u_C1R_Ctx(const Npp8u* source, int source_step, NppiSize size,
                                            Npp8u* device_buffer, Npp8u* minimum,
                                            NppStreamContext context) {
    if (source == nullptr || device_buffer == nullptr || minimum == nullptr) {
        return NPP_NULL_POINTER_ERROR;
    }
    if (size.width <= 0 || size.height <= 0) return NPP_SIZE_ERROR;
    if (source_step < size.width) return NPP_STEP_ERROR;
    const size_t scratch = static_cast<size_t>(min_buffer_size(size));
    const VuqStandinRegion regions[] = {
        {device_address(source), static_cast<size_t>(source_step),
         static_cast<size_t>(size.width), static_cast<size_t>(size.height)},
        {device_address(device_buffer), scratch, scratch, 1},
        {device_address(minimum), 1, 1, 1},
    };
    return launch(context.hStream, regions, 3,
                  new MinWork{size, static_cast<size_t>(source_step)}, min_kernel);
}
#endif

#ifdef VUQ_STANDIN_NPPITC
namespace {

struct CompareWork {
    NppiSize size;
    size_t steps[3];
    NppCmpOp operation;
};

template <typename T>
bool holds(T a, T b, NppCmpOp operation) {
    switch (operation) {
    case NPP_CMP_LESS: return a < b;
    case NPP_CMP_LESS_EQ: return a <= b;
    case NPP_CMP_EQ: return a == b;
    case NPP_CMP_GREATER_EQ: return a >= b;
    case NPP_CMP_GREATER: return a > b;
    }
    return false;
}

// 255 where every channel of the pixel meets the operation, 0 elsewhere.
template <typename T, int Channels>
CUresult compare_kernel(void* data, unsigned char* const* bytes) {
    const auto* work = static_cast<const CompareWork*>(data);
    for (int y = 0; y < work->size.height; ++y) {
        const unsigned char* a = bytes[0] + static_cast<size_t>(y) * work->steps[0];
        const unsigned char* b = bytes[1] + static_cast<size_t>(y) * work->steps[1];
        unsigned char* out = bytes[2] + static_cast<size_t>(y) * work->steps[2];
        for (int x = 0; x < work->size.width; ++x) {
            bool all = true;
            for (int c = 0; c < Channels; ++c) {
                T va;
                T vb;
                const size_t at = (static_cast<size_t>(x) * Channels + c) * sizeof(T);
                std::memcpy(&va, a + at, sizeof(T));
                std::memcpy(&vb, b + at, sizeof(T));
                all = all && holds(va, vb, work->operation);
            }
            out[x] = all ? 255 : 0;
        }
    }
    return CUDA_SUCCESS;
}

template <typename T, int Channels>
NppStatus compare(const T* source1, int step1, const T* source2, int step2, Npp8u* destination,
                  int destination_step, NppiSize size, NppCmpOp operation,
                  NppStreamContext context) {
    if (source1 == nullptr || source2 == nullptr || destination == nullptr) {
        return NPP_NULL_POINTER_ERROR;
    }
    if (size.width <= 0 || size.height <= 0) return NPP_SIZE_ERROR;
    const size_t row = static_cast<size_t>(size.width) * Channels * sizeof(T);
    if (step1 <= 0 || step2 <= 0 || destination_step < size.width ||
        static_cast<size_t>(step1) < row || static_cast<size_t>(step2) < row) {
        return NPP_STEP_ERROR;
    }
    if (operation < NPP_CMP_LESS || operation > NPP_CMP_GREATER) return NPP_BAD_ARGUMENT_ERROR;
    const auto height = static_cast<size_t>(size.height);
    const VuqStandinRegion regions[] = {
        {device_address(source1), static_cast<size_t>(step1), row, height},
        {device_address(source2), static_cast<size_t>(step2), row, height},
        {device_address(destination), static_cast<size_t>(destination_step),
         static_cast<size_t>(size.width), height},
    };
    auto* work = new CompareWork{size,
                                 {static_cast<size_t>(step1), static_cast<size_t>(step2),
                                  static_cast<size_t>(destination_step)},
                                 operation};
    return launch(context.hStream, regions, 3, work, compare_kernel<T, Channels>);
}

} // namespace

#define STANDIN_COMPARE(name, T, channels)                                                       \
    STANDIN_EXPORT NppStatus name(const T* source1, int step1, const T* source2, int step2,      \
                                  Npp8u* destination, int destination_step, NppiSize size,       \
                                  NppCmpOp operation, NppStreamContext context) {                \
        return compare<T, channels>(source1, step1, source2, step2, destination,                 \
                                    destination_step, size, operation, context);                 \
    }

STANDIN_COMPARE(nppiCompare_8u_C1R_Ctx, Npp8u, 1)
STANDIN_COMPARE(nppiCompare_8u_C3R_Ctx, Npp8u, 3)
STANDIN_COMPARE(nppiCompare_8u_C4R_Ctx, Npp8u, 4)
STANDIN_COMPARE(nppiCompare_16u_C1R_Ctx, Npp16u, 1)
STANDIN_COMPARE(nppiCompare_16u_C3R_Ctx, Npp16u, 3)
STANDIN_COMPARE(nppiCompare_16u_C4R_Ctx, Npp16u, 4)
#endif
