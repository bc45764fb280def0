/* The part of NVIDIA Performance Primitives (NPP, the libraries libnppc.so.11, libnppisu.so.11,
 * libnppist.so.11 and libnppitc.so.11) that the frame compare uses and the stand-in libraries of
 * the tests implement, declared by this project from NPP's published interface. NPP is never
 * linked: the recorder loads it at run time. */
#ifndef VUQNV_DRIVER_NPP_H
#define VUQNV_DRIVER_NPP_H

#include <vuqnv/driver/cuda.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Npp8u;
typedef unsigned short Npp16u;

/* 0 is success, negative values are errors, positive ones warnings. */
typedef int NppStatus;

enum {
    NPP_NO_ERROR = 0,
    NPP_ERROR = -2,
    NPP_BAD_ARGUMENT_ERROR = -5,
    NPP_SIZE_ERROR = -6,
    NPP_NULL_POINTER_ERROR = -8,
    NPP_STEP_ERROR = -14,
    NPP_NO_OPERATION_WARNING = 1,
    NPP_CUDA_KERNEL_EXECUTION_ERROR = -1000,
    NPP_MEMORY_ALLOCATION_ERR = -9
};

typedef struct {
    int width;
    int height;
} NppiSize;

typedef enum {
    NPP_CMP_LESS = 0,
    NPP_CMP_LESS_EQ = 1,
    NPP_CMP_EQ = 2,
    NPP_CMP_GREATER_EQ = 3,
    NPP_CMP_GREATER = 4
} NppCmpOp;

/* Where and how NPP runs its work: the stream, and the device's properties. */
typedef struct {
    CUstream hStream;
    int nCudaDeviceId;
    int nMultiProcessorCount;
    int nMaxThreadsPerMultiProcessor;
    int nMaxThreadsPerBlock;
    size_t nSharedMemPerBlock;
    int nCudaDevAttrComputeCapabilityMajor;
    int nCudaDevAttrComputeCapabilityMinor;
    unsigned int nStreamFlags;
    int nReserved0;
} NppStreamContext;

/* libnppc.so.11 */
typedef NppStatus (*NppGetStreamContextFunc)(NppStreamContext* context);

/* libnppisu.so.11 */
typedef Npp8u* (*NppiMalloc8uC1Func)(int width, int height, int* step);
typedef void (*NppiFreeFunc)(void* data);

/* libnppist.so.11 */
typedef NppStatus (*NppiMinGetBufferHostSize8uC1RFunc)(NppiSize size, int* buffer_size);
typedef NppStatus (*NppiMin8uC1RCtxFunc)(const Npp8u* source, int source_step, NppiSize size,
                                         Npp8u* device_buffer, Npp8u* minimum,
                                         NppStreamContext context);

/* libnppitc.so.11: the comparisons write 255 for a pixel whose channels all meet the operation
 * and 0 otherwise. */
typedef NppStatus (*NppiCompare8uFunc)(const Npp8u* source1, int step1, const Npp8u* source2,
                                       int step2, Npp8u* destination, int destination_step,
                                       NppiSize size, NppCmpOp operation,
                                       NppStreamContext context);
typedef NppStatus (*NppiCompare16uFunc)(const Npp16u* source1, int step1, const Npp16u* source2,
                                        int step2, Npp8u* destination, int destination_step,
                                        NppiSize size, NppCmpOp operation,
                                        NppStreamContext context);

#ifdef __cplusplus
}
#endif

#endif /* VUQNV_DRIVER_NPP_H */
