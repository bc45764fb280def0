/* The OpenGL part of the CUDA driver interface that GStreamer's CUDA library headers name,
 * declared by this project. Found as "cudaGL.h" by those headers. */
#ifndef VUQNV_DRIVER_CUDAGL_H
#define VUQNV_DRIVER_CUDAGL_H

#include "cuda.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CUGLDeviceList_enum {
    CU_GL_DEVICE_LIST_ALL = 0x01,
    CU_GL_DEVICE_LIST_CURRENT_FRAME = 0x02,
    CU_GL_DEVICE_LIST_NEXT_FRAME = 0x03
} CUGLDeviceList;

#ifdef __cplusplus
}
#endif

#endif /* VUQNV_DRIVER_CUDAGL_H */
