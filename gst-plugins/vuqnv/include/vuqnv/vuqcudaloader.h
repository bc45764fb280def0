#pragma once
// Run-time loader of the CUDA driver calls that GStreamer's CUDA library does not export. That
// library loads the driver (libcuda.so.1) itself and exports the rest under names such as
// CuInit; the calls here complete it, under the same naming.

#include <vuqnv/driver/cuda.h>

#include <gst/gst.h>

extern "C" {

struct VuqCudaVTable {
    gboolean loaded;
    CUresult(CUDAAPI* CuMemcpy3DPeerAsync)(const CUDA_MEMCPY3D_PEER* copy, CUstream stream);
    CUresult(CUDAAPI* CuMemcpyDtoHAsync)(void* destination, CUdeviceptr source, size_t size,
                                         CUstream stream);
    // Empty with drivers from before the call existed.
    CUresult(CUDAAPI* CuCtxSetFlags)(unsigned int flags);
    GOnce once;
};

// The process's table; read-only once loaded.
extern VuqCudaVTable vuq_cuda_vtable;

// The loader's debug category ("vuqcudaloader"), made on the loader's first run.
extern GstDebugCategory* vuq_cudaloader_debug;

// TRUE when GStreamer's CUDA library has loaded the driver and the table is filled. GStreamer's
// loader is asked on every call; the own table is filled once per process.
gboolean vuq_cuda_load_library(void);

// The driver's calls, results unchanged. Only to be called after vuq_cuda_load_library()
// returned TRUE.
CUresult CUDAAPI CuMemcpy3DPeerAsync(const CUDA_MEMCPY3D_PEER* copy, CUstream stream);
CUresult CUDAAPI CuMemcpyDtoHAsync(void* destination, CUdeviceptr source, size_t size,
                                   CUstream stream);
// CUDA_ERROR_NOT_SUPPORTED (801) where the driver lacks the call.
CUresult CUDAAPI CuCtxSetFlags(unsigned int flags);
}
