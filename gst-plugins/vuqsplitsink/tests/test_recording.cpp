// Real recording pipelines through the split sink: files cut after the set minutes, named from
// the capture time, playable, announced with their muxers; and key units of an auxiliary video
// stream aligned with the main one at every cut.

#include "splitsink_test_support.hpp"

#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using test_support::add_split_sink;
using test_support::Announced;
using test_support::run_pipeline;
using test_support::string_property;
using test_support::TempDir;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new test_support::GstEnvironment);

struct Playback {
    int frames = 0;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
};

void count_frame(GstElement*, GstBuffer*, GstPad*, gpointer data) {
    ++*static_cast<int*>(data);
}

// A pipeline that decodes the file and counts its frames into `frames`.
GstElement* decoder(const std::string& path, int* frames) {
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=src ! matroskademux ! h264parse ! avdec_h264 ! fakesink name=out signal-handoffs=true",
        nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_object_unref(src);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_signal_connect(out, "handoff", G_CALLBACK(count_frame), frames);
    gst_object_unref(out);
    return pipeline;
}

// Decodes the whole file and reports its frames and duration.
Playback play(const std::string& path) {
    Playback result;
    GstElement* pipeline = decoder(path, &result.frames);
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
    EXPECT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    gint64 duration = -1;
    if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration)) {
        result.duration = static_cast<GstClockTime>(duration);
    }
    EXPECT_EQ(run_pipeline(pipeline), "") << path;
    gst_object_unref(pipeline);
    return result;
}

// The frames of a file that is still being written, decoded as far as it goes (its last cluster
// is unfinished).
int frames_so_far(const std::string& path) {
    int frames = 0;
    GstElement* pipeline = decoder(path, &frames);
    run_pipeline(pipeline);
    gst_object_unref(pipeline);
    return frames;
}

std::string file_time_part(const std::string& path) {
    const auto start = path.rfind("rec_") + 4;
    return path.substr(start, path.rfind(".mkv") - start);
}

// Indices of the key frames among the buffers that pass the pad.
struct KeyFrames {
    std::mutex lock;
    guint64 buffers = 0;
    std::vector<guint64> indices;
};

GstPadProbeReturn record_key_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* key_frames = static_cast<KeyFrames*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard lock(key_frames->lock);
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        key_frames->indices.push_back(key_frames->buffers);
    }
    ++key_frames->buffers;
    return GST_PAD_PROBE_OK;
}

// Puts a probe on the "src" pad of the pipeline's element of that name.
void probe_src(GstElement* pipeline, const char* name, GstPadProbeType type, GstPadProbeCallback callback,
               gpointer data) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
    GstPad* pad = gst_element_get_static_pad(element, "src");
    gst_pad_add_probe(pad, type, callback, data, nullptr);
    gst_object_unref(pad);
    gst_object_unref(element);
}

void watch_key_frames(GstElement* pipeline, const char* encoder, KeyFrames& key_frames) {
    probe_src(pipeline, encoder, GST_PAD_PROBE_TYPE_BUFFER, record_key_frame, &key_frames);
}

// Asks the split sink for a new file when the watched pad has passed the given buffer count.
struct SplitRequest {
    GstElement* sink;
    int after_buffers;
    int seen = 0;
};

GstPadProbeReturn request_split(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* request = static_cast<SplitRequest*>(data);
    if (++request->seen == request->after_buffers) {
        g_signal_emit_by_name(request->sink, "next-file");
    }
    return GST_PAD_PROBE_OK;
}

// Holds the stream back at a given buffer until released (at most two minutes, so that a failing
// test does not hang; longer than the test waits for the file meanwhile).
struct Hold {
    explicit Hold(int buffer) : at_buffer(buffer) {}
    std::mutex lock;
    std::condition_variable changed;
    const int at_buffer;
    int seen = 0;
    bool holding = false;
    bool released = false;
};

GstPadProbeReturn hold_stream(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* hold = static_cast<Hold*>(data);
    std::unique_lock lock(hold->lock);
    if (++hold->seen == hold->at_buffer) {
        hold->holding = true;
        hold->changed.notify_all();
        hold->changed.wait_for(lock, std::chrono::minutes(2), [hold] { return hold->released; });
    }
    return GST_PAD_PROBE_OK;
}

