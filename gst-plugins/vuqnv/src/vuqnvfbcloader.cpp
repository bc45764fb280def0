/*
 * Loads libnvidia-fbc.so.1 once per process, asks its NvFBCCreateInstance to fill the function
 * list in vuq_nvfbc_vtable, and exposes the NvFBC API as C functions calling through that list.
 * Each wrapper, through VUQ_NVFBC_CALL, writes its parameter record's version word itself, with a
 * revision fixed per record type, so callers need not set it. vuq_nvfbc_load_library must have
 * returned TRUE before any wrapper runs, since each asserts its entry is present. A failed load
 * leaves the list zeroed and the library closed, and g_once keeps that result for the process.
 */
#include <vuqnv/vuqnvfbcloader.h>

#include "driver_library.hpp"

#define NVFBC_LIBNAME "libnvidia-fbc.so.1"

extern "C" {
// Holds the g_once state, the loaded flag and the function list the library fills.
VuqNvFbcVTable vuq_nvfbc_vtable = {};
GstDebugCategory* vuq_nvfbcloader_debug = nullptr;
}

#define GST_CAT_DEFAULT vuq_nvfbcloader_debug

namespace {

// Runs at most once, under g_once; its TRUE or FALSE is what every later vuq_nvfbc_load_library
// call returns.
gpointer load_once(gpointer) {
    if (vuq_nvfbcloader_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(vuq_nvfbcloader_debug, "vuqnvfbcloader", 0,
                                "VUQ NvFBC plugin loader");
    }

    GModule* module = vuqnv::driver_library::open(NVFBC_LIBNAME, GST_CAT_DEFAULT);
    if (module == nullptr) return GINT_TO_POINTER(FALSE);
    // Only this one symbol is taken from the library; every other entry comes from the list it
    // fills.
    PNVFBCCREATEINSTANCE create_instance = nullptr;
    if (!vuqnv::driver_library::resolve(module, NVFBC_LIBNAME, "NvFBCCreateInstance",
                                        &create_instance, GST_CAT_DEFAULT, GST_LEVEL_ERROR)) {
        g_module_close(module);
        return GINT_TO_POINTER(FALSE);
    }

    // The API version this code was built against; the library refuses the instance when it does
    // not support it, which ends the load.
    vuq_nvfbc_vtable.nvfbc_api.dwVersion = NVFBC_VERSION;
    if (create_instance(&vuq_nvfbc_vtable.nvfbc_api) != NVFBC_SUCCESS) {
        GST_ERROR("Failed to create a nvfbc instance");
        // The library may have filled entries before it refused: none may outlive it.
        vuq_nvfbc_vtable.nvfbc_api = {};
        // Closed only after the list is cleared, so no entry points into an unloaded library.
        g_module_close(module);
        return GINT_TO_POINTER(FALSE);
    }

    // The library stays open for the life of the process.
    vuq_nvfbc_vtable.loaded = TRUE;
    return GINT_TO_POINTER(TRUE);
}

} // namespace

// Writes the record's version word and calls the table entry, which must be there.
#define VUQ_NVFBC_CALL(entry, handle, params, type, revision)                          \
    do {                                                                              \
        g_assert(vuq_nvfbc_vtable.nvfbc_api.entry != NULL);                           \
        (params)->dwVersion = NVFBC_STRUCT_VERSION(type, revision);                    \
        return vuq_nvfbc_vtable.nvfbc_api.entry((handle), (params));                   \
    } while (0)

extern "C" {

gboolean vuq_nvfbc_load_library(void) {
    // Returns the cached result of the one load attempt; a failed load is not retried.
    return GPOINTER_TO_INT(g_once(&vuq_nvfbc_vtable.once, load_once, nullptr));
}

NVFBCSTATUS NvFBCCreateHandle(NVFBC_SESSION_HANDLE* handle, NVFBC_CREATE_HANDLE_PARAMS* params) {
    // The macro returns the library's status unchanged, so an NvFBC error reaches the caller as
    // is.
    VUQ_NVFBC_CALL(nvFBCCreateHandle, handle, params, NVFBC_CREATE_HANDLE_PARAMS, 2);
}

NVFBCSTATUS NvFBCDestroyHandle(NVFBC_SESSION_HANDLE handle, NVFBC_DESTROY_HANDLE_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCDestroyHandle, handle, params, NVFBC_DESTROY_HANDLE_PARAMS, 1);
}

