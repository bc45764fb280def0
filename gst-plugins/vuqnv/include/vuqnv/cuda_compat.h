#pragma once
// What GStreamer's CUDA library of 1.22 lacks and the NVIDIA elements need, built over that
// library and the own CUDA loader: contexts made with creation flags, CUDA streams that elements
// share through buffer-pool configurations, a stream per CUDA memory with a mark for a write still
// queued on it, and CUDA memory that wraps device memory someone else owns. Nothing else works
// around that library.

#include <vuqnv/driver/cuda.h>

#include <gst/gst.h>
#include <gst/video/video.h>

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

// Marks CUDA memory whose last write is still queued on its stream (the flag bit that later
// GStreamer calls GST_CUDA_MEMORY_TRANSFER_NEED_SYNC). A producer that queues an asynchronous
// write sets it; a consumer waits with vuq_cuda_memory_sync, or clears it after synchronising the
// stream itself. Streams made here are ordered with the default stream, so that GStreamer's own
// (synchronous) copies of the memory wait for queued writes too.
#define VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC (GST_MEMORY_FLAG_LAST << 2)

// The stream on which writes to a CUDA memory are queued (borrowed), or null for the default
// stream.
VuqCudaStream* vuq_cuda_memory_get_stream(GstMemory* memory);
// Gives the memory its stream (a reference is kept); null takes it away.
void vuq_cuda_memory_set_stream(GstMemory* memory, VuqCudaStream* stream);
// When the memory is marked as needing it, waits for its stream and clears the mark.
void vuq_cuda_memory_sync(GstMemory* memory);

// A CUDA buffer pool of `context` whose memories get the stream named in its configuration.
GstBufferPool* vuq_cuda_buffer_pool_new(GstCudaContext* context);

// CUDA memory of `context` laid out as `info` over device memory that someone else owns, with
// `stream` (may be null) as its stream. `notify` is called with `user_data` once the memory is
// freed; not when null is returned. Host maps copy the memory through the driver, as GStreamer's
// own CUDA memory does.
GstMemory* vuq_cuda_allocator_alloc_wrapped(GstCudaContext* context, VuqCudaStream* stream,
                                            const GstVideoInfo* info, CUdeviceptr device,
                                            gpointer user_data, GDestroyNotify notify);
}
