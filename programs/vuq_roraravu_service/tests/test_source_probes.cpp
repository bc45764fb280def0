// The Probe commands' work: starting a source, one pad through its chain with the conversion
// report, all pads together, and re-encoding a recorded file with a configured encoder.

#include "support.hpp"
#include "probe_elements.hpp"
#include "recording_support.hpp"

#include "roraravu/probes.hpp"

#include <chrono>
#include <filesystem>

namespace {

using namespace vuq_roraravu_service_lib::roraravu;
using recording_test::adopt;
using recording_test::encoder;
using recording_test::Ref;
using recording_test::pad;
using recording_test::props;
using recording_test::source;
using v4::capability::Capability;
using v4::property::Property;
using namespace std::chrono_literals;

// Each test starts the service's GStreamer and registers the probe test elements first, so test
// factories such as vuqtestfailsrc can be created by the probes.
class SourceProbes : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        service_test::register_probe_elements();
    }
};

// The rate is passed as text, so a fraction like "30000/1001" reaches the caps unchanged;
// video_caps("NV12") gives "video/x-raw, format=(string)NV12, width=(int)320, height=(int)240,
// framerate=(fraction)30/1".
Capability video_caps(const char* format, int width = 320, int height = 240, const char* rate = "30/1") {
    return Capability::string(fmt::format("video/x-raw, format=(string){}, width=(int){}, height=(int){}, "
                                          "framerate=(fraction){}",
                                          format, width, height, rate));
}

// A successful source start returns a value; each way of failing gives its own text: an element
// not classified as a source, an element that posts an error while starting, and one that fails
// without posting anything.
TEST_F(SourceProbes, SourceStartsOrReportsWhyNot) {
    EXPECT_TRUE(probe_source(source("videotestsrc", {}, {})));

    auto not_a_source = probe_source(source("queue", {}, {}));
    ASSERT_FALSE(not_a_source);
    EXPECT_EQ(not_a_source.error().full_text(), "Unexpected classification 'Generic' of element 'queue'");

    // The device path does not exist, so v4l2src posts an error on starting; the same text must
    // come back in the error and appear in the log at ERROR level.
    auto posted = probe_source(source("v4l2src", props({{"device", Property::string("/nonexistent/video9")}}), {}));
    ASSERT_FALSE(posted);
    EXPECT_TRUE(posted.error().message().starts_with("Error form v4l2src: ")) << posted.error().full_text();
    EXPECT_NE(service_test::log_text().find("ERROR [vuq_roraravu_service_lib::roraravu] Error form v4l2src: "),
              std::string::npos);

    // Nothing is posted here, so the error only names the element that could not start.
    auto silent = probe_source(source("vuqtestfailsrc", {}, {}));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().full_text(), "Cannot start element 'vuqtestfailsrc'");
}

// Each case sets the caps the pad is declared to give and the encoder it feeds. In the first case
// the encoder accepts those same caps, so nothing is converted. In the second, openh264enc is
// given no caps, so NV12 becomes I420 while the 30000/1001 rate is kept. In the third, the encoder
// caps limit the rate to 24000, so 48000 Hz is resampled and the 2 channels are kept.
TEST_F(SourceProbes, PadReportsHowTheChainConverts) {
    struct Case {
        const char* name;
        Capability source_caps;
        v4::encoder::Encoder enc;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"same video", video_caps("NV12"), encoder("x264enc", {}, video_caps("NV12")),
         "No video frame conversion needed\nUsed: resolution=320x240, pixel format=NV12, frames per second=30"},
        {"converted video", video_caps("NV12", 320, 240, "30000/1001"), encoder("openh264enc"),
         "Need video frame conversion\n"
         "From source: resolution=320x240, pixel format=NV12, frames per second=30000/1001\n"
         "To encoder: resolution=320x240, pixel format=I420, frames per second=30000/1001"},
        {"resampled audio", Capability::string("audio/x-raw, rate=(int)48000, channels=(int)2"),
         encoder("opusenc", {}, Capability::string("audio/x-raw, rate=(int)24000")),
         "Need audio sample conversion\n"
         "From source: sample rate=48000, channels=2\nTo encoder: sample rate=24000, channels=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the opusenc case is audio, so it alone is probed on audiotestsrc.
        const bool audio = c.enc.key == "opusenc";
        auto probed = probe_source_pad(source(audio ? "audiotestsrc" : "videotestsrc", {}, {}),
                                       pad("src", c.enc, c.source_caps));
        ASSERT_TRUE(probed) << probed.error().full_text();
        EXPECT_EQ(*probed, c.expected);
    }
}

