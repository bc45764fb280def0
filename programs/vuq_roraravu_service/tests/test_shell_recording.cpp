// Recordings started and ended through the service binary: Start/Stop/Exit in stdin mode, the end
// of standard input during a recording, and stand-alone recording ended by a signal; the files'
// names and identity tags.

#include "recording_support.hpp"
#include "shell_support.hpp"

#include "identity_tags/identity_tags.hpp"
#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/protocol/reply.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <set>
#include <thread>

using shell_test::files_in;
using shell_test::out_folder;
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

// The created files as the service lists them, once it lists at least one (a file is created
// with the first frame that reaches it); empty when it lists none within a minute.
std::string wait_for_locations(shell_test::Child& child) {
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < by) {
        child.send(R"({"Recording":"GetCreatedLocations"})");
        auto reply = child.read_line();
        if (!reply) return "";
        if (*reply != R"({"Reply":{"Recording":{"GetCreatedLocations":[]}}})") return *reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

const std::string kStartOk = R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})";
const std::string kExitOk = R"({"Reply":{"Exit":{"Ok":null}}})";
const std::string kNotRecording = R"({"Reply":{"Recording":{"IsRecording":false}}})";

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

// Waits until the recording has ended by itself (its sources ended), asking every 50 ms.
void wait_until_idle(shell_test::Child& child, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::string answer;
    const auto by = std::chrono::steady_clock::now() + limit;
    while (answer != kNotRecording && std::chrono::steady_clock::now() < by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        child.send(R"({"Recording":"IsRecording"})");
        answer = child.read_line().value_or("");
    }
    EXPECT_EQ(answer, kNotRecording) << "the recording did not end within " << limit.count() << " s";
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
    ASSERT_TRUE(recording_test::wait_until_frames_written(files[0])) << "no frame reached the file";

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
    // The second file's name carries a later second than the first's.
    ASSERT_TRUE(recording_test::wait_until_frames_written(folder)) << "no frame reached the second file";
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

// A location pattern that cannot be read is refused by Start, naming it; nothing is recorded, not
// under the default name either.
TEST_F(ServiceRecording, MalformedLocationPatternIsRefusedAndNothingIsRecorded) {
    Sandbox box;
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    for (const std::string name : {"p_{Y.mkv", "p_}{.mkv"}) {
        SCOPED_TRACE(name);
        v4::cnf::ConfigurationData data;
        data.sources.push_back(recording_test::live_video(160, 120));
        data.record_file_properties =
            recording_test::props({{"location", v4::property::Property::string((folder / name).native())}});
        // The reply holds the pattern as JSON text.
        expect_start_error(child, data, "Malformed location pattern \\\"" + (folder / name).native() + "\\\"");
        child.send(R"({"Recording":"GetCreatedLocations"})");
        EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"GetCreatedLocations":[]}}})");
    }
    expect_idle_exit(child);
    EXPECT_TRUE(files_in(folder).empty());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.home())) {
        EXPECT_NE(entry.path().extension(), ".mkv") << entry.path();
    }
}

