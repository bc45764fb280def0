// The device providers the service binary starts for QueryDevices and how it ends them, with the
// test plug-in's providers (tests/test_providers) on GST_PLUGIN_PATH: a provider that another
// started one hides is not started, and a provider whose stop crashes the process at Exit takes
// neither the Exit reply, nor the exit report, nor the lock's removal with it. Beside a private
// PipeWire, whose provider is not stopped at all, every service ends with its run's status.

#include "pipewire_support.hpp"
#include "shell_support.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell_test::Sandbox;

// A sandbox whose service loads the test providers and notes their starts and stops in
// provider_log().
struct ProviderSandbox : Sandbox {
    ProviderSandbox() {
        set_env("GST_PLUGIN_PATH", VUQ_TEST_PROVIDERS_DIR);
        set_env("VUQ_TEST_PROVIDER_LOG", provider_log().native());
    }
    std::filesystem::path provider_log() const { return root() / "providers.log"; }
    std::string provider_lines() const {
        return std::filesystem::exists(provider_log()) ? shell_test::read_file(provider_log().native()) : "";
    }
};

std::string query_test_devices(bool show_all) {
    return std::string(R"({"Misc":{"QueryDevices":["Source/Test",)") + (show_all ? "true" : "false") + "]}}";
}

const std::string kNoDevices = R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[]}}}})";
const std::string kExitOk = R"({"Reply":{"Exit":{"Ok":null}}})";

// What `pw-cli` prints for the PipeWire daemon of `runtime`.
std::string pw_cli(const std::filesystem::path& runtime, const std::string& arguments) {
    const std::string command = "XDG_RUNTIME_DIR='" + runtime.string() + "' timeout 10 pw-cli " + arguments + " 2>&1";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        ::pclose(pipe);
    }
    return text;
}

// Keeps the calling thread, and the threads and processes it starts, on the first two processors
// it may use, until the object goes.
class OnTwoProcessors {
public:
    OnTwoProcessors() {
        CPU_ZERO(&all_);
        if (::sched_getaffinity(0, sizeof all_, &all_) != 0) return;
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &all_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        pinned_ = ::sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~OnTwoProcessors() {
        if (pinned_) ::sched_setaffinity(0, sizeof all_, &all_);
    }
    OnTwoProcessors(const OnTwoProcessors&) = delete;
    OnTwoProcessors& operator=(const OnTwoProcessors&) = delete;

private:
    cpu_set_t all_;
    bool pinned_ = false;
};

} // namespace