// The report names 160x120, the size given by the pad named "second", which shows the chain was
// linked to that pad.
TEST_F(SourceProbes, APadIsProbedThroughThePadTheRecordingWouldUse) {
    service_test::register_two_pads_source();
    auto probed = probe_source_pad(source("vuqtesttwopads", {}, {}), pad("second", encoder("openh264enc")));
    ASSERT_TRUE(probed) << probed.error().full_text();
    EXPECT_NE(probed->find("resolution=160x120"), std::string::npos) << *probed;

    // A pad that appears only while playing is linked to its chain as it appears, and the probe
    // leaves it to the chain.
    service_test::register_late_pad_source();
    // The full probe must end within 10 s. The log must hold no "Cannot link pad src", so the
    // probe did not try to link the late pad a second time.
    const auto start = std::chrono::steady_clock::now();
    auto late = probe_source_full(source("vuqtestlatepad", {}, {pad("src", encoder("openh264enc"))}));
    EXPECT_TRUE(late) << late.error().full_text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(service_test::log_text().find("Cannot link pad src"), std::string::npos);
}

// With no chain, the probe still succeeds and its report is empty.
TEST_F(SourceProbes, PadWithoutChainFeedsTheCountingSinkDirectly) {
    // ANY caps and no encoder: neither video nor audio, so the pad's output is counted as it is.
    auto probed = probe_source_pad(source("fakesrc", {}, {}), pad("src", std::nullopt));
    ASSERT_TRUE(probed) << probed.error().full_text();
    EXPECT_EQ(*probed, "");
}

// Nothing runs: a run leaves "probe run <n> of <m>" in the log.
TEST_F(SourceProbes, UnknownPadFailsBeforeAnyRun) {
    // Only log text written after this point is searched, so runs logged by earlier tests are not
    // counted.
    const std::size_t logged = service_test::log_text().size();
    auto probed = probe_source_pad(source("videotestsrc", {}, {}), pad("video_7", std::nullopt));
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().full_text(), "Cannot find source pad of name 'video_7' of source 'videotestsrc'");

    // The one valid pad does not start a run: the missing pad is found first and named in the
    // error.
    auto full = probe_source_full(
        source("videotestsrc", {}, {pad("src", encoder("openh264enc")), pad("src_missing", std::nullopt)}));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().full_text(), "Cannot find source pad of name 'src_missing' of source 'videotestsrc'");
    const std::string log = service_test::log_text();
    EXPECT_EQ(log.find("probe run ", logged), std::string::npos) << log.substr(logged);
}

TEST_F(SourceProbes, FullSourceRunsItsPadsChain) {
    auto probed = probe_source_full(source("audiotestsrc", props({{"is-live", Property::boolean(true)}}),
                                           {pad("src", encoder("opusenc"))}));
    EXPECT_TRUE(probed) << probed.error().full_text();
}

