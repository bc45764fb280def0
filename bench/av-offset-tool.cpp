// The two halves of bench/av-offset-benchmark, built by the script with the system's GStreamer:
//
//   av-offset-tool flash SINK     one pipeline (one clock) that shows a full-screen white frame on
//                                 the X display and plays a 10 ms click (1 kHz) into the sound sink
//                                 SINK ("-": none) at the same instant once a second, until
//                                 interrupted
//   av-offset-tool measure FILE…  decodes each recording (one video, one audio stream) as a player
//                                 presents it and prints, per file, the offset of every flash (click
//                                 time minus the first white frame) and the audio time line's steps

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include "white_frame.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A live videotestsrc stamps its frames on a grid of 1/30 s that starts where its first frame
// was made: its frame at each whole second m of running time comes at m plus the grid's phase.
// That frame is shown white, and the click is played from exactly that frame's time.
std::atomic<std::int64_t> last_second{0};
std::atomic<std::int64_t> phase{-1};

GstPadProbeReturn whiten(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
    phase = static_cast<std::int64_t>(pts % (GST_SECOND / 30));
    const auto second = static_cast<std::int64_t>(pts / GST_SECOND);
    if (second <= last_second) return GST_PAD_PROBE_OK;
    last_second = second;
    paint_white(info);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn click(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const std::int64_t shift = phase;
    if (!GST_CLOCK_TIME_IS_VALID(pts) || shift < 0) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    // The test source marks its silence as a gap, which a sink would play as silence whatever it holds.
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        auto* samples = reinterpret_cast<float*>(map.data);
        for (std::size_t i = 0; i < map.size / sizeof(float); ++i) {
            const std::int64_t t = static_cast<std::int64_t>(pts + gst_util_uint64_scale_int(i, GST_SECOND, 48000));
            // Time since the last flash instant (a whole second plus the phase).
            const std::int64_t since = (t - shift) % static_cast<std::int64_t>(GST_SECOND);
            if (t - shift >= static_cast<std::int64_t>(GST_SECOND) && since < static_cast<std::int64_t>(10 * GST_MSECOND)) {
                samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * G_PI * 1000.0 * static_cast<double>(since) / GST_SECOND));
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int flash(const char* sink, int width, int height) {
    const std::string description =
        "videotestsrc is-live=true pattern=black ! video/x-raw,format=I420,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) +
        ",framerate=30/1 ! identity name=flash ! videoconvert ! ximagesink sync=true "
        "audiotestsrc is-live=true wave=silence ! audio/x-raw,format=F32LE,rate=48000,channels=1 ! "
        "identity name=click ! " +
        // The sink follows the system clock in steps of at most 5 ms, not the default 40 ms, or the
        // clicks themselves would wander that far from their flashes, in jumps.
        (std::strcmp(sink, "-") == 0 ? std::string("fakesink sync=true")
                                     : "pulsesink sync=true drift-tolerance=5000 device=" + std::string(sink));
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        std::fprintf(stderr, "flash: %s\n", error->message);
        return 1;
    }
    GstElement* identity = gst_bin_get_by_name(GST_BIN(pipeline), "flash");
    GstPad* src = gst_element_get_static_pad(identity, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, whiten, nullptr, nullptr);
    gst_object_unref(src);
    gst_object_unref(identity);
    identity = gst_bin_get_by_name(GST_BIN(pipeline), "click");
    src = gst_element_get_static_pad(identity, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, click, nullptr, nullptr);
    gst_object_unref(src);
    gst_object_unref(identity);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    g_main_loop_run(loop);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    g_main_loop_unref(loop);
    return 0;
}

struct Track {
    std::mutex mutex;
    bool white = false;
    std::vector<double> flashes;
    double video_end = 0.0;
    std::vector<double> clicks;
    std::vector<std::pair<double, double>> buffers;
    double audio_end = 0.0;
};

GstFlowReturn on_video(GstAppSink* sink, gpointer data) {
    auto* track = static_cast<Track*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const double t = running_seconds(sample, buffer);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    // The middle of the picture: the pointer and any window edge stay out of it.
    double sum = 0.0;
    const std::size_t from = map.size / 2, count = std::min<std::size_t>(256, map.size - from);
    for (std::size_t i = 0; i < count; ++i) sum += map.data[from + i];
    gst_buffer_unmap(buffer, &map);
    const bool white = sum / static_cast<double>(count) > 128.0;
    std::lock_guard lock(track->mutex);
    if (white && !track->white) track->flashes.push_back(t);
    track->white = white;
    track->video_end = t + static_cast<double>(GST_BUFFER_DURATION(buffer)) / GST_SECOND;
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn on_audio(GstAppSink* sink, gpointer data) {
    auto* track = static_cast<Track*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const double t = running_seconds(sample, buffer);
    GstAudioInfo info;
    gst_audio_info_from_caps(&info, gst_sample_get_caps(sample));
    const double rate = GST_AUDIO_INFO_RATE(&info);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const auto* samples = reinterpret_cast<const float*>(map.data);
    const std::size_t count = map.size / sizeof(float);
    std::lock_guard lock(track->mutex);
    find_clicks(samples, count, t, rate, 0.05f, track->clicks);
    gst_buffer_unmap(buffer, &map);
    track->buffers.emplace_back(t, static_cast<double>(count) / rate);
    track->audio_end = t + static_cast<double>(count) / rate;
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

bool decode(const char* path, Track& track) {
    const std::string queue = " ! queue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! ";
    const std::string description =
        std::string("filesrc location=\"") + path + "\" ! matroskademux name=d d.video_0" + queue +
        "decodebin ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=v sync=false d.audio_0" + queue +
        "decodebin ! audioconvert ! audio/x-raw,format=F32LE,channels=1 ! appsink name=a sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        std::fprintf(stderr, "%s: %s\n", path, error->message);
        return false;
    }
    using Callback = GstFlowReturn (*)(GstAppSink*, gpointer);
    const std::pair<const char*, Callback> sinks[] = {{"v", on_video}, {"a", on_audio}};
    for (const auto& [name, callback] : sinks) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = callback;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &track, nullptr);
        gst_object_unref(sink);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 600 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end != nullptr) gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// One line per file: where it starts in the recording, the offset of its first and last flash,
// the least and the most, how often the offset moved by more than 20 ms from one flash to the
// next (a jump), the largest gap or overlap of its audio time line and where its audio ends
// against its video; then one line with all offsets in ms.
int measure(int count, char** paths) {
    double worst = 0.0;
    int jumps_total = 0;
    for (int f = 0; f < count; ++f) {
        Track track;
        if (!decode(paths[f], track)) {
            std::printf("%s: cannot decode\n", paths[f]);
            return 1;
        }
        std::vector<double> offsets;
        for (double flash : track.flashes) {
            double best = NAN;
            for (double click : track.clicks) {
                if (std::fabs(click - flash) < 0.5 && (std::isnan(best) || std::fabs(click - flash) < std::fabs(best))) {
                    best = click - flash;
                }
            }
            if (!std::isnan(best)) offsets.push_back(best * 1000.0);
        }
        double step = 0.0;
        for (std::size_t i = 1; i < track.buffers.size(); ++i) {
            const double s = track.buffers[i].first - (track.buffers[i - 1].first + track.buffers[i - 1].second);
            if (std::fabs(s) > std::fabs(step)) step = s;
        }
        int jumps = 0;
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            if (std::fabs(offsets[i] - offsets[i - 1]) > 20.0) ++jumps;
        }
        jumps_total += jumps;
        if (offsets.empty()) {
            std::printf("file %d: no flash with its click (%zu flashes, %zu clicks)\n", f + 1, track.flashes.size(),
                        track.clicks.size());
            continue;
        }
        const auto [least, most] = std::minmax_element(offsets.begin(), offsets.end());
        worst = std::max({worst, std::fabs(*least), std::fabs(*most)});
        std::printf("file %d: flashes %zu  first %+.0f ms  last %+.0f ms  min %+.0f ms  max %+.0f ms  jumps %d  "
                    "audio step %+.1f ms  audio end - video end %+.0f ms\n",
                    f + 1, offsets.size(), offsets.front(), offsets.back(), *least, *most, jumps, step * 1000.0,
                    (track.audio_end - track.video_end) * 1000.0);
        std::printf("  offsets:");
        for (double o : offsets) std::printf(" %.0f", o);
        std::printf("\n");
    }
    std::printf("largest |offset| %.0f ms, jumps %d\n", worst, jumps_total);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc >= 3 && std::strcmp(argv[1], "flash") == 0) {
        return flash(argv[2], argc >= 5 ? std::atoi(argv[3]) : 1280, argc >= 5 ? std::atoi(argv[4]) : 720);
    }
    if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return measure(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: %s flash SINK [WIDTH HEIGHT] | measure FILE...\n", argv[0]);
    return 2;
}
