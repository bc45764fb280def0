#pragma once
// Pad probes of the video chain.
//
// caps_change_probe (on the timestamper's sink pad): keeps the first caps of the stream; a later
// caps event with another width or height ends the stream (end-of-stream sent down the chain, the
// caps dropped, every later buffer dropped), since a recording stream cannot change resolution.
//
// fixate_encoder_caps_probe (on the encoder caps filter's sink pad): follows the negotiated caps
// and, at the first buffer, pins them into the caps filter and removes itself, so the encoder
// keeps the caps it started with even when the source changes its format.
//
//   auto state = std::make_shared<FixateEncoderCapsState>(capsfilter);
//   gulong id = install_probe(sink_pad, fixate_encoder_caps_probe, state);
//   state->set_probe_id(id);

#include "gst_helper/ref.hpp"
#include "gst_helper/weak_ref.hpp"

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <optional>

namespace vuq_roraravu_service_lib::gst_video {

struct CapsChangeState {
    std::mutex first_caps_mutex;
    gst_helper::Ref<GstCaps> first_caps{gst_caps_new_empty()};
    std::mutex eos_mutex;
    bool eos_sent = false;
};

struct FixateEncoderCapsState {
    explicit FixateEncoderCapsState(GstElement* capsfilter) : capsfilter(capsfilter) {}

    // Stores the probe's id (0 is no id).
    void set_probe_id(gulong id);

    gst_helper::WeakRef<GstElement> capsfilter;
    std::mutex learned_caps_mutex;
    gst_helper::Ref<GstCaps> learned_caps{gst_caps_new_empty()};
    std::mutex probe_id_mutex;
    std::optional<gulong> probe_id;
};

// Probe callbacks; `state` is a std::shared_ptr of the probe's state (see install_probe).
GstPadProbeReturn caps_change_probe(GstPad* pad, GstPadProbeInfo* info, gpointer state);
GstPadProbeReturn fixate_encoder_caps_probe(GstPad* pad, GstPadProbeInfo* info, gpointer state);

// Installs `probe` as a block-downstream probe sharing `state`; returns GStreamer's probe id.
template <class State>
gulong install_probe(GstPad* pad, GstPadProbeCallback probe, std::shared_ptr<State> state) {
    return gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, probe,
                             new std::shared_ptr<State>(std::move(state)),
                             [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

} // namespace vuq_roraravu_service_lib::gst_video
