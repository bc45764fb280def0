/*
 * Marks each CUDA video frame as equal or not to the frame before it, by comparing the two on the
 * GPU with NPP. The first buffer builds a set-up, and so does any buffer whose geometry, context
 * or stream differs from it. A set-up holds context and stream references, the video info, an NPP
 * stream context on that stream and, per plane, a difference map with scratch and result buffers.
 * Later buffers are compared plane by plane against previous unless the NvFBC source marked them
 * not new. Each buffer gets a compare meta and then replaces previous; stop, finalize and a buffer
 * without video meta release the whole set-up.
 */
#include "gstvuqnvcompare.h"

#include "gstvuqnvfbc.h"

#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqnpploader.h>

#include <vuq_gst/plugin.hpp>
#include <vuqcomparesync/compare_meta.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudamemory.h>
#include <gst/cuda/gstcudautils.h>

#include <utility>

GST_DEBUG_CATEGORY_STATIC(gst_vuq_nvcompare_debug);
#define GST_CAT_DEFAULT gst_vuq_nvcompare_debug

extern "C" {
G_DEFINE_TYPE(GstVUQNvCompare, gst_vuq_nvcompare, GST_TYPE_BASE_TRANSFORM)
}

namespace {

// Both pads use these caps: CUDA memory in any listed format, at least 1×1 pixels.
#define VUQ_COMPARE_CAPS                                                                        \
    "video/x-raw(memory:CUDAMemory), format = (string) { A444_16LE, A444_16BE, Y416_LE, "      \
    "AYUV64, RGBA64_LE, ARGB64, ARGB64_LE, BGRA64_LE, ABGR64_LE, Y416_BE, RGBA64_BE, "         \
    "ARGB64_BE, BGRA64_BE, ABGR64_BE, A422_16LE, A422_16BE, A420_16LE, A420_16BE, A444_12LE, " \
    "GBRA_12LE, A444_12BE, GBRA_12BE, Y412_LE, Y412_BE, A422_12LE, A422_12BE, A420_12LE, "     \
    "A420_12BE, A444_10LE, GBRA_10LE, A444_10BE, GBRA_10BE, A422_10LE, A422_10BE, A420_10LE, " \
    "A420_10BE, BGR10A2_LE, RGB10A2_LE, Y410, A444, GBRA, AYUV, VUYA, RGBA, RBGA, ARGB, BGRA, " \
    "ABGR, A422, A420, AV12, Y444_16LE, GBR_16LE, Y444_16BE, GBR_16BE, Y216_LE, Y216_BE, "     \
    "v216, P016_LE, P016_BE, Y444_12LE, GBR_12LE, Y444_12BE, GBR_12BE, I422_12LE, I422_12BE, " \
    "Y212_LE, Y212_BE, I420_12LE, I420_12BE, P012_LE, P012_BE, Y444_10LE, GBR_10LE, "          \
    "Y444_10BE, GBR_10BE, r210, I422_10LE, I422_10BE, NV16_10LE32, Y210, UYVP, v210, "         \
    "I420_10LE, I420_10BE, P010_10LE, NV12_10LE40, NV12_10LE32, P010_10BE, MT2110R, MT2110T, " \
    "NV12_10BE_8L128, NV12_10LE40_4L4, Y444, BGRP, GBR, RGBP, NV24, v308, IYU2, RGBx, xRGB, "  \
    "BGRx, xBGR, RGB, BGR, Y42B, NV16, NV61, YUY2, YVYU, UYVY, VYUY, I420, YV12, NV12, NV21, " \
    "NV12_16L32S, NV12_32L32, NV12_4L4, NV12_64Z32, NV12_8L128, Y41B, IYU1, YUV9, YVU9, "      \
    "BGR16, RGB16, BGR15, RGB15, RGB8P, GRAY16_LE, GRAY16_BE, GRAY10_LE16, GRAY10_LE32, "      \
    "GRAY8 }, width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ "  \
    "0, max ]"

GstVUQNvCompare* self_of(gpointer object) { return GST_VUQ_NVCOMPARE(object); }

GstBaseTransformClass* parent_class() {
    return GST_BASE_TRANSFORM_CLASS(gst_vuq_nvcompare_parent_class);
}

// Posts a RESOURCE/FAILED element error with the text as its message and returns GST_FLOW_ERROR,
// so callers can return the result directly.
GstFlowReturn fail(GstVUQNvCompare* self, const char* text) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("%s", text), (nullptr));
    return GST_FLOW_ERROR;
}

