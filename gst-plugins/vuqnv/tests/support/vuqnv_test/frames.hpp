#pragma once
// Test support: video frames in system memory with known bytes, and the bytes of a frame read
// back (CUDA memory is read through GStreamer's own download, which waits for the driver).

#include <gst/gst.h>
#include <gst/video/video.h>

#include <string>
#include <vector>

namespace vuqnv_test {

using Bytes = std::vector<unsigned char>;

inline GstVideoInfo video_info(const char* format, int width, int height) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, gst_video_format_from_string(format), width, height);
    return info;
}

inline std::string caps_text(const GstVideoInfo& info) {
    return std::string("video/x-raw,format=") +
           gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)) +
           ",width=" + std::to_string(GST_VIDEO_INFO_WIDTH(&info)) +
           ",height=" + std::to_string(GST_VIDEO_INFO_HEIGHT(&info)) + ",framerate=30/1";
}

// The byte at (x in bytes, y) of a plane of a frame made with `seed`.
inline unsigned char pattern(unsigned seed, guint plane, gsize x, gsize y) {
    return static_cast<unsigned char>(seed * 31 + plane * 101 + x * 7 + y * 13);
}

// A system-memory frame of `info` whose bytes follow `pattern`, padding included, with a video
// meta describing it.
inline GstBuffer* make_frame(const GstVideoInfo& layout, unsigned seed) {
    GstVideoInfo info = layout;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                   GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                   GST_VIDEO_INFO_N_PLANES(&info), info.offset, info.stride);
    GstVideoFrame frame;
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE);
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const gsize stride = static_cast<gsize>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p));
        for (gint y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p); ++y) {
            for (gsize x = 0; x < stride; ++x) data[y * stride + x] = pattern(seed, p, x, y);
        }
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

// Sets one byte of a plane of a system-memory frame.
inline void poke(GstBuffer* buffer, const GstVideoInfo& info, guint plane, gsize x, gsize y,
                 unsigned char value) {
    GstVideoFrame frame;
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE);
    auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    data[y * static_cast<gsize>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) + x] = value;
    gst_video_frame_unmap(&frame);
}

// The rows of every plane of a frame of `info` (the row bytes of its components, no padding).
inline std::vector<std::vector<Bytes>> rows_of(GstBuffer* buffer, const GstVideoInfo& info) {
    std::vector<std::vector<Bytes>> planes;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return planes;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        auto* data = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const gsize stride = static_cast<gsize>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p));
        const gsize width = static_cast<gsize>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, p)) *
                            static_cast<gsize>(GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, p));
        std::vector<Bytes> rows;
        for (gint y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p); ++y) {
            rows.emplace_back(data + y * stride, data + y * stride + width);
        }
        planes.push_back(std::move(rows));
    }
    gst_video_frame_unmap(&frame);
    return planes;
}

// The rows a frame made with `seed` has in the rectangle at (x, y) of `crop` size, per plane.
inline std::vector<std::vector<Bytes>> pattern_rows(const GstVideoInfo& crop, unsigned seed,
                                                    guint x, guint y) {
    std::vector<std::vector<Bytes>> planes;
    const GstVideoFormatInfo* format = crop.finfo;
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&crop); ++p) {
        const gsize pstride = static_cast<gsize>(GST_VIDEO_INFO_COMP_PSTRIDE(&crop, p));
        const gsize x0 = GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_W_SUB(format, p), x) * pstride;
        const gsize y0 = GST_VIDEO_SUB_SCALE(GST_VIDEO_FORMAT_INFO_H_SUB(format, p), y);
        const gsize width = static_cast<gsize>(GST_VIDEO_INFO_COMP_WIDTH(&crop, p)) * pstride;
        std::vector<Bytes> rows;
        for (gint row = 0; row < GST_VIDEO_INFO_COMP_HEIGHT(&crop, p); ++row) {
            Bytes bytes;
            for (gsize i = 0; i < width; ++i) bytes.push_back(pattern(seed, p, x0 + i, y0 + row));
            rows.push_back(std::move(bytes));
        }
        planes.push_back(std::move(rows));
    }
    return planes;
}

} // namespace vuqnv_test
