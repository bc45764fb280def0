// The device providers the service binary starts for QueryDevices and how it ends them, with the
// test plug-in's providers (tests/test_providers) on GST_PLUGIN_PATH: a provider that another
// started one hides is not started, and a provider whose stop crashes the process at Exit takes
// neither the Exit reply, nor the exit report, nor the lock's removal with it.

#include "shell_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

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
