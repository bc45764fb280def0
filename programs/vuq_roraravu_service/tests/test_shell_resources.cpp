// What a long-running service keeps: the front end asks for devices once a second and probes
// sources, so open descriptors must not grow with the number of queries and probes, nor while the
// device providers go on polling.

#include "pipewire_support.hpp"
#include "recording_support.hpp"
#include "shell_support.hpp"

#include "vuq_base/json.hpp"

#include <vuq_gst_test/session_bus.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace {

using shell_test::Sandbox;

// The descriptors the process has open.
std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// An empty folder only the test's user may enter.
std::string private_folder(const Sandbox& box, const std::string& name) {
    const auto folder = box.root() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder.native();
}

// No sound server can be reached: neither PulseAudio's nor PipeWire's socket is where the
// libraries look, a named server does not exist, and no display (which can announce one) is set.
void without_sound_server(Sandbox& box) {
    const std::string runtime = private_folder(box, "runtime");
    box.set_env("XDG_RUNTIME_DIR", runtime);
    box.set_env("PIPEWIRE_RUNTIME_DIR", private_folder(box, "pipewire_runtime"));
    box.set_env("PULSE_RUNTIME_PATH", private_folder(box, "pulse_runtime"));
    box.set_env("PULSE_SERVER", "unix:" + runtime + "/no_server");
}

} // namespace

// Without a sound server, GStreamer's PulseAudio device provider fails to start; asked again at
// every query, it left a pipe pair and a shared-memory file open each time (37 to 157 descriptors
// over 40 queries).
TEST(ServiceResources, DeviceQueriesWithoutASoundServerKeepTheDescriptorCount) {
    Sandbox box;
    without_sound_server(box);
    ASSERT_TRUE(std::filesystem::is_empty(box.root() / "runtime"));
    auto child = box.start({"stdin", box.run_dir()});
    const std::string query = R"({"Misc":{"QueryDevices":[null,false]}})";
    const std::string answer = R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[)";
    // The first query starts the monitor and its providers' threads.
    for (int i = 0; i < 2; ++i) {
        child.send(query);
        const auto reply = child.read_reply();
        ASSERT_TRUE(reply) << "no answer; status " << child.wait(std::chrono::seconds(1));
        ASSERT_TRUE(reply->starts_with(answer)) << *reply;
    }
    const std::size_t before = open_descriptors(child.pid());
    for (int i = 0; i < 40; ++i) {
        child.send(query);
        const auto reply = child.read_reply();
        ASSERT_TRUE(reply) << "no answer to query " << i;
        ASSERT_TRUE(reply->starts_with(answer)) << *reply;
    }
    EXPECT_EQ(open_descriptors(child.pid()), before);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

// Every desktop has a session bus. With one but no portal on it, the started monitor's portal
// provider connects to the bus at each of its polls (twice a second), and each connection's main
// context stayed behind with its descriptor: the idle service went from 39 to 195 open files in
// 40 s after one query.
TEST(ServiceResources, AnIdleServiceOnASessionBusWithoutPortalKeepsTheDescriptorCount) {
    if (!pipewire_test::on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    using namespace std::chrono_literals;
    Sandbox box;
    without_sound_server(box);
    const auto bus = vuq_gst_test::SessionBus::start();
    ASSERT_TRUE(bus);
    box.set_env("DBUS_SESSION_BUS_ADDRESS", bus->address());
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Misc":{"QueryDevices":[null,false]}})");
    const auto reply = child.read_reply();
    ASSERT_TRUE(reply) << "no answer; status " << child.wait(1s);
    ASSERT_TRUE(reply->starts_with(R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[)")) << *reply;
    // The providers' threads are running now; twenty polls follow while the service is idle. The
    // slack covers a connection a poll holds at the moment of counting.
    std::this_thread::sleep_for(1s);
    const std::size_t before = open_descriptors(child.pid());
    std::this_thread::sleep_for(10s);
    EXPECT_LE(open_descriptors(child.pid()), before + 3) << "from " << before;
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

// Probe Source gives the element a bus of its own; the state-change messages left on it held the
// element, which held the bus and its socket pair (+10 descriptors over 5 probes of any source that
// starts).
TEST(ServiceResources, SourceProbesKeepTheDescriptorCount) {
    for (const char* key : {"videotestsrc", "audiotestsrc"}) {
        SCOPED_TRACE(key);
        Sandbox box;
        auto child = box.start({"stdin", box.run_dir()});
        vuq_base::json::Writer writer(vuq_base::json::Writer::Layout::Compact);
        roraravu_common::configuration::version4::source::write(writer, recording_test::source(key, {}, {}));
        const std::string probe = R"({"Probe":{"Source":)" + writer.take() + "}}";
        auto probe_once = [&] {
            child.send(probe);
            const auto reply = child.read_line();
            ASSERT_TRUE(reply);
            ASSERT_EQ(*reply, R"({"Reply":{"Probe":{"Source":{"Ok":null}}}})");
        };
        // The first probe initialises GStreamer.
        ASSERT_NO_FATAL_FAILURE(probe_once());
        const std::size_t before = open_descriptors(child.pid());
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NO_FATAL_FAILURE(probe_once());
        }
        EXPECT_EQ(open_descriptors(child.pid()), before);
        child.send(R"("Exit")");
        EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
        EXPECT_EQ(child.wait(), 0);
    }
}
