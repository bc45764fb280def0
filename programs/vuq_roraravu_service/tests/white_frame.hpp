#pragma once
// Shared by the A/V offset tests and bench/av-offset-tool.cpp (built on its own by the benchmark):
// painting the flash, and reading flashes and clicks back from a decoded file.

#include <gst/gst.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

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

// Seconds of running time at which the sample's buffer starts.
inline double running_seconds(GstSample* sample, GstBuffer* buffer) {
    const GstClockTime rt =
        gst_segment_to_running_time(gst_sample_get_segment(sample), GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    return static_cast<double>(rt) / GST_SECOND;
}

// Adds the onset of every click in mono samples that start at `t`: a sample over `threshold`
// more than half a second after the previous onset.
inline void find_clicks(const float* samples, std::size_t count, double t, double rate, float threshold,
                        std::vector<double>& clicks) {
    for (std::size_t i = 0; i < count; ++i) {
        const double at = t + static_cast<double>(i) / rate;
        if (std::fabs(samples[i]) > threshold && (clicks.empty() || at > clicks.back() + 0.5)) clicks.push_back(at);
    }
}
