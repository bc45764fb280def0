/*
 * Implements the video chain's pad probe callbacks and two pure helpers they build on. Each probe
 * reads a shared_ptr to its state from the probe's user data, so the state stays alive for the
 * callback and may be shared with the code that installed it. State touched by the streaming
 * thread and by other threads sits behind a mutex. Element handles in the state are weak, and a
 * probe whose element has gone lets its item through untouched. even_frame_crop computes the crop
 * from format and size; frame_text formats caps for the log and for error notes.
 */
#include "gst_video/probes.hpp"

#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_video/video_bin.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vuq_roraravu_service_lib::gst_video {

using gst_helper::borrow;
using gst_helper::caps_text;
using gst_helper::Ref;

namespace {

// Compares one field through GstValue, so ints and other value types compare by value; the caller
// has checked that both structures have the field.
bool same_field(const GstStructure* a, const GstStructure* b, const char* field) {
    return gst_value_compare(gst_structure_get_value(a, field), gst_structure_get_value(b, field)) == GST_VALUE_EQUAL;
}

} // namespace

void FixateEncoderCapsState::set_probe_id(gulong id) {
    std::lock_guard lock(probe_id_mutex);
    // 0 is what GStreamer returns when no probe was added, so it is stored as no id and the probe
    // never tries to remove itself.
    probe_id = id != 0 ? std::optional<gulong>(id) : std::nullopt;
}

GstPadProbeReturn caps_change_probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    // Copies the shared_ptr out of the user data, keeping the state alive for the whole callback.
    std::shared_ptr<CapsChangeState> state = *static_cast<std::shared_ptr<CapsChangeState>*>(data);

    // Buffers pass until a resolution change has sent end-of-stream; from then on every buffer is
    // dropped.
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        bool ended = false;
        {
            std::lock_guard lock(state->eos_mutex);
            ended = state->eos_sent;
        }
        if (!ended) return GST_PAD_PROBE_PASS;
        VUQ_DEBUG(kLogTarget, "Caps changed, drop buffer");
        return GST_PAD_PROBE_DROP;
    }

    GstEvent* event = (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0 ? GST_PAD_PROBE_INFO_EVENT(info) : nullptr;
    // Every other item, also the end-of-stream sent below when it re-enters this probe, passes
    // without taking a lock.
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_PASS;

    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    // Held to the end of the callback, also while end-of-stream is sent below.
    std::lock_guard caps_lock(state->first_caps_mutex);
    // first_caps starts empty, so the first caps event is stored and passes.
    if (gst_caps_is_empty(state->first_caps.get())) {
        state->first_caps = borrow(caps);
        return GST_PAD_PROBE_PASS;
    }
    // Caps equal to the first ones, e.g. a repeated negotiation, pass unchanged.
    if (gst_caps_is_equal(state->first_caps.get(), caps)) return GST_PAD_PROBE_PASS;
    VUQ_DEBUG(kLogTarget, "Caps changed old: {}, new: {}", caps_text(state->first_caps.get()), caps_text(caps));

    const GstStructure* old_structure = gst_caps_get_structure(state->first_caps.get(), 0);
    const GstStructure* new_structure = gst_caps_get_structure(caps, 0);
    // Only the first structure of each caps is compared; caps without a size on either side pass,
    // so 1280x720 I420 to 1280x720 NV12 passes while 1280x720 to 1920x1080 ends the stream.
    if (old_structure == nullptr || new_structure == nullptr) return GST_PAD_PROBE_PASS;
    for (const GstStructure* s : {old_structure, new_structure}) {
        if (!gst_structure_has_field(s, "width") || !gst_structure_has_field(s, "height")) return GST_PAD_PROBE_PASS;
    }
    if (same_field(old_structure, new_structure, "width") && same_field(old_structure, new_structure, "height")) {
        return GST_PAD_PROBE_PASS;
    }
    {
        std::lock_guard eos_lock(state->eos_mutex);
        // Set before end-of-stream is sent, so any buffer reaching the probe afterwards is
        // dropped.
        state->eos_sent = true;
    }
    VUQ_ERROR(kLogTarget, "Cannot change resolution during recording, send EOS");
    // End-of-stream is sent into this same pad, and the new caps event itself is dropped, so
    // downstream never sees the new size.
    gst_pad_send_event(pad, gst_event_new_eos());
    return GST_PAD_PROBE_DROP;
}

GstPadProbeReturn fixate_encoder_caps_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    std::shared_ptr<FixateEncoderCapsState> state = *static_cast<std::shared_ptr<FixateEncoderCapsState>*>(data);
    Ref<GstElement> capsfilter = state->capsfilter.get();
    // Once the caps filter is gone there is nothing to pin.
    if (!capsfilter) return GST_PAD_PROBE_PASS;

    // Each caps event replaces the learned caps, so the caps in force at the first buffer are the
    // ones pinned.
    if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_PASS;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        VUQ_TRACE(kLogTarget, "log_caps Learned caps for encoder={}", caps_text(caps));
        std::lock_guard lock(state->learned_caps_mutex);
        state->learned_caps = borrow(caps);
        return GST_PAD_PROBE_PASS;
    }
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) == 0) return GST_PAD_PROBE_PASS;

    Ref<GstCaps> caps;
    {
        std::lock_guard lock(state->learned_caps_mutex);
        // Copied out under the lock, so the property set below runs without holding it.
        caps = borrow(state->learned_caps.get());
    }
    VUQ_TRACE(kLogTarget, "log_caps Fixate encoder caps for encoder={}", caps_text(caps.get()));
    g_object_set(capsfilter.get(), "caps", caps.get(), nullptr);

    std::lock_guard lock(state->probe_id_mutex);
    // exchange leaves no id behind, so the removal happens once even if buffers race; until
    // set_probe_id has stored the id, every buffer sets the caps again and nothing is removed.
    if (std::optional<gulong> id = std::exchange(state->probe_id, std::nullopt)) {
        auto sinks = gst_helper::sink_pads_snapshot(capsfilter.get());
        // The probe sits on the filter's sink pad, the only sink pad a capsfilter has.
        if (!sinks.empty()) gst_pad_remove_probe(sinks.front().get(), *id);
    }
    return GST_PAD_PROBE_PASS;
}

