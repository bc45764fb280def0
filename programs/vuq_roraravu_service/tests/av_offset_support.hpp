#pragma once
// What the A/V offset tests read back from a recording: a picture that flashes white at whole
// seconds of the pipeline's running time, clicks sounded at the same instants, and the audio
// time line. Each file is decoded with GStreamer as a player would present it (running time of
// every stream); the offset of a flash is the time of its click minus the time of the white frame.

#include "recording_support.hpp"
#include "white_frame.hpp"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace av_offset_test {

using recording_test::adopt;
using recording_test::Ref;

struct AudioTrack {
    std::vector<double> clicks;                      // onsets, seconds
    std::vector<std::pair<double, double>> buffers;  // start and duration of each decoded buffer
    double end = 0.0;
};

struct Decoded {
    bool ok = false;
    std::vector<double> flashes;  // first white frame of each flash, seconds
    double video_end = 0.0;
    std::vector<AudioTrack> audio;
};

struct DecodeState {
    std::mutex mutex;
    bool white = false;
    Decoded out;
};

inline GstFlowReturn on_video(GstAppSink* sink, gpointer data) {
    auto* state = static_cast<DecodeState*>(data);
    std::unique_ptr<GstSample, void (*)(GstSample*)> sample(gst_app_sink_pull_sample(sink),
                                                            [](GstSample* s) { gst_sample_unref(s); });
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const double t = running_seconds(sample.get(), buffer);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    double sum = 0.0;
    const std::size_t row = std::min<std::size_t>(map.size, 64);
    for (std::size_t i = 0; i < row; ++i) sum += map.data[i];
    gst_buffer_unmap(buffer, &map);
    const bool white = sum / static_cast<double>(row) > 128.0;
    std::lock_guard lock(state->mutex);
    if (white && !state->white) state->out.flashes.push_back(t);
    state->white = white;
    state->out.video_end = t + static_cast<double>(GST_BUFFER_DURATION(buffer)) / GST_SECOND;
    return GST_FLOW_OK;
}

struct AudioSink {
    DecodeState* state;
    std::size_t index;
};

inline GstFlowReturn on_audio(GstAppSink* sink, gpointer data) {
    auto* which = static_cast<AudioSink*>(data);
    std::unique_ptr<GstSample, void (*)(GstSample*)> sample(gst_app_sink_pull_sample(sink),
                                                            [](GstSample* s) { gst_sample_unref(s); });
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const double t = running_seconds(sample.get(), buffer);
    GstAudioInfo info;
    gst_audio_info_from_caps(&info, gst_sample_get_caps(sample.get()));
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const auto* samples = reinterpret_cast<const float*>(map.data);
    const std::size_t count = map.size / sizeof(float);
    const double duration = static_cast<double>(count) / GST_AUDIO_INFO_RATE(&info);
    std::lock_guard lock(which->state->mutex);
    AudioTrack& track = which->state->out.audio[which->index];
    find_clicks(samples, count, t, GST_AUDIO_INFO_RATE(&info), 0.1f, track.clicks);
    gst_buffer_unmap(buffer, &map);
    track.buffers.emplace_back(t, duration);
    track.end = t + duration;
    return GST_FLOW_OK;
}

// Decodes a recorded file with one video and `audio_streams` audio streams.
inline Decoded decode(const std::string& path, std::size_t audio_streams) {
    const std::string queue = " ! queue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! ";
    std::string description = "filesrc location=\"" + path + "\" ! matroskademux name=d d.video_0" + queue +
                              "decodebin ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=v sync=false";
    for (std::size_t i = 0; i < audio_streams; ++i) {
        description += " d.audio_" + std::to_string(i) + queue +
                       "decodebin ! audioconvert ! audio/x-raw,format=F32LE,channels=1 ! appsink name=a" +
                       std::to_string(i) + " sync=false";
    }
    DecodeState state;
    state.out.audio.resize(audio_streams);
    std::vector<AudioSink> audio_sinks;
    for (std::size_t i = 0; i < audio_streams; ++i) audio_sinks.push_back(AudioSink{&state, i});
    GError* error = nullptr;
    Ref<GstElement> pipeline = adopt(gst_parse_launch(description.c_str(), &error));
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    auto connect = [&](const std::string& name, GstFlowReturn (*callback)(GstAppSink*, gpointer), gpointer data) {
        Ref<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), name.c_str()));
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = callback;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, data, nullptr);
    };
    connect("v", on_video, &state);
    for (std::size_t i = 0; i < audio_streams; ++i) connect("a" + std::to_string(i), on_audio, &audio_sinks[i]);
    if (auto failed = recording_test::run(pipeline.get(), std::nullopt, std::chrono::seconds(120))) return {};
    std::lock_guard lock(state.mutex);
    state.out.ok = true;
    return state.out;
}

