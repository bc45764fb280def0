/*
 * Applies a video crop meta to a frame by shifting the plane offsets in its video meta and
 * shrinking its width and height, leaving pixel memory alone. Caps fill the video info and pick a
 * format family from the table. Each buffer then goes through prepare_output_buffer, which either
 * hands the input on or makes a buffer over the same memory with copied metas, and then through
 * transform_ip, which bounds-checks the crop and calls the family's offset routine. Allocation
 * answers record whether downstream takes crop metas; when it does, the element switches to
 * passthrough and the metas travel on unapplied.
 */
#include "gstvuqcrop.h"

#include <vuq_gst/plugin.hpp>

#include <algorithm>
#include <initializer_list>
#include <optional>

extern "C" {
// Defined here and declared extern in the header; plugin_init creates it under the name "vuqcrop",
// and GST_CAT_DEFAULT below routes this file's debug macros to it.
GST_DEBUG_CATEGORY(gst_vuq_crop_debug);
}
#define GST_CAT_DEFAULT gst_vuq_crop_debug

extern "C" {
// Defines gst_vuq_crop_get_type and the gst_vuq_crop_parent_class pointer that parent_class()
// reads, and wires in class_init and init below.
G_DEFINE_TYPE(GstVUQCrop, gst_vuq_crop, GST_TYPE_BASE_TRANSFORM)
}

