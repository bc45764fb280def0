// The bounded end and start of a recording pipeline that Stop, Exit, the clean-up and Start rely
// on. A source that stalls is a real filesrc reading a named pipe that nobody writes: its
// streaming thread then blocks in a read, holding the source's locks, as a screen capture blocks
// on an X server that stopped.

#include "support.hpp"

#include "gst_helper/pipeline_end.hpp"
#include "gst_helper/ref.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gst_helper = vuq_roraravu_service_lib::gst_helper;
using gst_helper::adopt;
using gst_helper::Ref;
using namespace std::chrono_literals;

namespace {

Ref<GstElement> parse(const std::string& description) {
    GError* error = nullptr;
    auto pipeline = adopt(gst_parse_launch(description.c_str(), &error));
    EXPECT_EQ(error, nullptr);
    if (error != nullptr) g_error_free(error);
    return pipeline;
}

Ref<GstElement> playing(const std::string& description) {
    auto pipeline = parse(description);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &state, nullptr, 60 * GST_SECOND);
    EXPECT_EQ(state, GST_STATE_PLAYING) << description;
    return pipeline;
}

gst_helper::EndBounds short_bounds() {
    gst_helper::EndBounds bounds;
    bounds.eos = 10s;
    bounds.after_error = 1s;
    bounds.source_answer = 500ms;
    bounds.state_change = 500ms;
    return bounds;
}

// A named pipe in the test folder; `writer` holds it open for writing without writing.
struct Fifo {
    std::string path;
    int writer = -1;
    explicit Fifo(const std::string& name) : path((service_test::folders().root / name).native()) {
        ::unlink(path.c_str());
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    void open_writer() { writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
    // The reader's blocked read returns: the stalled thread comes back.
    void release() {
        if (writer >= 0) ::close(writer);
        writer = -1;
        // A reader still blocked in open() gets its writer and then the end of the data.
        const int unblock = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (unblock >= 0) ::close(unblock);
    }
    ~Fifo() {
        release();
        ::unlink(path.c_str());
    }
};

// Whether a thread of this process waits in a read of the named pipe at `path` through another
// descriptor than `own`.
bool reading_blocked(const std::string& path, int own) {
    std::vector<std::string> waits;  // the start of /proc's line for a thread in such a read
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        const std::string fd = entry.path().filename().string();
        if (error || target != path || fd == std::to_string(own)) continue;
        std::ostringstream start;
        start << SYS_read << " 0x" << std::hex << std::stoi(fd) << " ";
        waits.push_back(start.str());
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "syscall");
        std::string line;
        std::getline(in, line);
        for (const std::string& start : waits) {
            if (line.starts_with(start)) return true;
        }
    }
    return false;
}

// Waits until `done` holds, at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class RoraravuLifecycle : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }
};

} // namespace

TEST_F(RoraravuLifecycle, EndOfStreamEndsThePipeline) {
    auto pipeline = playing("videotestsrc is-live=true ! fakesink");
    int errors = 0;
    const auto end = gst_helper::end_pipeline(std::move(pipeline), true, short_bounds(), [&](GstMessage* message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) ++errors;
    });
    EXPECT_TRUE(end.drained);
    EXPECT_TRUE(end.eos);
    EXPECT_TRUE(end.stalled_sources.empty());
    EXPECT_TRUE(end.sinks_stopped);
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(end.stop_error);
    EXPECT_EQ(errors, 0);
}

TEST_F(RoraravuLifecycle, EndOfStreamWaitIsBounded) {
    // The valve swallows the end-of-stream: it never reaches the sink, although the source passed
    // it on.
    auto pipeline = playing("videotestsrc is-live=true ! valve drop=true ! fakesink async=false");
    auto bounds = short_bounds();
    bounds.eos = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const auto end = gst_helper::end_pipeline(std::move(pipeline), true, bounds, [](GstMessage*) {});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);
    EXPECT_TRUE(end.drained);
    EXPECT_FALSE(end.eos);
    EXPECT_TRUE(end.stalled_sources.empty());
    EXPECT_TRUE(end.stopped);
}

// The source blocks in a read for ever: the end-of-stream cannot go through it. It is handed to
// the element after it, so what passed the source still reaches the sink; the files are closed
// although the pipeline cannot stop, and the caller is back within the bounds.
TEST_F(RoraravuLifecycle, StalledSourceIsEndedDownstreamAndNamed) {
    Fifo fifo("stalled_source.fifo");
    fifo.open_writer();
    // One block for the sink to start with; the next read waits for ever.
    const std::string block(4096, 'x');
    ASSERT_EQ(::write(fifo.writer, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    auto pipeline = playing("filesrc name=stuck location=" + fifo.path + " ! queue ! fakesink name=out");
    Ref<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    // Until its streaming thread waits in that read, the source would still see the end-of-stream
    // between two reads and pass it on.
    EXPECT_TRUE(eventually([&] { return reading_blocked(fifo.path, fifo.writer); }))
        << "the source never waited in its second read";

    // Far below the end-of-stream bound, which a source left to stall would keep the caller for.
    auto bounds = short_bounds();
    bounds.eos = 60s;
    const auto started = std::chrono::steady_clock::now();
    const auto end = gst_helper::end_pipeline(std::move(pipeline), true, bounds, [](GstMessage*) {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(end.eos);
    EXPECT_EQ(end.stalled_sources, std::vector<std::string>{"stuck"});
    EXPECT_TRUE(end.sinks_stopped);
    GstState sink_state = GST_STATE_VOID_PENDING;
    gst_element_get_state(sink.get(), &sink_state, nullptr, 0);
    EXPECT_EQ(sink_state, GST_STATE_NULL);

    // Once its read returns, the background thread stops the pipeline and lets it go.
    GObject* watched = G_OBJECT(gst_object_get_parent(GST_OBJECT(sink.get())));
    ASSERT_NE(watched, nullptr);
    GWeakRef weak;
    g_weak_ref_init(&weak, watched);
    g_object_unref(watched);
    fifo.release();
    EXPECT_TRUE(eventually([&] {
        GObject* alive = static_cast<GObject*>(g_weak_ref_get(&weak));
        if (alive != nullptr) g_object_unref(alive);
        return alive == nullptr;
    })) << "the stalled pipeline was never released";
    g_weak_ref_clear(&weak);
}

// A source that cannot even start (its open() blocks) keeps Start waiting at most the bound.
TEST_F(RoraravuLifecycle, StartThatHangsIsBoundedAndNamesTheElement) {
    Fifo fifo("stalled_start.fifo");
    auto pipeline = parse("filesrc name=unopened location=" + fifo.path + " ! fakesink");
    bool left_behind = false;
    const auto started = std::chrono::steady_clock::now();
    auto playing = gst_helper::set_state_bounded(pipeline, GST_STATE_PLAYING, 500ms, left_behind);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(playing);
    EXPECT_TRUE(left_behind);
    EXPECT_NE(playing.error().full_text().find("\"unopened\""), std::string::npos) << playing.error().full_text();

    GWeakRef weak;
    g_weak_ref_init(&weak, pipeline.get());
    pipeline.reset();
    fifo.release();
    EXPECT_TRUE(eventually([&] {
        GObject* alive = static_cast<GObject*>(g_weak_ref_get(&weak));
        if (alive != nullptr) g_object_unref(alive);
        return alive == nullptr;
    })) << "the pipeline left behind was never released";
    g_weak_ref_clear(&weak);
}
