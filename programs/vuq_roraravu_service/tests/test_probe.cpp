// The probe runner: counting sinks on every unconnected output, sample targets, retries, the
// end-of-stream and run-time limits, bus errors, and the caps holder.

#include "support.hpp"
#include "probe_elements.hpp"

#include "gst_helper/probe.hpp"

#include <gst/check/gstharness.h>

#include <chrono>

namespace {

using namespace vuq_roraravu_service_lib::gst_helper;
using namespace std::chrono_literals;

class ProbeRunner : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        service_test::register_probe_elements();
    }

    // A probe whose pipeline is the parsed `description`, renamed to `name`.
    static Probe probe_of(const char* name, const char* description, std::optional<std::uint64_t> samples,
                          std::uint32_t retries = 0) {
        ProbeBuilder builder(name);
        builder.num_samples = samples;
        builder.retries = retries;
        Probe probe = std::move(builder).build();
        GError* error = nullptr;
        Ref<GstElement> parsed = adopt(gst_parse_launch(description, &error));
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error != nullptr) g_error_free(error);
        if (GST_IS_PIPELINE(parsed.get())) {
            probe.pipeline = std::move(parsed);
        } else {
            gst_bin_add(probe.bin(), parsed.get());
        }
        gst_object_set_name(GST_OBJECT(probe.pipeline.get()), name);
        return probe;
    }

    static GstState state_of(Probe& probe) {
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(probe.pipeline.get(), &state, nullptr, 0);
        return state;
    }
};

TEST_F(ProbeRunner, TargetReachedOnAnUnlinkedSource) {
    Probe probe = probe_of("probe_target", "videotestsrc name=a ! capsfilter name=f", 5);
    const auto start = std::chrono::steady_clock::now();
    auto ran = probe.run();
    ASSERT_TRUE(ran) << ran.error().full_text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(state_of(probe), GST_STATE_NULL);
    // The capsfilter was the only element with an unlinked src pad; its appsink was added.
    EXPECT_NE(service_test::log_text().find("probe auto link f src to sink appsink"), std::string::npos);
}

TEST_F(ProbeRunner, ShortCountFailsAfterEveryAttempt) {
    Probe probe = probe_of("probe_short", "videotestsrc num-buffers=3", 5, 1);
    auto ran = probe.run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().full_text(), "Cannot get desired number of samples");
    EXPECT_EQ(state_of(probe), GST_STATE_NULL);
    const std::string log = service_test::log_text();
    EXPECT_NE(log.find("probe run 1 of 2, expected samples 5"), std::string::npos);
    EXPECT_NE(log.find("probe run 2 of 2, expected samples 5"), std::string::npos);
    EXPECT_NE(log.find("WARN [vuq_roraravu_service_lib::gst_helper] failed to get expected samples 5, retry..."),
              std::string::npos);
}

TEST_F(ProbeRunner, WithoutTargetTheStreamEndDecides) {
    Probe probe = probe_of("probe_no_target", "videotestsrc num-buffers=2", std::nullopt);
    EXPECT_TRUE(probe.run());
}

TEST_F(ProbeRunner, OutputsThatProduceNothingAreNoSuccess) {
    // Every src pad is linked, so no counting sink exists: nothing was seen, with or without a target.
    Probe linked = probe_of("probe_linked", "videotestsrc num-buffers=10 ! fakesink", 5);
    auto ran = linked.run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().full_text(), "Cannot get desired number of samples");

    Probe empty = probe_of("probe_empty", "videotestsrc num-buffers=0", std::nullopt);
    auto nothing = empty.run();
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().full_text(), "Cannot get desired number of samples");
}

TEST_F(ProbeRunner, BusErrorEndsTheRunWithoutRetry) {
    // Zeros are no stream type that decodebin knows.
    Probe probe = probe_of("probe_error", "fakesrc num-buffers=5 sizetype=fixed filltype=zero ! decodebin", 5, 3);
    auto ran = probe.run();
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().message().starts_with("Error form ")) << ran.error().full_text();
    EXPECT_EQ(service_test::log_text().find("probe run 1 of 4"), std::string::npos);
}

TEST_F(ProbeRunner, PadsThatAppearWhilePlayingGetCountingSinks) {
    Probe probe = probe_of("probe_pad_added", "videotestsrc num-buffers=30 ! decodebin", 5);
    auto ran = probe.run();
    ASSERT_TRUE(ran) << ran.error().full_text();
}

TEST_F(ProbeRunner, ForcedEndOfStreamDrainsASilentLiveSource) {
    Probe probe = probe_of("probe_eos_timeout", "appsrc is-live=true format=time caps=video/x-raw", 5);
    probe.eos_timeout = 300ms;
    probe.timeout = 60s;
    const auto start = std::chrono::steady_clock::now();
    auto ran = probe.run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().full_text(), "Cannot get desired number of samples");
    // Far below the run-time limit, which the run would reach without the forced end-of-stream.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_NE(service_test::log_text().find("eos timeout reached"), std::string::npos);
}

TEST_F(ProbeRunner, RunTimeLimitEndsWhatEndOfStreamCannot) {
    struct Case {
        const char* name;
        const char* description;
    };
    const std::vector<Case> cases{
        // A source that ignores end-of-stream.
        {"probe_timeout", "vuqtestsilentsrc"},
        // One output delivers and waits in its sink for the other, which never delivers: asking
        // the sources for end-of-stream now would block for good.
        {"probe_preroll", "videotestsrc vuqtestsilentsrc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe = probe_of(c.name, c.description, 5);
        probe.eos_timeout = 200ms;
        probe.timeout = 1s;
        auto ran = probe.run();
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().full_text(), "Probe run time exceeded 1 seconds");
        EXPECT_EQ(state_of(probe), GST_STATE_NULL);
        EXPECT_EQ(service_test::run_files_ending_with(fmt::format("-{}-timeout_reached.dot", c.name)).size(), 1u);
    }
}

TEST_F(ProbeRunner, DefaultLimitsAreTenAndFifteenSeconds) {
    ProbeBuilder builder("probe_defaults");
    Probe probe = std::move(builder).build();
    EXPECT_EQ(probe.eos_timeout, 10s);
    EXPECT_EQ(probe.timeout, 15s);
    EXPECT_FALSE(probe.num_samples);
    EXPECT_EQ(probe.retries, 0u);
    EXPECT_STREQ(GST_OBJECT_NAME(probe.pipeline.get()), "probe_defaults");
}

TEST_F(ProbeRunner, CapsHolderKeepsTheLastCaps) {
    GstHarness* harness = gst_harness_new("identity");
    auto holder = std::make_shared<CapsHolder>();
    GstPad* sink = gst_element_get_static_pad(harness->element, "sink");
    pad_add_caps_probe(sink, holder);
    gst_harness_set_src_caps_str(harness, "video/x-raw, width=(int)10");
    gst_harness_set_src_caps_str(harness, "video/x-raw, width=(int)20");
    Ref<GstCaps> caps = holder->take();
    ASSERT_TRUE(caps);
    Ref<GstCaps> expected = adopt(gst_caps_from_string("video/x-raw, width=(int)20"));
    EXPECT_TRUE(gst_caps_is_equal(caps.get(), expected.get()));
    EXPECT_FALSE(holder->take());

    // A holder that is gone is not written to any more.
    std::weak_ptr<CapsHolder> weak = holder;
    holder.reset();
    gst_harness_set_src_caps_str(harness, "video/x-raw, width=(int)30");
    EXPECT_TRUE(weak.expired());
    gst_object_unref(sink);
    gst_harness_teardown(harness);
}

} // namespace