namespace {

// Used for both pad templates; every format listed here appears in exactly one list of kFamilies,
// and width and height start at 1.
constexpr const char* kCaps =
    "video/x-raw, format = (string) { RGB, BGR, RGB16, RGB15, RGBx, xRGB, BGRx, xBGR, RGBA, ARGB, "
    "BGRA, ABGR, GRAY8, GRAY16_LE, GRAY16_BE, AYUV, YVYU, YUY2, UYVY, I420, A420, YV12, Y444, "
    "Y42B, Y41B, I420_10BE, A420_10BE, Y444_10BE, A444_10BE, I422_10BE, A422_10BE, I420_10LE, "
    "A420_10LE, Y444_10LE, A444_10LE, I422_10LE, A422_10LE, I420_12BE, Y444_12BE, I422_12BE, "
    "I420_12LE, Y444_12LE, I422_12LE, GBR, GBR_10BE, GBR_10LE, GBR_12BE, GBR_12LE, GBRA, "
    "GBRA_10BE, GBRA_10LE, GBRA_12BE, GBRA_12LE, NV12, NV21 }, width = (int) [ 1, max ], "
    "height = (int) [ 1, max ], framerate = (fraction) [ 0, max ]";

// Ties a family to its formats; family_of scans these lists in order.
struct FamilyFormats {
    GstVUQCropFamily family;
    std::initializer_list<GstVideoFormat> formats;
};

// No format appears in two lists, so the search order never changes which family is found.
const FamilyFormats kFamilies[] = {
    {GST_VUQ_CROP_FAMILY_PACKED_SIMPLE,
     {GST_VIDEO_FORMAT_AYUV, GST_VIDEO_FORMAT_RGBx, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_xRGB,
      GST_VIDEO_FORMAT_xBGR, GST_VIDEO_FORMAT_RGBA, GST_VIDEO_FORMAT_BGRA, GST_VIDEO_FORMAT_ARGB,
      GST_VIDEO_FORMAT_ABGR, GST_VIDEO_FORMAT_RGB, GST_VIDEO_FORMAT_BGR, GST_VIDEO_FORMAT_GRAY8,
      GST_VIDEO_FORMAT_GRAY16_BE, GST_VIDEO_FORMAT_GRAY16_LE, GST_VIDEO_FORMAT_RGB16,
      GST_VIDEO_FORMAT_RGB15}},
    {GST_VUQ_CROP_FAMILY_PACKED_YVYU,
     {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY, GST_VIDEO_FORMAT_YVYU}},
    {GST_VUQ_CROP_FAMILY_PLANAR,
     {GST_VIDEO_FORMAT_I420,      GST_VIDEO_FORMAT_YV12,      GST_VIDEO_FORMAT_Y41B,
      GST_VIDEO_FORMAT_Y42B,      GST_VIDEO_FORMAT_Y444,      GST_VIDEO_FORMAT_A420,
      GST_VIDEO_FORMAT_I420_10BE, GST_VIDEO_FORMAT_I420_10LE, GST_VIDEO_FORMAT_I422_10BE,
      GST_VIDEO_FORMAT_I422_10LE, GST_VIDEO_FORMAT_Y444_10BE, GST_VIDEO_FORMAT_Y444_10LE,
      GST_VIDEO_FORMAT_GBR,       GST_VIDEO_FORMAT_GBR_10BE,  GST_VIDEO_FORMAT_GBR_10LE,
      GST_VIDEO_FORMAT_A420_10BE, GST_VIDEO_FORMAT_A420_10LE, GST_VIDEO_FORMAT_A422_10BE,
      GST_VIDEO_FORMAT_A422_10LE, GST_VIDEO_FORMAT_A444_10BE, GST_VIDEO_FORMAT_A444_10LE,
      GST_VIDEO_FORMAT_GBRA,      GST_VIDEO_FORMAT_GBRA_10BE, GST_VIDEO_FORMAT_GBRA_10LE,
      GST_VIDEO_FORMAT_GBR_12BE,  GST_VIDEO_FORMAT_GBR_12LE,  GST_VIDEO_FORMAT_GBRA_12BE,
      GST_VIDEO_FORMAT_GBRA_12LE, GST_VIDEO_FORMAT_I420_12BE, GST_VIDEO_FORMAT_I420_12LE,
      GST_VIDEO_FORMAT_I422_12BE, GST_VIDEO_FORMAT_I422_12LE, GST_VIDEO_FORMAT_Y444_12BE,
      GST_VIDEO_FORMAT_Y444_12LE}},
    {GST_VUQ_CROP_FAMILY_SEMI_PLANAR, {GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_NV21}},
};

// Linear search over all families; a format in none of them yields nullopt, which set_caps turns
// into an element error. Example: NV21 is found in the fourth entry and gives SEMI_PLANAR.
std::optional<GstVUQCropFamily> family_of(GstVideoFormat format) {
    for (const FamilyFormats& entry : kFamilies) {
        if (std::find(entry.formats.begin(), entry.formats.end(), format) != entry.formats.end()) {
            return entry.family;
        }
    }
    return std::nullopt;
}

// Holds because GstBaseTransform is the first member of GstVUQCrop, so the instance pointer passed
// in also points at the subclass.
GstVUQCrop* self_of(gpointer object) { return reinterpret_cast<GstVUQCrop*>(object); }

// The base-transform class table, used to chain each overridden virtual to the default behaviour.
GstBaseTransformClass* parent_class() {
    return GST_BASE_TRANSFORM_CLASS(gst_vuq_crop_parent_class);
}

// Formats whose chroma is shared by pixel pairs cannot start a crop on an odd pixel.
GstFlowReturn require_even_origin(GstVUQCrop* self, GstVideoCropMeta* crop) {
    // The check is made per family, not per format: every planar format, Y444 and GBR included,
    // refuses an odd x or y. It reports NOT_SUPPORTED rather than ERROR, so a refused geometry is
    // told apart from a crop outside the frame. Example: YUY2 at x 3 fails here before any offset
    // moves.
    if (crop->x % 2 == 0 && crop->y % 2 == 0) return GST_FLOW_OK;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&self->video_info);
    GST_ELEMENT_ERROR_WITH_DETAILS(
        self, CORE, NOT_IMPLEMENTED, ("Unsupported crop geometry"),
        ("Crop meta (%ux%u+%u+%u) X and Y must be even for the video format %s", crop->width,
         crop->height, crop->x, crop->y, gst_video_format_to_string(format)),
        ("format", GST_TYPE_VIDEO_FORMAT, format, nullptr));
    return GST_FLOW_NOT_SUPPORTED;
}

