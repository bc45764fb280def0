#pragma once
// "vuqcudaforcectx": passes buffers through; when it starts it makes a fresh CUDA context on
// its device, keeps it, posts it and answers context queries with it, so that the CUDA elements
// upstream that start after it work in that context.

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

typedef struct _GstCudaContext GstCudaContext;

extern "C" {

#define GST_TYPE_VUQ_CUDA_FORCE_CTX (gst_vuq_cuda_force_ctx_get_type())

struct GstVUQCudaForceCtx {
    GstBaseTransform parent;
    guint device_id;
    GstCudaContext* context;
};

struct GstVUQCudaForceCtxClass {
    GstBaseTransformClass parent_class;
};

GType gst_vuq_cuda_force_ctx_get_type(void);

// Registers the element with the plug-in; a failure is logged as a warning.
gboolean gst_vuq_cuda_force_ctx_register(GstPlugin* plugin);

// Writes the CUDA context and its device id into a "gst.cuda.context" GstContext.
void context_set_cuda_context(GstContext* context, GstCudaContext* cuda_context);
}
