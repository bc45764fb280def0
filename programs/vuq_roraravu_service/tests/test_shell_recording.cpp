// Recordings started and ended through the service binary: Start/Stop/Exit in stdin mode, the end
// of standard input during a recording, and stand-alone recording ended by a signal.

#include "recording_support.hpp"
#include "shell_support.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <gtest/gtest.h>

#include <thread>

using shell_test::Sandbox;
namespace v4 = roraravu_common::configuration::version4;

namespace {


std::string video_configuration(const std::filesystem::path& folder) {
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::live_video(160, 120));
    data.record_file_properties = recording_test::file_properties(folder);
    return roraravu_common::configuration::cnf::Configuration(data).to_json();
}

std::string start_command(const std::string& configuration) {
    return R"({"Recording":{"Start":)" + shell_test::compact(configuration) + "}}";
}

// The created files as the service lists them, once it lists at least one.
std::string wait_for_locations(shell_test::Child& child) {
    for (int i = 0; i < 100; ++i) {
        child.send(R"({"Recording":"GetCreatedLocations"})");
        auto reply = child.read_line();
        if (!reply) return "";
        if (*reply != R"({"Reply":{"Recording":{"GetCreatedLocations":[]}}})") return *reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

const std::string kStartOk = R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})";
const std::string kExitOk = R"({"Reply":{"Exit":{"Ok":null}}})";
const std::string kNotRecording = R"({"Reply":{"Recording":{"IsRecording":false}}})";

// The folder the recordings of a test write into.
std::filesystem::path out_folder(const Sandbox& box) {
    auto folder = box.root() / "out";
    std::filesystem::create_directories(folder);
    return folder;
}

// Sends Start with `data` and expects an error reply that names `text`.
void expect_start_error(shell_test::Child& child, const v4::cnf::ConfigurationData& data, const std::string& text) {
    child.send(start_command(roraravu_common::configuration::cnf::Configuration(data).to_json()));
    const auto reply = child.read_line();
    ASSERT_TRUE(reply) << "the service ended: " << child.stderr_text();
    EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Recording":{"Start":{"Error":")")) << *reply;
    EXPECT_NE(reply->find(text), std::string::npos) << *reply;
}

// The service records nothing and ends on Exit.
void expect_idle_exit(shell_test::Child& child) {
    child.send(R"({"Recording":"IsRecording"})");
    EXPECT_EQ(child.read_line(), kNotRecording);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
}

class ServiceRecording : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }
};

} // namespace

TEST_F(ServiceRecording, StartStopAndExitInStdinMode) {
    Sandbox box;
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});

    child.send(start_command(video_configuration(folder)));
    EXPECT_EQ(child.read_line(), kStartOk);
    child.send(R"({"Recording":"IsRecording"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"IsRecording":true}}})");
    const std::string listed = wait_for_locations(child);
    ASSERT_FALSE(listed.empty());
    auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(listed, R"({"Reply":{"Recording":{"GetCreatedLocations":[")" + files[0].native() + R"("]}}})");

    // A second Start leaves the running recording and its list alone.
    child.send(start_command(video_configuration(folder)));
    EXPECT_EQ(child.read_line(), kStartOk);
    child.send(R"({"Recording":"CreateDotFile"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":"CreateDotFile"}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    // The reply comes after the file is complete.
    const auto first = recording_test::discover(files[0]);
    EXPECT_TRUE(first.ok);
    EXPECT_GT(first.duration, 0u);
    child.send(R"({"Recording":"IsRecording"})");
    EXPECT_EQ(child.read_line(), kNotRecording);
    child.send(R"({"Recording":"GetCreatedLocations"})");
    EXPECT_EQ(child.read_line(), listed);

    // The next pass of the run loop records again; Exit finishes that recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the file names carry seconds
    child.send(start_command(video_configuration(folder)));
    EXPECT_EQ(child.read_line(), kStartOk);
    EXPECT_NE(wait_for_locations(child), listed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);

    files = files_in(folder);
    ASSERT_EQ(files.size(), 2u);
    const auto second = recording_test::discover(files[1]);
    EXPECT_TRUE(second.ok);
    EXPECT_GT(second.duration, 0u);
    bool start_graph = false;
    bool recording_graph = false;
    for (const auto& entry : std::filesystem::directory_iterator(box.run_dir())) {
        const std::string name = entry.path().filename().native();
        start_graph = start_graph || name.ends_with("-start.dot");
        recording_graph = recording_graph || name.ends_with("-recording.dot");
    }
    EXPECT_TRUE(start_graph);
    EXPECT_TRUE(recording_graph);
}

TEST_F(ServiceRecording, FailedStartLeavesTheServiceReady) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::source("nosuchsourceelement", {}, {}));
    data.record_file_properties = recording_test::file_properties(box.root());
    expect_start_error(child, data, "nosuchsourceelement");
    expect_idle_exit(child);
}

