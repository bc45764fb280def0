/*
 * Copies each video frame into CUDA memory of the element's own context with one queued peer copy
 * per plane; the source can be CUDA memory of any context and stream, or system memory. start
 * obtains the shared context (also fed by set_context and answered to context queries) and a
 * stream, and decide_allocation passes both to the CUDA pool whose memories the copies write into.
 * set_caps keeps the input geometry used to map incoming frames, while the output is mapped with
 * its memory's own info. A crop meta on the input becomes the copy's source offset, so it is
 * advertised upstream and not passed downstream.
 */
#include "gstvuqnvcopyasync.h"

#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqutils.h>

#include <vuq_gst/plugin.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudamemory.h>
#include <gst/cuda/gstcudautils.h>

GST_DEBUG_CATEGORY_STATIC(gst_vuq_nv_copy_async_debug);
#define GST_CAT_DEFAULT gst_vuq_nv_copy_async_debug

extern "C" {
// Also defines gst_vuq_nv_copy_async_parent_class, through which every chained-up virtual method
// below goes.
G_DEFINE_TYPE(GstVUQNvCopyASync, gst_vuq_nv_copy_async, GST_TYPE_BASE_TRANSFORM)
}

namespace {

// One format list for both pad templates, so every format accepted on the sink side can also leave
// on the src side.
#define VUQ_COPY_FORMATS                                                                        \
    "{ I420, YV12, NV12, NV21, P010_10LE, P012_LE, P016_LE, I420_10LE, I420_12LE, Y444, "      \
    "Y444_10LE, Y444_12LE, Y444_16LE, BGRA, RGBA, RGBx, BGRx, ARGB, ABGR, RGB, BGR, "          \
    "BGR10A2_LE, RGB10A2_LE, Y42B, I422_10LE, I422_12LE, YUY2, UYVY, RGBP, BGRP, GBR, "        \
    "GBR_10LE, GBR_12LE, GBR_16LE, GBRA, VUYA }"
// A framerate of 0 is allowed, so variable-rate sources negotiate as well.
#define VUQ_COPY_FIELDS                                                                         \
    "format = (string) " VUQ_COPY_FORMATS ", width = (int) [ 1, max ], height = (int) [ 1, "   \
    "max ], framerate = (fraction) [ 0, max ]"

constexpr const char* kCudaCaps = "video/x-raw(memory:CUDAMemory), " VUQ_COPY_FIELDS;
// The sink side takes the same formats and sizes in CUDA memory or in plain system memory; the src
// side only produces CUDA memory.
constexpr const char* kSinkCaps =
    "video/x-raw(memory:CUDAMemory), " VUQ_COPY_FIELDS "; video/x-raw, " VUQ_COPY_FIELDS;

GstVUQNvCopyASync* self_of(gpointer object) { return GST_VUQ_NV_COPY_ASYNC(object); }

GstBaseTransformClass* parent_class() {
    return GST_BASE_TRANSFORM_CLASS(gst_vuq_nv_copy_async_parent_class);
}

// Releases the same two fields as stop, for an element finalized without stop having run.
void gst_vuq_nv_copy_async_finalize(GObject* object) {
    GstVUQNvCopyASync* self = self_of(object);
    vuq_clear_cuda_stream(&self->cuda_stream);
    gst_clear_object(&self->cuda_ctx);
    G_OBJECT_CLASS(gst_vuq_nv_copy_async_parent_class)->finalize(object);
}

// A CUDA context handed down by the pipeline for this device_id is kept here, so that start reuses
// it instead of making a new one.
void gst_vuq_nv_copy_async_set_context(GstElement* element, GstContext* context) {
    GstVUQNvCopyASync* self = self_of(element);
    GST_DEBUG_OBJECT(self, "set context %s", gst_context_get_context_type(context));
    gst_cuda_handle_set_context(element, context, self->device_id, &self->cuda_ctx);
    GST_ELEMENT_CLASS(gst_vuq_nv_copy_async_parent_class)->set_context(element, context);
}

// Finds or creates the context; a missing stream is only a warning, because a null stream means
// the default stream in every later step.
gboolean gst_vuq_nv_copy_async_start(GstBaseTransform* trans) {
    GstVUQNvCopyASync* self = self_of(trans);
    if (!gst_cuda_ensure_element_context(GST_ELEMENT(self), self->device_id, &self->cuda_ctx)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot create CUDA context"), (nullptr));
        return FALSE;
    }
    self->cuda_stream = vuq_cuda_stream_new(self->cuda_ctx);
    if (self->cuda_stream == nullptr) {
        GST_WARNING_OBJECT(self, "Cannot create CUDA stream, will use default stream");
    }
    return TRUE;
}

gboolean gst_vuq_nv_copy_async_stop(GstBaseTransform* trans) {
    GstVUQNvCopyASync* self = self_of(trans);
    vuq_clear_cuda_stream(&self->cuda_stream);
    gst_clear_object(&self->cuda_ctx);
    return TRUE;
}

// Answers context queries with this element's CUDA context so neighbours can share it; any other
// query, or a context query not answered here, goes to the base class.
gboolean gst_vuq_nv_copy_async_query(GstBaseTransform* trans, GstPadDirection direction,
                                     GstQuery* query) {
    GstVUQNvCopyASync* self = self_of(trans);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT &&
        gst_cuda_handle_context_query(GST_ELEMENT(self), query, self->cuda_ctx)) {
        return TRUE;
    }
    return parent_class()->query(trans, direction, query);
}