// PipeWire's provider hides PulseAudio's once it sees the sound cards, and GStreamer's device
// monitor starts both anyway: in a long-running PipeWire session the two providers then met, and
// QueryDevices followed by Exit ended in SIGABRT in some runs. Only a monitor showing all devices
// starts a hidden provider.
TEST(ServiceDeviceProviders, AProviderThatAStartedOneHidesIsNotStarted) {
    struct Case {
        bool show_all;
        std::string started;
        std::string stopped;
    };
    const Case cases[] = {
        {false, "vuqtesthidingprovider start\n", "vuqtesthidingprovider stop\n"},
        {true, "vuqtesthidingprovider start\nvuqtesthiddenprovider start\n",
         "vuqtesthiddenprovider stop\nvuqtesthidingprovider stop\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show_all ? "show all" : "hide");
        ProviderSandbox box;
        auto child = box.start({"stdin", box.run_dir()});
        child.send(query_test_devices(c.show_all));
        ASSERT_EQ(child.read_reply(), kNoDevices);
        EXPECT_EQ(box.provider_lines(), c.started);
        // Asked again, the running monitor answers: nothing more is started.
        child.send(query_test_devices(c.show_all));
        ASSERT_EQ(child.read_reply(), kNoDevices);
        EXPECT_EQ(box.provider_lines(), c.started);
        child.send(R"("Exit")");
        EXPECT_EQ(child.read_line(), kExitOk);
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(box.provider_lines(), c.started + c.stopped);
    }
}

// The Exit reply, the exit report and the removal of run.lock were lost when a provider crashed
// while the monitor was stopped: they come first, and the providers are stopped last. A provider
// that does not return from its stop does not keep the ended service alive either.
TEST(ServiceDeviceProviders, AProviderCrashingOrHangingInItsStopLosesNeitherTheExitReplyNorTheReport) {
    using namespace std::chrono_literals;
    struct Case {
        const char* stop;
        int status;
    };
    // After the reply and the report, the provider's stop still runs: its crash ends the process,
    // a hang is cut off after the bound of 10 s with the run's own status.
    for (const Case& c : {Case{"abort", 128 + SIGABRT}, Case{"hang", 0}}) {
        SCOPED_TRACE(c.stop);
        ProviderSandbox box;
        box.set_env("VUQ_TEST_PROVIDER_STOP", c.stop);
        auto child = box.start({"stdin", box.run_dir()});
        child.send(query_test_devices(false));
        ASSERT_EQ(child.read_reply(), kNoDevices);
        child.send(R"("Exit")");
        EXPECT_EQ(child.read_line(), kExitOk);
        EXPECT_EQ(child.wait(40s), c.status);
        EXPECT_EQ(box.provider_lines(), "vuqtesthidingprovider start\nvuqtesthidingprovider stop\n");
        const auto report = box.run_dir() + "/exit_report.txt";
        ASSERT_TRUE(std::filesystem::exists(report));
        EXPECT_EQ(shell_test::read_file(report), "The program run was executed successfully\n");
        EXPECT_FALSE(std::filesystem::exists(box.run_dir() + "/run.lock"));
    }
}

// The same with the real sound servers: once PipeWire's provider sees a sound card (a node whose
// object path is ALSA's), it hides PulseAudio's, which then never connects to PipeWire's
// PulseAudio server. However the providers end afterwards, Exit is answered and reported.
TEST(ServiceDeviceProviders, PipeWiresProviderKeepsTheHiddenPulseAudioProviderFromStarting) {
    if (!pipewire_test::PrivatePipeWire::pulse_installed()) {
        GTEST_SKIP() << "PipeWire with its PulseAudio server (pipewire-pulse, wireplumber) is not installed";
    }
    Sandbox box;
    pipewire_test::PrivatePipeWire pipewire(box.root() / "pipewire", "", true);
    ASSERT_TRUE(std::filesystem::exists(pipewire.pulse_socket())) << shell_test::read_file(pipewire.log("pipewire-pulse"));
    const std::filesystem::path runtime = pipewire.env().at("XDG_RUNTIME_DIR");
    // A sink standing for a sound card, kept after pw-cli ends.
    pw_cli(runtime, "create-node adapter '{ factory.name=support.null-audio-sink node.name=vuq_card_sink "
                    "node.description=vuq_test_card object.path=\"alsa:pcm:0:front:0:playback\" media.class=Audio/Sink object.linger=true "
                    "audio.position=[FL FR] }'");
    ASSERT_TRUE(pipewire.node("vuq_card_sink"));
    box.set_env("PIPEWIRE_RUNTIME_DIR", runtime.native());
    box.set_env("PULSE_SERVER", pipewire.pulse_server());
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Misc":{"QueryDevices":["Audio/Sink",false]}})");
    const auto reply = child.read_reply();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->starts_with(R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[)")) << *reply;
    // PipeWire's provider found the card sink.
    EXPECT_NE(reply->find(R"("longname":"vuq_test_card")"), std::string::npos) << *reply;
    // A PulseAudio client shows on PipeWire under the client's application name, the service's.
    const std::string clients = pw_cli(runtime, "ls Client");
    ASSERT_NE(clients.find("application.name = \"vuq_roraravu_service\""), std::string::npos) << clients;
    EXPECT_EQ(clients.find("application.name = \"VUQ Roraravu Service\""), std::string::npos) << clients;
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0) << child.stderr_text();
    EXPECT_EQ(shell_test::read_file(box.run_dir() + "/exit_report.txt"), "The program run was executed successfully\n");
    EXPECT_FALSE(std::filesystem::exists(box.run_dir() + "/run.lock"));
}

