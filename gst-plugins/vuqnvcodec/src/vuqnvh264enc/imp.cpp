/*
 * Provides the H.264 bin's GType through the codec-shared bin_get_type.
 */
#include <gstvuqnvcodec/vuqnvh264enc.hpp>

#include <gstvuqnvcodec/common.hpp>

namespace gstvuqnvcodec::vuqnvh264enc {

GType vuq_nv_h264_enc_get_type() { return common::bin_get_type(common::Codec::H264); }

} // namespace gstvuqnvcodec::vuqnvh264enc
