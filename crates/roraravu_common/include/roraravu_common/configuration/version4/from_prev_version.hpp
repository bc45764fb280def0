#pragma once
// The step from configuration file version 3 to the current version 4.

#include "roraravu_common/configuration/version3/records.hpp"
#include "roraravu_common/configuration/version4/records.hpp"

namespace roraravu_common::configuration::version4::from_prev_version {

// Audio sources first, then the video source, each as a source with one pad "src" carrying the caps
// filter and the encoder.
cnf::ConfigurationData convert(version3::cnf::ConfigurationData data);
source::Source convert(version3::audio_source::AudioSource source);
source::Source convert(version3::video_source::VideoSource source);
encoder::Encoder convert(version3::encoder::Encoder encoder);
// A structure list holding an `Any`-keyed structure becomes AnyMediaTypeAndFeature with that
// structure's fields; every other structure of such a list is dropped.
capability::Capability convert(version3::capability::Capability capability);
property::Properties convert(version3::property::PropertyMap properties);

}  // namespace roraravu_common::configuration::version4::from_prev_version
