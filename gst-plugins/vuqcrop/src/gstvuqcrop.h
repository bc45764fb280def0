#pragma once
// "vuqcrop": applies a video crop meta by moving the plane offsets of the buffer's video meta,
// without touching pixel data, so it works alike in system and in CUDA memory. When downstream
// takes crop metas itself, it lets them through.

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

extern "C" {

#define GST_TYPE_VUQ_CROP (gst_vuq_crop_get_type())

// How a format's planes move to the crop origin.
enum GstVUQCropFamily {
    GST_VUQ_CROP_FAMILY_PACKED_SIMPLE,
    GST_VUQ_CROP_FAMILY_PACKED_YVYU,
    GST_VUQ_CROP_FAMILY_PLANAR,
    GST_VUQ_CROP_FAMILY_SEMI_PLANAR,
};

struct GstVUQCrop {
    GstBaseTransform parent;
    GstVideoInfo video_info;
    // Recorded when the allocation is decided; takes effect at the next caps.
    gboolean downstream_supports_crop_meta;
    GstVUQCropFamily family;
};

struct GstVUQCropClass {
    GstBaseTransformClass parent_class;
};

GType gst_vuq_crop_get_type(void);

// The element's debug category ("vuqcrop"), made by the plug-in's init.
GST_DEBUG_CATEGORY_EXTERN(gst_vuq_crop_debug);

GstFlowReturn gst_vuq_crop_transform_packed_simple(GstVUQCrop* self, GstVideoMeta* video,
                                                   GstVideoCropMeta* crop);
GstFlowReturn gst_vuq_crop_transform_packed_yvyu(GstVUQCrop* self, GstVideoMeta* video,
                                                 GstVideoCropMeta* crop);
GstFlowReturn gst_vuq_crop_transform_planar(GstVUQCrop* self, GstVideoMeta* video,
                                            GstVideoCropMeta* crop);
GstFlowReturn gst_vuq_crop_transform_semi_planar(GstVUQCrop* self, GstVideoMeta* video,
                                                 GstVideoCropMeta* crop);
}
