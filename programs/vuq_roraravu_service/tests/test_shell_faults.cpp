// What the service binary does when things go wrong around it: signals during a recording, a
// source without its server, a display that goes away, an X or sound server that stops answering,
// a disk that fills up, configuration files that are no files, and a report made while it runs
// (failed starts: test_shell_recording.cpp).
// In each case it answers the next command (or ends having finished the file) and leaves no
// recording unplayable.

#include "pipewire_support.hpp"
#include "recording_support.hpp"
#include "shell_support.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

using shell_test::Child;
using shell_test::files_in;
using shell_test::out_folder;
using shell_test::Sandbox;
namespace v4 = roraravu_common::configuration::version4;
using v4::property::Property;

namespace {

const std::string kStartOk = R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})";
const std::string kStartError = R"({"Reply":{"Recording":{"Start":{"Error":")";
const std::string kExitOk = R"({"Reply":{"Exit":{"Ok":null}}})";
const std::string kExitError = R"({"Reply":{"Exit":{"Error":")";
const std::string kRecording = R"({"Reply":{"Recording":{"IsRecording":true}}})";
const std::string kNotRecording = R"({"Reply":{"Recording":{"IsRecording":false}}})";
const std::string kVersion = R"({"Reply":{"GetProtocolVersion":6}})";

std::string start_command(const v4::cnf::ConfigurationData& data) {
    return R"({"Recording":{"Start":)" +
           shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}";
}

v4::cnf::ConfigurationData configuration(v4::source::Source source, v4::property::Properties file) {
    v4::cnf::ConfigurationData data;
    data.sources.push_back(std::move(source));
    data.record_file_properties = std::move(file);
    return data;
}

// Waits until every stream of the recording's file holds frames.
void wait_for_frames(const std::filesystem::path& folder) {
    ASSERT_TRUE(recording_test::wait_until_frames_written(folder)) << "no frame reached a file";
}

// Asks IsRecording until the recording has ended by itself; every answer must come promptly.
void expect_recording_ends_promptly(Child& child, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string answer;
    while (answer != kNotRecording && std::chrono::steady_clock::now() < deadline) {
        const auto asked = std::chrono::steady_clock::now();
        child.send(R"({"Recording":"IsRecording"})");
        answer = child.read_line(std::chrono::seconds(10)).value_or("(no answer within 10 s)");
        ASSERT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "the service went silent";
        ASSERT_TRUE(answer == kRecording || answer == kNotRecording) << answer;
        if (answer == kRecording) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(answer, kNotRecording) << "the recording did not end";
}

// The service still serves: it answers a question and ends on Exit with status 0.
void expect_serving_and_exit(Child& child) {
    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(), kVersion);
    child.send(R"({"Recording":"IsRecording"})");
    EXPECT_EQ(child.read_line(), kNotRecording);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0) << child.stderr_text();
}

void expect_playable(const std::filesystem::path& file) {
    const auto found = recording_test::discover(file);
    EXPECT_TRUE(found.ok) << file;
    EXPECT_GT(found.duration, 0u) << file;
}

// Stop of a recording whose source `source` (an element's object-name prefix) has stopped
// answering, sent `stalled_for` after it stopped: answered within the bound a stalled source gets
// (30 s), with an error naming that source alone; what reached the muxer is one playable file; the
// service serves while the source still stands and after `resume` makes it answer again.
void expect_stop_past_a_stalled_source(Child& child, const std::filesystem::path& folder, const std::string& source,
                                       const std::function<void()>& resume,
                                       std::chrono::milliseconds stalled_for = std::chrono::milliseconds(500)) {
    std::this_thread::sleep_for(stalled_for);
    const auto asked = std::chrono::steady_clock::now();
    child.send(R"({"Recording":"Stop"})");
    const auto reply = child.read_line(std::chrono::seconds(90));
    ASSERT_TRUE(reply) << "Stop got no answer";
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(waited, std::chrono::seconds(30))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Recording":{"Stop":{"Error":"The source \")" + source)) << *reply;
    EXPECT_NE(reply->find("stopped responding"), std::string::npos) << *reply;
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    expect_playable(files[0]);

    child.send(R"("GetProtocolVersion")");
    EXPECT_EQ(child.read_line(std::chrono::seconds(10)), kVersion);
    resume();
    expect_serving_and_exit(child);
}

// A screen recording of the display named by DISPLAY.
v4::source::Source screen_capture() {
    return recording_test::source(
        "ximagesrc", recording_test::props({{"use-damage", Property::boolean(false)}}),
        {recording_test::pad("src", recording_test::fast_h264(),
                             v4::capability::Capability::string("video/x-raw, framerate=(fraction)30/1"))});
}

