// Pipeline state changes, the first error of a bus, graph dumps into the run directory and live
// timestamping of capture sources.

#include "support.hpp"

#include "gst_helper/pipeline.hpp"
#include "gst_helper/ref.hpp"

#include <gst/audio/gstaudiobasesrc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace vuq_roraravu_service_lib::gst_helper;

// "vuqteststalling": an element whose property "answer" is asked of a server that has stopped, as
// pulsesrc asks its sound server for its volume: the getter waits until the test opens the gate
// (or 20 s have passed, so that a dump that waits for it fails rather than hangs).
struct StallGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

StallGate& stall_gate() {
    static StallGate gate;
    return gate;
}

void stalling_get_property(GObject*, guint, GValue* value, GParamSpec*) {
    std::unique_lock lock(stall_gate().mutex);
    stall_gate().opened.wait_for(lock, std::chrono::seconds(20), [] { return stall_gate().open; });
    g_value_set_int(value, 7);
}

GType stalling_get_type() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_ELEMENT, "VuqTestStalling", sizeof(GstElementClass),
        [](gpointer klass, gpointer) {
            G_OBJECT_CLASS(klass)->get_property = stalling_get_property;
            g_object_class_install_property(G_OBJECT_CLASS(klass), 1,
                                            g_param_spec_int("answer", "Answer", "Asked of a server", 0, 100, 0,
                                                             G_PARAM_READABLE));
            gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Stalling", "Source/Audio",
                                                  "Waits for its server", "tests");
        },
        sizeof(GstElement), nullptr, GTypeFlags{});
    return type;
}

std::string read_run_file(const std::string& name) {
    std::ifstream in(service_test::folders().run / name);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

class PipelineState : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }

    static Ref<GstElement> parse(const char* description, const char* name) {
        GError* error = nullptr;
        Ref<GstElement> pipeline = adopt(gst_parse_launch(description, &error));
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error != nullptr) g_error_free(error);
        gst_object_set_name(GST_OBJECT(pipeline.get()), name);
        return pipeline;
    }

    static GstMessage* error_from(GstObject* source, const char* text) {
        GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text);
        GstMessage* message = gst_message_new_error(source, error, nullptr);
        g_error_free(error);
        return message;
    }
};

TEST_F(PipelineState, ChangesWaitForAsynchronousCompletion) {
    Ref<GstElement> pipeline = parse("videotestsrc num-buffers=5 ! fakesink sync=false", "sync_pipe");
    ASSERT_TRUE(pipeline_set_state_sync(pipeline.get(), GST_STATE_PLAYING));
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_PLAYING);
    ASSERT_TRUE(pipeline_set_state_sync(pipeline.get(), GST_STATE_NULL));
    // Three graphs for the pipeline's own state changes would come from its bus watch; here no
    // watch exists, so nothing was dumped.
    EXPECT_TRUE(service_test::run_files_ending_with("sync_pipe-Null_Ready.dot").empty());
}

// A sink that opens its next file starts and finishes an asynchronous change of its own: the
// pipeline loses its state and regains it from another thread. When that meets the moment the
// pipeline reaches Playing, the wait once woke at the intermediate commit and reported a failure,
// or returned with Playing already pending again and ended the service over a broken invariant.
// The sink here restarts once, when the pipeline first reaches Playing, and is done a moment
// later on another thread. (Restarting at every arrival would send the pipeline round Paused and
// Playing for ever: a wait would then see Playing only if its thread ran in the instant between
// two rounds, which a loaded machine seldom grants.)
struct SinkRestart {
    GstElement* pipeline = nullptr;
    std::atomic<bool> done{false};
};

GstBusSyncReply restart_sink_when_playing(GstBus*, GstMessage* message, gpointer data) {
    auto* restart = static_cast<SinkRestart*>(data);
    GstElement* pipeline = restart->pipeline;
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STATE_CHANGED || GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline)) {
        return GST_BUS_PASS;
    }
    GstState old_state, new_state, pending;
    gst_message_parse_state_changed(message, &old_state, &new_state, &pending);
    if (new_state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING && !restart->done.exchange(true)) {
        Ref<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
        gst_element_post_message(sink.get(), gst_message_new_async_start(GST_OBJECT(sink.get())));
        // The next file is open a moment later.
        gst_element_call_async(
            sink.get(),
            [](GstElement* element, gpointer) {
                g_usleep(50 * 1000);
                gst_element_post_message(element, gst_message_new_async_done(GST_OBJECT(element), GST_CLOCK_TIME_NONE));
            },
            nullptr, nullptr);
    }
    return GST_BUS_PASS;
}

TEST_F(PipelineState, ASinkRestartingRightAfterPlayingIsReachedIsNoFailure) {
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE(run);
        SinkRestart restart;  // outlives the pipeline and its bus
        Ref<GstElement> pipeline = parse("audiotestsrc num-buffers=100 ! fakesink name=sink sync=false", "moving_pipe");
        restart.pipeline = pipeline.get();
        Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
        gst_bus_set_sync_handler(bus.get(), restart_sink_when_playing, &restart, nullptr);
        auto playing = pipeline_set_state_sync(pipeline.get(), GST_STATE_PLAYING);
        EXPECT_TRUE(playing) << playing.error().full_text();
        ASSERT_TRUE(pipeline_set_state_sync(pipeline.get(), GST_STATE_NULL));
    }
}