// The format must hold one %s, which is filled with the status text; the raw status also goes into
// the error's details as npp-status-code.
GstFlowReturn fail_npp(GstVUQNvCompare* self, const char* format, NppStatus status) {
    gchar* text = g_strdup_printf(format, npp_status_message(status));
    GST_ELEMENT_ERROR_WITH_DETAILS(self, RESOURCE, FAILED, ("%s", text), (nullptr),
                                   ("npp-status-code", G_TYPE_INT, status, nullptr));
    g_free(text);
    return GST_FLOW_ERROR;
}

// The geometry a buffer is compared in: its video meta's format and size, so that a frame cut
// down by a crop is compared inside the crop only; the interlacing is the memory's.
void geometry_of(GstVideoMeta* meta, GstMemory* memory, GstVideoInfo* info) {
    // Memory that is absent or not CUDA is taken as progressive.
    const GstVideoInterlaceMode mode =
        memory != nullptr && gst_is_cuda_memory(memory)
            ? GST_VIDEO_INFO_INTERLACE_MODE(&reinterpret_cast<GstCudaMemory*>(memory)->info)
            : GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    gst_video_info_set_interlaced_format(info, meta->format, mode, meta->width, meta->height);
}

VuqCudaStream* stream_of(GstMemory* memory) { return vuq_cuda_memory_get_stream(memory); }

// Whether the buffer can be compared with the set-up in place: the same format, plane count,
// size, context and stream. Strides and offsets may differ.
bool matches_setup(GstVUQNvCompare* self, GstVideoMeta* meta, GstMemory* memory) {
    // Without a context, or with non-CUDA memory, nothing matches, and the caller builds a new
    // set-up.
    if (self->context == nullptr || memory == nullptr || !gst_is_cuda_memory(memory)) return false;
    // previous has the set-up's geometry, because it either started the set-up or matched it.
    GstVideoMeta* previous = gst_buffer_get_video_meta(self->previous);
    if (previous == nullptr) return false;
    if (previous->format != meta->format || previous->n_planes != meta->n_planes ||
        previous->width != meta->width || previous->height != meta->height) {
        return false;
    }
    // Context and stream are compared by pointer, so a different stream object counts as a
    // different stream.
    return reinterpret_cast<GstCudaMemory*>(memory)->context == self->context &&
           stream_of(memory) == self->stream;
}

// Start only empties the fields; stop and finalize release their contents through clear_npp.
gboolean gst_vuq_nvcompare_start(GstBaseTransform* trans) {
    GstVUQNvCompare* self = self_of(trans);
    self->previous = nullptr;
    self->context = nullptr;
    self->stream = nullptr;
    for (GstVUQNvComparePlane& plane : self->planes) plane = GstVUQNvComparePlane{};
    // NPP is not part of every system; without it nothing can be compared.
    if (!vuq_npp_load_library()) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                          ("Cannot load the NVIDIA Performance Primitives (NPP): %s",
                           GST_STR_NULL(vuq_npp_vtable.error)),
                          (nullptr));
        return FALSE;
    }
    return TRUE;
}

gboolean gst_vuq_nvcompare_stop(GstBaseTransform* trans) {
    gst_vuq_nvcompare_clear_npp(self_of(trans));
    return TRUE;
}

gboolean gst_vuq_nvcompare_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps) {
    // The set-up follows the buffers, not the caps.
    GST_DEBUG_OBJECT(trans, "incaps %" GST_PTR_FORMAT " outcaps %" GST_PTR_FORMAT, incaps,
                     outcaps);
    return TRUE;
}

gboolean gst_vuq_nvcompare_query(GstBaseTransform* trans, GstPadDirection direction,
                                 GstQuery* query) {
    const GstStructure* structure = gst_query_get_structure(query);
    // The custom query is answered only when it is writable; any other query goes to the parent
    // class.
    if (GST_QUERY_TYPE(query) == GST_QUERY_CUSTOM && structure != nullptr &&
        gst_structure_has_name(structure, VUQ_NVFBC_ADD_INFO_QUERY) && gst_query_is_writable(query)) {
        // The NvFBC source then tells which frames are new.
        gst_structure_set(gst_query_writable_structure(query), "result", G_TYPE_BOOLEAN, TRUE,
                          nullptr);
        return TRUE;
    }
    return parent_class()->query(trans, direction, query);
}

