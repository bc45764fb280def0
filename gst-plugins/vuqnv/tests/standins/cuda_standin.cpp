// A stand-in for the CUDA driver library (libcuda.so.1) on machines without an NVIDIA GPU: the
// subset of driver calls that GStreamer's CUDA library and the recorder's elements make, done in
// host memory. A device pointer is a host pointer, copies are memcpy and run at once (so every
// stream is always idle), contexts and streams are plain records.
//
// It keeps the driver's rules that callers can get wrong: nothing works before cuInit, memory
// and stream calls need a current context, and handles are checked.
//
// Knobs for test scenarios (read at each call):
//   VUQ_STANDIN_CUDA_DEVICES  number of devices (default 1; 0 makes cuInit fail as without a GPU)
// Built with VUQ_STANDIN_OLD_DRIVER, it is a driver from before cuCtxSetFlags existed.

#include <vuqnv/driver/cuda.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

struct CUctx_st {
    CUdevice device;
    unsigned int flags;
};

struct CUstream_st {
    CUctx_st* context;
};

namespace {

std::atomic<bool> initialised{false};
std::mutex records_mutex;
std::set<CUctx_st*> live_contexts;
std::set<CUstream_st*> live_streams;
thread_local std::vector<CUctx_st*> context_stack;

int device_count() {
    const char* text = std::getenv("VUQ_STANDIN_CUDA_DEVICES");
    if (text == nullptr || *text == '\0') return 1;
    return std::atoi(text);
}

bool is_live(CUctx_st* context) {
    std::lock_guard lock(records_mutex);
    return live_contexts.count(context) != 0;
}

CUctx_st* current() { return context_stack.empty() ? nullptr : context_stack.back(); }

// The common entry check of calls that work in the current context.
CUresult need_context() {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (current() == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    return CUDA_SUCCESS;
}

const char* address(CUmemorytype type, const void* host, CUdeviceptr device) {
    switch (type) {
    case CU_MEMORYTYPE_HOST: return static_cast<const char*>(host);
    case CU_MEMORYTYPE_DEVICE:
    case CU_MEMORYTYPE_UNIFIED: return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(device));
    default: return nullptr;
    }
}

// One rectangle of rows, row by row.
CUresult copy_rows(const char* src, size_t src_pitch, char* dst, size_t dst_pitch, size_t width,
                   size_t height) {
    if (src == nullptr || dst == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (height > 1 && (width > src_pitch || width > dst_pitch)) return CUDA_ERROR_INVALID_VALUE;
    for (size_t row = 0; row < height; ++row) {
        std::memmove(dst + row * dst_pitch, src + row * src_pitch, width);
    }
    return CUDA_SUCCESS;
}

CUresult copy_2d(const CUDA_MEMCPY2D* copy) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (copy == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const char* src = address(copy->srcMemoryType, copy->srcHost, copy->srcDevice);
    char* dst = const_cast<char*>(address(copy->dstMemoryType, copy->dstHost, copy->dstDevice));
    if (src == nullptr || dst == nullptr) return CUDA_ERROR_INVALID_VALUE;
    return copy_rows(src + copy->srcY * copy->srcPitch + copy->srcXInBytes, copy->srcPitch,
                     dst + copy->dstY * copy->dstPitch + copy->dstXInBytes, copy->dstPitch,
                     copy->WidthInBytes, copy->Height);
}

CUresult valid_stream(CUstream stream) {
    if (stream == nullptr) return CUDA_SUCCESS;
    std::lock_guard lock(records_mutex);
    return live_streams.count(stream) != 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

struct ErrorText {
    CUresult code;
    const char* name;
    const char* text;
};

constexpr ErrorText kErrors[] = {
    {CUDA_SUCCESS, "CUDA_SUCCESS", "no error"},
    {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {CUDA_ERROR_OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {CUDA_ERROR_NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
    {CUDA_ERROR_DEINITIALIZED, "CUDA_ERROR_DEINITIALIZED", "driver shutting down"},
    {CUDA_ERROR_NO_DEVICE, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {CUDA_ERROR_INVALID_DEVICE, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {CUDA_ERROR_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {CUDA_ERROR_PEER_ACCESS_UNSUPPORTED, "CUDA_ERROR_PEER_ACCESS_UNSUPPORTED",
     "peer access is not supported between these two devices"},
    {CUDA_ERROR_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {CUDA_ERROR_NOT_FOUND, "CUDA_ERROR_NOT_FOUND", "named symbol not found"},
    {CUDA_ERROR_NOT_READY, "CUDA_ERROR_NOT_READY", "device not ready"},
    {CUDA_ERROR_PEER_ACCESS_NOT_ENABLED, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED",
     "peer access has not been enabled"},
    {CUDA_ERROR_NOT_SUPPORTED, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
    {CUDA_ERROR_UNKNOWN, "CUDA_ERROR_UNKNOWN", "unknown error"},
};

const ErrorText* find_error(CUresult code) {
    for (const ErrorText& e : kErrors) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

} // namespace

// Initialisation, devices, driver.

STANDIN_EXPORT CUresult cuInit(unsigned int flags) {
    if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
    if (device_count() <= 0) return CUDA_ERROR_NO_DEVICE;
    initialised = true;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDriverGetVersion(int* version) {
    if (version == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *version = 12020;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuGetErrorName(CUresult error, const char** text) {
    if (text == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const ErrorText* e = find_error(error);
    *text = e != nullptr ? e->name : nullptr;
    return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

STANDIN_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
    if (text == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const ErrorText* e = find_error(error);
    *text = e != nullptr ? e->text : nullptr;
    return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

STANDIN_EXPORT CUresult cuDeviceGetCount(int* count) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *count = device_count();
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (ordinal < 0 || ordinal >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (name == nullptr || length <= 0) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    std::snprintf(name, static_cast<size_t>(length), "VUQ stand-in GPU %d", device);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute,
                                             CUdevice device) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (value == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    switch (attribute) {
    case CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT: *value = 512; break;
    case CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING: *value = 1; break;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: *value = 8; break;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: *value = 6; break;
    default: *value = 0; break;
    }
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuDeviceCanAccessPeer(int* can_access, CUdevice device, CUdevice peer) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (can_access == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count() || peer < 0 || peer >= device_count()) {
        return CUDA_ERROR_INVALID_DEVICE;
    }
    *can_access = 0;
    return CUDA_SUCCESS;
}

// Contexts.

STANDIN_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (device < 0 || device >= device_count()) return CUDA_ERROR_INVALID_DEVICE;
    auto* made = new CUctx_st{device, flags};
    {
        std::lock_guard lock(records_mutex);
        live_contexts.insert(made);
    }
    context_stack.push_back(made);
    *context = made;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    {
        std::lock_guard lock(records_mutex);
        if (live_contexts.erase(context) == 0) return CUDA_ERROR_INVALID_CONTEXT;
    }
    // The destroyed context leaves this thread's stack; other threads must not use it again.
    std::erase(context_stack, context);
    delete context;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!is_live(context)) return CUDA_ERROR_INVALID_CONTEXT;
    context_stack.push_back(context);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (context_stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    if (context != nullptr) *context = context_stack.back();
    context_stack.pop_back();
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxGetCurrent(CUcontext* context) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *context = current();
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxGetDevice(CUdevice* device) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *device = current()->device;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxGetFlags(unsigned int* flags) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (flags == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *flags = current()->flags;
    return CUDA_SUCCESS;
}

#ifndef VUQ_STANDIN_OLD_DRIVER
STANDIN_EXPORT CUresult cuCtxSetFlags(unsigned int flags) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    current()->flags = flags;
    return CUDA_SUCCESS;
}
#endif

STANDIN_EXPORT CUresult cuCtxSynchronize(void) { return need_context(); }

STANDIN_EXPORT CUresult cuCtxEnablePeerAccess(CUcontext peer, unsigned int flags) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (!is_live(peer) || flags != 0) return CUDA_ERROR_INVALID_VALUE;
    return CUDA_ERROR_PEER_ACCESS_UNSUPPORTED;
}

STANDIN_EXPORT CUresult cuCtxDisablePeerAccess(CUcontext peer) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (!is_live(peer)) return CUDA_ERROR_INVALID_VALUE;
    return CUDA_ERROR_PEER_ACCESS_NOT_ENABLED;
}

// Memory.

STANDIN_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t size) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (pointer == nullptr || size == 0) return CUDA_ERROR_INVALID_VALUE;
    void* memory = std::malloc(size);
    if (memory == nullptr) return CUDA_ERROR_OUT_OF_MEMORY;
    *pointer = reinterpret_cast<std::uintptr_t>(memory);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemAllocPitch_v2(CUdeviceptr* pointer, size_t* pitch, size_t width,
                                           size_t height, unsigned int element_size) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (pitch == nullptr || width == 0 || height == 0) return CUDA_ERROR_INVALID_VALUE;
    if (element_size != 4 && element_size != 8 && element_size != 16) return CUDA_ERROR_INVALID_VALUE;
    // Rows start on 256-byte boundaries, as a GPU's do, so a pitch usually exceeds the width.
    *pitch = (width + 255) / 256 * 256;
    return cuMemAlloc_v2(pointer, *pitch * height);
}

STANDIN_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(pointer)));
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemAllocHost_v2(void** pointer, size_t size) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (pointer == nullptr || size == 0) return CUDA_ERROR_INVALID_VALUE;
    *pointer = std::malloc(size);
    return *pointer != nullptr ? CUDA_SUCCESS : CUDA_ERROR_OUT_OF_MEMORY;
}

STANDIN_EXPORT CUresult cuMemFreeHost(void* pointer) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    std::free(pointer);
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* copy) { return copy_2d(copy); }

STANDIN_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream stream) {
    if (CUresult r = valid_stream(stream); r != CUDA_SUCCESS) return r;
    return copy_2d(copy);
}

STANDIN_EXPORT CUresult cuMemcpy3DPeerAsync(const CUDA_MEMCPY3D_PEER* copy, CUstream stream) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (CUresult r = valid_stream(stream); r != CUDA_SUCCESS) return r;
    if (copy == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const char* src = address(copy->srcMemoryType, copy->srcHost, copy->srcDevice);
    char* dst = const_cast<char*>(address(copy->dstMemoryType, copy->dstHost, copy->dstDevice));
    if (src == nullptr || dst == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const size_t depth = copy->Depth == 0 ? 1 : copy->Depth;
    for (size_t z = 0; z < depth; ++z) {
        const size_t src_z = copy->srcZ + z;
        const size_t dst_z = copy->dstZ + z;
        CUresult r = copy_rows(
            src + (src_z * copy->srcHeight + copy->srcY) * copy->srcPitch + copy->srcXInBytes,
            copy->srcPitch,
            dst + (dst_z * copy->dstHeight + copy->dstY) * copy->dstPitch + copy->dstXInBytes,
            copy->dstPitch, copy->WidthInBytes, copy->Height);
        if (r != CUDA_SUCCESS) return r;
    }
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* destination, CUdeviceptr source, size_t size,
                                             CUstream stream) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (CUresult r = valid_stream(stream); r != CUDA_SUCCESS) return r;
    if (destination == nullptr || source == 0) return CUDA_ERROR_INVALID_VALUE;
    std::memcpy(destination, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(source)), size);
    return CUDA_SUCCESS;
}

// Streams: work runs when it is queued, so a stream never has anything left to wait for.

STANDIN_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) {
    if (CUresult r = need_context(); r != CUDA_SUCCESS) return r;
    if (stream == nullptr || flags > CU_STREAM_NON_BLOCKING) return CUDA_ERROR_INVALID_VALUE;
    auto* made = new CUstream_st{current()};
    std::lock_guard lock(records_mutex);
    live_streams.insert(made);
    *stream = made;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    {
        std::lock_guard lock(records_mutex);
        if (live_streams.erase(stream) == 0) return CUDA_ERROR_INVALID_HANDLE;
    }
    delete stream;
    return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamDestroy(CUstream stream) { return cuStreamDestroy_v2(stream); }

STANDIN_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
    if (!initialised) return CUDA_ERROR_NOT_INITIALIZED;
    return valid_stream(stream);
}

// What a host-memory driver cannot do: kernels, textures and graphics interop.

#define STANDIN_UNSUPPORTED(name, ...) \
    STANDIN_EXPORT CUresult name(__VA_ARGS__) { return CUDA_ERROR_NOT_SUPPORTED; }

STANDIN_UNSUPPORTED(cuModuleLoadData, CUmodule*, const void*)
STANDIN_UNSUPPORTED(cuModuleUnload, CUmodule)
STANDIN_UNSUPPORTED(cuModuleGetFunction, CUfunction*, CUmodule, const char*)
STANDIN_UNSUPPORTED(cuLaunchKernel, CUfunction, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, unsigned int, CUstream, void**,
                    void**)
STANDIN_UNSUPPORTED(cuTexObjectCreate, CUtexObject*, const CUDA_RESOURCE_DESC*,
                    const CUDA_TEXTURE_DESC*, const CUDA_RESOURCE_VIEW_DESC*)
STANDIN_UNSUPPORTED(cuTexObjectDestroy, CUtexObject)
STANDIN_UNSUPPORTED(cuGraphicsMapResources, unsigned int, CUgraphicsResource*, CUstream)
STANDIN_UNSUPPORTED(cuGraphicsUnmapResources, unsigned int, CUgraphicsResource*, CUstream)
STANDIN_UNSUPPORTED(cuGraphicsSubResourceGetMappedArray, CUarray*, CUgraphicsResource,
                    unsigned int, unsigned int)
STANDIN_UNSUPPORTED(cuGraphicsResourceGetMappedPointer_v2, CUdeviceptr*, size_t*,
                    CUgraphicsResource)
STANDIN_UNSUPPORTED(cuGraphicsUnregisterResource, CUgraphicsResource)
STANDIN_UNSUPPORTED(cuGraphicsResourceSetMapFlags_v2, CUgraphicsResource, unsigned int)
STANDIN_UNSUPPORTED(cuGraphicsGLRegisterImage, CUgraphicsResource*, unsigned int, unsigned int,
                    unsigned int)
STANDIN_UNSUPPORTED(cuGraphicsGLRegisterBuffer, CUgraphicsResource*, unsigned int, unsigned int)
STANDIN_UNSUPPORTED(cuGLGetDevices_v2, unsigned int*, CUdevice*, unsigned int, int)
