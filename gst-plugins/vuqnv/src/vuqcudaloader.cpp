/*
 * Loads three CUDA driver entry points from libcuda.so.1 into the shared table vuq_cuda_vtable and
 * exposes C wrappers that call through it. vuq_cuda_load_library must succeed before the two copy
 * wrappers are called, since they assert their entry is set; CuCtxSetFlags instead returns
 * CUDA_ERROR_NOT_SUPPORTED when its optional entry is missing. GStreamer's CUDA loader runs first
 * on each call, while the table is filled at most once per process and a failure there holds for
 * good.
 */
#include <vuqnv/vuqcudaloader.h>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudaloader.h>

#include "driver_library.hpp"

#define CUDA_LIBNAME "libcuda.so.1"

extern "C" {
VuqCudaVTable vuq_cuda_vtable = {};
GstDebugCategory* vuq_cudaloader_debug = nullptr;
}

#define GST_CAT_DEFAULT vuq_cudaloader_debug

namespace {

using namespace vuqnv;

// A failed load leaves no entry that points into the library it closed again.
void clear_entries() {
    vuq_cuda_vtable.CuMemcpy3DPeerAsync = nullptr;
    vuq_cuda_vtable.CuMemcpyDtoHAsync = nullptr;
    vuq_cuda_vtable.CuCtxSetFlags = nullptr;
    vuq_cuda_vtable.loaded = FALSE;
}

// Run by g_once, so its boolean result is cached in the table's once and returned on every later
// call.
gpointer load_once(gpointer) {
    if (vuq_cudaloader_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(vuq_cudaloader_debug, "vuqcudaloader", 0, "VUQ CUDA loader");
    }

    GModule* module = driver_library::open(CUDA_LIBNAME, GST_CAT_DEFAULT);
    if (module == nullptr) return GINT_TO_POINTER(FALSE);
    auto resolve = [module](const char* symbol, auto* entry, GstDebugLevel missing_level) {
        return driver_library::resolve(module, CUDA_LIBNAME, symbol, entry, GST_CAT_DEFAULT,
                                       missing_level);
    };
    // Both copies are required and logged as errors; the || stops at the first missing one, so
    // only that one is logged.
    if (!resolve("cuMemcpy3DPeerAsync", &vuq_cuda_vtable.CuMemcpy3DPeerAsync, GST_LEVEL_ERROR) ||
        !resolve("cuMemcpyDtoHAsync_v2", &vuq_cuda_vtable.CuMemcpyDtoHAsync, GST_LEVEL_ERROR)) {
        clear_entries();
        g_module_close(module);
        return GINT_TO_POINTER(FALSE);
    }
    // Newer drivers only; CuCtxSetFlags answers "not supported" without it.
    resolve("cuCtxSetFlags", &vuq_cuda_vtable.CuCtxSetFlags, GST_LEVEL_INFO);

    vuq_cuda_vtable.loaded = TRUE;
    return GINT_TO_POINTER(TRUE);
}

} // namespace

extern "C" {

// Returns FALSE either when GStreamer's loader fails or when the table could not be filled.
gboolean vuq_cuda_load_library(void) {
    // GStreamer's loader first, on every call: when it cannot load the driver, a later call
    // tries again instead of finding a failed once-run.
    if (!gst_cuda_load_library()) return FALSE;
    return GPOINTER_TO_INT(g_once(&vuq_cuda_vtable.once, load_once, nullptr));
}

CUresult CUDAAPI CuMemcpy3DPeerAsync(const CUDA_MEMCPY3D_PEER* copy, CUstream stream) {
    // Calling before a successful load is a programming error, not a runtime failure.
    g_assert(vuq_cuda_vtable.CuMemcpy3DPeerAsync != NULL);
    return vuq_cuda_vtable.CuMemcpy3DPeerAsync(copy, stream);
}

CUresult CUDAAPI CuMemcpyDtoHAsync(void* destination, CUdeviceptr source, size_t size,
                                   CUstream stream) {
    g_assert(vuq_cuda_vtable.CuMemcpyDtoHAsync != NULL);
    return vuq_cuda_vtable.CuMemcpyDtoHAsync(destination, source, size, stream);
}

CUresult CUDAAPI CuCtxSetFlags(unsigned int flags) {
    if (vuq_cuda_vtable.CuCtxSetFlags == nullptr) return CUDA_ERROR_NOT_SUPPORTED;
    return vuq_cuda_vtable.CuCtxSetFlags(flags);
}
}
