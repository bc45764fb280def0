#pragma once
// What the service answers to the Probe commands: whether a configured source starts, what one
// of its pads delivers through its chain compared with what the encoder takes, whether all its
// pads run together, and how long an encoder takes to re-encode a file.
// Each probe first makes sure GStreamer is initialised and fails with that error otherwise; each
// builds everything it uses and drops it before it returns.

#include "gst_helper/probe.hpp"

#include "roraravu_common/configuration/version4/records.hpp"
#include "roraravu_common/protocol/reply.hpp"
#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vuq_roraravu_service_lib::roraravu {

namespace v4 = roraravu_common::configuration::version4;

inline constexpr std::string_view kProbesLogTarget = "vuq_roraravu_service_lib::roraravu";

// Whether the source element reaches READY. Errors: the source element's creation errors, the
// first error the element posted, else "Cannot start element '{key}'".
vuq_base::Result<void> probe_source(const v4::source::Source& source);

// Runs the source with the chain of `pad` until 5 samples came out (pipeline "probe_source_pad")
// and reports how the source's caps compare with the encoder's input: "No video frame conversion
// needed\nUsed: ...", "Need video frame conversion\nFrom source: ...\nTo encoder: ...", the audio
// equivalents, or "" when the two cannot be compared.
vuq_base::Result<std::string> probe_source_pad(const v4::source::Source& source, const v4::source::Pad& pad);

// Runs the source with the chains of all its pads until each output gave 5 samples (pipeline
// "probe_source_full").
vuq_base::Result<void> probe_source_full(const v4::source::Source& source);

// Decodes `input`, converts and encodes it with the encoder and its properties and writes the
// result as Matroska to `output`; the time from PLAYING to end of stream and back to NULL.
// The paths and the encoder key are element property values and a factory name, never pipeline
// description text.
vuq_base::Result<roraravu_common::protocol::reply::Duration> probe_reencode(const std::string& input,
                                                                            const v4::encoder::Encoder& encoder,
                                                                            const std::string& output);

// The pad's chain added to the probe's pipeline and linked to the source element; nothing for a
// pad of neither raw video nor raw audio. Error: "Cannot find source pad of name '{pad}' of
// source '{key}'", the chain builders' errors, the add error, "Failed to link elements '{}' and
// '{}'".
vuq_base::Result<void> add_pad_chain(const v4::source::Source& source, GstElement* source_element,
                                     gst_helper::Probe& probe, const v4::source::Pad& pad);

// The report text of the source-pad probe for the caps seen at the source and at the encoder.
std::string conversion_report(GstCaps* source_caps, GstCaps* encoder_caps);

// A duration as "2.503114s", "12.5ms", "3µs" or "7ns".
std::string duration_text(std::chrono::nanoseconds duration);

} // namespace vuq_roraravu_service_lib::roraravu