// A Start whose file cannot be created (the location names a folder) lists no created file.
TEST_F(ServiceRecording, AFileThatWasNeverCreatedIsNotListed) {
    Sandbox box;
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::live_video(160, 120));
    data.record_file_properties =
        recording_test::props({{"location", v4::property::Property::string((folder / "folder").native() + "/")}});
    expect_start_error(child, data, "Is a directory");
    child.send(R"({"Recording":"GetCreatedLocations"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"GetCreatedLocations":[]}}})");
    expect_idle_exit(child);
    // Nor is it taken for a file that lost its tags.
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_EQ(log.find("Cannot write the identity tags"), std::string::npos) << log;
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
        recording_test::props({{"location", v4::property::Property::string(
                                              "http://admin:hunter2@127.0.0.1:1/cam?apikey=hunter5&authtoken=hunter6&"
                                              "accesstoken=hunter7&auth=hunter8&sig=hunter9&keyframe-interval=2")},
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
        for (const char* secret : {"hunter2", "hunter3", "hunter4", "hunter5", "hunter6", "hunter7", "hunter8", "hunter9"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << entry.path();
        }
        if (entry.path().extension() == ".log") logs += text;
        if (entry.path().extension() == ".dot" && text.find("souphttpsrc") != std::string::npos) ++graphs;
    }
    EXPECT_GT(graphs, 0);
    // That they are set still shows.
    EXPECT_NE(logs.find("try to set user-pw to value String(Some(***))"), std::string::npos) << logs;
    EXPECT_NE(logs.find("http://admin:***@127.0.0.1:1/cam?apikey=***&authtoken=***&accesstoken=***&auth=***&sig=***&"
                        "keyframe-interval=2"),
              std::string::npos)
        << logs;
}

// Credentials inside launch lines: the passphrase in a URL's query and a portal restore key were
// written in the clear into the command-line trace, the log and the graph files (and so into
// support archives).
TEST_F(ServiceRecording, CredentialsOfLaunchLinesNeverReachTheLogsOrGraphs) {
    Sandbox box;
    // No portal answers here: the screen-cast source fails at once.
    box.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (box.root() / "no-bus").native());
    // The SRT source calls a port where nothing answers, until it is interrupted.
    auto srt = box.start({"launch", "srtsrc", "uri=srt://127.0.0.1:9?passphrase=hunter2hunter2&mode=caller", "!",
                          "fakesink"});
    // Interrupted once it runs: its first graph is written.
    const auto has_graph = [&] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root())) {
            if (entry.path().extension() == ".dot") return true;
        }
        return false;
    };
    for (int i = 0; i < 300 && !has_graph(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    srt.signal(SIGINT);
    srt.read_rest(std::chrono::seconds(30));
    EXPECT_EQ(srt.wait(), 0);
    const auto portal = box.run({"launch", "vuqxdgscreencast", "restore-token=key-4711-4711", "!", "fakesink"});
    EXPECT_NE(portal.status, 0) << portal.err;
    for (const std::string& err : {srt.stderr_text(), portal.err}) {
        for (const char* secret : {"hunter2hunter2", "key-4711-4711"}) {
            EXPECT_EQ(err.find(secret), std::string::npos) << err;
        }
    }
    std::string logs;
    int graphs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root())) {
        if (!entry.is_regular_file()) continue;
        const std::string text = shell_test::read_file(entry.path());
        for (const char* secret : {"hunter2hunter2", "key-4711-4711"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << entry.path();
        }
        if (entry.path().extension() == ".log") logs += text;
        if (entry.path().extension() == ".dot" && text.find("srtsrc") != std::string::npos) ++graphs;
    }
    EXPECT_GT(graphs, 0);
    // What is set still shows.
    EXPECT_NE(logs.find("srt://127.0.0.1:9?passphrase=***&mode=caller"), std::string::npos) << logs;
    EXPECT_NE(logs.find("\"restore-token=***\""), std::string::npos) << logs;
}

TEST_F(ServiceRecording, EndOfInputFinishesTheRecording) {
    Sandbox box;
    const auto folder = out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(start_command(video_configuration(folder)));
    EXPECT_EQ(child.read_line(), kStartOk);
    ASSERT_FALSE(wait_for_locations(child).empty());
    ASSERT_TRUE(recording_test::wait_until_frames_written(folder)) << "no frame reached the file";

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
    ASSERT_TRUE(recording_test::wait_until_frames_written(folder)) << "no frame reached a file";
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
    wait_until_idle(child);
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(recording_test::discover(files[0]).duration, 0u);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
}

