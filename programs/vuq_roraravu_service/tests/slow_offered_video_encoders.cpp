// Every video encoder the service offers records a playable file with its default settings, at a
// small, a 720p and two laptop-sized live pictures, through the service binary: a few services
// record at once.

#include "recording_support.hpp"
#include "shell_support.hpp"

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/protocol/reply.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using shell_test::Sandbox;
namespace v4 = roraravu_common::configuration::version4;

namespace {

const std::string kStartOk = R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})";
const std::string kStopOk = R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})";
const std::string kExitOk = R"({"Reply":{"Exit":{"Ok":null}}})";

// The video encoders the service offers, in its order.
std::vector<std::string> offered_video_encoders(const Sandbox& box) {
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Misc":{"QueryElements":"ENCODER | MEDIA_VIDEO"}})");
    const auto reply = child.read_reply(std::chrono::seconds(120));
    std::vector<std::string> offered;
    EXPECT_TRUE(reply);
    if (!reply) return offered;
    auto parsed = roraravu_common::protocol::response::Response::parse(*reply);
    EXPECT_TRUE(parsed) << parsed.error().text();
    if (!parsed) return offered;
    const auto& core = std::get<roraravu_common::protocol::reply::Core>(parsed->value);
    const auto& misc = std::get<roraravu_common::protocol::reply::Misc>(core.value);
    const auto& result = std::get<roraravu_common::protocol::reply::Misc::QueryElements>(misc.value).result;
    EXPECT_TRUE(result) << result.error();
    if (result) {
        for (const auto& spec : *result) offered.push_back(spec.key.as_str());
    }
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
    return offered;
}

constexpr int kFramesPerSecond = 30;

// A live test picture of that size, kFramesPerSecond frames a second, into the encoder with its
// defaults.
std::string start_command(const std::string& encoder, int width, int height, const std::filesystem::path& folder) {
    const std::string caps = "video/x-raw, width=(int)" + std::to_string(width) + ", height=(int)" +
                             std::to_string(height) + ", framerate=(fraction)" + std::to_string(kFramesPerSecond) +
                             "/1";
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::source(
        "videotestsrc", recording_test::props({{"is-live", v4::property::Property::boolean(true)}}),
        {recording_test::pad("src", recording_test::encoder(encoder), v4::capability::Capability::string(caps))}));
    data.record_file_properties = recording_test::file_properties(folder);
    return R"({"Recording":{"Start":)" +
           shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}";
}

struct Ran {
    bool ok = false;
    std::string out;
    std::string err;
};

// A program run to its end: whether it exited with 0, its standard output and error.
Ran run_program(const std::vector<std::string>& args) {
    std::vector<const gchar*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    Ran ran;
    if (g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                     &err, &status, nullptr)) {
        ran.ok = g_spawn_check_wait_status(status, nullptr);
    }
    ran.out = out != nullptr ? out : "";
    ran.err = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    return ran;
}

// What FFmpeg makes of the file: its length, the video frames it decodes, and what it complains of.
struct Played {
    double duration = 0;
    long frames = 0;
    int width = 0;
    std::string errors;
};

Played play(const std::filesystem::path& file) {
    Played played;
    const Ran probe = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                   "-show_entries", "format=duration:stream=width,nb_read_frames", "-of",
                                   "default=noprint_wrappers=1", file.native()});
    played.errors = probe.ok ? probe.err : "ffprobe failed: " + probe.err;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "duration") played.duration = std::atof(value.c_str());
        if (key == "nb_read_frames") played.frames = std::atol(value.c_str());
        if (key == "width") played.width = std::atoi(value.c_str());
    }
    return played;
}

struct Recording {
    std::string encoder;
    std::filesystem::path folder;
    std::string run_dir;
    shell_test::Child child;
    std::chrono::steady_clock::time_point sent{};
    bool started = false;
};

