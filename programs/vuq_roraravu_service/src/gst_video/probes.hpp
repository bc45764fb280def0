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
// even_frame_crop_probe (on the crop element before the encoder): at every caps event, sets the
// crop element to drop the last column and row that a chroma-subsampled format cannot encode
// (1366x767 I420 becomes 1366x766), or to pass the frames whole; it says so in the log once per
// size. A frame too small to lose them (1x1) passes whole.
//
// encoder_input_probe (on the encoder's sink pad): notes the size and format the encoder is
// given, which its errors then name (gst_helper::set_error_note).
//
//   auto state = std::make_shared<FixateEncoderCapsState>(capsfilter);
//   gulong id = install_probe(sink_pad, fixate_encoder_caps_probe, state);
//   state->set_probe_id(id);

#include "gst_helper/ref.hpp"
#include "gst_helper/weak_ref.hpp"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

struct EvenFrameCropState {
    explicit EvenFrameCropState(GstElement* crop, std::string encoder) : crop(crop), encoder(std::move(encoder)) {}

    gst_helper::WeakRef<GstElement> crop;
    std::string encoder;  // its factory name, for the log
    std::mutex mutex;
    int right = 0;
    int bottom = 0;
};

// The columns (right) and rows (bottom) a frame of this size and format loses so that each
// chroma plane covers whole samples: the remainder of the width and height by the format's
// subsampling (one of an odd size in I420, none in BGRx or Y444); none where nothing would be
// left of the frame.
struct FrameCrop {
    int right = 0;
    int bottom = 0;
    bool operator==(const FrameCrop&) const = default;
};
FrameCrop even_frame_crop(const GstVideoInfo& info);

// "1366x767 I420", or "" for caps that are not raw video with a size and format.
std::string frame_text(GstCaps* caps);

// Probe callbacks; `state` is a std::shared_ptr of the probe's state (see install_probe).
GstPadProbeReturn caps_change_probe(GstPad* pad, GstPadProbeInfo* info, gpointer state);
GstPadProbeReturn fixate_encoder_caps_probe(GstPad* pad, GstPadProbeInfo* info, gpointer state);
GstPadProbeReturn even_frame_crop_probe(GstPad* pad, GstPadProbeInfo* info, gpointer state);
// Needs no state: the encoder is the pad's parent.
GstPadProbeReturn encoder_input_probe(GstPad* pad, GstPadProbeInfo* info, gpointer unused);

// Installs `probe` as a block-downstream probe sharing `state`; returns GStreamer's probe id.
template <class State>
gulong install_probe(GstPad* pad, GstPadProbeCallback probe, std::shared_ptr<State> state) {
    return gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, probe,
                             new std::shared_ptr<State>(std::move(state)),
                             [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

// Installs `probe` for downstream events, passing everything on (it returns GST_PAD_PROBE_OK),
// sharing `state`; returns GStreamer's probe id.
template <class State>
gulong install_event_probe(GstPad* pad, GstPadProbeCallback probe, std::shared_ptr<State> state) {
    return gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, probe,
                             new std::shared_ptr<State>(std::move(state)),
                             [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

} // namespace vuq_roraravu_service_lib::gst_video