// Only the input geometry is stored; the output side is mapped with the info carried by each
// output CUDA memory.
gboolean gst_vuq_nv_copy_async_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps*) {
    GstVUQNvCopyASync* self = self_of(trans);
    if (!gst_video_info_from_caps(&self->in_info, incaps)) {
        GST_ERROR_OBJECT(self, "invalid incaps %" GST_PTR_FORMAT, incaps);
        return FALSE;
    }
    return TRUE;
}

// The caps with every structure in the given memory.
GstCaps* with_feature(GstCaps* caps, const char* feature) {
    // Works on a copy, since the caps passed in are not owned here; the feature of each structure
    // is replaced, not added to.
    GstCaps* copy = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(copy); ++i) {
        gst_caps_set_features(copy, i, gst_caps_features_new(feature, nullptr));
    }
    return copy;
}

// Each structure is offered both in its own memory and in the other one; e.g. "video/x-raw,
// format=NV12" towards the src side yields that structure followed by the same one in CUDA memory.
GstCaps* gst_vuq_nv_copy_async_transform_caps(GstBaseTransform*, GstPadDirection direction,
                                              GstCaps* caps, GstCaps* filter) {
    // Towards the src side frames come out in CUDA memory; towards the sink side they may come
    // in system memory as well.
    GstCaps* other = with_feature(caps, direction == GST_PAD_SINK
                                            ? GST_CAPS_FEATURE_MEMORY_CUDA_MEMORY
                                            : GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
    // gst_caps_merge takes ownership of both arguments, hence the extra reference on caps, which
    // the caller still owns.
    GstCaps* result = gst_caps_merge(gst_caps_ref(caps), other);
    // When the copy adds nothing, the merge can return the input caps themselves, which are
    // shared; the field removal below needs a writable object.
    result = gst_caps_make_writable(result);
    for (guint i = 0; i < gst_caps_get_size(result); ++i) {
        gst_structure_remove_field(gst_caps_get_structure(result, i), "texture-target");
    }
    if (filter != nullptr) {
        // INTERSECT_FIRST keeps the filter's order of preference.
        GstCaps* filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

// The CUDA pool is set up with the element's context and stream before the base class sees the
// query; if that fails, allocation fails.
gboolean gst_vuq_nv_copy_async_decide_allocation(GstBaseTransform* trans, GstQuery* query) {
    GstVUQNvCopyASync* self = self_of(trans);
    if (!gst_vuq_utils_decide_allocation_cuda(GST_ELEMENT(self), query, self->cuda_ctx,
                                              &self->cuda_stream)) {
        return FALSE;
    }
    return parent_class()->decide_allocation(trans, query);
}

gboolean gst_vuq_nv_copy_async_propose_allocation(GstBaseTransform* trans, GstQuery* decide_query,
                                                  GstQuery* query) {
    // With the crop meta taken, an upstream crop costs nothing: it is this copy's offset.
    GST_DEBUG_OBJECT(trans, "Advertising video meta and crop meta support");
    // The video meta lets upstream send frames with its own strides and offsets, which the frame
    // mapping in transform reads.
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    gst_query_add_allocation_meta(query, GST_VIDEO_CROP_META_API_TYPE, nullptr);
    return parent_class()->propose_allocation(trans, decide_query, query);
}

// Every other meta is passed on to the output.
gboolean gst_vuq_nv_copy_async_transform_meta(GstBaseTransform*, GstBuffer*, GstMeta* meta,
                                              GstBuffer*) {
    // The copy has applied the crop.
    return meta->info->api != GST_VIDEO_CROP_META_API_TYPE;
}

// Only the first memory is examined; an empty buffer yields null.
GstMemory* first_memory(GstBuffer* buffer) {
    return gst_buffer_n_memory(buffer) > 0 ? gst_buffer_peek_memory(buffer, 0) : nullptr;
}

// Posts an element error, so each failure below also stops the pipeline's data flow.
GstFlowReturn copy_failed(GstVUQNvCopyASync* self, const char* text) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("%s", text), (nullptr));
    return GST_FLOW_ERROR;
}

GstFlowReturn gst_vuq_nv_copy_async_transform(GstBaseTransform* trans, GstBuffer* inbuf,
                                              GstBuffer* outbuf) {
    GstVUQNvCopyASync* self = self_of(trans);
    // The output buffer comes from the pool chosen in decide_allocation and must be CUDA memory to
    // be a copy target.
    GstMemory* out_mem = first_memory(outbuf);
    if (out_mem == nullptr || !gst_is_cuda_memory(out_mem)) {
        return copy_failed(self, "Output buffer is not CUDA");
    }
    auto* out_cuda = reinterpret_cast<GstCudaMemory*>(out_mem);
    // The pool of the allocation decision gives its memories the element's context and the
    // stream that orders the copy with the frame's readers.
    CUstream stream = vuq_cuda_stream_get_handle(vuq_cuda_memory_get_stream(out_mem));
    auto* dst_context = static_cast<CUcontext>(gst_cuda_context_get_handle(self->cuda_ctx));

    // Zero-initialised so offsets not set below (destination X and Y, all Z values) stay 0; a
    // depth of 1 turns the 3D copy into a 2D one.
    CUDA_MEMCPY3D_PEER params{};
    params.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    params.dstContext = dst_context;
    params.Depth = 1;

    GstMemory* in_mem = first_memory(inbuf);
    GstMapFlags in_flags = GST_MAP_READ;
    // Input that is not CUDA memory, or has no memory at all, is treated as host memory.
    if (in_mem != nullptr && gst_is_cuda_memory(in_mem)) {
        auto* in_cuda = reinterpret_cast<GstCudaMemory*>(in_mem);
        CUstream in_stream = vuq_cuda_stream_get_handle(vuq_cuda_memory_get_stream(in_mem));
        // A write still queued on another stream must land before this stream reads.
        if (in_stream != stream) vuq_cuda_memory_sync(in_mem);
        params.srcMemoryType = CU_MEMORYTYPE_DEVICE;
        params.srcContext = static_cast<CUcontext>(gst_cuda_context_get_handle(in_cuda->context));
        GST_DEBUG_OBJECT(self, "Copy from CUDA context %p stream %p -> context %p, stream %p",
                         params.srcContext, in_stream, dst_context, stream);
        // GST_MAP_CUDA makes the plane pointers device addresses, not host ones.
        in_flags = static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_CUDA);
    } else {
        // The driver reads the mapped system-memory planes directly from host memory.
        params.srcMemoryType = CU_MEMORYTYPE_HOST;
        GST_DEBUG_OBJECT(self, "Copy from system ram -> context %p, stream %p", dst_context,
                         stream);
    }

    GstVideoFrame in_frame;
    // The input is mapped with the negotiated geometry, the output with its memory's own info; on
    // each failure, whatever was already mapped is unmapped.
    if (!gst_video_frame_map(&in_frame, &self->in_info, inbuf, in_flags)) {
        return copy_failed(self, "Cannot map input CUDA memory");
    }
    GstVideoFrame out_frame;
    if (!gst_video_frame_map(&out_frame, &out_cuda->info, outbuf,
                             static_cast<GstMapFlags>(GST_MAP_WRITE | GST_MAP_CUDA))) {
        gst_video_frame_unmap(&in_frame);
        return copy_failed(self, "Cannot map output CUDA memory");
    }
    if (GST_VIDEO_FRAME_N_PLANES(&in_frame) != GST_VIDEO_FRAME_N_PLANES(&out_frame)) {
        gst_video_frame_unmap(&out_frame);
        gst_video_frame_unmap(&in_frame);
        return copy_failed(self, "Cannot copy CUDA memory");
    }

    // Offsets stay 0 without a crop meta; the output's own size then limits the copied area.
    guint crop_x = 0;
    guint crop_y = 0;
    if (GstVideoCropMeta* crop = gst_buffer_get_video_crop_meta(inbuf)) {
        crop_x = crop->x;
        crop_y = crop->y;
    }

    // The driver queues work of the current context only.
    if (!gst_cuda_context_push(self->cuda_ctx)) {
        gst_video_frame_unmap(&out_frame);
        gst_video_frame_unmap(&in_frame);
        return copy_failed(self, "Cannot push CUDA context");
    }
    const GstVideoFormatInfo* in_format = in_frame.info.finfo;
    gboolean copied = TRUE;
    // Stops at the first plane whose copy cannot be queued.
    for (guint i = 0; copied && i < GST_VIDEO_FRAME_N_PLANES(&in_frame); ++i) {
        // The crop is in full-resolution pixels and is scaled per plane; e.g. NV12 with crop 10,4:
        // plane 0 starts at byte 10 of row 4, plane 1 (half-size, 2 bytes per pixel) at byte
        // (10>>1)*2 = 10 of row 2.
        params.srcXInBytes =
            static_cast<size_t>(GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_W_SUB(in_format, i),
                                                    crop_x)) *
            static_cast<size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&in_frame, i));
        params.srcY = static_cast<size_t>(
            GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_H_SUB(in_format, i), crop_y));
        if (params.srcMemoryType == CU_MEMORYTYPE_DEVICE) {
            params.srcDevice = reinterpret_cast<CUdeviceptr>(GST_VIDEO_FRAME_PLANE_DATA(&in_frame, i));
        } else {
            params.srcHost = GST_VIDEO_FRAME_PLANE_DATA(&in_frame, i);
        }
        params.srcPitch = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&in_frame, i));
        params.srcHeight = static_cast<size_t>(GST_VIDEO_FRAME_COMP_HEIGHT(&in_frame, i));
        params.dstDevice = reinterpret_cast<CUdeviceptr>(GST_VIDEO_FRAME_PLANE_DATA(&out_frame, i));
        params.dstPitch = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&out_frame, i));
        params.dstHeight = static_cast<size_t>(GST_VIDEO_FRAME_COMP_HEIGHT(&out_frame, i));
        // The copied area is the output plane's size, so a cropped input copies only the
        // output-sized window; e.g. 1920x1080 NV12 plane 1 copies 960*2 = 1920 bytes over 540
        // rows.
        params.WidthInBytes = static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&out_frame, i)) *
                              static_cast<size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&out_frame, i));
        params.Height = static_cast<size_t>(GST_VIDEO_FRAME_COMP_HEIGHT(&out_frame, i));
        // Only queues the copy on the output memory's stream; it may not have run when this
        // returns.
        copied = gst_cuda_result(CuMemcpy3DPeerAsync(&params, stream));
    }
    // Popped after every plane, including after a failed one, so the thread's context stack is
    // left as it was found.
    gst_cuda_context_pop(nullptr);
    if (!copied) {
        gst_video_frame_unmap(&out_frame);
        gst_video_frame_unmap(&in_frame);
        return copy_failed(self, "Cannot copy CUDA memory");
    }

    // The copy may still be queued: readers wait for the stream first.
    GST_MINI_OBJECT_FLAG_SET(out_mem, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);
    gst_video_frame_unmap(&out_frame);
    gst_video_frame_unmap(&in_frame);
    // The copy reads the input until it has run.
    gst_buffer_add_parent_buffer_meta(outbuf, inbuf);
    return GST_FLOW_OK;
}

} // namespace