// Takes the largest horizontal and vertical subsampling shift over all components; the shift is a
// log2, hence 1 << sub. I420 has shift 1 both ways, so 641x481 gives right 1, bottom 1.
FrameCrop even_frame_crop(const GstVideoInfo& info) {
    guint w_sub = 0;
    guint h_sub = 0;
    for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS(&info); ++c) {
        w_sub = std::max(w_sub, GST_VIDEO_FORMAT_INFO_W_SUB(info.finfo, c));
        h_sub = std::max(h_sub, GST_VIDEO_FORMAT_INFO_H_SUB(info.finfo, c));
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    // Y41B subsamples the width by 4 (shift 2): a width of 642 gives 642 % 4 = 2 columns.
    FrameCrop crop{width % (1 << w_sub), height % (1 << h_sub)};
    // A size smaller than the subsampling block would be cropped to nothing, so it stays whole.
    if (crop.right >= width) crop.right = 0;
    if (crop.bottom >= height) crop.bottom = 0;
    return crop;
}

std::string frame_text(GstCaps* caps) {
    // Only the first structure is read; caps that are empty, ANY, not video/x-raw, or lack a
    // string format or an int width and height give an empty text.
    if (caps == nullptr || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return {};
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    int width = 0;
    int height = 0;
    const char* format = gst_structure_get_string(structure, "format");
    if (!gst_structure_has_name(structure, "video/x-raw") || format == nullptr ||
        !gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height)) {
        return {};
    }
    return fmt::format("{}x{} {}", width, height, format);
}

namespace {

// Raw video in system memory: what the crop element copies. Other memory it could only crop
// through a crop meta that the encoder may not take, so such frames pass whole.
bool system_memory(GstCaps* caps) {
    // Missing features count as system memory; memory:GLMemory, for one, gives false.
    GstCapsFeatures* features = gst_caps_get_features(caps, 0);
    return features == nullptr || gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY);
}

} // namespace

GstPadProbeReturn even_frame_crop_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    std::shared_ptr<EvenFrameCropState> state = *static_cast<std::shared_ptr<EvenFrameCropState>*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // A non-caps event, or an item without an event, returns at once.
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    Ref<GstElement> crop_element = state->crop.get();
    if (!crop_element) return GST_PAD_PROBE_OK;

    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    FrameCrop crop;
    // Anything not cropped here (other memory, unreadable caps) leaves crop at {0,0}, which sets
    // the element back to passing frames whole.
    if (caps != nullptr && system_memory(caps) && gst_video_info_from_caps(&video, caps)) crop = even_frame_crop(video);

    // Set before the crop element takes the caps, so that its output follows the new size.
    std::lock_guard lock(state->mutex);
    // Unchanged values neither touch the element nor log again, so a repeated caps event at the
    // same size is silent.
    if (crop == FrameCrop{state->right, state->bottom}) return GST_PAD_PROBE_OK;
    state->right = crop.right;
    state->bottom = crop.bottom;
    // Both properties are set in one call while the lock is held, so concurrent caps events cannot
    // interleave their values.
    g_object_set(crop_element.get(), "right", crop.right, "bottom", crop.bottom, nullptr);
    if (crop.right != 0 || crop.bottom != 0) {
        // For 641x481 I420 the message says the last column and row are dropped and the video is
        // 640x480.
        VUQ_INFO(kLogTarget, "{} frames have a size their subsampled chroma does not cover: the last {} dropped "
                 "before {}, the video is {}x{}",
                 frame_text(caps),
                 crop.right != 0 && crop.bottom != 0 ? "column and row are"
                 : crop.right != 0                   ? "column is"
                                                     : "row is",
                 state->encoder, GST_VIDEO_INFO_WIDTH(&video) - crop.right, GST_VIDEO_INFO_HEIGHT(&video) - crop.bottom);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn encoder_input_probe(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    // The parent is looked up per event; a pad no longer in an encoder has none and is skipped.
    Ref<GstElement> encoder = gst_helper::adopt(gst_pad_get_parent_element(pad));
    if (!encoder) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const std::string frames = frame_text(caps);
    // Caps that frame_text cannot describe set an empty note rather than leaving the old one.
    gst_helper::set_error_note(encoder.get(), frames.empty() ? std::string() : fmt::format("It was given {} frames.", frames));
    return GST_PAD_PROBE_OK;
}

} // namespace vuq_roraravu_service_lib::gst_video