constexpr const char* source =
    "videotestsrc num-buffers=300 ! video/x-raw,width=64,height=48,framerate=2/1 ! "
    "vuqabstimestamper ! ";
constexpr const char* encoder = "x264enc speed-preset=ultrafast tune=zerolatency key-int-max=100000";

} // namespace

// 150 s of stream time, cut every minute: three files, each announced once and playable.
TEST(SplitSinkRecording, WritesAFileEveryMinute) {
    TempDir dir;
    const std::string pattern = dir.path() + "/sub/dir/rec_{s}_{6f}.mkv";
    gchar* description = g_strdup_printf("%s%s ! h264parse name=main", source, encoder);
    GstElement* pipeline = gst_parse_launch(description, nullptr);
    g_free(description);
    ASSERT_NE(pipeline, nullptr);
    Announced announced;
    GstElement* sink = add_split_sink(pipeline, pattern, announced, {"main"});

    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    gst_object_unref(bus);
    // Until the pipeline stops, the last file is the current location.
    const std::string last_location = string_property(G_OBJECT(sink), "current-location");
    gst_element_set_state(pipeline, GST_STATE_NULL);

    ASSERT_EQ(announced.paths.size(), 3u);
    EXPECT_EQ(announced.muxer_ready_without_location, 0);
    EXPECT_EQ(last_location, announced.paths.back());
    int frames = 0;
    for (std::size_t i = 0; i < announced.paths.size(); ++i) {
        const std::string& path = announced.paths[i];
        ASSERT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) << path;
        // The muxer records the capture time of the file's first buffer, which also names it.
        EXPECT_EQ(announced.creation_times[i], file_time_part(path));
        if (i > 0) {
            EXPECT_LT(announced.paths[i - 1], path);
        }
        const Playback playback = play(path);
        EXPECT_GT(playback.frames, 0) << path;
        frames += playback.frames;
        if (i < 2) {
            EXPECT_NEAR(static_cast<double>(playback.duration) / GST_SECOND, 60.0, 1.0) << path;
        }
    }
    EXPECT_EQ(frames, 300);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// A pattern that names every file of a recording alike (no time in it, or a time coarser than
