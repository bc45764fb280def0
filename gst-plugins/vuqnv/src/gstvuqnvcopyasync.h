#pragma once
// "vuqnvcopyasync": copies every frame, in CUDA memory of any context and stream or in system
// memory, into a CUDA buffer of its own context and stream: one asynchronous peer copy per plane,
// which applies a crop meta as its source offset. The output keeps the input alive through a
// parent-buffer meta until the copy has run ("vuqnvcopysync" lets it go).

#include <vuqnv/cuda_compat.h>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/video.h>

extern "C" {

#define GST_TYPE_VUQ_NV_COPY_ASYNC (gst_vuq_nv_copy_async_get_type())
#define GST_VUQ_NV_COPY_ASYNC(obj) (reinterpret_cast<GstVUQNvCopyASync*>(obj))

struct GstVUQNvCopyASync {
    GstBaseTransform parent;
    // The CUDA device the element asks for: always 0.
    gint device_id;
    GstVideoInfo in_info;
    GstCudaContext* cuda_ctx;
    // The stream the copies are queued on; null means the default stream.
    VuqCudaStream* cuda_stream;
};

struct GstVUQNvCopyASyncClass {
    GstBaseTransformClass parent_class;
};

GType gst_vuq_nv_copy_async_get_type(void);

// Registers the element when the CUDA driver library loads; failures are logged as warnings.
gboolean gst_vuq_nv_copy_async_register(GstPlugin* plugin);
}