// A small recorded file of the given description ending in a muxer, written once per process.
std::string recorded(const char* name, const char* description) {
    // The file is kept under the test root and reused if it already exists, so the pipeline runs
    // at most once per name.
    const auto path = service_test::folders().root / name;
    if (std::filesystem::exists(path)) return path.string();
    GError* error = nullptr;
    Ref<GstElement> pipeline = adopt(
        gst_parse_launch(fmt::format("{} ! filesink location=\"{}\"", description, path.string()).c_str(), &error));
    EXPECT_EQ(error, nullptr);
    if (error != nullptr) g_error_free(error);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
    // The limited num-buffers in each description makes the pipeline reach EOS. The wait stops at
    // EOS, at an error, or after 20 s, and only EOS counts as success.
    Ref<GstMessage> message = adopt(gst_bus_timed_pop_filtered(
        bus.get(), 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    EXPECT_TRUE(message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS);
    // The pipeline is set back to NULL before its reference is released.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return path.string();
}

std::string recorded_video() {
    return recorded("input video.mkv", "videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120 ! "
                                       "x264enc speed-preset=ultrafast ! matroskamux");
}

// The video re-encode must return a nonzero time, write a non-empty file and log its launch line
// with h264parse between openh264enc and matroskamux. The audio re-encode gets audioconvert and
// audioresample and no parser.
TEST_F(SourceProbes, ReencodeTimesTheEncodingOfARecordedFile) {
    const std::string input = recorded_video();
    const auto output = service_test::folders().root / "reencoded video.mkv";
    // Byte-stream H.264 reaches the muxer through a parser.
    auto timed =
        probe_reencode(input, encoder("openh264enc", props({{"bitrate", Property::u32(500000)}})), output.string());
    ASSERT_TRUE(timed) << timed.error().full_text();
    // Seconds and nanoseconds are added into one total in nanoseconds, so a run shorter than a
    // second still counts as nonzero.
    EXPECT_GT(timed->secs * 1'000'000'000ull + timed->nanos, 0u);
    EXPECT_GT(std::filesystem::file_size(output), 0u);
    const std::string log = service_test::log_text();
    // The logged description is the plain text of the pipeline, paths as given.
    EXPECT_NE(log.find("launch: filesrc location=" + input +
                       " ! decodebin ! queue ! videoconvert name=vidconvert ! openh264enc name=enc ! h264parse ! "
                       "matroskamux ! filesink location=" + output.string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INFO [vuq_roraravu_service_lib::roraravu] Elapsed: "), std::string::npos);

    const std::string audio = recorded("input audio.mka", "audiotestsrc num-buffers=20 ! vorbisenc ! matroskamux");
    auto audio_timed = probe_reencode(audio, encoder("opusenc"), (service_test::folders().root / "out.mka").string());
    ASSERT_TRUE(audio_timed) << audio_timed.error().full_text();
    EXPECT_NE(service_test::log_text().find(" ! decodebin ! queue ! audioconvert ! audioresample ! opusenc name=enc ! "
                                            "matroskamux ! filesink location="),
              std::string::npos);
}

// Encoder keys and file paths are used only as a factory name and a property value. A key with "!"
// is an unknown factory, and a path with "!" is a missing file that filesrc reports.
TEST_F(SourceProbes, ReencodePathsAndKeysNeverBecomePipelineText) {
    const std::string input = recorded_video();
    const auto output = service_test::folders().root / "never.mkv";
    // A key that reads like more pipeline is only an unknown factory name.
    auto bad_key = probe_reencode(input, encoder("x264enc ! fakesink"), output.string());
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message(), "Cannot create element of factory name 'x264enc ! fakesink'");

    // A path that reads like more pipeline is only a file that does not exist.
    auto bad_path = probe_reencode(input + " ! identity name=other", encoder("x264enc"), output.string());
    ASSERT_FALSE(bad_path);
    EXPECT_TRUE(bad_path.error().message().starts_with("Error form filesrc: ")) << bad_path.error().full_text();
    // The failed run must leave a run file ending in "-on_err.dot".
    EXPECT_FALSE(service_test::run_files_ending_with("-on_err.dot").empty());
}

// h264parse takes neither raw video nor raw audio, so the probe fails before any pipeline is built
// for it.
TEST_F(SourceProbes, ReencodeWithAnEncoderOfNoMedium) {
    auto timed = probe_reencode(recorded_video(), encoder("h264parse"), "/dev/null");
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().full_text(), "Encoder 'h264parse' takes neither raw video nor raw audio");
}

// The text uses the largest unit the cases reach and drops trailing zeros: 2'503'114'000 ns gives
// "2.503114s", 12'500'000 ns gives "12.5ms", and 0 gives "0ns".
TEST_F(SourceProbes, DurationText) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases{
        {2'503'114'000ns, "2.503114s"}, {2s, "2s"},        {12'500'000ns, "12.5ms"},
        {3'000ns, "3µs"},               {7ns, "7ns"},      {0ns, "0ns"},
    };
    for (const auto& [duration, text] : cases) EXPECT_EQ(duration_text(duration), text);
}

} // namespace
