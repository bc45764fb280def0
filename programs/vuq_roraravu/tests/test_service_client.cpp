// The service client against the real service, and against a stand-in child for the faults the
// real one does not make: version check, restart of a child that is gone (and not of one that is
// only slow), numbered working folders, broken and hung children, reply framing.

#include "misc/misc.hpp"
#include "roraravuprocess/roraravuprocess.hpp"
#include "roraravuservice/requests.hpp"
#include "roraravuservice/roraravuservice.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/standin.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

namespace rs = vuq_roraravu::roraravuservice;
namespace rp = vuq_roraravu::roraravuprocess;
namespace command = roraravu_common::protocol::command;
namespace reply = roraravu_common::protocol::reply;
using vuq_roraravu_test::FrontEnd;

namespace {

using vuq_roraravu_test::StandIn;

// The number in front of the working folder of a log file path ".../<n>_<name>/<file>".
int folder_number(const std::filesystem::path& log_file) {
    const std::string folder = log_file.parent_path().filename().native();
    return std::stoi(folder.substr(0, folder.find('_')));
}

bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Whether the process has ended with all its threads, so that its files are closed: a zombie left
// alone by its other threads (or gone).
bool ended(std::uint32_t pid) {
    const std::string status = vuq_roraravu_test::read_file("/proc/" + std::to_string(pid) + "/status");
    return status.empty() || (status.find("\nState:\tZ") != std::string::npos &&
                              status.find("\nThreads:\t1\n") != std::string::npos);
}

std::string error_of(const vuq_base::Result<std::optional<rs::ProcessUniqueToken>>& taken) {
    return taken ? "(no error)" : taken.error().message();
}

}  // namespace

TEST(ServiceClient, TakesTheRealServiceInItsNumberedFolderAndLendsOneTokenAtATime) {
    const auto& fe = FrontEnd::get();
    rs::RoraravuService service("background_service");
    auto first = service.take_process_io();
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE(*first);
    const auto& log_file = (*first)->log_file;
    EXPECT_EQ(log_file.filename(), "vuq_roraravu_service.log");
    EXPECT_EQ(log_file.parent_path().parent_path(), fe.run_dir());
    // The first child of the run (this test comes first in its program).
    EXPECT_EQ(log_file.parent_path().filename(), "0_background_service");
    EXPECT_TRUE(std::filesystem::exists(log_file));
    EXPECT_EQ(service.child_pid(), (*first)->process_io.pid());

    // Lent out: the second take gets nothing and leaves the child alone.
    auto second = service.take_process_io();
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(service.child_pid(), (*first)->process_io.pid());

    // Given back, the same child is lent again.
    const auto pid = (*first)->process_io.pid();
    service.return_process_io(std::move(**first));
    auto third = service.take_process_io();
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->process_io.pid(), pid);
    EXPECT_TRUE(rs::exit((*third)->process_io));
}

TEST(ServiceClient, AChildKilledFromOutsideIsRestartedOnceInTheNextFolder) {
    const auto& fe = FrontEnd::get();
    rs::RoraravuService service("background_service");
    auto taken = service.take_process_io();
    ASSERT_TRUE(taken && *taken);
    const auto old_pid = (*taken)->process_io.pid();
    const int old_number = folder_number((*taken)->log_file);
    service.return_process_io(std::move(**taken));

    ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return ended(old_pid); }));
    auto restarted = service.take_process_io();
    ASSERT_TRUE(restarted) << restarted.error().full_text();
    ASSERT_TRUE(*restarted);
    EXPECT_NE((*restarted)->process_io.pid(), old_pid);
    EXPECT_EQ(folder_number((*restarted)->log_file), old_number + 1);
    EXPECT_NE(fe.read_log().find("DEBUG [vuq_roraravu::roraravuservice] Roraravu service subprocess is not alive - restart"),
              std::string::npos);
    EXPECT_TRUE(rs::exit((*restarted)->process_io));
}