// A crop that reaches past the frame would point the planes at memory the buffer does not hold,
// and one of width or height 0 is no frame at all: both stop the stream.
GstFlowReturn require_crop_inside(GstVUQCrop* self, const GstVideoMeta* video, const GstVideoCropMeta* crop) {
    // Zero size is judged first in the message, so a crop both empty and outside reports the
    // zero-size text.
    const bool empty = crop->width == 0 || crop->height == 0;
    // Widening to 64 bits keeps the sums from wrapping: for x = G_MAXUINT - 7 and width 16 a
    // 32-bit sum would be 8 and pass, while here it is 2^32 + 8. An exact fit passes: on a 64x48
    // frame, x 63 with width 1 sums to 64.
    const bool outside = guint64{crop->x} + crop->width > video->width || guint64{crop->y} + crop->height > video->height;
    if (!empty && !outside) return GST_FLOW_OK;
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (empty ? "Crop of zero size" : "Crop outside the frame"),
                      ("Crop meta (%ux%u+%u+%u) does not lie inside the %ux%u frame", crop->width, crop->height,
                       crop->x, crop->y, video->width, video->height));
    return GST_FLOW_ERROR;
}

// When downstream cannot take crop metas, declines to carry a crop meta into a metadata copy,
// since the element applies it itself; every other meta, and crop metas when downstream takes
// them, follow the parent's rule.
gboolean gst_vuq_crop_transform_meta(GstBaseTransform* trans, GstBuffer* output, GstMeta* meta,
                                     GstBuffer* input) {
    if (!self_of(trans)->downstream_supports_crop_meta &&
        meta->info->api == GST_VIDEO_CROP_META_API_TYPE) {
        GST_DEBUG_OBJECT(trans, "Have crop meta");
        return FALSE;
    }
    return parent_class()->transform_meta(trans, output, meta, input);
}

gboolean gst_vuq_crop_filter_meta(GstBaseTransform* trans, GstQuery*, GType api,
                                  const GstStructure*) {
    // Returning FALSE for every API keeps the parent's proposal from copying any meta of the
    // decided downstream query into upstream's; propose_allocation adds the video and crop meta
    // entries itself.
    if (api == GST_VIDEO_CROP_META_API_TYPE) GST_DEBUG_OBJECT(trans, "Upstream ask for crop meta");
    return FALSE;
}

// Reads the crop-meta entry of an answered allocation query; the flag drives passthrough in
// set_caps and, for in-place queries, at once in propose_allocation.
void record_downstream_support(GstVUQCrop* self, GstQuery* query) {
    self->downstream_supports_crop_meta =
        gst_query_find_allocation_meta(query, GST_VIDEO_CROP_META_API_TYPE, nullptr);
    GST_DEBUG_OBJECT(self, "Downstream supports video crop meta: %d",
                     self->downstream_supports_crop_meta);
}

// Used when the element decides allocation for itself; the flag is stored before the parent
// decides.
gboolean gst_vuq_crop_decide_allocation(GstBaseTransform* trans, GstQuery* query) {
    record_downstream_support(self_of(trans), query);
    return parent_class()->decide_allocation(trans, query);
}