extern "C" {

static void gst_vuq_nv_copy_async_class_init(GstVUQNvCopyASyncClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    object_class->finalize = gst_vuq_nv_copy_async_finalize;
    element_class->set_context = gst_vuq_nv_copy_async_set_context;
    trans_class->start = gst_vuq_nv_copy_async_start;
    trans_class->stop = gst_vuq_nv_copy_async_stop;
    trans_class->decide_allocation = gst_vuq_nv_copy_async_decide_allocation;
    trans_class->propose_allocation = gst_vuq_nv_copy_async_propose_allocation;
    trans_class->set_caps = gst_vuq_nv_copy_async_set_caps;
    trans_class->query = gst_vuq_nv_copy_async_query;
    trans_class->transform_meta = gst_vuq_nv_copy_async_transform_meta;
    trans_class->transform_caps = gst_vuq_nv_copy_async_transform_caps;
    trans_class->transform = gst_vuq_nv_copy_async_transform;
    // Identical caps still run transform, because the copy is what moves the frame into this
    // context and stream and applies the crop.
    trans_class->passthrough_on_same_caps = FALSE;
    trans_class->transform_ip_on_passthrough = FALSE;

    gst_element_class_set_static_metadata(
        element_class, "VUQ NvFBC copy async", "Filter/Video",
        "Copy CUDA memory to another CUDA Context/Stream or upload system memory.",
        vuq_gst::plugin::AUTHOR);
    GstCaps* src_caps = gst_caps_from_string(kCudaCaps);
    GstCaps* sink_caps = gst_caps_from_string(kSinkCaps);
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink_caps));
    gst_caps_unref(src_caps);
    gst_caps_unref(sink_caps);
}

static void gst_vuq_nv_copy_async_init(GstVUQNvCopyASync* self) {
    // Each output is a separate buffer from the pool, never the input itself.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), FALSE);
}

// The debug category is created only once across repeated calls; the element is registered only if
// the CUDA driver library loads, and with rank none it is never auto-plugged.
gboolean gst_vuq_nv_copy_async_register(GstPlugin* plugin) {
    if (gst_vuq_nv_copy_async_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(gst_vuq_nv_copy_async_debug, "vuqnvcopyasync", 0,
                                "vuqnvcopyasync element debug");
    }
    if (!vuq_cuda_load_library()) {
        GST_WARNING("Failed to load cuda library");
        return FALSE;
    }
    if (!gst_element_register(plugin, "vuqnvcopyasync", GST_RANK_NONE,
                              GST_TYPE_VUQ_NV_COPY_ASYNC)) {
        GST_WARNING("Failed to register vuqnvcopyasync element");
        return FALSE;
    }
    return TRUE;
}
}
