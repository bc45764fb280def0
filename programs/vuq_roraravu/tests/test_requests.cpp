// Every typed request against the real service, and one the way components make them: a background
// job takes the shared service, asks, and gives the service back before its reply reaches the
// component.

#include "roraravu_common/configuration/version4/description_debug_text.hpp"
#include "roraravuservice/requests.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "vuq_ui_components/component.hpp"

#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace rs = vuq_roraravu::roraravuservice;
namespace ui = vuq_ui_components;
namespace v4 = roraravu_common::configuration::version4;
using roraravu_common::configuration::cnf::Configuration;
using vuq_roraravu_test::FrontEnd;

namespace {

// Parses `json` with the given reader. On a parse error it records a non-fatal gtest failure and
// returns a default `T`, so the test goes on and fails later on the empty value instead of
// stopping here.
template <class T, class Read>
T read_json(const std::string& json, Read read) {
    auto value = vuq_base::json::parse(json, read);
    if (!value) {
        ADD_FAILURE() << value.error().text();
        return T{};
    }
    return *value;
}

std::string json_of(const Configuration& configuration) {
    vuq_base::json::Writer w(vuq_base::json::Writer::Layout::Compact);
    roraravu_common::configuration::cnf::write(w, configuration);
    return w.take();
}

const std::string kSource =
    R"({"key":"videotestsrc","properties":{"is-live":{"Bool":true}},"pads":[{"name":"src",)"
    R"("caps_filter":{"String":"video/x-raw, width=(int)320, height=(int)240, framerate=(fraction)30/1"},)"
    R"("encoder":{"key":"x264enc","properties":{},"caps_filter":"Any"}}]})";

Configuration recording_into(const std::filesystem::path& folder) {
    return read_json<Configuration>(
        R"({"version4":{"sources":[)" + kSource + R"(],"record_file_properties":{"location":{"String":")" +
            folder.native() + R"(/test_{H}{M}{S}.mkv"}}}})",
        [](vuq_base::json::Reader& r) { return roraravu_common::configuration::cnf::read_configuration(r); });
}

template <class T>
void expect_ok(const vuq_base::Result<T>& result, const char* what) {
    EXPECT_TRUE(result) << what << ": " << (result ? "" : result.error().full_text());
}

}  // namespace

TEST(TypedRequests, EveryRequestRoundTripsAgainstTheRealService) {
    const auto& fe = FrontEnd::get();
    rs::RoraravuService service("test_recording");
    auto taken = service.take_process_io();
    // The take must succeed and hold a token; when it succeeds but holds nothing, the message
    // reads "lent".
    ASSERT_TRUE(taken && *taken) << (taken ? "lent" : taken.error().full_text());
    rs::ProcessUniqueToken token = std::move(**taken);
    auto& io = token.process_io;
    // The folder of the service's log; the sysinfo and plugin dumps are checked for there.
    const auto service_dir = token.log_file.parent_path();

    auto elements = rs::query_elements(io);
    ASSERT_TRUE(elements) << elements.error().full_text();
    EXPECT_TRUE(std::any_of(elements->begin(), elements->end(), [](const v4::element_spec::Spec& spec) {
        return spec.key.as_str() == "vuqsplitsink";
    }));
    // Asked with all eighteen media types.
    EXPECT_NE(fe.read_log().find(
                  R"(send: {"Misc":{"QueryElements":"DECODER | ENCODER | SINK | SOURCE | MUXER | DEMUXER | PARSER | )"
                  R"(PAYLOADER | DEPAYLOADER | FORMATTER | DECRYPTOR | ENCRYPTOR | HARDWARE | MEDIA_VIDEO | )"
                  R"(MEDIA_AUDIO | MEDIA_IMAGE | MEDIA_SUBTITLE | MEDIA_METADATA"}})"),
              std::string::npos);
    expect_ok(rs::query_devices(io, std::string("Source"), false), "query_devices");

    const Configuration saved = recording_into(fe.root() / "saved");
    expect_ok(rs::save_configuration(io, saved), "save_configuration");
    auto loaded = rs::load_configuration(io);
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    // The loaded configuration must write the same JSON as the one saved just before.
    EXPECT_EQ(json_of(*loaded), json_of(saved));

    expect_ok(rs::dump_sysinfo(io), "dump_sysinfo");
    EXPECT_TRUE(std::filesystem::exists(service_dir / "sysinfo.txt"));
    expect_ok(rs::dump_plugin_register(io), "dump_plugin_register");
    EXPECT_TRUE(std::filesystem::exists(service_dir / "gst-inspect-1.0_stdout.txt"));

    // Auto start is read back after each set, and the last set turns it off again, so the check
    // begins and ends with it disabled.
    EXPECT_EQ(rs::auto_start_is_enabled(io), false);
    expect_ok(rs::set_auto_start(io, true), "set_auto_start(true)");
    EXPECT_EQ(rs::auto_start_is_enabled(io), true);
    expect_ok(rs::set_auto_start(io, false), "set_auto_start(false)");
    EXPECT_EQ(rs::auto_start_is_enabled(io), false);

    const auto source = read_json<v4::source::Source>(kSource, v4::source::read_source);
    expect_ok(rs::probe_source(io, source), "probe_source");
    // Probes only the first pad of the source, the `src` pad; the report comes back as text and is
    // checked by its opening phrase.
    auto report = rs::probe_source_pad(io, source, source.pads.front());
    ASSERT_TRUE(report) << report.error().full_text();
    EXPECT_TRUE(report->starts_with("No video frame conversion needed")) << *report;
    expect_ok(rs::probe_source_full(io, source), "probe_source_full");

    const auto folder = fe.root() / "recorded";
    std::filesystem::create_directories(folder);
    expect_ok(rs::start_recording(io, recording_into(folder)), "start_recording");
    // The recording state and the first file follow the start shortly (on a loaded machine, the
    // pipeline may take a while to get going).
    bool recording = false;
    std::vector<std::string> locations;
    // Polls every 100 ms until the service reports recording and at least one created file, or
    // until 60 s pass.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         (!recording || locations.empty()) && std::chrono::steady_clock::now() < end;) {
        auto running = rs::is_recording(io);
        auto listed = rs::get_created_locations(io);
        // Any failed request ends the test at once rather than looping on an error.
        ASSERT_TRUE(running && listed);
        recording = *running;
        locations = *listed;
        if (!recording || locations.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(recording);
    // Exactly one file is expected after the start.
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_TRUE(locations.front().starts_with(folder.native() + "/test_")) << locations.front();
    expect_ok(rs::create_dot_file(io), "create_dot_file");
    expect_ok(rs::stop_recording(io), "stop_recording");
    EXPECT_EQ(rs::is_recording(io), false);
    // Checked after the stop, so the file holds what the pipeline wrote before it ended.
    EXPECT_GT(std::filesystem::file_size(locations.front()), 0u);

    // Exit: the child ends by itself and is waited for.
    expect_ok(rs::exit(io), "exit");
    // The token goes back to the service before waiting, after `exit` has asked the child to end.
    service.return_process_io(std::move(token));
    // Waits at most 20 s; the result must succeed and hold the child's exit, which must report
    // success, and no child pid may remain afterwards.
    auto ended = service.wait_process(std::chrono::seconds(20));
    ASSERT_TRUE(ended) << ended.error().full_text();
    ASSERT_TRUE(*ended);
    EXPECT_TRUE((*ended)->success()) << debug_node(**ended).text();
    EXPECT_FALSE(service.child_pid());
}