// A service on `display` that has started GStreamer (and built its registry in the sandbox's fresh
// home), so that what comes next is not held up by it.
Child started_service_on(Sandbox& box, const std::string& display) {
    box.set_env("DISPLAY", display);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Misc":{"QueryElementsByNames":["fakesink"]}})");
    EXPECT_TRUE(child.read_reply(std::chrono::seconds(60))) << "GStreamer did not start";
    return child;
}

class ServiceFaults : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }
};

} // namespace

// Ctrl-C in a terminal reaches the front end's child too: it finishes the file and ends as the
// stand-alone recording does.
TEST_F(ServiceFaults, SignalDuringAStdinRecordingFinishesTheFileAndEnds) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        Sandbox box;
        const auto folder = out_folder(box);
        auto child = box.start({"stdin", box.run_dir()});
        child.send(start_command(
            configuration(recording_test::live_video(160, 120), recording_test::file_properties(folder))));
        ASSERT_EQ(child.read_line(), kStartOk);
        ASSERT_NO_FATAL_FAILURE(wait_for_frames(folder));
        child.signal(signal_number);
        EXPECT_EQ(child.wait(), 0);
        const auto files = files_in(folder);
        ASSERT_EQ(files.size(), 1u);
        expect_playable(files[0]);
        const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
        EXPECT_NE(log.find("INFO [vuq_roraravu_service_lib::roraravu] received Ctrl+C "), std::string::npos) << log;
        EXPECT_NE(shell_test::read_file(box.run_dir() + "/exit_report.txt").find("executed successfully"), std::string::npos);
    }
}

// Without a recording a signal ends the service at once, with its report.
TEST_F(ServiceFaults, SignalWithoutARecordingEndsTheService) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"("GetProtocolVersion")");
    ASSERT_EQ(child.read_line(), kVersion);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(box.run_dir() + "/exit_report.txt"));
}

// The disk fills up in the middle of a recording: the error stops the data, so the service does
// not wait long for an end that cannot come; it answers meanwhile and reports the error to the
// front end's next Exit, then lives on until that Exit.
TEST_F(ServiceFaults, FullDiskDuringARecordingIsReportedPromptly) {
    Sandbox box;
    const auto disk = box.root() / "small_disk";
    std::filesystem::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "): the full disk cannot be reproduced";
    }
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    // An mkvpropedit that notes every file it is asked to change.
    const auto tools = box.root() / "tools";
    std::filesystem::create_directories(tools);
    const auto calls = box.root() / "mkvpropedit_calls";
    {
        std::ofstream script(tools / "mkvpropedit");
        script << "#!/bin/sh\necho \"$1\" >> '" << calls.native() << "'\n";
    }
    std::filesystem::permissions(tools / "mkvpropedit", std::filesystem::perms::owner_all);
    box.set_env("PATH", tools.native() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"));

    // Noise at x264enc's default 2 Mbit/s fills half a megabyte in about two seconds.
    auto source = recording_test::live_video(320, 240);
    source.properties.insert("pattern", Property::enumeration(v4::enums::EnumValue(1)));
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(configuration(source, recording_test::file_properties(disk))));
    ASSERT_EQ(child.read_line(), kStartOk);
    // A loaded machine encodes the half megabyte more slowly: promptly counts from the full disk,
    // where less is left than a few frames take.
    constexpr std::uintmax_t kFull = 64 << 10;
    const auto full_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::filesystem::space(disk).available >= kFull && std::chrono::steady_clock::now() < full_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_LT(std::filesystem::space(disk).available, kFull) << "the recording did not fill the disk";
    expect_recording_ends_promptly(child, std::chrono::seconds(30));

    child.send(R"("Exit")");
    const auto reply = child.read_line();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with(kExitError)) << *reply;
    EXPECT_NE(reply->find("No space left"), std::string::npos) << *reply;
    EXPECT_EQ(child.wait(), 0);
    // What fitted on the disk still plays, and stays exactly as it was written: no tags are
    // written into a file whose recording ended with a write error, and the log says why.
    const auto files = files_in(disk);
    ASSERT_EQ(files.size(), 1u);
    expect_playable(files[0]);
    EXPECT_FALSE(std::filesystem::exists(calls)) << shell_test::read_file(calls.native());
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find("The identity tags are not written into '" + files[0].native() +
                       "': its recording ended with a write error"),
              std::string::npos)
        << log;
}