TEST_F(ServiceRecording, CapsNamesGStreamerCannotTakeAreRefusedWithAClearError) {
    Sandbox box;
    // As the front end passes it on from its preferences: a GLib critical would end the service.
    box.set_env("G_DEBUG", "fatal-criticals");
    auto child = box.start({"stdin", box.run_dir()});
    for (const std::string& media_type : {std::string(), std::string("1abc"), std::string("video/x-raw\0", 12)}) {
        v4::cnf::ConfigurationData data;
        data.sources.push_back(recording_test::live_video(160, 120));
        data.sources[0].pads[0].caps_filter = v4::capability::Capability::structs({v4::capability::CapabilityStruct{
            {v4::capability_spec::MediaType(media_type), v4::capability_spec::Feature("memory:SystemMemory")}, {}}});
        data.record_file_properties = recording_test::file_properties(out_folder(box));
        expect_start_error(child, data, "Invalid caps media type");
    }
    expect_idle_exit(child);
}

TEST_F(ServiceRecording, CredentialsNeverReachTheLogsGraphFilesOrReports) {
    Sandbox box;
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::source(
        "souphttpsrc",
        recording_test::props({{"location", v4::property::Property::string("http://admin:hunter2@127.0.0.1:1/cam")},
                               {"user-id", v4::property::Property::string("admin")},
                               {"user-pw", v4::property::Property::string("hunter3")},
                               {"proxy-pw", v4::property::Property::string("hunter4")}}),
        {recording_test::pad("src", recording_test::encoder("openh264enc"))}));
    data.record_file_properties = recording_test::file_properties(out_folder(box));
    const std::string configuration = roraravu_common::configuration::cnf::Configuration(data).to_json();

    // Nothing answers at port 1: each start fails, after its graph was written.
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(configuration));
    ASSERT_TRUE(child.read_line());
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
    const auto file = box.root() / "configuration.json";
    shell_test::write_file(file, configuration);
    EXPECT_NE(box.run({"record", "--configuration-file", file.native()}).status, 0);

    std::string logs;
    int graphs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root())) {
        // The configuration itself holds them, as it must.
        if (!entry.is_regular_file() || entry.path() == file) continue;
        const std::string text = shell_test::read_file(entry.path());
        for (const char* secret : {"hunter2", "hunter3", "hunter4"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << entry.path();
        }
        if (entry.path().extension() == ".log") logs += text;
        if (entry.path().extension() == ".dot" && text.find("souphttpsrc") != std::string::npos) ++graphs;
    }
    EXPECT_GT(graphs, 0);
    // That they are set still shows.
    EXPECT_NE(logs.find("try to set user-pw to value String(Some(***))"), std::string::npos) << logs;
    EXPECT_NE(logs.find("http://admin:***@127.0.0.1:1/cam"), std::string::npos) << logs;
}

TEST_F(ServiceRecording, EndOfInputFinishesTheRecording) {
    Sandbox box;
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(video_configuration(folder)));
    EXPECT_EQ(child.read_line(), kStartOk);
    ASSERT_FALSE(wait_for_locations(child).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    child.close_stdin();
    EXPECT_EQ(child.wait(), 1);
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    const auto discovered = recording_test::discover(files[0]);
    EXPECT_TRUE(discovered.ok);
    EXPECT_GT(discovered.duration, 0u);
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find("Connection to parent process lost"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(box.run_dir() + "/exit_report.txt"));
}

TEST_F(ServiceRecording, EndOfInputRightAfterStartStillFinishes) {
    Sandbox box;
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    // The Start read before the end of input is handled, and its recording finished.
    child.send(start_command(video_configuration(folder)));
    child.close_stdin();
    EXPECT_EQ(child.read_line(), kStartOk);
    EXPECT_EQ(child.wait(), 1);
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find("stop state=Recording"), std::string::npos) << log;
}

TEST_F(ServiceRecording, StandaloneRecordingEndsOnSigint) {
    Sandbox box;
    const auto folder = out_folder(box);
    const auto file = box.root() / "configuration.json";
    shell_test::write_file(file, video_configuration(folder));

    auto child = box.start({"record", "--configuration-file", file.native()});
    // The notice of the log file comes once logging runs; then wait for the first file.
    const auto notice = child.read_line();
    ASSERT_TRUE(notice);
    ASSERT_TRUE(notice->starts_with("Log is written to '")) << *notice;
    const std::string log_path = notice->substr(19, notice->size() - 20);
    for (int i = 0; i < 100 && files_in(folder).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0);

    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(recording_test::discover(files[0]).duration, 0u);
    const std::string log = shell_test::read_file(log_path);
    EXPECT_NE(log.find("INFO [vuq_roraravu_service_lib::roraravu] received Ctrl+C "), std::string::npos) << log;
    const auto run_dir = std::filesystem::path(log_path).parent_path();
    EXPECT_TRUE(std::filesystem::exists(run_dir / "exit_report.txt"));
}

