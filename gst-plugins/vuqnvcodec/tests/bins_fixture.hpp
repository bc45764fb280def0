#pragma once
// A process with both bins registered over upstream encoders of the newer NVENC property set
// (test factories): "nvh264enc" with every property, "nvh265enc" without "cabac", and an
// "nvh264dec" whose outputs restrict the H.264 bin's formats (there is no H.265 decoder).

#include "inner_encoder.hpp"
#include "service_log.hpp"

#include <gstvuqnvcodec/plugin_desc.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace test_bins {

inline void register_all() {
    test_log::folder();
    gst_init(nullptr, nullptr);
    test_inner::InnerShape h264;
    h264.factory = "nvh264enc";
    ASSERT_TRUE(test_inner::register_inner_encoder(h264));
    test_inner::InnerShape h265;
    h265.factory = "nvh265enc";
    h265.without = {"cabac"};
    h265.src_caps = "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au";
    ASSERT_TRUE(test_inner::register_inner_encoder(h265));
    ASSERT_TRUE(test_inner::register_decoder("nvh264dec", "video/x-raw(memory:CUDAMemory), format=(string){ NV12, Y444 }; "
                                                          "video/x-raw, format=(string){ NV12, Y444, BGRx }"));
    ASSERT_TRUE(gstvuqnvcodec::plugin_desc::plugin_register_static());
}

// A new element owned by the caller.
inline GstElement* make(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element != nullptr) gst_object_ref_sink(element);
    return element;
}

} // namespace test_bins