// The output folder is deleted while the recording runs: its file is gone, and Stop says so, naming
// it, instead of reporting a success.
TEST_F(ServiceFaults, FileGoneWithItsFolderIsAnErrorOfStop) {
    Sandbox box;
    const auto folder = out_folder(box) / "deleted";
    std::filesystem::create_directories(folder);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(
        configuration(recording_test::live_video(160, 120), recording_test::file_properties(folder))));
    ASSERT_EQ(child.read_line(), kStartOk);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(folder));
    const auto file = files_in(folder).at(0);
    std::filesystem::remove_all(folder);

    child.send(R"({"Recording":"Stop"})");
    const auto reply = child.read_line();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Recording":{"Stop":{"Error":")")) << *reply;
    EXPECT_NE(reply->find("'" + file.native() + "' no longer exists"), std::string::npos) << *reply;
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find("Cannot write the identity tags into '" + file.native() + "'"), std::string::npos) << log;
    EXPECT_EQ(log.find("Identity tags written into '" + file.native() + "'"), std::string::npos) << log;
    expect_serving_and_exit(child);
}

// pulsesrc without a sound server fails to start; the graph of the failed pipeline must not reach
// into the broken element (the sound library asserts there).
TEST_F(ServiceFaults, SoundSourceWithoutServerGivesAnErrorReply) {
    Sandbox box;
    const auto runtime = box.root() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    box.set_env("XDG_RUNTIME_DIR", runtime.native());
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(
        configuration(recording_test::source("pulsesrc", {}, {recording_test::pad("src", recording_test::encoder("opusenc"))}),
                      recording_test::file_properties(out_folder(box)))));
    const auto reply = child.read_line();
    ASSERT_TRUE(reply) << "no answer; status " << child.wait(std::chrono::seconds(1));
    EXPECT_TRUE(reply->starts_with(kStartError)) << *reply;
    expect_serving_and_exit(child);
    EXPECT_TRUE(files_in(box.root() / "out").empty());
}

// The X server goes away during a screen recording: Xlib must not end the process; the recording
// is finished with the error, which the next Stop reports, and the service serves on.
TEST_F(ServiceFaults, LostDisplayDuringAScreenRecordingIsReported) {
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    Sandbox box;
    box.set_env("DISPLAY", server->display());
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(configuration(screen_capture(), recording_test::file_properties(folder))));
    ASSERT_EQ(child.read_line(), kStartOk);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(folder));

    server->stop();
    expect_recording_ends_promptly(child, std::chrono::seconds(20));
    child.send(R"({"Recording":"Stop"})");
    const auto reply = child.read_line();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Recording":{"Stop":{"Error":"Error form ximagesrc)")) << *reply;
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    expect_playable(files[0]);
    expect_serving_and_exit(child);
}

// The X server stops answering during a screen recording (stopped, as a remote display behind a
// dead network): the capture's thread blocks inside a call to the server, holding its source's
// locks, so the source never takes the end-of-stream. Stop still answers within its bound, with an
// error naming the source; what reached the muxer is a playable file; the service serves on.
TEST_F(ServiceFaults, StopAnswersWhenTheXServerStopsAnswering) {
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    Sandbox box;
    box.set_env("DISPLAY", server->display());
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(configuration(screen_capture(), recording_test::file_properties(folder))));
    ASSERT_EQ(child.read_line(), kStartOk);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(folder));

    server->pause();
    expect_stop_past_a_stalled_source(child, folder, "ximagesrc", [&] { server->resume(); });
}

// The same with a termination signal: the service finishes the file and ends with its report.
TEST_F(ServiceFaults, SignalEndsTheServiceWhenTheXServerStopsAnswering) {
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    Sandbox box;
    box.set_env("DISPLAY", server->display());
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(configuration(screen_capture(), recording_test::file_properties(folder))));
    ASSERT_EQ(child.read_line(), kStartOk);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(folder));

    server->pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 1);
    server->resume();
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    expect_playable(files[0]);
    const std::string report = shell_test::read_file(box.run_dir() + "/exit_report.txt");
    EXPECT_NE(report.find("The source \"ximagesrc"), std::string::npos) << report;
}