TEST_F(ServiceRecording, EndOfStreamFromTheSourcesEndsThePass) {
    Sandbox box;
    const auto folder = out_folder(box);
    v4::cnf::ConfigurationData data;
    auto source = recording_test::live_video(160, 120);
    source.properties = recording_test::props({{"num-buffers", v4::property::Property::i32(15)}});
    data.sources.push_back(source);
    data.record_file_properties = recording_test::file_properties(folder);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(roraravu_common::configuration::cnf::Configuration(data).to_json()));
    EXPECT_EQ(child.read_line(), kStartOk);
    // The sources end by themselves: the recording is over and the service goes on.
    std::string answer;
    for (int i = 0; i < 100 && answer != kNotRecording; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        child.send(R"({"Recording":"IsRecording"})");
        answer = child.read_line().value_or("");
    }
    EXPECT_EQ(answer, kNotRecording);
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(recording_test::discover(files[0]).duration, 0u);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(ServiceRecording, PipelineErrorReachesTheFrontEnd) {
    Sandbox box;
    // A folder that cannot be made: the file sink fails as soon as data arrive.
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::live_video(160, 120));
    data.record_file_properties = recording_test::props(
        {{"location", v4::property::Property::string("/proc/no_such_folder/rec.mkv")}});
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(roraravu_common::configuration::cnf::Configuration(data).to_json()));
    const auto reply = child.read_line();
    ASSERT_TRUE(reply);
    const std::string error_text = R"(Error form filesink: Could not open file \"/proc/no_such_folder/rec.mkv\" for writing.)";
    if (reply->starts_with(R"({"Reply":{"Recording":{"Start":{"Error":")")) {
        // The error came while the pipeline started: it answers the Start in place of the start's own.
        EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Recording":{"Start":{"Error":")" + error_text)) << *reply;
        const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
        EXPECT_NE(log.find("WARN [vuq_roraravu_service_lib::roraravu] Got error: Error form filesink"),
                  std::string::npos)
            << log;
    } else {
        // The error came after the start: it ends the service with an error report.
        EXPECT_EQ(*reply, kStartOk);
        EXPECT_EQ(child.wait(), 1);
        const std::string report = shell_test::read_file(box.run_dir() + "/exit_report.txt");
        EXPECT_NE(report.find("Exit because of cleanup error"), std::string::npos) << report;
        EXPECT_NE(report.find("Error form filesink"), std::string::npos) << report;
    }
}

TEST_F(ServiceRecording, VideoAndAudioThroughStandardInputGiveOneFileWithBothStreams) {
    Sandbox box;
    const auto folder = out_folder(box);
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::live_video(160, 120));
    data.sources.push_back(recording_test::live_audio());
    data.record_file_properties = recording_test::file_properties(folder);
    auto child = box.start({"stdin", box.run_dir()});

    child.send(start_command(roraravu_common::configuration::cnf::Configuration(data).to_json()));
    EXPECT_EQ(child.read_line(), kStartOk);
    child.send(R"({"Recording":"IsRecording"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"IsRecording":true}}})");
    const std::string listed = wait_for_locations(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");

    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(listed, R"({"Reply":{"Recording":{"GetCreatedLocations":[")" + files[0].native() + R"("]}}})");
    const auto file = recording_test::discover(files[0]);
    EXPECT_TRUE(file.ok);
    EXPECT_EQ(file.video.size(), 1u);
    EXPECT_EQ(file.audio.size(), 1u);
    EXPECT_GT(file.duration, GST_SECOND);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(ServiceRecording, SeventyFiveSecondsSplitAfterOneMinuteIntoTwoPlayableFiles) {
    // Sources that are not live and end by themselves after 75 s of stream time, so the service
    // records them in a few seconds; one minute per file gives two files.
    using v4::property::Property;
    Sandbox box;
    const auto folder = out_folder(box);
    v4::cnf::ConfigurationData data;
    auto video = recording_test::live_video(64, 48);
    video.properties = recording_test::props({{"num-buffers", Property::i32(75 * 30)}});
    data.sources.push_back(video);
    auto audio = recording_test::live_audio();
    // 75 s of 1,000-sample buffers at 40 kHz.
    audio.properties = recording_test::props({{"num-buffers", Property::i32(3000)},
                                              {"samplesperbuffer", Property::i32(1000)}});
    audio.pads[0].caps_filter = v4::capability::Capability::string("audio/x-raw, rate=(int)40000");
    data.sources.push_back(audio);
    data.record_file_properties = recording_test::file_properties(folder, 1);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(roraravu_common::configuration::cnf::Configuration(data).to_json()));
    EXPECT_EQ(child.read_line(), kStartOk);
    std::string answer;
    for (int i = 0; i < 600 && answer != kNotRecording; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        child.send(R"({"Recording":"IsRecording"})");
        answer = child.read_line().value_or("");
    }
    EXPECT_EQ(answer, kNotRecording);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);

    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 2u);
    GstClockTime total = 0;
    for (const auto& path : files) {
        const auto file = recording_test::discover(path);
        EXPECT_TRUE(file.ok) << path;
        EXPECT_EQ(file.video.size(), 1u) << path;
        EXPECT_EQ(file.audio.size(), 1u) << path;
        total += file.duration;
    }
    EXPECT_NEAR(static_cast<double>(total) / GST_SECOND, 75.0, 1.5);
}
