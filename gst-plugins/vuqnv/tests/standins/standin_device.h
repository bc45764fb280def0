/* Private to the stand-ins: how the stand-ins of libraries that run GPU work on device memory
 * (NPP) reach that memory. The stand-in CUDA driver keeps device memory where the host cannot
 * read it; a launch queues work on a stream as a GPU kernel is queued, and the work gets the
 * bytes of the device rectangles it named only when the stream runs it. Nothing outside the
 * stand-ins uses this. */
#ifndef VUQNV_STANDIN_DEVICE_H
#define VUQNV_STANDIN_DEVICE_H

#include <vuqnv/driver/cuda.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A rectangle of device memory: `height` rows of `width` bytes, `pitch` bytes apart. */
typedef struct {
    CUdeviceptr address;
    size_t pitch;
    size_t width;
    size_t height;
} VuqStandinRegion;

/* The work of a launch: `bytes[i]` is the first byte of region i. Its result other than
 * CUDA_SUCCESS breaks the context, as a failing kernel does. */
typedef CUresult (*VuqStandinKernel)(void* data, unsigned char* const* bytes);

/* Queues `kernel` on `stream` (null: the legacy default stream) of the current context. Every
 * region must lie inside one allocation of that context (CUDA_ERROR_INVALID_VALUE, or
 * CUDA_ERROR_INVALID_CONTEXT for memory of another context). `release` frees `data` once the work
 * has run or was refused. */
CUresult vuq_standin_cuda_launch(CUstream stream, const VuqStandinRegion* regions, size_t count,
                                 VuqStandinKernel kernel, void* data, void (*release)(void* data));

#ifdef __cplusplus
}
#endif

#endif /* VUQNV_STANDIN_DEVICE_H */
