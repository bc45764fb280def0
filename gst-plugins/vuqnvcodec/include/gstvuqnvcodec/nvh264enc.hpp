#pragma once
// The settings of the segmented H.264 encoder bin and what its class takes over from the
// upstream "nvh264enc".

#include <gstvuqnvcodec/common.hpp>

namespace gstvuqnvcodec::nvh264enc {

class Settings : public common::Settings {
public:
    Settings() : common::Settings(common::Codec::H264) {}
    // The bin's property specs; "cabac" is among them when nvh264enc has it.
    static const vuq_base::Result<std::vector<GParamSpec*>>& properties();
};

// "sink", "src", "src_%u".
const vuq_base::Result<std::vector<GstPadTemplate*>>& pad_templates();

} // namespace gstvuqnvcodec::nvh264enc
