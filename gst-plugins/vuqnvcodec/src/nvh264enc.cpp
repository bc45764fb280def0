/*
 * Serves the H.264 encoder's property specs and pad templates by passing Codec::H264 to the shared
 * common lookups.
 */
#include <gstvuqnvcodec/nvh264enc.hpp>

namespace gstvuqnvcodec::nvh264enc {

const vuq_base::Result<std::vector<GParamSpec*>>& Settings::properties() {
    return common::property_specs(common::Codec::H264);
}

const vuq_base::Result<std::vector<GstPadTemplate*>>& pad_templates() {
    return common::pad_templates(common::Codec::H264);
}

} // namespace gstvuqnvcodec::nvh264enc