TEST_F(PipelineState, LiveSourceToPausedDoesNotWait) {
    Ref<GstElement> pipeline = parse("videotestsrc is-live=true ! fakesink", "live_pipe");
    ASSERT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_TRUE(pipeline_set_state_sync(pipeline.get(), GST_STATE_PAUSED));
    EXPECT_TRUE(pipeline_set_state_sync(pipeline.get(), GST_STATE_NULL));
}

TEST_F(PipelineState, RefusedChangeAndItsBusError) {
    Ref<GstElement> pipeline = parse("filesrc location=/nonexistent/file ! fakesink", "refused_pipe");
    auto result = pipeline_set_state_sync(pipeline.get(), GST_STATE_PLAYING);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Cannot set pipeline state to Playing");

    Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
    auto error = bus_get_error(GST_BIN(pipeline.get()), bus.get());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->message().starts_with("Error form filesrc: ")) << error->message();
    EXPECT_NE(error->message().find("\n\nAdditional debug info:\n"), std::string::npos);
    EXPECT_EQ(service_test::run_files_ending_with("-refused_pipe-error-filesrc0.dot").size(), 1u);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

TEST_F(PipelineState, BusErrorTakesMessagesUpToTheFirstError) {
    Ref<GstElement> pipeline = parse("fakesrc name=src ! fakesink", "bus_pipe");
    Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline.get()), "src");
    gst_bus_post(bus.get(), gst_message_new_eos(GST_OBJECT(pipeline.get())));
    gst_bus_post(bus.get(), error_from(GST_OBJECT(src), "first"));
    gst_bus_post(bus.get(), error_from(GST_OBJECT(src), "second"));

    auto error = bus_get_error(GST_BIN(pipeline.get()), bus.get());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->full_text(), "Error form fakesrc: first");
    EXPECT_TRUE(service_test::run_files_ending_with("-bus_pipe-eos-pipeline.dot").empty());
    EXPECT_EQ(service_test::run_files_ending_with("-bus_pipe-error-src.dot").size(), 1u);

    Ref<GstMessage> left = adopt(gst_bus_pop(bus.get()));
    ASSERT_TRUE(left);
    EXPECT_EQ(GST_MESSAGE_TYPE(left.get()), GST_MESSAGE_ERROR);
    EXPECT_FALSE(bus_get_error(GST_BIN(pipeline.get()), bus.get()).has_value());

    gst_bus_post(bus.get(), gst_message_new_state_changed(GST_OBJECT(src), GST_STATE_NULL, GST_STATE_READY,
                                                          GST_STATE_VOID_PENDING));
    gst_bus_post(bus.get(), gst_message_new_stream_status(GST_OBJECT(src), GST_STREAM_STATUS_TYPE_CREATE, src));
    EXPECT_FALSE(bus_get_error(GST_BIN(pipeline.get()), bus.get()).has_value());
    EXPECT_FALSE(gst_bus_have_pending(bus.get()));
    gst_object_unref(src);
}

TEST_F(PipelineState, GraphNamesOfBusMessages) {
    Ref<GstElement> pipeline = parse("fakesrc name=src ! fakesink", "named_pipe");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline.get()), "src");
    struct Case {
        GstMessage* message;
        std::optional<std::string> name;
    };
    Case cases[] = {
        {gst_message_new_eos(nullptr), "eos-no_obj"},
        {gst_message_new_eos(GST_OBJECT(pipeline.get())), "eos-pipeline"},
        {error_from(GST_OBJECT(src), "x"), "error-src"},
        {gst_message_new_state_changed(GST_OBJECT(pipeline.get()), GST_STATE_PAUSED, GST_STATE_PLAYING,
                                       GST_STATE_VOID_PENDING),
         "Paused_Playing"},
        {gst_message_new_state_changed(GST_OBJECT(src), GST_STATE_PAUSED, GST_STATE_PLAYING,
                                       GST_STATE_VOID_PENDING),
         std::nullopt},
        {gst_message_new_latency(GST_OBJECT(pipeline.get())), std::nullopt},
    };
    for (Case& c : cases) {
        EXPECT_EQ(dot_file_name_for_message(c.message), c.name) << c.name.value_or("none");
        gst_message_unref(c.message);
    }
    gst_object_unref(src);

    bin_create_dot_file(GST_BIN(pipeline.get()), "start");
    EXPECT_EQ(service_test::run_files_ending_with("-named_pipe-start.dot").size(), 1u);
}