// Whether the NvFBC source reported the buffer's frame as not new.
bool reported_not_new(GstVUQNvCompare* self, GstBuffer* buffer) {
    GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, VUQ_NVFBC_INFO_META);
    // With no info meta, or no boolean is-new field, the frame counts as new and is compared.
    if (meta == nullptr) return false;
    const GstStructure* structure = gst_custom_meta_get_structure(meta);
    gchar* text = gst_structure_to_string(structure);
    GST_DEBUG_OBJECT(self, "BufPTS: %" G_GUINT64_FORMAT " CustomMeta: %s", GST_BUFFER_PTS(buffer),
                     text);
    g_free(text);
    gboolean is_new = TRUE;
    if (gst_structure_has_field_typed(structure, "is-new", G_TYPE_BOOLEAN)) {
        gst_structure_get_boolean(structure, "is-new", &is_new);
    }
    return !is_new;
}

// Waits for the write still queued on the buffer's CUDA memory, if any; FALSE, with the element
// error posted, when the stream cannot be synchronised.
bool finish_pending_write(GstVUQNvCompare* self, GstBuffer* buffer) {
    GstMemory* memory = get_cuda_mem(buffer);
    // Only memory flagged as needing sync has a queued write; without the flag nothing is waited
    // for.
    if (memory == nullptr || !GST_MEMORY_FLAG_IS_SET(memory, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC)) {
        return true;
    }
    auto* cuda = reinterpret_cast<GstCudaMemory*>(memory);
    // The memory's own context and stream are used here, not the set-up's.
    if (!gst_cuda_context_push(cuda->context)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot push CUDA context"), (nullptr));
        return false;
    }
    const bool synced = gst_cuda_result(
        CuStreamSynchronize(vuq_cuda_stream_get_handle(vuq_cuda_memory_get_stream(memory))));
    // The context is popped whatever the sync result, so the context stack stays balanced.
    gst_cuda_context_pop(nullptr);
    if (!synced) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot synchronize CUDA stream"), (nullptr));
        return false;
    }
    // Clearing the flag tells later users of the memory that the write has finished.
    GST_MEMORY_FLAG_UNSET(memory, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);
    return true;
}

// Runs on every buffer, in place: the data is left as it is, a compare meta is added and the
// buffer becomes previous.
GstFlowReturn gst_vuq_nvcompare_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
    GstVUQNvCompare* self = self_of(trans);
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    if (meta == nullptr) {
        GST_DEBUG_OBJECT(self, "No video meta");
        // The buffer passes with no compare meta and the set-up is dropped, so the next buffer
        // with meta starts afresh.
        gst_vuq_nvcompare_clear_npp(self);
        return GST_FLOW_OK;
    }

    // same stays FALSE for a buffer that starts a set-up, so a first frame is never reported as
    // equal.
    gboolean same = FALSE;
    GstFlowReturn result = GST_FLOW_OK;
    if (self->previous == nullptr) {
        result = gst_vuq_nvcompare_init_npp(self, buffer);
    } else {
        // A frame of another geometry, context or stream cannot be compared with the set-up:
        // it starts a new one, also when NvFBC reports it as not new.
        const bool comparable = matches_setup(self, meta, get_cuda_mem(buffer));
        if (comparable && reported_not_new(self, buffer)) {
            // No GPU compare, but the frame's own write (the copy that brought it here, which
            // may still read its parent frame) must be complete: the compare sync drops an
            // unchanged frame, and with it the parent, at once.
            if (!finish_pending_write(self, buffer)) return GST_FLOW_ERROR;
            // Reported as same without a GPU compare, on the NvFBC source's word.
            gst_vuq_nvcompare_add_meta(self, buffer, TRUE);
            // The unchanged frame still becomes previous, so the next compare is made against it.
            gst_buffer_replace(&self->previous, buffer);
            return GST_FLOW_OK;
        }
        if (comparable) {
            result = gst_vuq_nvcompare(self, buffer, &same);
        } else {
            // The old set-up, previous included, is released first; this buffer then starts the
            // new one and is reported as not same.
            gst_vuq_nvcompare_clear_npp(self);
            result = gst_vuq_nvcompare_init_npp(self, buffer);
        }
    }
    // On error previous is not replaced. A failed set-up leaves previous empty, so the next buffer
    // tries again.
    if (result != GST_FLOW_OK) return result;

    gst_vuq_nvcompare_add_meta(self, buffer, same);
    gst_buffer_replace(&self->previous, buffer);
    return GST_FLOW_OK;
}

