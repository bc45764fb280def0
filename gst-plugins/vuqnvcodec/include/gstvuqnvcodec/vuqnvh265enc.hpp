#pragma once
// `vuqnvh265enc` (GstVuqNvH265Enc): the H.265 bin, each region with its own inner "nvh265enc".

#include <gst/gst.h>

namespace gstvuqnvcodec::vuqnvh265enc {

GType vuq_nv_h265_enc_get_type();

} // namespace gstvuqnvcodec::vuqnvh265enc