// The X server has stopped answering when a screen recording starts: looking at the screen's
// monitor layout while the pipeline is built waited on it without limit, so Start, Exit and the
// termination signal all went unanswered. Start now answers with an error naming the display, and
// a termination signal ends the service.
TEST_F(ServiceFaults, StartAnswersWhenTheXServerDoesNotAnswer) {
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    Sandbox box;
    auto child = started_service_on(box, server->display());
    if (HasFailure()) return;

    server->pause();
    const auto asked = std::chrono::steady_clock::now();
    child.send(start_command(configuration(screen_capture(), recording_test::file_properties(out_folder(box)))));
    const auto reply = child.read_line(std::chrono::seconds(40));
    ASSERT_TRUE(reply) << "Start got no answer";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    EXPECT_TRUE(reply->starts_with(kStartError)) << *reply;
    EXPECT_NE(reply->find("X display \\\"" + server->display() + "\\\""), std::string::npos) << *reply;

    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
    server->resume();
    EXPECT_TRUE(files_in(box.root() / "out").empty());
}

// The X server stops answering as a recording starts, while the capture opens its display from the
// main loop's thread: a window capture looks at no monitor layout first, so nothing bounded finds the
// silent server before the capture's own wait on it, which has no limit. The main loop then cannot
// act on a termination signal; the service still ends on it within its bound, with an exit report
// that says so.
TEST_F(ServiceFaults, SignalEndsTheServiceWhoseMainLoopWaitsOnTheXServer) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        auto server = service_test::Xvfb::start();
        if (!server) GTEST_SKIP() << "Xvfb cannot be started";
        Sandbox box;
        auto child = started_service_on(box, server->display());
        if (HasFailure()) return;

        server->pause();
        const auto window = recording_test::source(
            "ximagesrc", recording_test::props({{"xname", Property::string("recorded window")}}),
            {recording_test::pad("src", recording_test::fast_h264())});
        const auto folder = out_folder(box);
        child.send(start_command(configuration(window, recording_test::file_properties(folder))));
        // The signal comes once the main loop has taken up the Start: a signal taken up before it
        // would end the service the ordinary way.
        const std::string log_file = box.run_dir() + "/vuq_roraravu_service.log";
        for (int i = 0; i < 600 && shell_test::read_file(log_file).find("] start state=") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(shell_test::read_file(log_file).find("] start state="), std::string::npos)
            << "Start was not taken up";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto signalled = std::chrono::steady_clock::now();
        child.signal(signal_number);
        const int status = child.wait(std::chrono::seconds(30));
        const auto waited = std::chrono::steady_clock::now() - signalled;
        server->resume();
        EXPECT_LT(waited, std::chrono::seconds(15))
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
        EXPECT_EQ(status, 1) << child.stderr_text();
        const std::string report = shell_test::read_file(box.run_dir() + "/exit_report.txt");
        EXPECT_TRUE(report.starts_with("The program run exited with error:\n")) << report;
        const std::string said = std::string("Ended on SIG") + sigabbrev_np(signal_number) + " without the main loop";
        EXPECT_NE(report.find(said), std::string::npos)
            << report << shell_test::read_file(log_file);
        EXPECT_FALSE(std::filesystem::exists(box.run_dir() + "/run.lock"));
    }
}

// The sound server (pipewire-pulse) stops answering during a recording of it: the graph written at
// the end of the stream read every property, and pulsesrc asks its server for its volume and waits
// without limit, so Stop went unanswered until the server came back. Stop now answers within the
// bound a stalled source gets, the file is finished, and the service serves on.
TEST_F(ServiceFaults, StopAnswersWhenTheSoundServerStopsAnswering) {
    if (!pipewire_test::PrivatePipeWire::pulse_installed()) {
        GTEST_SKIP() << "PipeWire with its PulseAudio server (pipewire-pulse, wireplumber) is not installed";
    }
    Sandbox box;
    pipewire_test::PrivatePipeWire pipewire(box.root() / "pipewire", "", true);
    ASSERT_TRUE(std::filesystem::exists(pipewire.pulse_socket())) << shell_test::read_file(pipewire.log("pipewire-pulse"));
    // The session manager's silent sink, whose monitor is the default sound source.
    ASSERT_TRUE(pipewire.node("auto_null")) << shell_test::read_file(pipewire.log("wireplumber"));
    box.set_env("PULSE_SERVER", pipewire.pulse_server());
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(configuration(recording_test::source("pulsesrc", {}, {recording_test::pad("src", recording_test::encoder("opusenc"))}),
                                           recording_test::file_properties(folder))));
    ASSERT_EQ(child.read_line(std::chrono::seconds(30)), kStartOk);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(folder));

    pipewire.pulse().signal(SIGSTOP);
    expect_stop_past_a_stalled_source(child, folder, "pulsesrc", [&] { pipewire.pulse().signal(SIGCONT); });
}