// Pushes a context for a scope; a failure is logged only.
class PushedContext {
public:
    // pushed_ records whether the push succeeded, so the destructor pops only what was pushed.
    explicit PushedContext(GstVUQNvCompare* self, GstCudaContext* context)
        : self_(self), pushed_(gst_cuda_context_push(context)) {
        if (!pushed_) GST_ERROR_OBJECT(self_, "Cannot push CUDA context");
    }
    ~PushedContext() {
        if (pushed_ && !gst_cuda_context_pop(nullptr)) {
            GST_ERROR_OBJECT(self_, "Cannot pop CUDA context");
        }
    }
    // Not copyable, because a copy would pop the same context twice.
    PushedContext(const PushedContext&) = delete;
    PushedContext& operator=(const PushedContext&) = delete;

private:
    GstVUQNvCompare* self_;
    bool pushed_;
};

// Allocates one plane's record; the context is pushed. Null on success, else the error text.
const char* setup_plane(GstVUQNvCompare* self, guint index, NppStatus* status) {
    GstVUQNvComparePlane& plane = self->planes[index];
    const GstVideoInfo* info = &self->info;
    // Row length in bytes of the component with the plane's index, width times pixel stride; for
    // example 1920 × 4 = 7680 for RGBA.
    const guint width = static_cast<guint>(GST_VIDEO_INFO_COMP_WIDTH(info, index)) *
                        static_cast<guint>(GST_VIDEO_INFO_COMP_PSTRIDE(info, index));
    const guint height = static_cast<guint>(GST_VIDEO_INFO_COMP_HEIGHT(info, index));
    plane.unit = gst_vuq_nvcompare_unit_for_row(width);
    if (plane.unit.bytes == 1) {
        GST_DEBUG_OBJECT(self, "Plane#%u  width: %u use compare 8 bit", index, width);
    } else {
        GST_DEBUG_OBJECT(self, "Plane #%u width: %u use compare %u bit", index, width,
                         plane.unit.bytes * 8);
    }
    // The NPP ROI counts units, not pixels: 7680 bytes in 8-byte units give a width of 960, with
    // the plane's height.
    plane.size = NppiSize{static_cast<int>(width / plane.unit.bytes), static_cast<int>(height)};

    // The difference map holds one byte per unit, and NPP chooses its row step.
    plane.difference_map =
        vuq_npp_vtable.nppiMalloc_8u_C1(plane.size.width, plane.size.height, &plane.difference_step);
    // Fields allocated before a failure stay in the record; the caller frees them with
    // cleanup_planes.
    if (plane.difference_map == nullptr) return "Cannot alloc difference map";
    int scratch_size = 0;
    *status = vuq_npp_vtable.nppiMinGetBufferHostSize_8u_C1R(plane.size, &scratch_size);
    // Only this failure leaves a code in *status, which makes the caller use fail_npp with this
    // format; later failures leave NPP_NO_ERROR and go through fail.
    if (*status != NPP_NO_ERROR) return "Cannot get buffer size: %s";
    // At least one byte is allocated, even when NPP reports a scratch size of zero.
    if (!gst_cuda_result(CuMemAlloc(&plane.scratch, static_cast<size_t>(MAX(scratch_size, 1))))) {
        plane.scratch = 0;
        return "Cannot alloc compare scratch buffer";
    }
    // One device byte receives the minimum of the difference map.
    if (!gst_cuda_result(CuMemAlloc(&plane.device_result, 1))) {
        plane.device_result = 0;
        return "Cannot alloc compare result buffer";
    }
    void* host = nullptr;
    // Page-locked host memory, so that the minimum can be copied asynchronously on the stream.
    if (!gst_cuda_result(CuMemAllocHost(&host, 1))) return "Cannot alloc compare result host buffer";
    plane.host_result = static_cast<guint8*>(host);
    *plane.host_result = 0;
    return nullptr;
}