gboolean gst_vuq_crop_propose_allocation(GstBaseTransform* trans, GstQuery* decide_query,
                                         GstQuery* query) {
    GstVUQCrop* self = self_of(trans);
    GST_DEBUG_OBJECT(self, "Advertising video meta and crop meta support");
    // The parent answers first, so the two metas below are added on top of whatever the parent or
    // downstream left in the query.
    const gboolean answered = parent_class()->propose_allocation(trans, decide_query, query);
    // GStreamer decides no allocation of its own for an in-place element: it passes upstream's
    // query on downstream instead, so downstream's answer shows here, and only here, whether
    // downstream takes crop metas. The frames that follow the answer depend on it.
    if (decide_query == nullptr) {
        record_downstream_support(self, query);
        // Passthrough when downstream takes crop metas: transform_ip is then skipped and buffers
        // keep their crop meta.
        gst_base_transform_set_passthrough(trans, self->downstream_supports_crop_meta);
    }
    // Each meta is added only if absent, so a query downstream already filled never lists one
    // twice, and upstream always sees both offered.
    for (GType api : {GST_VIDEO_META_API_TYPE, GST_VIDEO_CROP_META_API_TYPE}) {
        if (!gst_query_find_allocation_meta(query, api, nullptr)) {
            gst_query_add_allocation_meta(query, api, nullptr);
        }
    }
    // The parent's answer stands; adding metas does not change whether the query counts as
    // answered.
    return answered;
}

gboolean gst_vuq_crop_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps*) {
    GstVUQCrop* self = self_of(trans);
    // Fills video_info, which the offset routines read for strides, pixel strides and subsampling.
    if (!gst_video_info_from_caps(&self->video_info, incaps)) {
        GST_ERROR_OBJECT(self, "invalid incaps %" GST_PTR_FORMAT, incaps);
        return FALSE;
    }
    // Reapplies the passthrough choice from the last recorded allocation answer.
    gst_base_transform_set_passthrough(trans, self->downstream_supports_crop_meta);

    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&self->video_info);
    const std::optional<GstVUQCropFamily> family = family_of(format);
    if (!family) {
        GST_ELEMENT_ERROR_WITH_DETAILS(self, CORE, NOT_IMPLEMENTED, ("Unimplemented video format"),
                                       (nullptr),
                                       ("format", GST_TYPE_VIDEO_FORMAT, format, nullptr));
        return FALSE;
    }
    // Cached so transform_ip picks its routine without a table search per buffer.
    self->family = *family;
    return TRUE;
}

GstFlowReturn gst_vuq_crop_prepare_output_buffer(GstBaseTransform* trans, GstBuffer* input,
                                                 GstBuffer** output) {
    // Passthrough, or a buffer without a crop meta, gives the input itself as output, so it leaves
    // exactly as it came.
    if (gst_base_transform_is_passthrough(trans) || gst_buffer_get_video_crop_meta(input) == nullptr) {
        *output = input;
        return GST_FLOW_OK;
    }
    // A crop meta with no video meta has no offsets to move, so the stream fails, with no error
    // message posted.
    if (gst_buffer_get_video_meta(input) == nullptr) return GST_FLOW_ERROR;
    // A new buffer over the same memory, with copies of the metas that the crop changes.
    *output = gst_buffer_copy(input);
    return GST_FLOW_OK;
}

