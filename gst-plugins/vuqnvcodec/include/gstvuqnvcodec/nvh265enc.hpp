#pragma once
// The settings of the segmented H.265 encoder bin and what its class takes over from the
// upstream "nvh265enc"; the same as for H.264 but without "cabac".

#include <gstvuqnvcodec/common.hpp>

namespace gstvuqnvcodec::nvh265enc {

class Settings : public common::Settings {
public:
    Settings() : common::Settings(common::Codec::H265) {}
    static const vuq_base::Result<std::vector<GParamSpec*>>& properties();
};

const vuq_base::Result<std::vector<GstPadTemplate*>>& pad_templates();

} // namespace gstvuqnvcodec::nvh265enc
