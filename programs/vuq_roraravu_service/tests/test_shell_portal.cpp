// The desktop-portal sources through the service binary, with the portal stand-in on a private
// bus: device-monitor lists them without their restore keys, and a recording captures a stream
// of a private PipeWire daemon that the stand-in hands out.

#include "pipewire_support.hpp"
#include "recording_support.hpp"
#include "shell_support.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <portal_test/standin.hpp>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

using pipewire_test::PrivatePipeWire;
using pipewire_test::Spawned;
using shell_test::Sandbox;
namespace v4 = roraravu_common::configuration::version4;

namespace {

using namespace std::chrono_literals;

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Every log the service wrote in the sandbox, joined.
std::string logs_of(const Sandbox& box) {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root())) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") text += shell_test::read_file(entry.path());
    }
    return text;
}

TEST(ServicePortal, DeviceMonitorListsThePortalDevicesWithoutTheirKeys) {
    auto portal = portal_test::Standin::start("");
    ASSERT_NE(portal, nullptr);
    Sandbox box;
    box.set_env("DBUS_SESSION_BUS_ADDRESS", portal->address());
    const auto ran = box.run({"device-monitor", "Source/Video"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string screen_cast =
        "Device added:\n"
        "\tname  : XDG Desktop Portal ScreenCast\n"
        "\tclass : Source/Video\n";
    const auto at = ran.out.find(screen_cast);
    ASSERT_NE(at, std::string::npos) << ran.out;
    const std::string block = ran.out.substr(at, ran.out.find("\n\n", at) - at);
    EXPECT_NE(block.find("\tproperties:\n\t\trestore-token: ********\n"), std::string::npos) << block;
    EXPECT_NE(block.find("\tvuq_roraravu_service launch vuqxdgscreencast restore-token=******** ! ..."),
              std::string::npos)
        << block;
    EXPECT_NE(ran.out.find("\tname  : XDG Desktop Portal Camera\n"), std::string::npos);
    EXPECT_NE(ran.out.find("\tvuq_roraravu_service launch vuqxdgcamera ! ...\n"), std::string::npos);
    EXPECT_FALSE(std::regex_search(ran.out, kUuid)) << ran.out;
    EXPECT_FALSE(std::regex_search(logs_of(box), kUuid));
}

// A portal that does not answer held the first QueryDevices for 20 s: 10 s for the screen-cast
// probe, then 10 s more for the camera probe on a fresh connection. Once the portal has not
// answered, the camera is not asked in the same pass: the query waits for one bound.
TEST(ServicePortal, QueryDevicesWithAStuckPortalWaitsForItOnce) {
    auto portal = portal_test::Standin::start("stuck=true\n");
    ASSERT_NE(portal, nullptr);
    Sandbox box;
    box.set_env("DBUS_SESSION_BUS_ADDRESS", portal->address());
    auto child = box.start({"stdin", box.run_dir()});
    // GStreamer starts (and builds its registry in this fresh home) first.
    child.send(R"({"Misc":{"QueryElementsByNames":["fakesink"]}})");
    ASSERT_TRUE(child.read_reply(60s));
    const auto sent = std::chrono::steady_clock::now();
    child.send(R"({"Misc":{"QueryDevices":[null,false]}})");
    const auto reply = child.read_reply(30s);
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[)")) << *reply;
    EXPECT_EQ(reply->find("XDG Desktop Portal"), std::string::npos) << *reply;
    // The camera is not asked: one bound of 10 s and the query's own work (about half a second,
    // several on a loaded machine in a sanitizer build), never the two bounds it took.
    EXPECT_EQ(portal->calls("Dropped Get").size(), 0u) << "the camera was asked after the screen cast went unanswered";
    EXPECT_LT(waited, 20s) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_GE(portal->calls("Dropped CreateSession").size(), 1u);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0) << child.stderr_text();
}

// Starts a recording of the portal's stream through the service, in `folder`.
shell_test::Child start_screen_cast_recording(const Sandbox& box, const std::filesystem::path& folder,
                                              v4::encoder::Encoder encoder) {
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::source(
        "vuqxdgscreencast", recording_test::props({{"restore-token", v4::property::Property::string("key-5150")}}),
        {recording_test::pad("src", std::move(encoder),
                             v4::capability::Capability::string("video/x-raw, framerate=(fraction)30/1"))}));
    data.record_file_properties = recording_test::file_properties(folder);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Recording":{"Start":)" +
               shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}");
    EXPECT_EQ(child.read_line(30s), R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})")
        << shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    return child;
}

