// The Probe commands, the launch tool and the device monitor through the built service binary.

#include "recording_support.hpp"
#include "shell_support.hpp"
#include "xvfb.hpp"

#include "vuq_base/json.hpp"

#include <regex>

namespace {

namespace v4 = roraravu_common::configuration::version4;
using recording_test::encoder;
using recording_test::pad;
using recording_test::props;
using recording_test::source;
using v4::capability::Capability;
using v4::property::Property;

// Serialises a source with the version-4 writer in compact layout, so the text has no line breaks
// and can be spliced into a one-line request.
std::string json_of(const v4::source::Source& value) {
    vuq_base::json::Writer w(vuq_base::json::Writer::Layout::Compact);
    v4::source::write(w, value);
    return w.take();
}

// Serialises a single pad the same way; SourcePad requests take it as the second array element.
std::string json_of(const v4::source::Pad& value) {
    vuq_base::json::Writer w(vuq_base::json::Writer::Layout::Compact);
    v4::source::write(w, value);
    return w.take();
}

// Serialises an encoder the same way; Reencode requests take it as the middle array element.
std::string json_of(const v4::encoder::Encoder& value) {
    vuq_base::json::Writer w(vuq_base::json::Writer::Layout::Compact);
    v4::encoder::write(w, value);
    return w.take();
}

// Turns a path into a JSON string literal with the library's escaping, so paths with quotes or
// backslashes still give valid request JSON.
std::string quoted(const std::string& text) {
    std::string out;
    vuq_base::json::append_quoted(out, text);
    return out;
}

// Drives one child service over standard input: each request is one line of JSON and each reply is
// one line read back in order, so every read_line answers the request sent just before it.
TEST(ProbeCommands, AnswersThroughStandardInput) {
    shell_test::Sandbox box;
    // Starts the binary in its "stdin" mode, with the sandbox's run directory as the second
    // argument.
    auto child = box.start({"stdin", box.run_dir()});

    child.send(R"({"Probe":{"Source":)" + json_of(source("videotestsrc", {}, {})) + "}}");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Probe":{"Source":{"Ok":null}}}})");

    // A queue is not a source; the probe answers with an Error reply carrying the classification
    // it found, and the child keeps answering later requests.
    child.send(R"({"Probe":{"Source":)" + json_of(source("queue", {}, {})) + "}}");
    EXPECT_EQ(child.read_line(),
              R"({"Reply":{"Probe":{"Source":{"Error":"Unexpected classification 'Generic' of element 'queue'"}}}})");

    // Fully fixed NV12 caps at 320x240 and 30/1, used as both the encoder's caps filter and the
    // pad's caps, so the reply says no frame conversion is needed.
    const Capability nv12 = Capability::string("video/x-raw, format=(string)NV12, width=(int)320, "
                                               "height=(int)240, framerate=(fraction)30/1");
    const auto video = source("videotestsrc", {}, {pad("src", encoder("x264enc", {}, nv12), nv12)});
    // SourcePad takes a two-element array: the whole source first, then the pad to probe, here the
    // source's own first pad.
    child.send(R"({"Probe":{"SourcePad":[)" + json_of(video) + "," + json_of(video.pads.front()) + "]}}");
    EXPECT_EQ(child.read_line(),
              R"({"Reply":{"Probe":{"SourcePad":{"Ok":"No video frame conversion needed\nUsed: resolution=320x240, )"
              R"(pixel format=NV12, frames per second=30"}}}})");

    // The pad name is not one of the source's pads, so the error names both the pad and the
    // source.
    child.send(R"({"Probe":{"SourcePad":[)" + json_of(video) + "," + json_of(pad("video_9", std::nullopt)) + "]}}");
    EXPECT_EQ(child.read_line(),
              R"({"Reply":{"Probe":{"SourcePad":{"Error":"Cannot find source pad of name 'video_9' of source )"
              R"('videotestsrc'"}}}})");

    child.send(R"({"Probe":{"SourceFull":)" + json_of(video) + "}}");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Probe":{"SourceFull":{"Ok":null}}}})");

    // A file to re-encode, recorded by the service's own launch tool.
    const std::string input = (box.root() / "input.mkv").string();
    // Records 20 frames at 160x120 with x264 into Matroska through the binary's own launch
    // subcommand, run as a separate process; it must exit with 0 before Reencode is tried on the
    // file.
    const auto recorded = box.run({"launch", "videotestsrc", "num-buffers=20", "!", "video/x-raw,width=160,height=120",
                                   "!", "x264enc", "!", "matroskamux", "!", "filesink", "location=" + input});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // Reencode takes an array of input path, encoder and output path.
    child.send(R"({"Probe":{"Reencode":[)" + quoted(input) + "," + json_of(encoder("openh264enc")) + "," +
               quoted((box.root() / "output.mkv").string()) + "]}}");
    const auto reencoded = child.read_line();
    ASSERT_TRUE(reencoded);
    // The Ok value is an elapsed time in seconds and nanoseconds, which varies between runs, so
    // only its shape is matched.
    EXPECT_TRUE(std::regex_match(*reencoded, std::regex(R"(\{"Reply":\{"Probe":\{"Reencode":\{"Ok":\{"secs":\d+,"nanos":\d+\}\}\}\}\})")))
        << *reencoded;
    EXPECT_GT(std::filesystem::file_size(box.root() / "output.mkv"), 0u);

    // Exit is a bare JSON string, not an object; the child replies and then ends with status 0.
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

// The launch subcommand exits with 0 when the pipeline reaches its end and with 1 when it fails
// while running or cannot be built.
TEST(LaunchCommand, ExitStatusFollowsThePipeline) {
    shell_test::Sandbox box;
    EXPECT_EQ(box.run({"launch", "videotestsrc", "num-buffers=30", "!", "fakesink"}).status, 0);
    // Five zero-filled buffers give typefinding nothing it can identify inside decodebin, so the
    // run fails; standard error is searched for the message prefix exactly as the tool prints it.
    const auto failed = box.run({"launch", "fakesrc", "num-buffers=5", "sizetype=fixed", "filltype=zero", "!", "decodebin"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Error form typefind: "), std::string::npos) << failed.err;
    // An unknown element fails before anything runs, again with status 1.
    EXPECT_EQ(box.run({"launch", "nosuchelement"}).status, 1);
}

// Needs an X server, so the test is skipped rather than failed where Xvfb cannot be started.
TEST(DeviceMonitorCommand, PrintsTheX11Screen) {
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    shell_test::Sandbox box;
    // The X11 provider reads DISPLAY, and its device name quotes that value back.
    box.set_env("DISPLAY", server->display());
    const auto ran = box.run({"device-monitor", "Video/Source"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Matches one whole device block: name, class, caps, properties and a suggested launch line,
    // ended by a blank line; the caps are those of the screen this Xvfb server offers.
    EXPECT_NE(ran.out.find("Device added:\n\tname  : X11-Server use DISPLAY environment variable, current value \"" +
                           server->display() + "\"\n\tclass : Source/Video\n\tcaps  : video/x-raw, width=640, "
                           "height=480, format=BGRx\n\tproperties:\n\t\tdisplay-name: NULL\n"
                           "\tvuq_roraravu_service launch ximagesrc ! ...\n\n"),
              std::string::npos)
        << ran.out;
}

} // namespace