// The click nearest to each flash, as offsets (click minus the whole second the flash stands for,
// `phase` before it); a flash without a click within half a second gives NaN.
inline std::vector<double> offsets(const std::vector<double>& flashes, const std::vector<double>& clicks,
                                   double phase) {
    std::vector<double> out;
    for (double shown : flashes) {
        const double flash = shown - phase;
        double best = NAN;
        for (double click : clicks) {
            if (std::fabs(click - flash) < 0.5 && (std::isnan(best) || std::fabs(click - flash) < std::fabs(best))) {
                best = click - flash;
            }
        }
        out.push_back(best);
    }
    return out;
}

// The largest step between one decoded audio buffer's end and the next one's start: a gap when
// positive, an overlap when negative.
inline double worst_step(const AudioTrack& track) {
    double worst = 0.0;
    for (std::size_t i = 1; i < track.buffers.size(); ++i) {
        const double step = track.buffers[i].first - (track.buffers[i - 1].first + track.buffers[i - 1].second);
        if (std::fabs(step) > std::fabs(worst)) worst = step;
    }
    return worst;
}

// A live videotestsrc stamps its frames on a grid of 1/30 s that starts where its first frame
// was made, not at running time 0: the frame it makes at each whole second m comes at m plus the
// grid's phase. That frame flashes white (the others stay as the source made them: black), and
// the phase is kept, so that a flash can be put back to the whole second it stands for.
struct Flashes {
    std::atomic<std::int64_t> last_second{0};
    std::atomic<std::int64_t> phase{-1};
};

inline GstPadProbeReturn flash_at_whole_seconds(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* flashes = static_cast<Flashes*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
    const auto second = static_cast<std::int64_t>(pts / GST_SECOND);
    if (second <= flashes->last_second) return GST_PAD_PROBE_OK;
    flashes->last_second = second;
    // Only the frame made at the whole second stands for it: a first frame that comes later in its
    // second (a slow start) would stand for a second in which the sound devices may not have run.
    if (pts - static_cast<GstClockTime>(second) * GST_SECOND >= GST_SECOND / 30) return GST_PAD_PROBE_OK;
    flashes->phase = static_cast<std::int64_t>(pts % GST_SECOND);
    paint_white(info);
    return GST_PAD_PROBE_OK;
}

// The flashing picture: a live black test picture, 160x120 I420 at 30 frames per second, whose
// frames are stamped on the pipeline clock's grid.
inline roraravu_common::configuration::version4::source::Source flashing_video() {
    namespace v4 = roraravu_common::configuration::version4;
    using recording_test::pad;
    using recording_test::props;
    return recording_test::source(
        "videotestsrc",
        props({{"is-live", v4::property::Property::boolean(true)},
               {"pattern", v4::property::Property::enumeration(v4::enums::EnumValue(2))}}),
        {pad("src", recording_test::fast_h264(),
             v4::capability::Capability::string(
                 "video/x-raw, format=(string)I420, width=(int)160, height=(int)120, framerate=(fraction)30/1"))});
}

// Installs the flash probe on the pipeline's videotestsrc.
inline bool install_flashes(GstElement* pipeline, Flashes& flashes) {
    bool found = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "videotestsrc") == 0) {
            Ref<GstPad> src = adopt(gst_element_get_static_pad(element, "src"));
            gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, flash_at_whole_seconds, &flashes, nullptr);
            found = true;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

} // namespace av_offset_test