NVFBCSTATUS NvFBCGetStatus(NVFBC_SESSION_HANDLE handle, NVFBC_GET_STATUS_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCGetStatus, handle, params, NVFBC_GET_STATUS_PARAMS, 1);
}

NVFBCSTATUS NvFBCBindContext(NVFBC_SESSION_HANDLE handle, NVFBC_BIND_CONTEXT_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCBindContext, handle, params, NVFBC_BIND_CONTEXT_PARAMS, 1);
}

NVFBCSTATUS NvFBCReleaseContext(NVFBC_SESSION_HANDLE handle,
                                NVFBC_RELEASE_CONTEXT_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCReleaseContext, handle, params, NVFBC_RELEASE_CONTEXT_PARAMS, 1);
}

NVFBCSTATUS NvFBCCreateCaptureSession(NVFBC_SESSION_HANDLE handle,
                                      NVFBC_CREATE_CAPTURE_SESSION_PARAMS* params) {
    // Each record type has its own revision, which must match the layout of the structure the
    // caller filled.
    VUQ_NVFBC_CALL(nvFBCCreateCaptureSession, handle, params, NVFBC_CREATE_CAPTURE_SESSION_PARAMS,
                   5);
}

NVFBCSTATUS NvFBCDestroyCaptureSession(NVFBC_SESSION_HANDLE handle,
                                       NVFBC_DESTROY_CAPTURE_SESSION_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCDestroyCaptureSession, handle, params,
                   NVFBC_DESTROY_CAPTURE_SESSION_PARAMS, 1);
}

NVFBCSTATUS NvFBCToSysSetUp(NVFBC_SESSION_HANDLE handle, NVFBC_TOSYS_SETUP_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCToSysSetUp, handle, params, NVFBC_TOSYS_SETUP_PARAMS, 3);
}

NVFBCSTATUS NvFBCToSysGrabFrame(NVFBC_SESSION_HANDLE handle,
                                NVFBC_TOSYS_GRAB_FRAME_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCToSysGrabFrame, handle, params, NVFBC_TOSYS_GRAB_FRAME_PARAMS, 2);
}

NVFBCSTATUS NvFBCToCudaSetUp(NVFBC_SESSION_HANDLE handle, NVFBC_TOCUDA_SETUP_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCToCudaSetUp, handle, params, NVFBC_TOCUDA_SETUP_PARAMS, 1);
}

NVFBCSTATUS NvFBCToCudaGrabFrame(NVFBC_SESSION_HANDLE handle,
                                 NVFBC_TOCUDA_GRAB_FRAME_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCToCudaGrabFrame, handle, params, NVFBC_TOCUDA_GRAB_FRAME_PARAMS, 2);
}

NVFBCSTATUS NvFBCToGLSetUp(NVFBC_SESSION_HANDLE handle, NVFBC_TOGL_SETUP_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCToGLSetUp, handle, params, NVFBC_TOGL_SETUP_PARAMS, 2);
}

NVFBCSTATUS NvFBCToGLGrabFrame(NVFBC_SESSION_HANDLE handle, NVFBC_TOGL_GRAB_FRAME_PARAMS* params) {
    VUQ_NVFBC_CALL(nvFBCToGLGrabFrame, handle, params, NVFBC_TOGL_GRAB_FRAME_PARAMS, 2);
}

const char* NvFBCGetLastErrorStr(NVFBC_SESSION_HANDLE handle) {
    // Takes no parameter record, so no version word is written; it is the one wrapper outside
    // VUQ_NVFBC_CALL.
    g_assert(vuq_nvfbc_vtable.nvfbc_api.nvFBCGetLastErrorStr != NULL);
    return vuq_nvfbc_vtable.nvfbc_api.nvFBCGetLastErrorStr(handle);
}
}