// The same while the screen is recorded beside the sound, with Stop sent once the picture has
// backed up behind the muxer, which waits for the sound that no longer comes: the screen capture,
// held up downstream, could not pass the end-of-stream on in time either, and was named as
// stalled too. Only the sound source stalled, and only it is named.
TEST_F(ServiceFaults, StopNamesOnlyTheSoundSourceWhenTheSoundServerStopsAnsweringBesideAScreen) {
    if (!pipewire_test::PrivatePipeWire::pulse_installed()) {
        GTEST_SKIP() << "PipeWire with its PulseAudio server (pipewire-pulse, wireplumber) is not installed";
    }
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    Sandbox box;
    pipewire_test::PrivatePipeWire pipewire(box.root() / "pipewire", "", true);
    ASSERT_TRUE(std::filesystem::exists(pipewire.pulse_socket())) << shell_test::read_file(pipewire.log("pipewire-pulse"));
    ASSERT_TRUE(pipewire.node("auto_null")) << shell_test::read_file(pipewire.log("wireplumber"));
    box.set_env("PULSE_SERVER", pipewire.pulse_server());
    box.set_env("DISPLAY", server->display());
    const auto folder = out_folder(box);
    auto data = configuration(screen_capture(), recording_test::file_properties(folder));
    data.sources.push_back(
        recording_test::source("pulsesrc", {}, {recording_test::pad("src", recording_test::encoder("opusenc"))}));
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(data));
    ASSERT_EQ(child.read_line(std::chrono::seconds(30)), kStartOk);
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(folder));

    pipewire.pulse().signal(SIGSTOP);
    expect_stop_past_a_stalled_source(child, folder, "pulsesrc", [&] { pipewire.pulse().signal(SIGCONT); },
                                      std::chrono::seconds(5));
}

// A configuration "file" that never ends or never opens: a pipe and a link to /dev/zero are
// refused at once, through the protocol and on the command line.
TEST_F(ServiceFaults, ConfigurationThatIsNoRegularFileIsRefused) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path&);
    };
    const std::vector<Case> cases{
        {"named pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        std::filesystem::create_directories(box.config_file().parent_path());
        c.make(box.config_file());
        const std::string expected = "Cannot read configuration file '\u2068" + box.config_file().native() + "\u2069'";

        auto child = box.start({"stdin", box.run_dir()});
        // Started first, so that the 10 s are the load's own and not the start-up's.
        child.send(R"("GetProtocolVersion")");
        ASSERT_EQ(child.read_line(), kVersion);
        child.send(R"({"Misc":"LoadConfiguration"})");
        const auto reply = child.read_line(std::chrono::seconds(10));
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Misc":{"LoadConfiguration":{"Error":")" + expected)) << *reply;
        EXPECT_NE(reply->find("Not a regular file"), std::string::npos) << *reply;
        child.send(R"("Exit")");
        EXPECT_EQ(child.read_line(), kExitOk);
        EXPECT_EQ(child.wait(), 0);

        auto record = box.start({"record", "--configuration-file", box.config_file().native()});
        record.close_stdin();
        EXPECT_EQ(record.wait(std::chrono::seconds(10)), 1);
        EXPECT_NE(record.stderr_text().find(expected), std::string::npos);
    }
}

// A report made while a service runs holds that run's folder too (only deletion leaves live runs
// alone).
TEST_F(ServiceFaults, ReportWhileAServiceRunsHoldsItsRun) {
    Sandbox box;
    const auto run_folder = box.root() / "xdg_data" / "vuqroraravuservice" / "run";
    auto live = box.start({"stdin", (run_folder / "live_run").native()});
    live.send(R"("GetProtocolVersion")");
    ASSERT_EQ(live.read_line(), kVersion);

    const std::string zip = (box.root() / "report.zip").native();
    const auto made = box.run({"--export-report", zip});
    ASSERT_EQ(made.status, 0) << made.err;
    FILE* listing = ::popen(("unzip -Z1 '" + zip + "'").c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::string names;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, listing) != nullptr) names += buffer;
    EXPECT_EQ(::pclose(listing), 0) << names;
    EXPECT_NE(names.find("vuqroraravuservice/run/live_run/vuq_roraravu_service.log\n"), std::string::npos) << names;
    EXPECT_TRUE(std::filesystem::exists(run_folder / "live_run" / "run.lock"));

    live.send(R"("Exit")");
    EXPECT_EQ(live.read_line(), kExitOk);
    EXPECT_EQ(live.wait(), 0);
}