GstFlowReturn gst_vuq_crop_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
    GstVUQCrop* self = self_of(trans);
    // Both metas are read from the buffer prepare_output_buffer returned, so when a crop applies
    // the changes land on the copies.
    GstVideoMeta* video = gst_buffer_get_video_meta(buffer);
    GstVideoCropMeta* crop = gst_buffer_get_video_crop_meta(buffer);
    // A buffer without a crop meta arrives here as the input itself and leaves untouched.
    if (video == nullptr || crop == nullptr) return GST_FLOW_OK;

    GST_DEBUG_OBJECT(self, "video meta: %ux%u -> crop: %ux%u+%u+%u", video->width, video->height,
                     crop->width, crop->height, crop->x, crop->y);
    // Bounds are checked before any offset moves, so a failing crop leaves the video meta as it
    // was.
    if (GstFlowReturn inside = require_crop_inside(self, video, crop); inside != GST_FLOW_OK) return inside;

    GstFlowReturn result = GST_FLOW_OK;
    // Each family routine shifts plane offsets only; width, height and the crop meta change below
    // once it succeeds.
    switch (self->family) {
    case GST_VUQ_CROP_FAMILY_PACKED_SIMPLE:
        result = gst_vuq_crop_transform_packed_simple(self, video, crop);
        break;
    case GST_VUQ_CROP_FAMILY_PACKED_YVYU:
        result = gst_vuq_crop_transform_packed_yvyu(self, video, crop);
        break;
    case GST_VUQ_CROP_FAMILY_PLANAR: result = gst_vuq_crop_transform_planar(self, video, crop); break;
    case GST_VUQ_CROP_FAMILY_SEMI_PLANAR:
        result = gst_vuq_crop_transform_semi_planar(self, video, crop);
        break;
    // Guards a family value outside the four the enum names.
    default:
        GST_ELEMENT_ERROR(self, CORE, NOT_IMPLEMENTED, ("Unimplemented format"), (nullptr));
        return GST_FLOW_ERROR;
    }
    // A refused origin or a short stride stops here, before width, height or the crop meta change.
    if (result != GST_FLOW_OK) return result;

    // The frame now starts at the crop origin and has exactly the crop's size; removing the crop
    // meta keeps downstream from cropping a second time.
    video->width = crop->width;
    video->height = crop->height;
    gst_buffer_remove_meta(buffer, reinterpret_cast<GstMeta*>(crop));
    return GST_FLOW_OK;
}

} // namespace

