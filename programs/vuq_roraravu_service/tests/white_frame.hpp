#pragma once
// Shared by the A/V offset tests and bench/av-offset-tool.cpp (built on its own by the benchmark).

#include <gst/gst.h>

#include <cstring>

// Makes the probed I420 frame white: its luma plane at full white, in a writable copy if needed.
inline void paint_white(GstPadProbeInfo* info) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        std::memset(map.data, 235, map.size * 2 / 3);
        gst_buffer_unmap(buffer, &map);
    }
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
}
