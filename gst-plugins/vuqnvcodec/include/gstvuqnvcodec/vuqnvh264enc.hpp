#pragma once
// `vuqnvh264enc` (GstVuqNvH264Enc): a bin that encodes raw video of any size as H.264, one stream
// per region of the frame, each region with its own inner "nvh264enc".

#include <gst/gst.h>

namespace gstvuqnvcodec::vuqnvh264enc {

// Registered on the first call; the plug-in calls it only once the upstream encoder passed the
// class's checks.
GType vuq_nv_h264_enc_get_type();

} // namespace gstvuqnvcodec::vuqnvh264enc
