#pragma once
// What GStreamer's CUDA library of 1.22 lacks and the NVIDIA elements need, built over that
// library and the own CUDA loader: contexts made with creation flags, and CUDA streams that
// elements share through buffer-pool configurations. Nothing else works around that library.

#include <vuqnv/driver/cuda.h>

#include <gst/gst.h>

typedef struct _GstCudaContext GstCudaContext;

extern "C" {

// A CUDA stream of one context, reference counted. A null stream stands for the context's
// default stream.
typedef struct _VuqCudaStream VuqCudaStream;

GType vuq_cuda_stream_get_type(void);
#define VUQ_TYPE_CUDA_STREAM (vuq_cuda_stream_get_type())

// A new stream in `context`, or null when the driver cannot make one.
VuqCudaStream* vuq_cuda_stream_new(GstCudaContext* context);
VuqCudaStream* vuq_cuda_stream_ref(VuqCudaStream* stream);
void vuq_cuda_stream_unref(VuqCudaStream* stream);
// Drops the stream in `*stream`, if any, and clears the pointer.
void vuq_clear_cuda_stream(VuqCudaStream** stream);
// The driver's handle; null (the default stream) for a null stream.
CUstream vuq_cuda_stream_get_handle(VuqCudaStream* stream);

// The stream named in a buffer-pool configuration, as a new reference, or null.
VuqCudaStream* vuq_buffer_pool_config_get_cuda_stream(GstStructure* config);
// Names `stream` in a buffer-pool configuration.
void vuq_buffer_pool_config_set_cuda_stream(GstStructure* config, VuqCudaStream* stream);

// A new context on the device with the driver's creation flags, destroyed with the object; null
// when the driver is missing or the device cannot be opened.
GstCudaContext* vuq_cuda_context_new_with_flags(guint device_id, guint flags);
}
