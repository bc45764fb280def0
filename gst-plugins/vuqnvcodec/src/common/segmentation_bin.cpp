// The inner chain of a bin, built once the input caps are known: one chain per region of the
// frame, each ending in its own inner encoder. This build has no region chains: the bin takes
// its input but encodes nothing, and says so in the service log when the input arrives.

#include <gstvuqnvcodec/common.hpp>

namespace gstvuqnvcodec::common {

vuq_base::Result<void> build_segmentation_bin(GstBin* /*bin*/, Codec /*codec*/, GstCaps* /*caps*/) {
    return vuq_base::fail("The region chains of the segmented encoders are not available in this build");
}

} // namespace gstvuqnvcodec::common
