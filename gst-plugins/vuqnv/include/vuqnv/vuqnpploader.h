#pragma once
// Run-time loader of the NVIDIA Performance Primitives (NPP) that the frame compare uses:
// libnppc.so.11, libnppisu.so.11, libnppist.so.11 and libnppitc.so.11. NPP is not linked and not
// part of every system: the libraries are opened once per process, on first need, and the element
// that needs them refuses to start, saying why, when they are missing.

#include <vuqnv/driver/npp.h>

#include <gst/gst.h>

extern "C" {

struct VuqNppVTable {
    gboolean loaded;
    NppGetStreamContextFunc nppGetStreamContext;
    NppiMalloc8uC1Func nppiMalloc_8u_C1;
    NppiFreeFunc nppiFree;
    NppiMinGetBufferHostSize8uC1RFunc nppiMinGetBufferHostSize_8u_C1R;
    NppiMin8uC1RCtxFunc nppiMin_8u_C1R_Ctx;
    NppiCompare8uFunc nppiCompare_8u_C1R_Ctx;
    NppiCompare8uFunc nppiCompare_8u_C3R_Ctx;
    NppiCompare8uFunc nppiCompare_8u_C4R_Ctx;
    NppiCompare16uFunc nppiCompare_16u_C1R_Ctx;
    NppiCompare16uFunc nppiCompare_16u_C3R_Ctx;
    NppiCompare16uFunc nppiCompare_16u_C4R_Ctx;
    // Why loading failed (the loader's log line), or null.
    gchar* error;
    GOnce once;
};

// The process's table; read-only once loaded.
extern VuqNppVTable vuq_npp_vtable;

// The loader's debug category ("vuqnpploader"), made on the loader's first run.
extern GstDebugCategory* vuq_npploader_debug;

// TRUE when every library opened and the table is filled. The work runs once per process; its
// result is final. After FALSE, vuq_npp_vtable.error says why.
gboolean vuq_npp_load_library(void);
}