TEST_F(PipelineState, GraphFilesShowThatCredentialsAreSetButNotWhatTheyAre) {
    // The source sits in an inner bin, as sources of the chains do.
    Ref<GstElement> pipeline = adopt(gst_pipeline_new("secret_pipe"));
    GstElement* inner = gst_bin_new("inner");
    GstElement* source = gst_element_factory_make("souphttpsrc", "web");
    ASSERT_NE(source, nullptr);
    g_object_set(source, "location", "http://admin:hunter2@127.0.0.1:1/x", "user-id", "admin",
                 // A password that looks like the start of another parameter stays hidden whole.
                 "user-pw", "s3\"kr1t\nproxy-id=shown", "proxy-pw", "hunter3", nullptr);
    gst_bin_add(GST_BIN(inner), source);
    gst_bin_add(GST_BIN(pipeline.get()), inner);

    bin_create_dot_file(GST_BIN(pipeline.get()), "secrets");
    const auto files = service_test::run_files_ending_with("-secret_pipe-secrets.dot");
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(service_test::folders().run / files[0]);
    std::stringstream read;
    read << in.rdbuf();
    const std::string graph = read.str();
    for (const char* secret : {"hunter2", "hunter3", "kr1t", "shown"}) {
        EXPECT_EQ(graph.find(secret), std::string::npos) << secret << " in\n" << graph;
    }
    for (const char* shown : {R"(\nuser-pw=\"***\")", R"(\nproxy-pw=\"***\")", R"(\nuser-id=\"admin\")",
                              R"(\nlocation=\"http://admin:***@127.0.0.1:1/x\")"}) {
        EXPECT_NE(graph.find(shown), std::string::npos) << shown << " not in\n" << graph;
    }
}

// A property whose getter waits on a stopped server holds a graph for its bound only: the graph is
// written without properties, the bin's later graphs at once, and the properties come back once
// the element answers.
TEST_F(PipelineState, GraphsDoNotWaitForAPropertyThatDoesNotAnswer) {
    using Clock = std::chrono::steady_clock;
    Ref<GstElement> pipeline = adopt(gst_pipeline_new("stalled_pipe"));
    gst_bin_add(GST_BIN(pipeline.get()), GST_ELEMENT(g_object_new(stalling_get_type(), "name", "asker", nullptr)));

    const auto started = Clock::now();
    bin_create_dot_file(GST_BIN(pipeline.get()), "first");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    // The second graph does not wait for the bound again: the read given up on still holds the
    // element, so the warning of a read that ran out stays the only one.
    bin_create_dot_file(GST_BIN(pipeline.get()), "second");
    const std::string warning = "An element of \"stalled_pipe\" did not give its properties within";
    const std::string log = service_test::log_text();
    std::size_t warnings = 0;
    for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    for (const char* name : {"-stalled_pipe-first.dot", "-stalled_pipe-second.dot"}) {
        const auto files = service_test::run_files_ending_with(name);
        ASSERT_EQ(files.size(), 1u) << name;
        const std::string graph = read_run_file(files[0]);
        EXPECT_NE(graph.find("asker"), std::string::npos) << graph;
        EXPECT_EQ(graph.find("answer="), std::string::npos) << graph;
    }

    {
        std::lock_guard lock(stall_gate().mutex);
        stall_gate().open = true;
    }
    stall_gate().opened.notify_all();
    // The element answers once the abandoned read comes back, on its own thread.
    bool answered = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (int i = 0; !answered && Clock::now() < deadline; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string name = "again" + std::to_string(i);
        bin_create_dot_file(GST_BIN(pipeline.get()), name);
        const auto files = service_test::run_files_ending_with("-stalled_pipe-" + name + ".dot");
        ASSERT_EQ(files.size(), 1u);
        answered = read_run_file(files[0]).find("\\nanswer=7") != std::string::npos;
    }
    EXPECT_TRUE(answered) << "the properties did not come back";
}

TEST_F(PipelineState, CaptureSourcesAreSetUpForLiveTimestamps) {
    Ref<GstElement> bin = adopt(gst_bin_new("sources"));
    GstElement* audio = gst_element_factory_make("pulsesrc", "audio");
    GstElement* video = gst_element_factory_make("videotestsrc", "video");
    ASSERT_NE(audio, nullptr);
    gst_bin_add_many(GST_BIN(bin.get()), audio, video, nullptr);
    ASSERT_TRUE(set_src_elements_timestamping(bin.get()));
    gboolean provide_clock = TRUE, audio_timestamp = TRUE, video_timestamp = FALSE;
    g_object_get(audio, "provide-clock", &provide_clock, "do-timestamp", &audio_timestamp, nullptr);
    g_object_get(video, "do-timestamp", &video_timestamp, nullptr);
    EXPECT_FALSE(provide_clock);
    EXPECT_FALSE(audio_timestamp);
    EXPECT_TRUE(video_timestamp);
    // The audio source stamps its buffers with the pipeline clock and never skips or repeats a
    // segment to follow it: the chain's clock follower does that smoothly.
    gint slave_method = -1;
    g_object_get(audio, "slave-method", &slave_method, nullptr);
    EXPECT_EQ(slave_method, GST_AUDIO_BASE_SRC_SLAVE_RE_TIMESTAMP);
}

} // namespace