// the split) still gives one file per minute: the later ones are numbered.
TEST(SplitSinkRecording, FilesNamedAlikeAreNumberedNotOverwritten) {
    TempDir dir;
    gchar* description = g_strdup_printf("%s%s ! h264parse name=main", source, encoder);
    GstElement* pipeline = gst_parse_launch(description, nullptr);
    g_free(description);
    Announced announced;
    GstElement* sink = add_split_sink(pipeline, dir.path() + "/rec.mkv", announced, {"main"});
    EXPECT_EQ(run_pipeline(pipeline), "");
    EXPECT_EQ(announced.paths, (std::vector<std::string>{dir.path() + "/rec.mkv", dir.path() + "/rec_1.mkv",
                                                         dir.path() + "/rec_2.mkv"}));
    int frames = 0;
    for (const std::string& path : announced.paths) {
        frames += play(path).frames;
    }
    EXPECT_EQ(frames, 300);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// A second region of the same frames on "video_aux_%u" gets its key frames at exactly the
// frames where the main stream gets them for the cuts.
TEST(SplitSinkRecording, AuxiliaryVideoKeyFramesFollowTheCuts) {
    TempDir dir;
    gchar* description = g_strdup_printf(
        "%s tee name=t ! queue ! %s name=main_enc ! h264parse name=main "
        "t. ! queue ! %s name=aux_enc ! h264parse name=aux",
        source, encoder, encoder);
    GstElement* pipeline = gst_parse_launch(description, nullptr);
    g_free(description);
    ASSERT_NE(pipeline, nullptr);
    Announced announced;
    GstElement* sink =
        add_split_sink(pipeline, dir.path() + "/rec_{s}_{9f}.mkv", announced, {"main", "aux"});
    KeyFrames main_keys;
    KeyFrames aux_keys;
    watch_key_frames(pipeline, "main_enc", main_keys);
    watch_key_frames(pipeline, "aux_enc", aux_keys);

    EXPECT_EQ(run_pipeline(pipeline), "");

    EXPECT_EQ(announced.paths.size(), 3u);
    EXPECT_EQ(main_keys.buffers, 300u);
    EXPECT_EQ(aux_keys.buffers, 300u);
    EXPECT_GE(main_keys.indices.size(), 3u);
    EXPECT_EQ(main_keys.indices, aux_keys.indices);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// Without a time limit only next-file splits: once, here, at the next key frame.
TEST(SplitSinkRecording, NextFileStartsANewFile) {
    TempDir dir;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=100 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
        "vuqabstimestamper ! x264enc speed-preset=ultrafast tune=zerolatency key-int-max=10 "
        "name=main_enc ! h264parse name=main",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    Announced announced;
    GstElement* sink =
        add_split_sink(pipeline, dir.path() + "/rec_{s}_{9f}.mkv", announced, {"main"});
    g_object_set(sink, "max-size-time", static_cast<guint64>(0), nullptr);
    SplitRequest request{sink, 40};
    probe_src(pipeline, "main_enc", GST_PAD_PROBE_TYPE_BUFFER, request_split, &request);

    EXPECT_EQ(run_pipeline(pipeline), "");
    ASSERT_EQ(announced.paths.size(), 2u);
    const int first = play(announced.paths[0]).frames;
    const int second = play(announced.paths[1]).frames;
    EXPECT_GE(first, 40);
    EXPECT_LE(first, 50);
    EXPECT_EQ(first + second, 100);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// A stretch of video reaches the file as soon as the key frame after it has come, so that a
// recording that ends without a word loses only what followed its last key frame. The file sink
// kept the muxer's output until the muxer went back to finish a cluster, which it does when the
// next cluster begins, a key frame later: with a key frame every 10 frames and the stream held
// back after its third (frame 20), the file held only the first 10 frames. Now it holds 20.
TEST(SplitSinkRecording, AStretchReachesTheFileOnceTheKeyFrameAfterItHasCome) {
    TempDir dir;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=40 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
        "vuqabstimestamper ! x264enc speed-preset=ultrafast tune=zerolatency key-int-max=10 ! "
        "h264parse name=main",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    Announced announced;
    const std::string path = dir.path() + "/rec.mkv";
    GstElement* sink = add_split_sink(pipeline, path, announced, {"main"});
    Hold hold(22);
    probe_src(pipeline, "main", GST_PAD_PROBE_TYPE_BUFFER, hold_stream, &hold);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    {
        std::unique_lock lock(hold.lock);
        ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::minutes(1), [&hold] { return hold.holding; }));
    }
    // The muxer writes on a streaming thread of its own: the file is read until the frames are in
    // it, for at most a minute.
    int frames = frames_so_far(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (frames < 20 && std::chrono::steady_clock::now() < deadline) {
        g_usleep(50000);
        frames = frames_so_far(path);
    }
    EXPECT_EQ(frames, 20);
    {
        std::lock_guard lock(hold.lock);
        hold.released = true;
        hold.changed.notify_all();
    }
    EXPECT_EQ(run_pipeline(pipeline), "");
    EXPECT_EQ(play(path).frames, 40);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// A live stream that stops bringing frames (a still screen whose unchanged frames are dropped
// upstream) still has its last frames held unwritten, and no frame comes that could ask for the
// key frame after them: the split sink asks on the pipeline clock, five seconds of running time
// after the last key frame. The pipeline then stops while the next request is pending.
struct StillStream {
    std::mutex lock;
    std::condition_variable asked;
    GstElement* pipeline = nullptr;
    int passed = 0;
    std::vector<GstClockTime> requests;  // running times at which the encoder was asked
};

GstPadProbeReturn pass_five_frames(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* still = static_cast<StillStream*>(data);
    std::lock_guard lock(still->lock);
    return ++still->passed <= 5 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn note_request(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* still = static_cast<StillStream*>(data);
    if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
        GstClock* clock = gst_element_get_clock(still->pipeline);
        const GstClockTime now = clock != nullptr ? gst_clock_get_time(clock) : GST_CLOCK_TIME_NONE;
        if (clock != nullptr) gst_object_unref(clock);
        std::lock_guard lock(still->lock);
        still->requests.push_back(now - gst_element_get_base_time(still->pipeline));
        still->asked.notify_all();
    }
    return GST_PAD_PROBE_OK;
}

TEST(SplitSinkRecording, AStillLiveStreamIsAskedForAKeyUnitOnTheClock) {
    TempDir dir;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=10/1 ! vuqabstimestamper ! "
        "x264enc speed-preset=ultrafast tune=zerolatency key-int-max=100000 name=main_enc ! h264parse name=main",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    Announced announced;
    GstElement* sink = add_split_sink(pipeline, dir.path() + "/rec.mkv", announced, {"main"});
    // No cuts, for which the inner element would ask itself.
    g_object_set(sink, "max-size-time", static_cast<guint64>(0), nullptr);
    StillStream still;
    still.pipeline = pipeline;
    probe_src(pipeline, "main", GST_PAD_PROBE_TYPE_BUFFER, pass_five_frames, &still);
    probe_src(pipeline, "main_enc", GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, note_request, &still);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    {
        std::unique_lock lock(still.lock);
        ASSERT_TRUE(still.asked.wait_for(lock, std::chrono::seconds(30), [&still] { return !still.requests.empty(); }))
            << "no request within 30 s";
        // The first frame, the key frame, came at the start.
        EXPECT_GE(still.requests.front(), 5 * GST_SECOND);
        EXPECT_LT(still.requests.front(), 10 * GST_SECOND);
        EXPECT_EQ(still.requests.size(), 1u);
    }
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// A pattern that cannot be read, set while the element runs, neither stops the recording nor
// sends its next file elsewhere: it goes on under the pattern it started with, with a warning.
GstPadProbeReturn break_pattern_and_split(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* request = static_cast<SplitRequest*>(data);
    if (++request->seen == request->after_buffers) {
        g_object_set(request->sink, "location", "broken_{Y.mkv", nullptr);
        g_signal_emit_by_name(request->sink, "next-file");
    }
    return GST_PAD_PROBE_OK;
}

TEST(SplitSinkRecording, MalformedPatternSetWhileRunningKeepsTheStartedOne) {
    TempDir dir;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=60 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
        "vuqabstimestamper ! x264enc speed-preset=ultrafast tune=zerolatency key-int-max=10 "
        "name=main_enc ! h264parse name=main",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    Announced announced;
    GstElement* sink = add_split_sink(pipeline, dir.path() + "/rec_{9f}.mkv", announced, {"main"});
    SplitRequest request{sink, 20};
    probe_src(pipeline, "main_enc", GST_PAD_PROBE_TYPE_BUFFER, break_pattern_and_split, &request);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus* bus = gst_element_get_bus(pipeline);
    std::string warning;
    for (;;) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
        ASSERT_NE(message, nullptr);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_WARNING) {
            GError* error = nullptr;
            gst_message_parse_warning(message, &error, nullptr);
            warning = error->message;
            g_error_free(error);
        }
        gst_message_unref(message);
        ASSERT_NE(type, GST_MESSAGE_ERROR);
        if (type == GST_MESSAGE_EOS) break;
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);

    EXPECT_EQ(warning.rfind("Malformed location pattern \"broken_{Y.mkv\"", 0), 0u) << warning;
    ASSERT_EQ(announced.paths.size(), 2u);
    for (const std::string& path : announced.paths) {
        EXPECT_EQ(path.rfind(dir.path() + "/rec_", 0), 0u) << path;
        EXPECT_GT(play(path).frames, 0) << path;
    }
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

TEST(SplitSinkRecording, AFileThatCannotBeOpenedStillLetsThePipelineStop) {
    // The file sink fails to open its file and would fail again on the way down; the pipeline
    // must still reach NULL so that its elements can be released.
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=64,height=48 ! x264enc ! h264parse ! s.video "
        "vuqsplitsink name=s location=/proc/no_such_folder/rec.mkv",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* error = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GST_MESSAGE_ERROR);
    EXPECT_NE(error, nullptr) << "no error within 60 s";
    if (error != nullptr) gst_message_unref(error);
    gst_object_unref(bus);
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
    gst_object_unref(pipeline);
}