// Releases whatever set-up is still held; clear_npp does nothing on an empty one.
void gst_vuq_nvcompare_finalize(GObject* object) {
    gst_vuq_nvcompare_clear_npp(self_of(object));
    G_OBJECT_CLASS(gst_vuq_nvcompare_parent_class)->finalize(object);
}

} // namespace

extern "C" {

static void gst_vuq_nvcompare_class_init(GstVUQNvCompareClass* klass) {
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    G_OBJECT_CLASS(klass)->finalize = gst_vuq_nvcompare_finalize;
    trans_class->start = gst_vuq_nvcompare_start;
    trans_class->stop = gst_vuq_nvcompare_stop;
    trans_class->set_caps = gst_vuq_nvcompare_set_caps;
    trans_class->query = gst_vuq_nvcompare_query;
    trans_class->transform_ip = gst_vuq_nvcompare_transform_ip;
    // With this FALSE, transform_ip runs even when the input and output caps are equal.
    trans_class->passthrough_on_same_caps = FALSE;
    trans_class->transform_ip_on_passthrough = TRUE;

    gst_element_class_set_static_metadata(element_class, "VUQ Compare", "Filter/Video",
                                          "Compares video frames", vuq_gst::plugin::AUTHOR);
    GstCaps* caps = gst_caps_from_string(VUQ_COMPARE_CAPS);
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
}

static void gst_vuq_nvcompare_init(GstVUQNvCompare* self) {
    // In place: base transform hands transform_ip the buffer that it then pushes, and that buffer
    // is where the compare meta is added.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

gboolean gst_vuq_nvcompare_register(GstPlugin* plugin) {
    if (gst_vuq_nvcompare_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(gst_vuq_nvcompare_debug, "vuqnvcompare", 0,
                                "vuqnvcompare element debug");
    }
    // Unlike start, which loads NPP, registration needs the CUDA driver library; without it the
    // element is not registered.
    if (!vuq_cuda_load_library()) {
        GST_WARNING("Failed to load cuda library");
        return FALSE;
    }
    if (!gst_element_register(plugin, "vuqnvcompare", GST_RANK_NONE, GST_TYPE_VUQ_NVCOMPARE)) {
        GST_WARNING("Failed to register vuqnvcompare element");
        return FALSE;
    }
    // The compare meta is registered only after the element has been registered.
    gstvuqcomparesync::compare_meta::register_meta();
    return TRUE;
}

// Chooses the widest unit that divides the row length, testing 8, 6, 4 and 3 in order. An odd
// length then uses single bytes, and any other even length uses 2-byte units. For example, 7680
// bytes give 8, 1922 give 2 and 1921 give 1. Each unit sets exactly one of the 8-bit and 16-bit
// compare functions.
GstVUQNvCompareUnit gst_vuq_nvcompare_unit_for_row(guint row_bytes) {
    // Units only regroup bytes: rows are equal exactly when their bytes are, whatever the unit.
    const VuqNppVTable& npp = vuq_npp_vtable;
    if (row_bytes % 8 == 0) return {8, nullptr, npp.nppiCompare_16u_C4R_Ctx};
    if (row_bytes % 6 == 0) return {6, nullptr, npp.nppiCompare_16u_C3R_Ctx};
    if (row_bytes % 4 == 0) return {4, npp.nppiCompare_8u_C4R_Ctx, nullptr};
    if (row_bytes % 3 == 0) return {3, npp.nppiCompare_8u_C3R_Ctx, nullptr};
    if (row_bytes % 2 == 1) return {1, npp.nppiCompare_8u_C1R_Ctx, nullptr};
    return {2, nullptr, npp.nppiCompare_16u_C1R_Ctx};
}

// Only the buffer's first memory is checked; the result is null for an empty buffer or for
// non-CUDA memory.
GstMemory* get_cuda_mem(GstBuffer* buffer) {
    GstMemory* memory = gst_buffer_n_memory(buffer) > 0 ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    return memory != nullptr && gst_is_cuda_memory(memory) ? memory : nullptr;
}

// Takes its own references on the buffer's context and stream and copies the geometry; the caller
// then stores the buffer as previous. On any failure both references are dropped again, leaving
// context null.
GstFlowReturn gst_vuq_nvcompare_init_npp(GstVUQNvCompare* self, GstBuffer* buffer) {
    GstMemory* memory = get_cuda_mem(buffer);
    if (memory == nullptr) return fail(self, "Buffer is not CUDA");
    auto* cuda = reinterpret_cast<GstCudaMemory*>(memory);
    self->context = static_cast<GstCudaContext*>(gst_object_ref(cuda->context));
    VuqCudaStream* stream = stream_of(memory);
    self->stream = stream != nullptr ? vuq_cuda_stream_ref(stream) : nullptr;
    // The caller has already checked that the buffer carries a video meta.
    geometry_of(gst_buffer_get_video_meta(buffer), memory, &self->info);

    // The context stays pushed until return, covering the NPP call, the allocations and any
    // cleanup after a failure.
    PushedContext pushed(self, self->context);
    const NppStatus status = vuq_npp_vtable.nppGetStreamContext(&self->npp_stream_context);
    if (status != NPP_NO_ERROR) {
        gst_clear_object(&self->context);
        vuq_clear_cuda_stream(&self->stream);
        return fail_npp(self, "Cannot get NPP stream context: %s", status);
    }
    // Every call of this element runs on the stream the frames are written on.
    self->npp_stream_context.hStream = vuq_cuda_stream_get_handle(self->stream);

    // Planes beyond GST_VUQ_NVCOMPARE_MAX_PLANES get no record and are never compared.
    const guint n_planes = MIN(GST_VIDEO_INFO_N_PLANES(&self->info), GST_VUQ_NVCOMPARE_MAX_PLANES);
    for (guint i = 0; i < n_planes; ++i) {
        NppStatus plane_status = NPP_NO_ERROR;
        // On the first failed plane, every record is freed and the references are dropped, so no
        // half-built set-up remains.
        if (const char* error = setup_plane(self, i, &plane_status)) {
            const GstFlowReturn result = plane_status != NPP_NO_ERROR
                                             ? fail_npp(self, error, plane_status)
                                             : fail(self, error);
            gst_vuq_nvcompare_cleanup_planes(self);
            gst_clear_object(&self->context);
            vuq_clear_cuda_stream(&self->stream);
            return result;
        }
    }
    return GST_FLOW_OK;
}

GstFlowReturn gst_vuq_nvcompare(GstVUQNvCompare* self, GstBuffer* buffer, gboolean* same) {
    // Both buffers are checked before anything is mapped or pushed.
    if (get_cuda_mem(buffer) == nullptr) return fail(self, "Buffer is not CUDA");
    if (get_cuda_mem(self->previous) == nullptr) return fail(self, "Previous buffer is not CUDA");
    auto* cuda = reinterpret_cast<GstCudaMemory*>(get_cuda_mem(buffer));

    const auto flags = static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_CUDA);
    GstVideoFrame current;
    // Both buffers are mapped with the set-up's video info, so their sizes are the set-up's.
    if (!gst_video_frame_map(&current, &self->info, buffer, flags)) {
        return fail(self, "Cannot map buffer CUDA memory");
    }
    GstVideoFrame previous;
    if (!gst_video_frame_map(&previous, &self->info, self->previous, flags)) {
        gst_video_frame_unmap(&current);
        return fail(self, "Cannot map previous buffer CUDA memory");
    }
    // The buffer's context is pushed, and matches_setup has shown it to be the set-up's.
    if (!gst_cuda_context_push(cuda->context)) {
        gst_video_frame_unmap(&previous);
        gst_video_frame_unmap(&current);
        return fail(self, "Cannot push CUDA context");
    }
    const GstFlowReturn result = gst_vuq_nvcompare_frames(self, &previous, &current, same);
    // The context is popped before unmapping, whatever the compare returned; a compare error is
    // reported ahead of a pop failure.
    const gboolean popped = gst_cuda_context_pop(nullptr);
    gst_video_frame_unmap(&previous);
    gst_video_frame_unmap(&current);
    if (result != GST_FLOW_OK) return result;
    if (!popped) return fail(self, "Cannot pop CUDA context");
    return GST_FLOW_OK;
}

// For each plane, queues an equality compare into the difference map, a minimum over the map into
// device_result and an async copy to host_result, all on the set-up's stream. It then waits for
// the stream once.
GstFlowReturn gst_vuq_nvcompare_frames(GstVUQNvCompare* self, GstVideoFrame* previous,
                                       GstVideoFrame* current, gboolean* same) {
    const NppStreamContext& context = self->npp_stream_context;
    const guint n_planes = MIN(GST_VIDEO_FRAME_N_PLANES(previous), GST_VUQ_NVCOMPARE_MAX_PLANES);
    for (guint i = 0; i < n_planes; ++i) {
        GstVUQNvComparePlane& plane = self->planes[i];
        const auto* a = static_cast<const Npp8u*>(GST_VIDEO_FRAME_PLANE_DATA(previous, i));
        const auto* b = static_cast<const Npp8u*>(GST_VIDEO_FRAME_PLANE_DATA(current, i));
        const int step_a = GST_VIDEO_FRAME_PLANE_STRIDE(previous, i);
        const int step_b = GST_VIDEO_FRAME_PLANE_STRIDE(current, i);
        NppStatus status = NPP_NO_ERROR;
        // Exactly one of the two compare functions is set for a unit.
        if (plane.unit.compare_8u != nullptr) {
            status = plane.unit.compare_8u(a, step_a, b, step_b, plane.difference_map,
                                           plane.difference_step, plane.size, NPP_CMP_EQ, context);
        } else {
            status = plane.unit.compare_16u(reinterpret_cast<const Npp16u*>(a), step_a,
                                            reinterpret_cast<const Npp16u*>(b), step_b,
                                            plane.difference_map, plane.difference_step,
                                            plane.size, NPP_CMP_EQ, context);
        }
        if (status != NPP_NO_ERROR) return fail_npp(self, "Cannot compare frames: %s", status);
        // The map holds 255 where units are equal, as the check below relies on, so its minimum is
        // 255 only if every unit of the plane is equal.
        status = vuq_npp_vtable.nppiMin_8u_C1R_Ctx(
            plane.difference_map, plane.difference_step, plane.size,
            reinterpret_cast<Npp8u*>(plane.scratch), reinterpret_cast<Npp8u*>(plane.device_result),
            context);
        if (status != NPP_NO_ERROR) return fail_npp(self, "Cannot get minimum value: %s", status);
        if (!gst_cuda_result(
                CuMemcpyDtoHAsync(plane.host_result, plane.device_result, 1, context.hStream))) {
            return fail(self, "Cannot copy CUDA memory to host");
        }
    }
    if (!gst_cuda_result(CuStreamSynchronize(context.hStream))) {
        return fail(self, "Cannot synchronize CUDA stream");
    }
    // The drained stream has completed every write that was pending on the frames.
    GST_MEMORY_FLAG_UNSET(get_cuda_mem(current->buffer), VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);
    GST_MEMORY_FLAG_UNSET(get_cuda_mem(previous->buffer), VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);
    *same = TRUE;
    // The frames are equal only if every compared plane's minimum is 255, and the loop stops at
    // the first that is not; for example, minima of 255 and 0 give FALSE.
    for (guint i = 0; i < n_planes && *same; ++i) *same = *self->planes[i].host_result == 255;
    return GST_FLOW_OK;
}

// Adds the compare meta, then logs its structure if it can be found on the buffer.
void gst_vuq_nvcompare_add_meta(GstVUQNvCompare* self, GstBuffer* buffer, gboolean same) {
    gstvuqcomparesync::compare_meta::add_to_buffer(buffer, same != FALSE);
    GstCustomMeta* meta =
        gst_buffer_get_custom_meta(buffer, gstvuqcomparesync::compare_meta::META_NAME);
    if (meta == nullptr) return;
    gchar* text = gst_structure_to_string(gst_custom_meta_get_structure(meta));
    GST_DEBUG_OBJECT(self, "BufPTS: %" G_GUINT64_FORMAT " CustomMeta: %s", GST_BUFFER_PTS(buffer),
                     text);
    g_free(text);
}

// Plane memory is freed with the set-up's context pushed, and the inner scope pops that context
// before its reference is dropped. Stream and previous are released even when no context is held,
// leaving the fields as start sets them.
void gst_vuq_nvcompare_clear_npp(GstVUQNvCompare* self) {
    if (self->context != nullptr) {
        {
            PushedContext pushed(self, self->context);
            gst_vuq_nvcompare_cleanup_planes(self);
        }
        gst_clear_object(&self->context);
    }
    vuq_clear_cuda_stream(&self->stream);
    gst_clear_buffer(&self->previous);
}

// Walks every record, unused ones too, skipping empty fields. Each record is reset, so a repeat
// call frees nothing twice.
void gst_vuq_nvcompare_cleanup_planes(GstVUQNvCompare* self) {
    for (GstVUQNvComparePlane& plane : self->planes) {
        if (plane.difference_map != nullptr) vuq_npp_vtable.nppiFree(plane.difference_map);
        if (plane.scratch != 0) gst_cuda_result(CuMemFree(plane.scratch));
        if (plane.device_result != 0) gst_cuda_result(CuMemFree(plane.device_result));
        if (plane.host_result != nullptr) gst_cuda_result(CuMemFreeHost(plane.host_result));
        plane = GstVUQNvComparePlane{};
    }
}

// Looks the code up in a fixed table of NPP status codes.
const char* npp_status_message(NppStatus status) {
    static constexpr std::pair<NppStatus, const char*> kMessages[] = {
        {10000, "Misaligned dst ROI, speed reduction due to uncoalesced memory accesses warning"},
        {35, "Double size, image size is not multiple of two. Indicates that in case of "
             "422/411/420 sampling the ROI width/height was modified for proper processing"},
        {30, "Wrong intersection quadrangle, the given quadrangle has no intersection with either "
             "the source or destination ROI. Thus no operation was performed"},
        {29, "Wrong intersection ROI, the given ROI has no interestion with either the source or "
             "destination ROI. Thus no operation was performed"},
        {28, "Affine quad incorrect, indicates that the quadrangle passed to one of affine warping "
             "functions does not have necessary properties. First 3 vertices are used, the fourth "
             "vertex discarded"},
        {6, "Divide by zero, divisor is zero however does not terminate the execution"},
        {1, "No operation, indicates that no operation was performed"},
        {0, "Success"},
        {-1, "Reserved"},
        {-2, "Error"},
        {-3, "Not implemented"},
        {-4, "No Memory"},
        {-5, "Bad argument"},
        {-6, "Size"},
        {-7, "Range"},
        {-8, "NULL pointer"},
        {-9, "Memory allocation"},
        {-10, "Divide by zero"},
        {-11, "Out off range"},
        {-12, "Data type"},
        {-13, "Scale range"},
        {-14, "Step is less or equal zero"},
        {-15, "FFT order"},
        {-16, "FFT flag"},
        {-17, "Content match"},
        {-18, "Threshold"},
        {-19, "Threshold negative level"},
        {-20, "Mement 00 zero"},
        {-21, "Mirror flip"},
        {-22, "Interpolation"},
        {-23, "Resize factor"},
        {-33, "Mask size, lower bound is larger than upper bound"},
        {-34, "Anchor point is outside mask"},
        {-37, "Stride is less than the row length"},
        {-47, "Illegal channel index"},
        {-51, "Divisor is equal to zero"},
        {-52, "Channel of interest is not 1, 2, or 3"},
        {-53, "Bad or unsupported number of channels"},
        {-56, "Unallowable values of the transformation coefficients"},
        {-57, "Size of the rectangle region is less than or equal to 1"},
        {-58, "The quadrangle is nonconvex or degenerates into triangle, line or point"},
        {-59, "All values of the mask are zero"},
        {-60, "Wrong order of the destination channels"},
        {-61, "Processed data is corrupted"},
        {-106, "Number of levels for LUT is less than 2"},
        {-107, "Number of levels for histogram is less than 2"},
        {-108, "Step value is not pixel multiple"},
        {-109, "Number overflows the upper or lower limit of the data type"},
        {-201, "One of the output image dimensions is less than 1 pixel"},
        {-210, "Image pixels are constant for quality index"},
        {-213, "Unsupported round mode"},
        {-1000, "CUDA kernel execution"},
        {-1002, "Alignment"},
        {-1003, "Memcpy"},
        {-1004, "Memset"},
        {-1005, "Memfree"},
        {-1006, "HAAR classifier pixel match"},
        {-1020, "Wrong intersection ROI"},
        {-1024, "Texture bind"},
        {-1027, "Not sufficient compute capability"},
        {-1028, "ZeroCrossing mode not supported"},
        {-1030, "LUT palette bitsize"},
        {-1031, "Invalid device pointer"},
        {-1032, "Invalid host pointer"},
        {-9999, "Unsupported mode"},
    };
    // Returns the text of the first entry with the status's code; any code not listed gives
    // "Unknown NPP status".
    for (const auto& [code, text] : kMessages) {
        if (code == status) return text;
    }
    return "Unknown NPP status";
}
}
