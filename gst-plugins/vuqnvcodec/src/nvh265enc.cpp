/*
 * Serves the H.265 encoder's property specs and pad templates by passing Codec::H265 to the shared
 * common lookups.
 */
#include <gstvuqnvcodec/nvh265enc.hpp>

namespace gstvuqnvcodec::nvh265enc {

const vuq_base::Result<std::vector<GParamSpec*>>& Settings::properties() {
    return common::property_specs(common::Codec::H265);
}

const vuq_base::Result<std::vector<GstPadTemplate*>>& pad_templates() {
    return common::pad_templates(common::Codec::H265);
}

} // namespace gstvuqnvcodec::nvh265enc
