/*
 * Provides the H.265 bin's GType through the codec-shared bin_get_type.
 */
#include <gstvuqnvcodec/vuqnvh265enc.hpp>

#include <gstvuqnvcodec/common.hpp>

namespace gstvuqnvcodec::vuqnvh265enc {

GType vuq_nv_h265_enc_get_type() { return common::bin_get_type(common::Codec::H265); }

} // namespace gstvuqnvcodec::vuqnvh265enc