TEST(ServiceClient, AChildThatAnswersLateIsNeitherWaitedForByATakeNorReplaced) {
    using namespace std::chrono_literals;
    StandIn slow("slow");
    rs::RoraravuService service("background_service");
    auto taken = service.take_process_io();
    ASSERT_TRUE(taken && *taken) << error_of(taken);
    const auto pid = (*taken)->process_io.pid();
    service.return_process_io(std::move(**taken));

    // Every reply now comes 5 s late: the next take is still at once, and lends the same child.
    slow.set_delay(5s);
    const auto asked = std::chrono::steady_clock::now();
    auto again = service.take_process_io();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    ASSERT_TRUE(again && *again) << error_of(again);
    EXPECT_EQ((*again)->process_io.pid(), pid);
    // A request that allows for it gets its late reply.
    EXPECT_EQ(rs::is_recording((*again)->process_io, 20s), false);
    service.return_process_io(std::move(**again));
    slow.set_delay(0s);
    auto third = service.take_process_io();
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->process_io.pid(), pid);
    EXPECT_TRUE(rs::exit((*third)->process_io));
}

TEST(ServiceClient, ATokenOfAChildThatWasReplacedIsDropped) {
    FrontEnd::get();
    rs::RoraravuService service("background_service");
    auto taken = service.take_process_io();
    ASSERT_TRUE(taken && *taken);
    rs::ProcessUniqueToken old = std::move(**taken);
    // The preferences end the child while a job holds the token.
    service.drop_process();
    EXPECT_FALSE(alive(old.process_io.pid()) && service.child_pid());
    EXPECT_FALSE(rs::is_recording(old.process_io));
    auto fresh = service.take_process_io();
    ASSERT_TRUE(fresh && *fresh);
    const auto fresh_pid = (*fresh)->process_io.pid();
    service.return_process_io(std::move(**fresh));
    // The old token comes back late: dropped; the fresh one stays at home.
    service.return_process_io(std::move(old));
    auto again = service.take_process_io();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->process_io.pid(), fresh_pid);
}

TEST(ServiceClient, AChildThatDiesSaysWhyInTheError) {
    StandIn boom("boom");
    rs::RoraravuService service("background_service");
    auto taken = service.take_process_io();
    EXPECT_EQ(error_of(taken),
              "Connection to subprocess vuq_roraravu_service lost\n\nReceived messages from stderr:\nboom");
    EXPECT_FALSE(service.child_pid());
}

TEST(ServiceClient, AnOldProtocolVersionIsRefusedAndTheNextTakeStartsAgain) {
    const auto& fe = FrontEnd::get();
    StandIn old_version("version5");
    rs::RoraravuService service("background_service");
    auto taken = service.take_process_io();
    EXPECT_EQ(error_of(taken), "Protocol version inconsistency, got 5 expect 6");
    EXPECT_FALSE(service.child_pid());

    // The next take makes the next numbered folder.
    std::vector<int> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(fe.run_dir())) {
        const std::string name = entry.path().filename().native();
        if (name.ends_with("_background_service")) numbers.push_back(std::stoi(name));
    }
    const int highest = *std::max_element(numbers.begin(), numbers.end());
    EXPECT_FALSE(service.take_process_io());
    EXPECT_TRUE(std::filesystem::is_directory(fe.run_dir() / (std::to_string(highest + 1) + "_background_service")));
}

TEST(ServiceClient, AHungChildEndsARequestWithALimit) {
    StandIn hang("hang");
    auto dir = vuq_roraravu::misc::make_working_dir("hang");
    ASSERT_TRUE(dir);
    auto started_child = vuq_roraravu::misc::start_roraravu_service(*dir, {});
    ASSERT_TRUE(started_child);
    std::optional<rp::RoraravuProcess> child(std::move(*started_child));
    auto io = child->take_process_io();
    const auto started = std::chrono::steady_clock::now();
    auto answer = io->send_command(command::Core{command::Core::GetProtocolVersion{}}, std::chrono::milliseconds(300));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "No reply from subprocess vuq_roraravu_service within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Dropping the child kills and reaps it.
    const auto pid = child->pid();
    child.reset();
    EXPECT_FALSE(alive(pid));
}

