#pragma once
// Functions that several NVIDIA elements share, and the shared CUDA context that the service
// gives to elements asking for one.

#include <vuqnv/cuda_compat.h>

#include <gst/gst.h>

extern "C" {

// Chooses and configures a system-memory buffer pool for a source's output: downstream's first
// pool when it offers one, else a new video buffer pool. FALSE when the query has no caps.
gboolean gst_vuq_utils_decide_allocation_sys(GstElement* element, GstQuery* query);

// Chooses and configures a CUDA buffer pool in `context`: downstream's first pool only when it
// is a CUDA pool of that context, else a new one. A stream named by the pool's configuration
// replaces the element's `*stream`; otherwise the element's stream, if any, goes into it.
// FALSE when the query has no caps.
gboolean gst_vuq_utils_decide_allocation_cuda(GstElement* element, GstQuery* query,
                                              GstCudaContext* context, VuqCudaStream** stream);

// A new context on the device with the driver's creation flags, or null.
GstCudaContext* gst_vuq_utils_cuda_context_new_with_flags(guint device_id, guint flags);

// Creates a context for the device (blocking synchronisation) and sets it on the element as its
// "gst.cuda.context" context. Without one, posts a resource error on the element.
void gst_vuq_utils_element_create_and_set_cuda_context(GstElement* element, guint device_id);
}