// What the front end is offered as audio encoders records: encoders whose output no parser brings
// to the muxer (AMR, Siren, Microsoft ADPCM) and the experimental DTS encoder were offered and then
// failed the start. The G.722, G.726 and RealAudio 1.0 encoders record the time of their input at
// the rates they take.
TEST_F(ServiceRecording, OfferedAudioEncodersRecordAndOthersAreNotOffered) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Misc":{"QueryElements":"ENCODER | MEDIA_AUDIO"}})");
    const auto reply = child.read_reply();
    ASSERT_TRUE(reply);
    auto parsed = roraravu_common::protocol::response::Response::parse(*reply);
    ASSERT_TRUE(parsed) << parsed.error().text();
    const auto& core = std::get<roraravu_common::protocol::reply::Core>(parsed->value);
    const auto& misc = std::get<roraravu_common::protocol::reply::Misc>(core.value);
    const auto& result = std::get<roraravu_common::protocol::reply::Misc::QueryElements>(misc.value).result;
    ASSERT_TRUE(result) << result.error();
    std::set<std::string> offered;
    for (const auto& spec : *result) offered.insert(spec.key.as_str());
    for (const char* name : {"amrnbenc", "voamrwbenc", "sirenenc", "avenc_adpcm_ms", "avenc_dca"}) {
        EXPECT_FALSE(offered.contains(name)) << name;
    }
    const std::vector<std::string> recorded{"avenc_g722", "avenc_g726", "avenc_real_144"};
    for (const char* name : {"opusenc", "vorbisenc", "flacenc", "lamemp3enc", "avenc_aac"}) {
        EXPECT_TRUE(offered.contains(name)) << name;
    }

    // 50 buffers of 1024 samples from a 44.1 kHz source, resampled for the encoder.
    for (const std::string& name : recorded) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(offered.contains(name));
        const auto folder = box.root() / name;
        std::filesystem::create_directories(folder);
        v4::cnf::ConfigurationData data;
        data.sources.push_back(recording_test::source(
            "audiotestsrc", recording_test::props({{"num-buffers", v4::property::Property::i32(50)}}),
            {recording_test::pad("src", recording_test::encoder(name),
                                 v4::capability::Capability::string("audio/x-raw, rate=(int)44100"))}));
        data.record_file_properties = recording_test::file_properties(folder);
        child.send(start_command(roraravu_common::configuration::cnf::Configuration(data).to_json()));
        ASSERT_EQ(child.read_line(), kStartOk);
        wait_until_idle(child);
        const auto files = files_in(folder);
        ASSERT_EQ(files.size(), 1u);
        const auto duration = recording_test::matroska_duration(files[0]);
        ASSERT_TRUE(duration);
        EXPECT_NEAR(*duration, 50 * 1024 / 44100.0, 0.05);
    }
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
}

// A file that cannot be opened fails the start with more than one error on the bus: the first one
// answers the Start, the rest go with the pipeline, and the service serves on.
TEST_F(ServiceRecording, PipelineErrorReachesTheFrontEnd) {
    struct Case {
        const char* name;
        std::string location;  // inside the sandbox unless absolute
        std::string reply_text;
    };
    const std::vector<Case> cases{
        {"folder that cannot be made", "/proc/no_such_folder/rec.mkv",
         R"(Error form filesink: Could not open file \"/proc/no_such_folder/rec.mkv\" for writing.)"},
        {"folder that is a file", "a_file/rec.mkv", "Error form filesink: Could not open file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        shell_test::write_file(box.root() / "a_file", "not a folder");
        const std::string location = c.location.starts_with('/') ? c.location : (box.root() / c.location).native();
        v4::cnf::ConfigurationData data;
        data.sources.push_back(recording_test::live_video(160, 120));
        data.record_file_properties = recording_test::props({{"location", v4::property::Property::string(location)}});
        auto child = box.start({"stdin", box.run_dir()});
        child.send(start_command(roraravu_common::configuration::cnf::Configuration(data).to_json()));
        const auto reply = child.read_line();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Recording":{"Start":{"Error":")" + c.reply_text)) << *reply;
        // The service used to end itself a moment after that answer, over the further errors.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        child.send(R"({"Recording":"IsRecording"})");
        EXPECT_EQ(child.read_line(), kNotRecording);
        child.send(R"("Exit")");
        EXPECT_EQ(child.read_line(), kExitOk);
        EXPECT_EQ(child.wait(), 0);
        const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
        EXPECT_NE(log.find("WARN [vuq_roraravu_service_lib::roraravu] Got error: Error form filesink"),
                  std::string::npos)
            << log;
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
    ASSERT_TRUE(recording_test::wait_until_seconds_written(folder, 1.0)) << "the file did not reach a second";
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
    wait_until_idle(child, std::chrono::seconds(120));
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

namespace {

// One short recording through Start and Stop; the files it lists.
std::vector<std::string> record_briefly(shell_test::Child& child, const std::string& configuration) {
    child.send(start_command(configuration));
    EXPECT_EQ(child.read_line(), kStartOk);
    const std::string listed = wait_for_locations(child);
    const std::string prefix = R"({"Reply":{"Recording":{"GetCreatedLocations":[")";
    std::vector<std::string> paths;
    if (listed.starts_with(prefix)) {
        std::string rest = listed.substr(prefix.size());
        for (std::size_t end; (end = rest.find('"')) != std::string::npos;) {
            paths.push_back(rest.substr(0, end));
            const auto next = rest.find('"', end + 1);
            if (next == std::string::npos) break;
            rest = rest.substr(next + 1);
        }
    }
    EXPECT_TRUE(!paths.empty() && recording_test::wait_until_frames_written(paths.front()))
        << "no frame reached a listed file: " << listed;
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    return paths;
}

// The default location pattern names files by the minute: wait for a fresh minute when the
// current one is about to end, so that both recordings are likely to start in the same one.
void wait_for_room_in_this_minute() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_sec > 45) std::this_thread::sleep_for(std::chrono::seconds(61 - local.tm_sec));
}

} // namespace