// PipeWire 0.3.65's provider destroys its registry proxy in its stop without holding its thread
// loop's lock, and that loop thread frees the same proxy when the server confirms the removal. With
// PipeWire, its PulseAudio server and a session bus, three services at a time on two processors,
// a device query followed by Exit or SIGTERM ended in SIGABRT ("unaligned tcache chunk detected")
// or SIGSEGV in about one run of five, after the reply and the report. Every run ends with its own
// status now.
TEST(ServiceDeviceProviders, ServicesThatQueriedDevicesBesidePipeWireEndWithTheirOwnStatus) {
    if (!pipewire_test::PrivatePipeWire::pulse_installed()) {
        GTEST_SKIP() << "PipeWire with its PulseAudio server (pipewire-pulse, wireplumber) is not installed";
    }
    // The sound server and the services share two processors, as on the machine where it was seen.
    OnTwoProcessors two_processors;
    Sandbox box;
    pipewire_test::PrivatePipeWire pipewire(box.root() / "pipewire", "", true);
    ASSERT_TRUE(std::filesystem::exists(pipewire.pulse_socket()))
        << shell_test::read_file(pipewire.log("pipewire-pulse"));
    // One plug-in registry for all runs: a run then takes about a second instead of a scan.
    const auto cache = box.root() / "cache";

    struct Case {
        std::string classes;
        bool by_signal;  // SIGTERM instead of Exit
    };
    const Case cases[] = {
        {R"("Video/Source")", false}, {"null", false}, {R"("Audio/Source")", false}, {R"("Video/Source")", true},
    };
    constexpr int kLoops = 3;
    constexpr int kRunsPerLoop = 12;
    std::mutex mutex;
    std::vector<std::string> failures;
    auto run = [&](int number) {
        const Case& c = cases[number % std::size(cases)];
        Sandbox run_box;
        run_box.set_env("XDG_CACHE_HOME", cache.native());
        for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
            run_box.set_env(name, pipewire.env().at(name));
        }
        auto child = run_box.start({"stdin", run_box.run_dir()});
        child.send(R"({"Misc":{"QueryDevices":[)" + c.classes + ",false]}}");
        std::string problem;
        const auto reply = child.read_reply();
        if (!reply || !reply->starts_with(R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[)")) {
            problem = "reply " + reply.value_or("none");
        }
        if (c.by_signal) {
            child.signal(SIGTERM);
        } else {
            child.send(R"("Exit")");
            if (const auto line = child.read_line(); line != kExitOk) problem += " Exit reply " + line.value_or("none");
        }
        const int status = child.wait();
        if (status != 0) {
            std::string error = child.stderr_text();
            while (!error.empty() && error.back() == '\n') error.pop_back();
            problem += " status " + std::to_string(status) + ", " + error;
        }
        if (std::filesystem::exists(run_box.run_dir() + "/run.lock")) problem += " run.lock left";
        if (problem.empty()) return;
        std::lock_guard lock(mutex);
        failures.push_back(c.classes + (c.by_signal ? " SIGTERM:" : " Exit:") + problem);
    };
    std::vector<std::thread> loops;
    for (int loop = 0; loop < kLoops; ++loop) {
        loops.emplace_back([&, loop] {
            for (int i = 0; i < kRunsPerLoop; ++i) run(loop * kRunsPerLoop + i);
        });
    }
    for (auto& loop : loops) loop.join();
    std::string listed;
    for (const auto& failure : failures) listed += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kLoops * kRunsPerLoop << " runs:\n" << listed;
}
