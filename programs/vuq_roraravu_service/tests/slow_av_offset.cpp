// Sound stays in step with the picture over a recording of more than a minute, split into two
// files, when the sound devices run 0.5 % fast and 0.5 % slow against the system clock (the
// pipeline clock); and when the sound comes from pulsesrc on a private PipeWire.

#include "av_offset_support.hpp"
#include "drift_source.hpp"

#include "gst_helper/record_elements.hpp"
#include "pipewire_support.hpp"
#include "shell_support.hpp"

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <thread>

namespace {

using namespace recording_test;
using namespace av_offset_test;
using namespace std::chrono_literals;
using v4::property::Property;
using vuq_roraravu_service_lib::gst_helper::create_record_elements;
using vuq_roraravu_service_lib::gst_helper::CreatedLocations;

constexpr double kFrame = 1.0 / 30.0;

// Starts the pipeline and ends its stream once `length` of each stream has reached its split sink
// (however long a loaded machine takes to start); the first error, or nothing.
std::optional<std::string> run_for_stream_time(GstElement* pipeline, std::chrono::seconds length) {
    Ref<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline), "sink_element"));
    if (!sink) return "no split sink";
    return run_until_received(pipeline, sink.get(), static_cast<GstClockTime>(length.count()) * GST_SECOND,
                              length + 60s);
}

// Records the configuration for `length` of stream time, split after one minute; the flashing
// video must be its first source. Returns the files in the order they were made.
std::vector<std::string> record(const v4::cnf::ConfigurationData& data, std::chrono::seconds length,
                                Flashes& flashes) {
    auto created = std::make_shared<CreatedLocations>();
    Ref<GstElement> pipeline = adopt(gst_pipeline_new("pipeline"));
    auto built = create_record_elements(created, GST_PIPELINE(pipeline.get()), data, "sink_element");
    EXPECT_TRUE(built) << (built ? "" : built.error().full_text());
    if (!built) return {};
    EXPECT_TRUE(install_flashes(pipeline.get(), flashes));
    EXPECT_EQ(run_for_stream_time(pipeline.get(), length), std::nullopt);
    return paths_of(*created);
}

// The checks of the issue on every file: each flash has its click within one frame (the first
// one of each file too: every file starts in sync), the audio time line has no gap or overlap
// over 20 ms, and the last file's sound ends within a frame of its picture.
void check_in_step(const std::vector<std::string>& paths, std::size_t audio_streams, double tolerance,
                   std::size_t least_flashes, double phase) {
    std::size_t flashes = 0;
    for (std::size_t f = 0; f < paths.size(); ++f) {
        const Decoded file = decode(paths[f], audio_streams);
        ASSERT_TRUE(file.ok) << paths[f];
        ASSERT_FALSE(file.flashes.empty()) << paths[f];
        flashes += file.flashes.size();
        for (std::size_t a = 0; a < audio_streams; ++a) {
            const auto found = offsets(file.flashes, file.audio[a].clicks, phase);
            std::string all;
            for (double o : found) all += fmt::format(" {:.1f}", o * 1000.0);
            for (std::size_t i = 0; i < found.size(); ++i) {
                // The last flash may come too close to the end of the recording for its click.
                if (f + 1 == paths.size() && i + 1 == found.size() && std::isnan(found[i])) continue;
                // Nor has a file's first flash a click in that file when the whole second it stands
                // for comes before the file's first sample: the picture of a recording, or of a
                // split, started on that second, whose click went to the file before (or came
                // before the sound device's first sample).
                const double audio_start = file.audio[a].buffers.empty() ? 0.0 : file.audio[a].buffers.front().first;
                if (i == 0 && file.flashes[i] - phase < audio_start && std::isnan(found[i])) continue;
                ASSERT_FALSE(std::isnan(found[i]))
                    << paths[f] << " audio " << a << " flash " << i << " at " << file.flashes[i] << " s, audio from "
                    << (file.audio[a].buffers.empty() ? NAN : file.audio[a].buffers.front().first) << " s:" << all;
                EXPECT_LE(std::fabs(found[i]), tolerance)
                    << paths[f] << " audio " << a << " flash " << i << " at " << file.flashes[i] << " s; offsets (ms):"
                    << all;
            }
            EXPECT_LE(std::fabs(worst_step(file.audio[a])), 0.020) << paths[f] << " audio " << a;
            if (f + 1 == paths.size()) {
                // The sound ends where the stop reached it. The picture ends a frame after its last
                // frame started, and on a busy machine the stop may reach the picture's source a few
                // milliseconds after that frame was taken: so much the sound may end earlier.
                const double early = file.video_end - file.audio[a].end;
                const std::string ends = fmt::format("{} audio {} ends at {} s, video at {} s", paths[f], a,
                                                     file.audio[a].end, file.video_end);
                EXPECT_LE(early, kFrame + 0.010) << ends;
                EXPECT_LE(-early, kFrame) << ends;
            }
        }
    }
    EXPECT_GE(flashes, least_flashes);
}

class AvOffset : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        service_test::register_drift_source();
    }
};

// Two sound devices in one recording, one 0.5 % fast, one 0.5 % slow: a follower that corrects in
// jumps lets each drift 0.3 s over the first minute.
TEST_F(AvOffset, SoundDevicesThatRunFastOrSlowStayWithinAFrameOfThePictureInEveryFile) {
    const auto folder = output_folder("drift");
    v4::cnf::ConfigurationData data;
    data.sources.push_back(flashing_video());
    for (double speed : {1.005, 0.995}) {
        data.sources.push_back(source("vuqtestdriftsrc", props({{"speed", Property::f64(speed)}}),
                                      {pad("src", encoder("opusenc"))}));
    }
    data.record_file_properties = file_properties(folder, 1);
    Flashes flashes;
    const auto paths = record(data, 68s, flashes);
    ASSERT_EQ(paths.size(), 2u);
    ASSERT_GE(flashes.phase, 0);
    check_in_step(paths, 2, kFrame, 60, static_cast<double>(flashes.phase) / GST_SECOND);
}