TEST(ServiceClient, RepliesAreFramedAsTheServiceCutsThem) {
    // Script blocks answer one command each, in order.
    const std::string script =
        // Stray output first, then the reply.
        "Setting pipeline to PAUSED ...\n{\"Reply\":{\"Recording\":{\"IsRecording\":true}}}\n--\n"
        // A long reply in three chunks: one ends with a space that belongs to the text, one inside
        // the two bytes of "é", one with a carriage return outside any string.
        "{\"ReadMore\":3}\n{\"Reply\":{\"Recording\":{\"GetCreatedLocations\":[\"/a b \n"
        "c\xC3\n\xA9.mkv\"]}}}\r\n--\n"
        // A reply that is a response but cannot be read.
        "{\"Reply\":{\"Recording\":{\"IsRecording\":\"yes\"}}}\n--\n"
        // The service did not understand the line.
        "{\"Reply\":{\"BadCommand\":\"{\\\"Recording\\\":\\\"IsRecording\\\"}\"}}\n--\n"
        // Another reply than the one asked for.
        "{\"Reply\":{\"Recording\":{\"IsRecording\":false}}}\n--\n"
        // The service's own error text reaches the caller unchanged.
        "{\"Reply\":{\"Misc\":{\"LoadConfiguration\":{\"Error\":\"Cannot parse configuration file\"}}}}\n--\n"
        // An empty element list is a list.
        "{\"Reply\":{\"Misc\":{\"QueryElements\":{\"Ok\":[]}}}}\n";
    StandIn scripted("script", script);
    rs::RoraravuService service("background_service");
    auto taken = service.take_process_io();
    ASSERT_TRUE(taken && *taken) << error_of(taken);
    auto& io = (*taken)->process_io;

    EXPECT_EQ(rs::is_recording(io), true);
    auto locations = rs::get_created_locations(io);
    ASSERT_TRUE(locations) << locations.error().full_text();
    EXPECT_EQ(*locations, (std::vector<std::string>{"/a b c\xC3\xA9.mkv"}));
    auto unreadable = rs::is_recording(io);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(),
              "Unreadable reply from subprocess vuq_roraravu_service: {\"Reply\":{\"Recording\":{\"IsRecording\":\"yes\"}}}");
    auto bad = rs::is_recording(io);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Send invalid command {\"Recording\":\"IsRecording\"} to roraravu");
    auto unexpected = rs::stop_recording(io);
    ASSERT_FALSE(unexpected);
    EXPECT_EQ(unexpected.error().message(), "Unexpected reply");
    auto failed = rs::load_configuration(io);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain(), (std::vector<std::string>{"Cannot parse configuration file"}));
    auto none = rs::query_elements(io);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ServiceClient, TheDebugSettingsBecomeTheChildsEnvironment) {
    using rp::RoraravuProcess;
    struct Case {
        std::string g_debug, gst_debug, g_messages_debug;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"2", "", "", {{"G_DEBUG", "2"}}},
        {"", "", "", {}},
        {"fatal-warnings", "3,vuq*:6", "all",
         {{"G_DEBUG", "fatal-warnings"}, {"GST_DEBUG", "3,vuq*:6"}, {"G_MESSAGES_DEBUG", "all"}}},
    };
    for (const auto& c : cases) {
        auto command = RoraravuProcess::command("/run/0_background_service");
        RoraravuProcess::set_debug_env(command, c.g_debug, c.gst_debug, c.g_messages_debug);
        EXPECT_EQ(command.env, c.env);
        EXPECT_EQ(command.args, (std::vector<std::string>{"stdin", "/run/0_background_service"}));
    }

    // A started child has them in its environment.
    FrontEnd::get();
    vuq_roraravu::misc::set_service_debug_settings({"2", "", ""});
    rs::RoraravuService service("background_service");
    auto taken = service.take_process_io();
    vuq_roraravu::misc::set_service_debug_settings({});
    ASSERT_TRUE(taken && *taken);
    const std::string environment =
        vuq_roraravu_test::read_file("/proc/" + std::to_string((*taken)->process_io.pid()) + "/environ");
    EXPECT_NE(environment.find(std::string("\0GST_DEBUG=2\0", 12)), std::string::npos);
}

TEST(ServiceClient, WorkingFolders) {
    const auto& fe = FrontEnd::get();
    // An existing folder is used as it is.
    std::filesystem::create_directories(fe.run_dir() / "kept");
    auto made = vuq_roraravu::misc::make_working_dir("kept");
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::regex_match(made->filename().native(), std::regex("[0-9]+_kept")));
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    // A name that is not UTF-8 is used unnumbered.
    auto raw = vuq_roraravu::misc::make_working_dir("odd\xFF");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, fe.run_dir() / "odd\xFF");
    // A file in the way.
    vuq_roraravu_test::write_file(fe.run_dir() / "blocked", "x");
    auto blocked = vuq_roraravu::misc::make_working_dir("blocked/inner");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message().starts_with("Cannot create directory '" + fe.run_dir().native() + "/blocked/"))
        << blocked.error().message();
}