// Records about two seconds with each encoder, `at_once` services at a time, and checks that each
// file plays for as long as its frames last, and not longer than was recorded.
void record_each(const Sandbox& box, const std::vector<std::string>& encoders, int width, int height,
                 std::size_t at_once) {
    constexpr auto kRecorded = std::chrono::milliseconds(2500);
    for (std::size_t first = 0; first < encoders.size(); first += at_once) {
        std::vector<Recording> batch;
        for (std::size_t i = first; i < std::min(encoders.size(), first + at_once); ++i) {
            const auto folder = box.root() / (encoders[i] + "_" + std::to_string(width));
            std::filesystem::create_directories(folder);
            const std::string run_dir = (box.root() / ("run_" + encoders[i] + "_" + std::to_string(width))).native();
            batch.push_back(Recording{encoders[i], folder, run_dir, box.start({"stdin", run_dir})});
        }
        for (auto& recording : batch) {
            recording.sent = std::chrono::steady_clock::now();
            recording.child.send(start_command(recording.encoder, width, height, recording.folder));
        }
        for (auto& recording : batch) {
            const auto reply = recording.child.read_line(std::chrono::seconds(120));
            recording.started = reply == kStartOk;
            EXPECT_TRUE(recording.started) << recording.encoder << " at " << width << "x" << height << ": "
                                           << reply.value_or("no reply");
        }
        std::this_thread::sleep_for(kRecorded);
        for (auto& recording : batch) {
            if (recording.started) recording.child.send(R"({"Recording":"Stop"})");
        }
        for (auto& recording : batch) {
            SCOPED_TRACE(recording.encoder + " at " + std::to_string(width) + "x" + std::to_string(height));
            if (recording.started) {
                EXPECT_EQ(recording.child.read_line(std::chrono::seconds(120)), kStopOk);
            }
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - recording.sent).count();
            recording.child.send(R"("Exit")");
            EXPECT_EQ(recording.child.read_line(), kExitOk);
            EXPECT_EQ(recording.child.wait(), 0);
            if (!recording.started) continue;
            const std::string log = shell_test::read_file(recording.run_dir + "/vuq_roraravu_service.log");
            SCOPED_TRACE("the service's log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0));

            const auto files = shell_test::files_in(recording.folder);
            ASSERT_EQ(files.size(), 1u);
            const Played played = play(files[0]);
            EXPECT_EQ(played.errors, "");
            // Encoders of fixed sizes (H.263) record the picture scaled.
            EXPECT_GT(played.width, 0);
            // Each frame moves the time on: a file whose every time stamp is the first lasts one
            // frame however many it holds. The length is held to the frames rather than to the
            // clock: the live test picture waits for an encoder that cannot keep up, so how many
            // frames a slow one gets through on a loaded machine has no lower bound.
            EXPECT_GE(played.frames, 2);
            EXPECT_GE(played.duration, 0.9 * static_cast<double>(played.frames) / kFramesPerSecond)
                << played.frames << " frames";
            EXPECT_LT(played.duration, elapsed + 1.0);
        }
    }
}

class OfferedVideoEncoders : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }
};

// Encoders were offered that then failed the start (FFmpeg's MPEG-1/2 encoders that take no picture
// here) or recorded nothing of a live 720p picture in time (libaom's AV1 encoder), wrote files
// whose time stamps were all 0 (FFmpeg's MPEG-4 encoder) or that no decoder reads (RealVideo),
// took only DV sizes or needed OMX hardware, or refused a laptop's screen whose width or height is
// no multiple of 4 (FFmpeg's H.263+ encoder). Each size is a test of its own: all four in one took
// five minutes on two cores, half the time a test is given.
void expect_each_offered_encoder_records(int width, int height, std::size_t at_once) {
    Sandbox box;
    const auto offered = offered_video_encoders(box);
    ASSERT_FALSE(offered.empty());
    const std::set<std::string> names(offered.begin(), offered.end());
    for (const char* name : {"vp8enc", "x264enc"}) EXPECT_TRUE(names.contains(name)) << name;
    // libaom's AV1 encoder left an empty file of a live 720p picture on two cores: its Stop ran past
    // its bound before the first frame came out.
    EXPECT_FALSE(names.contains("av1enc"));
    // mjpegtools' MPEG-1/2 encoder called exit() on a 5120x1440 screen: the service ended without a
    // reply, a report or the removal of its lock.
    EXPECT_FALSE(names.contains("mpeg2enc"));
    record_each(box, offered, width, height, at_once);
}

} // namespace

TEST_F(OfferedVideoEncoders, EachRecordsAPlayableFileOfASmallPicture) {
    expect_each_offered_encoder_records(320, 240, 6);
}

TEST_F(OfferedVideoEncoders, EachRecordsAPlayableFileOf720p) { expect_each_offered_encoder_records(1280, 720, 3); }

// A width, then a height, that is even but no multiple of 4.
TEST_F(OfferedVideoEncoders, EachRecordsAPlayableFileOfAWidthNoMultipleOf4) {
    expect_each_offered_encoder_records(1366, 768, 3);
}

TEST_F(OfferedVideoEncoders, EachRecordsAPlayableFileOfAHeightNoMultipleOf4) {
    expect_each_offered_encoder_records(1000, 562, 3);
}