// pulsesrc records the monitor of a null sink on a private PipeWire with its PulseAudio server,
// while a second pipeline on the same clock and base time plays a click into that sink at every
// whole second: the sound played at the flash instants must stay in step with the flashes.
TEST_F(AvOffset, PulsesrcOnPipeWireStaysInStepWithThePicture) {
    if (!pipewire_test::PrivatePipeWire::pulse_installed()) {
        GTEST_SKIP() << "PipeWire (pipewire, wireplumber, pipewire-pulse, pw-cli) is not installed";
    }
    Ref<GstElement> probe = adopt(gst_element_factory_make("pulsesrc", nullptr));
    if (!probe) GTEST_SKIP() << "pulsesrc is not installed";

    // pulsesrc and pulsesink run in this process: it takes the private server's folders.
    const auto dir = output_folder("pipewire");
    pipewire_test::PrivatePipeWire pipewire(dir, "", true);
    ASSERT_TRUE(pipewire.running()) << shell_test::read_file(pipewire.log("pipewire"));
    ASSERT_TRUE(std::filesystem::exists(pipewire.pulse_socket()))
        << shell_test::read_file(pipewire.log("pipewire-pulse"));
    for (const auto& [name, value] : pipewire.env()) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("PULSE_SERVER", pipewire.pulse_server().c_str(), 1);
    ASSERT_EQ(std::system("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=vuq_null "
                          "media.class=Audio/Sink object.linger=true audio.position=[ FL FR ] }' >/dev/null"),
              0);
    ASSERT_TRUE(pipewire.node("vuq_null")) << shell_test::read_file(pipewire.log("pipewire"));

    const auto folder = output_folder("pulse");
    v4::cnf::ConfigurationData data;
    data.sources.push_back(flashing_video());
    data.sources.push_back(source("pulsesrc", props({{"device", Property::string("vuq_null.monitor")}}),
                                  {pad("src", encoder("opusenc"))}));
    data.record_file_properties = file_properties(folder, 1);

    // The player: ticks of the test source at whole seconds of its stream time, played on the
    // system clock with the recording pipeline's base time, so each sounds at a flash instant. Its
    // sink follows the system clock in jumps of at most 5 ms, not the default 40 ms, or the clicks
    // themselves would wander that far.
    auto created = std::make_shared<CreatedLocations>();
    Ref<GstElement> pipeline = adopt(gst_pipeline_new("pipeline"));
    auto built = create_record_elements(created, GST_PIPELINE(pipeline.get()), data, "sink_element");
    ASSERT_TRUE(built) << built.error().full_text();
    Flashes flashes;
    ASSERT_TRUE(install_flashes(pipeline.get(), flashes));
    GError* error = nullptr;
    Ref<GstElement> player = adopt(gst_parse_launch(
        "audiotestsrc wave=ticks tick-interval=1000000000 volume=0.5 sine-periods-per-tick=10 freq=1000 ! "
        "audio/x-raw,rate=48000,channels=1 ! pulsesink device=vuq_null drift-tolerance=5000",
        &error));
    ASSERT_EQ(error, nullptr) << error->message;
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline.get()), clock);
    gst_pipeline_use_clock(GST_PIPELINE(player.get()), clock);
    gst_object_unref(clock);
    gst_element_set_start_time(player.get(), GST_CLOCK_TIME_NONE);
    ASSERT_NE(gst_element_set_state(player.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_NE(gst_element_get_state(player.get(), nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_FAILURE);

    std::thread follow([&] {
        // Once the recording runs, the player takes its base time and starts.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (GST_STATE(pipeline.get()) != GST_STATE_PLAYING && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        gst_element_set_base_time(player.get(), gst_element_get_base_time(pipeline.get()));
        gst_element_set_state(player.get(), GST_STATE_PLAYING);
    });
    const auto failed = run_for_stream_time(pipeline.get(), 40s);
    follow.join();
    gst_element_set_state(player.get(), GST_STATE_NULL);
    ASSERT_EQ(failed, std::nullopt);
    const auto paths = paths_of(*created);
    ASSERT_EQ(paths.size(), 1u);

    // The sound passes the sound server twice (played, then captured), which adds a delay of its
    // own, and the player's sink settles its own start in steps of up to 5 ms over the first
    // seconds (seen here: up to 120 ms off within the first 15 s on a loaded machine). What must
    // hold is that, once settled, the offset stays within a frame over the second half, where a
    // drifting follower would go on sliding, and the audio time line has no jump.
    const Decoded file = decode(paths[0], 1);
    ASSERT_TRUE(file.ok);
    const auto found = offsets(file.flashes, file.audio[0].clicks, static_cast<double>(flashes.phase) / GST_SECOND);
    std::vector<double> seen;
    std::string all;
    for (double o : found) {
        all += fmt::format(" {:.1f}", o * 1000.0);
        if (!std::isnan(o)) seen.push_back(o);
    }
    ASSERT_GE(seen.size(), 30u) << "offsets (ms):" << all;
    const auto second_half = seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2);
    const auto [least, most] = std::minmax_element(second_half, seen.end());
    EXPECT_LE(*most - *least, kFrame) << "offsets (ms):" << all;
    EXPECT_LE(std::fabs(seen.front()), 0.1) << "offsets (ms):" << all;
    EXPECT_LE(std::fabs(worst_step(file.audio[0])), 0.020);
}

} // namespace