TEST_F(ServiceRecording, TwoRecordingsInOneMinuteKeepBothFilesEachWithItsIdentityTags) {
    // No location: the default pattern, in the videos folder or else the home folder.
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::live_video(160, 120));
    const std::string configuration = roraravu_common::configuration::cnf::Configuration(data).to_json();
    // A pair that ends in a later minute than it began (a loaded machine may take many seconds for
    // it) may have its files named by two minutes: it is made again, in a fresh home.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        Sandbox box;
        auto child = box.start({"stdin", box.run_dir()});
        wait_for_room_in_this_minute();
        const std::time_t began = std::time(nullptr);

        const auto first = record_briefly(child, configuration);
        ASSERT_EQ(first.size(), 1u);
        // The reply to Stop comes once the file carries its tags.
        const auto first_tags = recording_test::matroska_tags(first[0]);
        const auto second = record_briefly(child, configuration);
        ASSERT_EQ(second.size(), 1u);
        child.send(R"("Exit")");
        EXPECT_EQ(child.read_line(), kExitOk);
        EXPECT_EQ(child.wait(), 0);
        if (std::time(nullptr) / 60 != began / 60 && attempt < 3 && !HasFailure()) continue;

        EXPECT_TRUE(first[0].starts_with(box.home().native())) << first[0];
        ASSERT_NE(first[0], second[0]);
        EXPECT_EQ(second[0], first[0].substr(0, first[0].size() - 4) + "_1.mkv");
        const auto second_tags = recording_test::matroska_tags(second[0]);
        for (const auto& [path, tags] : {std::pair{first[0], first_tags}, std::pair{second[0], second_tags}}) {
            const auto file = recording_test::discover(path);
            EXPECT_TRUE(file.ok) << path;
            EXPECT_GT(file.duration, 0u) << path;
            EXPECT_TRUE(tags.contains("CURRENT_UUID")) << path;
            EXPECT_TRUE(tags.contains("NEXT_UUID")) << path;
            EXPECT_FALSE(tags.contains("PREVIOUS_UUID")) << path;
            if (auto machine_id = vuq_roraravu_service_lib::roraravu::read_machine_id()) {
                EXPECT_EQ(tags.count("RORARAVU_MACHINE_ID") ? tags.at("RORARAVU_MACHINE_ID") : "", *machine_id)
                    << path;
            }
        }
        // Every recording starts a chain of its own.
        EXPECT_NE(first_tags.at("CURRENT_UUID"), second_tags.at("CURRENT_UUID"));
        EXPECT_NE(first_tags.at("NEXT_UUID"), second_tags.at("CURRENT_UUID"));
        return;
    }
}

TEST_F(ServiceRecording, AFailedTagWriteIsLoggedAndLeavesThePlayableFile) {
    Sandbox box;
    // An mkvpropedit that fails, found before the real one.
    const auto tools = box.root() / "tools";
    std::filesystem::create_directories(tools);
    {
        std::ofstream script(tools / "mkvpropedit");
        script << "#!/bin/sh\necho 'Error: the file could not be opened for writing' >&2\nexit 2\n";
    }
    std::filesystem::permissions(tools / "mkvpropedit", std::filesystem::perms::owner_all);
    box.set_env("PATH", tools.native() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"));
    auto child = box.start({"stdin", box.run_dir()});
    const auto files = record_briefly(child, video_configuration(out_folder(box)));
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);

    ASSERT_EQ(files.size(), 1u);
    const auto file = recording_test::discover(files[0]);
    EXPECT_TRUE(file.ok);
    EXPECT_GT(file.duration, 0u);
    EXPECT_FALSE(recording_test::matroska_tags(files[0]).contains("CURRENT_UUID"));
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find("Cannot write the identity tags into '" + files[0] + "', the file stays as recorded"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the file could not be opened for writing"), std::string::npos) << log;
}
