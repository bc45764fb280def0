#pragma once
// "vuqnvcompare": tells for every frame in CUDA memory whether it equals the frame before it and
// writes the answer onto the buffer (the compare meta's "same-frame"). Each plane of the new frame
// is compared with the same plane of the previous one on the GPU with NPP into a difference map,
// which is reduced to its minimum there; one byte per plane comes back to the host. Frames that
// the NvFBC source reports as not new are marked unchanged without GPU work.

#include <vuqnv/cuda_compat.h>
#include <vuqnv/driver/npp.h>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/video.h>

extern "C" {

#define GST_TYPE_VUQ_NVCOMPARE (gst_vuq_nvcompare_get_type())
#define GST_VUQ_NVCOMPARE(obj) (reinterpret_cast<GstVUQNvCompare*>(obj))

#define GST_VUQ_NVCOMPARE_MAX_PLANES 4

// How a plane's rows are grouped for the comparison: bytes per unit, and the NPP call that
// compares units of that size (one of the two is set).
struct GstVUQNvCompareUnit {
    guint bytes;
    NppiCompare8uFunc compare_8u;
    NppiCompare16uFunc compare_16u;
};

// What a plane's comparison needs on the device, allocated once per geometry.
struct GstVUQNvComparePlane {
    // One 8-bit pixel per compare unit.
    Npp8u* difference_map;
    int difference_step;
    // The scratch of the minimum reduction.
    CUdeviceptr scratch;
    // One byte of page-locked host memory and one of device memory: the plane's minimum.
    guint8* host_result;
    CUdeviceptr device_result;
    // Units per row, rows.
    NppiSize size;
    GstVUQNvCompareUnit unit;
};

struct GstVUQNvCompare {
    GstBaseTransform parent;
    // The reference frame of the next comparison.
    GstBuffer* previous;
    // The context of the memory the set-up was made from; held while the set-up is in place.
    GstCudaContext* context;
    // The stream of that memory (null: the default stream), on which all the work is queued.
    VuqCudaStream* stream;
    NppStreamContext npp_stream_context;
    GstVUQNvComparePlane planes[GST_VUQ_NVCOMPARE_MAX_PLANES];
    // The geometry of the set-up.
    GstVideoInfo info;
};

struct GstVUQNvCompareClass {
    GstBaseTransformClass parent_class;
};

GType gst_vuq_nvcompare_get_type(void);

// Registers the element when the CUDA driver library loads, then the compare meta; failures are
// logged as warnings. NPP is loaded when an element starts.
gboolean gst_vuq_nvcompare_register(GstPlugin* plugin);

// The compare unit of a row of `row_bytes` bytes: the widest of 64, 48, 32 and 24 bits that
// divides the row, else 8 bits for odd rows and 16 bits for even ones.
GstVUQNvCompareUnit gst_vuq_nvcompare_unit_for_row(guint row_bytes);

// The set-up from one buffer: context, NPP stream context and the plane records.
GstFlowReturn gst_vuq_nvcompare_init_npp(GstVUQNvCompare* self, GstBuffer* buffer);
// Compares the buffer with the previous buffer.
GstFlowReturn gst_vuq_nvcompare(GstVUQNvCompare* self, GstBuffer* buffer, gboolean* same);
// The NPP work on two mapped frames, with the context pushed.
GstFlowReturn gst_vuq_nvcompare_frames(GstVUQNvCompare* self, GstVideoFrame* previous,
                                       GstVideoFrame* current, gboolean* same);
void gst_vuq_nvcompare_add_meta(GstVUQNvCompare* self, GstBuffer* buffer, gboolean same);
// Releases the set-up and the previous buffer.
void gst_vuq_nvcompare_clear_npp(GstVUQNvCompare* self);
// Frees the plane records; the context is pushed.
void gst_vuq_nvcompare_cleanup_planes(GstVUQNvCompare* self);
// The buffer's first memory when it is CUDA memory, else null.
GstMemory* get_cuda_mem(GstBuffer* buffer);
// A fixed text for an NPP status code.
const char* npp_status_message(NppStatus status);
}