extern "C" {

// One plane: the origin lies x pixel strides into row y. Example: BGRx at 4 bytes a pixel with
// crop origin 3,1 moves the offset 12 bytes plus one stride; RGB16 at x 5 moves 10 bytes.
GstFlowReturn gst_vuq_crop_transform_packed_simple(GstVUQCrop* self, GstVideoMeta* video,
                                                   GstVideoCropMeta* crop) {
    g_return_val_if_fail(video->n_planes == 1, GST_FLOW_ERROR);
    // The buffer's stride may exceed the caps stride but not fall short of it, or moving by y rows
    // would count the wrong rows.
    g_return_val_if_fail(video->stride[0] >= GST_VIDEO_INFO_PLANE_STRIDE(&self->video_info, 0),
                         GST_FLOW_ERROR);
    video->offset[0] += gsize{crop->x} * GST_VIDEO_INFO_COMP_PSTRIDE(&self->video_info, 0) +
                        gsize{crop->y} * static_cast<gsize>(video->stride[0]);
    return GST_FLOW_OK;
}

// YUY2, UYVY and YVYU pack one chroma pair per two pixels, so the origin must be even; after that
// the move is the packed one with component 0's pixel stride. Example: YUY2 at x 4 moves 8 bytes.
GstFlowReturn gst_vuq_crop_transform_packed_yvyu(GstVUQCrop* self, GstVideoMeta* video,
                                                 GstVideoCropMeta* crop) {
    if (GstFlowReturn result = require_even_origin(self, crop); result != GST_FLOW_OK) return result;
    return gst_vuq_crop_transform_packed_simple(self, video, crop);
}

// Moves each plane by its own subsampled origin and its own pixel stride.
GstFlowReturn gst_vuq_crop_transform_planar(GstVUQCrop* self, GstVideoMeta* video,
                                            GstVideoCropMeta* crop) {
    if (GstFlowReturn result = require_even_origin(self, crop); result != GST_FLOW_OK) return result;
    const GstVideoFormatInfo* format = self->video_info.finfo;
    for (guint plane = 0; plane < video->n_planes; ++plane) {
        g_return_val_if_fail(
            video->stride[plane] >= GST_VIDEO_INFO_PLANE_STRIDE(&self->video_info, plane),
            GST_FLOW_ERROR);
        // The origin in the plane's own samples: subsampled planes start at the sample that
        // covers the origin.
        const gsize x = crop->x >> GST_VIDEO_FORMAT_INFO_W_SUB(format, plane);
        const gsize y = crop->y >> GST_VIDEO_FORMAT_INFO_H_SUB(format, plane);
        // Example: I420 at 100,50 moves luma 100 bytes plus 50 rows and each chroma plane 50 bytes
        // plus 25 rows; Y41B at x 6 moves chroma 6 >> 2 = 1 byte; 10-bit formats double the bytes
        // through the pixel stride.
        video->offset[plane] += x * GST_VIDEO_FORMAT_INFO_PSTRIDE(format, plane) +
                                y * static_cast<gsize>(video->stride[plane]);
    }
    return GST_FLOW_OK;
}

// NV12 and NV21: a full-size luma plane and a half-height plane of interleaved chroma pairs.
GstFlowReturn gst_vuq_crop_transform_semi_planar(GstVUQCrop* self, GstVideoMeta* video,
                                                 GstVideoCropMeta* crop) {
    g_return_val_if_fail(video->n_planes == 2, GST_FLOW_ERROR);
    if (GstFlowReturn result = require_even_origin(self, crop); result != GST_FLOW_OK) return result;
    for (guint plane = 0; plane < 2; ++plane) {
        g_return_val_if_fail(
            video->stride[plane] >= GST_VIDEO_INFO_PLANE_STRIDE(&self->video_info, plane),
            GST_FLOW_ERROR);
    }
    // The chroma plane holds one interleaved pair for every two pixels of a row pair.
    video->offset[0] += crop->x + gsize{crop->y} * static_cast<gsize>(video->stride[0]);
    // With x even, x bytes into a chroma row is x / 2 pairs of two bytes each, so the byte moves
    // of both planes match while the rows halve. Example: origin 100,50 moves chroma 100 bytes
    // plus 25 rows.
    video->offset[1] += crop->x + gsize{crop->y / 2} * static_cast<gsize>(video->stride[1]);
    return GST_FLOW_OK;
}

// Installs the overrides; both pads share one set of caps, so input and output video info always
// agree.
static void gst_vuq_crop_class_init(GstVUQCropClass* klass) {
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    gst_element_class_set_static_metadata(element_class, "VUQ Crop", "Filter/Video",
                                          "Crops video frames", vuq_gst::plugin::AUTHOR);

    // Frames in CUDA memory first, in system memory second: the crop touches only metas.
    GstCaps* system_caps = gst_caps_from_string(kCaps);
    // The copy gets the CUDA feature and the system caps are appended after it, append taking
    // ownership of them; each pad template takes its own reference, so one unref suffices.
    GstCaps* caps = gst_caps_copy(system_caps);
    gst_caps_set_features(caps, 0, gst_caps_features_new("memory:CUDAMemory", nullptr));
    gst_caps_append(caps, system_caps);
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    trans_class->transform_meta = gst_vuq_crop_transform_meta;
    trans_class->filter_meta = gst_vuq_crop_filter_meta;
    trans_class->decide_allocation = gst_vuq_crop_decide_allocation;
    trans_class->propose_allocation = gst_vuq_crop_propose_allocation;
    trans_class->set_caps = gst_vuq_crop_set_caps;
    trans_class->transform_ip = gst_vuq_crop_transform_ip;
    trans_class->prepare_output_buffer = gst_vuq_crop_prepare_output_buffer;
    // Equal caps on both pads must not turn passthrough on; only the downstream crop-meta answer
    // does.
    trans_class->passthrough_on_same_caps = FALSE;
    // In passthrough transform_ip is skipped, so crop metas reach downstream unapplied.
    trans_class->transform_ip_on_passthrough = FALSE;
}

static void gst_vuq_crop_init(GstVUQCrop* self) {
    // In place: transform_ip edits the metas of the buffer prepare_output_buffer hands over, and
    // no output buffer is allocated.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
}
