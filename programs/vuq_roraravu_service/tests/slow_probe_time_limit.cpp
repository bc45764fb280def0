// Source-pad probes of sources that never deliver anything: they wait the whole 15 seconds and
// then report the time limit, called directly and through the service's standard input.
// Labelled slow.

#include "support.hpp"
#include "probe_elements.hpp"
#include "shell_support.hpp"

#include "roraravu/probes.hpp"

#include "vuq_base/json.hpp"

#include <chrono>

namespace {

using namespace std::chrono_literals;
namespace v4 = roraravu_common::configuration::version4;

TEST(SourceProbeTimeLimit, SilentSourceEndsAtFifteenSeconds) {
    service_test::start_service_gstreamer();
    service_test::register_probe_elements();
    const auto start = std::chrono::steady_clock::now();
    auto probed = vuq_roraravu_service_lib::roraravu::probe_source_pad(
        v4::source::Source{"vuqtestsilentsrc", {}, {}}, v4::source::Pad{"src", {}, std::nullopt});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().full_text(), "Probe run time exceeded 15 seconds");
    EXPECT_GE(elapsed, 15s);
    // After the limit come the graph (its properties bounded by 2 s) and the stop, which a loaded
    // machine stretches; a limit counted from the end-of-stream timeout would end at 25 s.
    EXPECT_LT(elapsed, 20s);
    EXPECT_EQ(service_test::run_files_ending_with("-probe_source_pad-timeout_reached.dot").size(), 1u);
}

TEST(SourceProbeTimeLimit, ServiceAnswersWithTheTimeLimit) {
    shell_test::Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    // An appsrc nobody feeds: its output waits to preroll for ever.
    vuq_base::json::Writer command(vuq_base::json::Writer::Layout::Compact);
    command.tagged("Probe", [](vuq_base::json::Writer& w) {
        w.tagged("SourcePad", [](vuq_base::json::Writer& w) {
            w.begin_array();
            v4::source::write(w, v4::source::Source{"appsrc", {}, {}});
            v4::source::write(w, v4::source::Pad{"src", {}, std::nullopt});
            w.end_array();
        });
    });
    child.send(command.take());
    // The probe itself takes its 15 seconds; the rest is room for a fresh service that first builds
    // its plug-in registry on a loaded machine.
    EXPECT_EQ(child.read_line(std::chrono::seconds(120)),
              R"({"Reply":{"Probe":{"SourcePad":{"Error":"Probe run time exceeded 15 seconds"}}}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
}

} // namespace