void stop_and_exit(shell_test::Child& child) {
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(30s), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

std::vector<std::filesystem::path> files_of(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

TEST(ServicePortal, RecordsAStreamOfAPrivatePipeWireDaemon) {
    if (!PrivatePipeWire::installed()) GTEST_SKIP() << "PipeWire (pipewire, wireplumber, pw-cli) is not installed";
    service_test::start_service_gstreamer();
    auto portal = portal_test::Standin::start("");
    ASSERT_NE(portal, nullptr);
    PrivatePipeWire pipewire(portal->dir() / "pipewire", portal->address());
    ASSERT_TRUE(pipewire.running()) << shell_test::read_file(pipewire.log("pipewire"));
    // The screen that is shared: a moving pattern offered as a video source node.
    Spawned screen({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball", "!",
                    "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1", "!", "pipewiresink",
                    "mode=provide", "stream-properties=p,media.class=Video/Source,node.name=vuq_test_screen"},
                   pipewire.env(), pipewire.log("screen"));
    const auto node = pipewire.node("vuq_test_screen");
    ASSERT_TRUE(node) << shell_test::read_file(pipewire.log("screen"));
    portal->set_scenario("streams=" + *node + "\npipewire_socket=" + pipewire.socket().string() +
                         "\nrestore_token=portal-token-8086\n");

    Sandbox box;
    box.set_env("DBUS_SESSION_BUS_ADDRESS", portal->address());
    const auto folder = shell_test::out_folder(box);
    auto child = start_screen_cast_recording(box, folder, recording_test::fast_h264());
    ASSERT_TRUE(recording_test::wait_until_seconds_written(folder, 0.5)) << "the file did not reach half a second";
    stop_and_exit(child);

    const auto files = files_of(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto discovered = recording_test::discover(files[0]);
    EXPECT_TRUE(discovered.ok);
    EXPECT_GT(discovered.duration, 500 * GST_MSECOND);
    EXPECT_EQ(discovered.width, 320);
    EXPECT_EQ(discovered.video, std::vector<std::string>{"video/x-h264"});

    // The portal's token is kept for the next run, and neither it nor the key reaches a log.
    EXPECT_EQ(shell_test::read_file(box.root() / "xdg_data" / "vuqxdgscreencast" / "tokens.json"),
              "{\n  \"tokens\": {\n    \"key-5150\": \"portal-token-8086\"\n  }\n}");
    // The trace of the Start it received shows that the key is set, not what it is.
    const std::string logs = logs_of(box);
    EXPECT_EQ(logs.find("portal-token-8086"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("key-5150"), std::string::npos) << logs;
    EXPECT_NE(logs.find(R"(TRACE [vuq_roraravu_service_lib::roraravu] received {"Recording":{"Start":)"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find(R"("restore-token":{"String":"***"})"), std::string::npos) << logs;
    EXPECT_EQ(portal->calls("Session.Close").size(), 1u) << "the session ends with the recording";
}

// The shared window is resized during the recording: PipeWire hands the stream over in its new
// size, and the recording goes on with it. pipewiresrc of Debian 12 sends the new caps only when
// it negotiates again, so its frames came in the new size under the old caps, were refused as
// broken frames, and the file ended where the size changed.
TEST(ServicePortal, ARecordingGoesOnWhenTheSharedScreenChangesItsSize) {
#ifndef VUQ_PIPEWIRE_SCREEN
    GTEST_SKIP() << "built without libpipewire-0.3-dev";
#else
    if (!PrivatePipeWire::installed()) GTEST_SKIP() << "PipeWire (pipewire, wireplumber, pw-cli) is not installed";
    service_test::start_service_gstreamer();
    auto portal = portal_test::Standin::start("");
    ASSERT_NE(portal, nullptr);
    PrivatePipeWire pipewire(portal->dir() / "pipewire", portal->address());
    ASSERT_TRUE(pipewire.running()) << shell_test::read_file(pipewire.log("pipewire"));
    Spawned screen({VUQ_PIPEWIRE_SCREEN, "vuq_test_resized", "480", "360"}, pipewire.env(), pipewire.log("screen"));
    const auto node = pipewire.node("vuq_test_resized");
    ASSERT_TRUE(node) << shell_test::read_file(pipewire.log("screen"));
    portal->set_scenario("streams=" + *node + "\npipewire_socket=" + pipewire.socket().string() + "\n");

    // The window's picture recorded as a pipeline of the launch tool: scaled to one size, encoded,
    // written, until the tool is interrupted.
    Sandbox box;
    box.set_env("DBUS_SESSION_BUS_ADDRESS", portal->address());
    const auto file = shell_test::out_folder(box) / "resized.mkv";
    auto launch = box.start({"launch", "vuqxdgscreencast", "!", "videoconvertscale", "!",
                             "video/x-raw,format=I420,width=320,height=240", "!", "x264enc", "speed-preset=ultrafast",
                             "tune=zerolatency", "key-int-max=30", "!", "matroskamux", "!", "filesink",
                             "location=" + file.native()});
    ASSERT_TRUE(recording_test::wait_until_frames_written(file)) << "no frame reached the file";
    std::this_thread::sleep_for(1500ms);
    screen.write_input("240x180\n");
    std::this_thread::sleep_for(1500ms);
    screen.write_input("400x300\n");
    std::this_thread::sleep_for(1500ms);
    launch.signal(SIGINT);
    const std::string out = launch.read_rest(30s);
    EXPECT_EQ(launch.wait(), 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);

    const auto discovered = recording_test::discover(file);
    EXPECT_TRUE(discovered.ok);
    // Frames after both changes: the file covers most of the 4.5 s, not only the time before the
    // first change.
    EXPECT_GT(discovered.duration, 3500 * GST_MSECOND) << shell_test::read_file(pipewire.log("screen"));
    EXPECT_EQ(discovered.width, 320);
    const std::string err = launch.stderr_text();
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
#endif
}

} // namespace
