#pragma once
// Run-time loader of NVIDIA's frame-buffer capture library (libnvidia-fbc.so.1) and the calls
// into it under the library's own names. Nothing links the library: it is opened once per
// process, and the elements that need it are registered only when that succeeded.

#include <vuqnv/driver/nvfbc.h>

#include <gst/gst.h>

extern "C" {

struct VuqNvFbcVTable {
    // Filled by the library; the loader only sets the API version it asks for.
    NVFBC_API_FUNCTION_LIST nvfbc_api;
    gboolean loaded;
    GOnce once;
};

// The process's table; read-only once loaded.
extern VuqNvFbcVTable vuq_nvfbc_vtable;

// The loader's debug category ("vuqnvfbcloader"), made on the loader's first run.
extern GstDebugCategory* vuq_nvfbcloader_debug;

// TRUE when the table is filled. The work runs once per process; its result is final.
gboolean vuq_nvfbc_load_library(void);

// Each writes the record's version word, calls the library and returns its status unchanged.
// Only to be called after vuq_nvfbc_load_library() returned TRUE.
NVFBCSTATUS NvFBCCreateHandle(NVFBC_SESSION_HANDLE* handle, NVFBC_CREATE_HANDLE_PARAMS* params);
NVFBCSTATUS NvFBCDestroyHandle(NVFBC_SESSION_HANDLE handle, NVFBC_DESTROY_HANDLE_PARAMS* params);
NVFBCSTATUS NvFBCGetStatus(NVFBC_SESSION_HANDLE handle, NVFBC_GET_STATUS_PARAMS* params);
NVFBCSTATUS NvFBCBindContext(NVFBC_SESSION_HANDLE handle, NVFBC_BIND_CONTEXT_PARAMS* params);
NVFBCSTATUS NvFBCReleaseContext(NVFBC_SESSION_HANDLE handle,
                                NVFBC_RELEASE_CONTEXT_PARAMS* params);
NVFBCSTATUS NvFBCCreateCaptureSession(NVFBC_SESSION_HANDLE handle,
                                      NVFBC_CREATE_CAPTURE_SESSION_PARAMS* params);
NVFBCSTATUS NvFBCDestroyCaptureSession(NVFBC_SESSION_HANDLE handle,
                                       NVFBC_DESTROY_CAPTURE_SESSION_PARAMS* params);
NVFBCSTATUS NvFBCToSysSetUp(NVFBC_SESSION_HANDLE handle, NVFBC_TOSYS_SETUP_PARAMS* params);
NVFBCSTATUS NvFBCToSysGrabFrame(NVFBC_SESSION_HANDLE handle,
                                NVFBC_TOSYS_GRAB_FRAME_PARAMS* params);
NVFBCSTATUS NvFBCToCudaSetUp(NVFBC_SESSION_HANDLE handle, NVFBC_TOCUDA_SETUP_PARAMS* params);
NVFBCSTATUS NvFBCToCudaGrabFrame(NVFBC_SESSION_HANDLE handle,
                                 NVFBC_TOCUDA_GRAB_FRAME_PARAMS* params);
NVFBCSTATUS NvFBCToGLSetUp(NVFBC_SESSION_HANDLE handle, NVFBC_TOGL_SETUP_PARAMS* params);
NVFBCSTATUS NvFBCToGLGrabFrame(NVFBC_SESSION_HANDLE handle, NVFBC_TOGL_GRAB_FRAME_PARAMS* params);

// The library's text for the last error on the handle.
const char* NvFBCGetLastErrorStr(NVFBC_SESSION_HANDLE handle);
}