// --- A component asking the shared service in a background job ---------------------------------

namespace {

// Input of `ElementAsker`. `update` ignores it, so only the command reply changes the component.
struct AskMsg {
    int unused = 0;
};
vuq_base::DebugNode debug_node(const AskMsg&) { return vuq_base::DebugNode::atom("Ask"); }

using AskReply = rs::Reply<vuq_base::Result<std::vector<v4::element_spec::Spec>>>;

// Shared by pointer between the test and the component. `done` is set only after `elements` has
// been filled in.
struct Outcome {
    std::size_t elements = 0;
    bool done = false;
    std::thread::id job_thread;
};

// A minimal component: `Init` is the `Outcome` it fills, and `CommandOutput` is the reply its
// background job returns to `update_cmd`.
class ElementAsker {
public:
    using Init = Outcome*;
    using Input = AskMsg;
    using Output = ui::NoMessage;
    using CommandOutput = AskReply;
    static constexpr std::string_view type_path = "tests::ElementAsker";

    ElementAsker(Outcome* outcome, const ui::ComponentSender<ElementAsker>& sender) : outcome_(outcome) {
        // The job is spawned in the constructor, so launching the component is enough to ask.
        sender.spawn_command([] {
            // Borrows the shared service with a 60 s bound and passes the lambda the process io
            // and a limit, which `query_elements` takes.
            return rs::with_shared_service(std::chrono::seconds(60), [](rs::RoraravuProcessIO& io, rs::Limit limit) {
                return rs::query_elements(io, limit);
            });
        });
    }
    void update(AskMsg, const ui::ComponentSender<ElementAsker>&) {}
    void update_cmd(AskReply reply, const ui::ComponentSender<ElementAsker>&) {
        auto* answered = reply.get_if<AskReply::Answered>();
        ASSERT_NE(answered, nullptr) << debug_node(reply).text();
        ASSERT_TRUE(answered->cmd) << answered->cmd.error().full_text();
        EXPECT_EQ(answered->log_file.filename(), "vuq_roraravu_service.log");
        outcome_->elements = answered->cmd->size();
        outcome_->done = true;
    }

private:
    Outcome* outcome_;
};

}  // namespace

TEST(TypedRequests, AComponentAsksTheSharedServiceInABackgroundJob) {
    FrontEnd::get();
    Outcome outcome;
    auto asker = ui::launch<ElementAsker>(&outcome).detach();
    // Runs the main loop until the reply has been handled, at most 60 s.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return outcome.done; }, std::chrono::seconds(60)));
    EXPECT_GT(outcome.elements, 10u);
    // The service is back with its client: the next take gets it at once.
    auto again = rs::shared_service().take_process_io();
    ASSERT_TRUE(again && *again);
    rs::shared_service().return_process_io(std::move(**again));
    // Ends the shared service with a 5 s bound; afterwards no child pid may remain.
    rs::shared_service().shutdown(std::chrono::seconds(5));
    EXPECT_FALSE(rs::shared_service().child_pid());
}
