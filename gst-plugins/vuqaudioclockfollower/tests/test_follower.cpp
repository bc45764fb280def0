// The audio clock follower in a harness whose test clock plays the pipeline clock: a device that
// runs fast or slow against it, delivers with jitter, stalls, or is not live at all.

#include "vuqaudioclockfollower/vuqaudioclockfollower.hpp"

#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 480;  // frames the device hands over at a time (10 ms of its own time)

class Follower : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        static const bool registered = vuqaudioclockfollower::plugin_register_static().has_value();
        ASSERT_TRUE(registered);
    }

    void SetUp() override {
        h_ = gst_harness_new("vuqaudioclockfollower");
        gst_harness_set_src_caps_str(
            h_, "audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)48000, channels=(int)1");
    }
    void TearDown() override { gst_harness_teardown(h_); }

    // One period of the device, whose sample `first` is its first, numbered `number` by the reader:
    // silence with a single full-scale sample at every whole second of the device's own time.
    static GstBuffer* period(std::uint64_t first, std::uint64_t number) {
        std::vector<float> samples(kPeriod, 0.0f);
        for (int i = 0; i < kPeriod; ++i) {
            if ((first + i) % kRate == 0) samples[i] = 1.0f;
        }
        GstBuffer* buffer = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(float));
        GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
        // Numbered by the device's sample count, as audio base sources do.
        GST_BUFFER_OFFSET(buffer) = number;
        GST_BUFFER_OFFSET_END(buffer) = number + kPeriod;
        return buffer;
    }

    struct Output {
        GstClockTime pts = 0;
        GstClockTime duration = 0;
        bool discont = false;
        std::vector<float> samples;
    };

    void pull_all() {
        while (GstBuffer* buffer = gst_harness_try_pull(h_)) {
            Output out;
            out.pts = GST_BUFFER_PTS(buffer);
            out.duration = GST_BUFFER_DURATION(buffer);
            out.discont = GST_BUFFER_IS_DISCONT(buffer);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            out.samples.assign(reinterpret_cast<const float*>(map.data),
                               reinterpret_cast<const float*>(map.data) + map.size / sizeof(float));
            gst_buffer_unmap(buffer, &map);
            gst_buffer_unref(buffer);
            outputs_.push_back(std::move(out));
        }
    }

    // How the device behaves against the clock.
    struct Device {
        double speed = 1.0;              // its rate against the clock
        GstClockTime jitter = 0;         // each period handed over up to this late (deterministic)
        std::optional<double> stall_at;  // it pauses once for `stall` seconds
        double stall = 0.0;
        // Periods that start within `lost` are captured but never handed over: the reader that fell
        // behind marks the next one as a discontinuity and counts on.
        std::pair<double, double> lost{-1.0, -1.0};
        // At each of these times (seconds) the sound server drops this many samples without a
        // word: the reader never sees them, and its count goes on as if nothing was missing.
        std::vector<std::pair<double, std::uint64_t>> dropped;
        double burst = 0.0;  // its first `burst` seconds are handed over at once
        // Periods that end within one of these are handed over together at its end.
        std::vector<std::pair<double, double>> lumps;
        // The reader stops at `from` for `delay` seconds, then catches up at `speed` times real time.
        struct Backlog {
            double from, delay, speed;
        };
        std::vector<Backlog> backlogs;
    };

    // Runs the device for `seconds` of clock time. Returns the clock times at which the marks that
    // were handed over were captured.
    std::vector<double> run(double seconds, const Device& device) {
        std::vector<double> marks;
        GstTestClock* clock = gst_harness_get_testclock(h_);
        GstClockTime last = 0;
        std::uint64_t first = 0;
        double paused = 0.0;
        bool discont = false;
        std::uint32_t noise = 12345;
        const double speed = device.speed;
        std::uint64_t unseen = 0;  // samples dropped without a word so far
        std::size_t next_drop = 0;
        while (true) {
            // The device captured its sample n at n / (rate * speed), plus any stall before it.
            const double end = static_cast<double>(first + kPeriod) / (kRate * speed) + paused;
            if (device.stall_at && paused == 0.0 && end >= *device.stall_at) {
                paused = device.stall;
                continue;
            }
            if (end > seconds) break;
            const double begin = static_cast<double>(first) / (kRate * speed) + paused;
            if (next_drop < device.dropped.size() && begin >= device.dropped[next_drop].first) {
                first += device.dropped[next_drop].second;
                unseen += device.dropped[next_drop].second;
                ++next_drop;
                continue;
            }
            if (begin >= device.lost.first && begin < device.lost.second) {
                first += kPeriod;
                discont = true;
                continue;
            }
            for (int i = 0; i < kPeriod; ++i) {
                if ((first + i) % kRate == 0) marks.push_back(static_cast<double>(first + i) / (kRate * speed) + paused);
            }
            noise = noise * 1664525u + 1013904223u;
            const GstClockTime late = device.jitter == 0 ? 0 : (noise >> 8) % device.jitter;
            double due = std::max(end, device.burst);
            for (const auto& [from, to] : device.lumps) {
                if (end >= from && end < to) due = to;
            }
            for (const auto& [from, delay, catch_up] : device.backlogs) {
                if (end >= from) due = std::max(due, from + delay + (end - from) / catch_up);
            }
            const GstClockTime arrival = std::max(last, static_cast<GstClockTime>(due * GST_SECOND) + late);
            gst_test_clock_set_time(clock, arrival);
            last = arrival;
            GstBuffer* buffer = period(first, first - unseen);
            if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            discont = false;
            EXPECT_EQ(gst_harness_push(h_, buffer), GST_FLOW_OK);
            pull_all();
            first += kPeriod;
        }
        gst_object_unref(clock);
        return marks;
    }

    // The output is one unbroken timeline: every buffer starts where the one before it ended.
    void expect_whole_timeline() const {
        for (std::size_t i = 1; i < outputs_.size(); ++i) {
            ASSERT_EQ(outputs_[i].pts, outputs_[i - 1].pts + outputs_[i - 1].duration) << "buffer " << i;
            ASSERT_FALSE(outputs_[i].discont) << "buffer " << i;
        }
    }

    // Every mark came out where the clock says it was captured, within a few milliseconds.
    void expect_marks_in_step(const std::vector<double>& captured) const {
        const auto out = output_marks();
        ASSERT_EQ(out.size(), captured.size());
        for (std::size_t i = 0; i < captured.size(); ++i) EXPECT_NEAR(out[i], captured[i], 0.012) << "mark " << i;
    }

    // Where the marks came out: the time of the output's peak near each captured mark.
    std::vector<double> output_marks() const {
        std::vector<double> found;
        double best = 0.0, at = 0.0, quiet_until = -1.0;
        for (const Output& out : outputs_) {
            for (std::size_t i = 0; i < out.samples.size(); ++i) {
                const double t = static_cast<double>(out.pts) / GST_SECOND + static_cast<double>(i) / kRate;
                const float v = std::fabs(out.samples[i]);
                if (v > 0.3f && v > best) {
                    best = v;
                    at = t;
                }
                if (best > 0.0 && t > at + 0.1 && t > quiet_until) {
                    found.push_back(at);
                    quiet_until = at + 0.5;
                    best = 0.0;
                }
            }
        }
        if (best > 0.0) found.push_back(at);
        return found;
    }

    GstHarness* h_ = nullptr;
    std::vector<Output> outputs_;
};

TEST_F(Follower, OutputStaysWithTheClockForADeviceThatRunsFastOrSlowWithJitter) {
    for (double speed : {1.005, 0.995}) {
        TearDown();
        SetUp();
        outputs_.clear();
        const auto captured = run(120.0, {.speed = speed, .jitter = 8 * GST_MSECOND});
        ASSERT_FALSE(outputs_.empty());
        expect_whole_timeline();
        EXPECT_TRUE(outputs_.front().discont);

        // Every mark comes out where the clock says it was captured: within a few milliseconds,
        // far inside one video frame, from the first second to the last. A device followed only
        // by its sample count would be 0.6 s off by the end.
        const auto out = output_marks();
        ASSERT_GE(out.size(), captured.size() - 1) << speed;
        for (std::size_t i = 0; i + 1 < captured.size(); ++i) {
            EXPECT_NEAR(out[i], captured[i], 0.012) << "speed " << speed << " mark " << i;
        }
        // And the length of the output is the length of the clock's time, to a period.
        const Output& last = outputs_.back();
        const double end = static_cast<double>(last.pts + last.duration) / GST_SECOND;
        EXPECT_NEAR(end, 120.0, 0.03) << speed;
    }
}

TEST_F(Follower, AStalledDeviceLeavesOneLoggedGapAndIsInStepAgainAfterIt) {
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(h_->element, bus);
    const auto captured = run(30.0, {.jitter = 4 * GST_MSECOND, .stall_at = 10.0, .stall = 2.0});
    int gaps = 0;
    for (std::size_t i = 1; i < outputs_.size(); ++i) {
        const GstClockTime expected = outputs_[i - 1].pts + outputs_[i - 1].duration;
        if (outputs_[i].pts != expected) {
            ++gaps;
            EXPECT_TRUE(outputs_[i].discont);
            EXPECT_NEAR(static_cast<double>(outputs_[i].pts - expected) / GST_SECOND, 2.0, 0.02);
        }
    }
    EXPECT_EQ(gaps, 1);
    GstMessage* warning = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
    ASSERT_NE(warning, nullptr);
    gst_message_unref(warning);
    gst_element_set_bus(h_->element, nullptr);
    gst_object_unref(bus);

    // The marks before the stall and from a little after it (once the gap is confirmed) are in step.
    const auto out = output_marks();
    ASSERT_EQ(out.size(), captured.size());
    for (std::size_t i = 0; i < captured.size(); ++i) {
        if (captured[i] > 10.0 && captured[i] < 14.0) continue;
        EXPECT_NEAR(out[i], captured[i], 0.012) << "mark " << i;
    }
}

TEST_F(Follower, SamplesTheSourceLostBecomeSilenceAndTheTimeLineStaysWholeAndInStep) {
    const auto captured = run(30.0, {.speed = 1.005, .jitter = 4 * GST_MSECOND, .lost = {10.2, 10.6}});
    expect_whole_timeline();
    expect_marks_in_step(captured);
}

// A sound server that drops samples without a word (PipeWire, a few milliseconds at a time, now and
// then tens of milliseconds within seconds): the reader cannot know until its arrivals stay late,
// but the sound must stay within one video frame (30 fps) of the clock meanwhile.
TEST_F(Follower, SamplesTheServerDropsWithoutAWordLeaveTheSoundWithinAFrame) {
    Device device{.speed = 1.005, .jitter = 4 * GST_MSECOND};
    for (double at = 10.3; at < 15.0; at += 0.4) device.dropped.emplace_back(at, 240);  // 5 ms each, 60 ms in all
    device.dropped.emplace_back(20.3, 1440);                                             // 30 ms at once
    const auto captured = run(30.0, device);
    expect_whole_timeline();
    const auto out = output_marks();
    ASSERT_EQ(out.size(), captured.size());
    for (std::size_t i = 0; i < captured.size(); ++i) EXPECT_NEAR(out[i], captured[i], 0.033) << "mark " << i;
    // Once the drops are over the sound is back in step.
    for (std::size_t i = 0; i < captured.size(); ++i) {
        if (captured[i] > 25.0) EXPECT_NEAR(out[i], captured[i], 0.012) << "mark " << i;
    }
}

// Buffers delivered late, in lumps or by a reader that fell behind and catches up over a third of a
// second, are not lost: nothing is added, and the sound stays in step.
TEST_F(Follower, BuffersDeliveredLateInLumpsLeaveTheSoundInStep) {
    const auto captured = run(30.0, {.speed = 0.995,
                                     .jitter = 4 * GST_MSECOND,
                                     .lumps = {{5.9, 6.05}, {10.8, 11.1}, {15.7, 15.95}, {20.9, 21.2}},
                                     .backlogs = {{12.7, 0.08, 1.25}, {24.8, 0.2, 1.5}}});
    expect_whole_timeline();
    expect_marks_in_step(captured);
    const Output& last = outputs_.back();
    EXPECT_NEAR(static_cast<double>(last.pts + last.duration) / GST_SECOND, 30.0, 0.03);
}

TEST_F(Follower, ASourceThatStartsWithABurstStartsWhereItsFirstSampleWasCaptured) {
    const auto captured = run(5.0, {.burst = 0.15});
    ASSERT_FALSE(outputs_.empty());
    EXPECT_LE(outputs_.front().pts, 2 * GST_MSECOND);
    expect_marks_in_step(captured);
}

TEST_F(Follower, AtTheEndTheSoundIsFilledUpToTheClockWhereTheSourceDroppedItsLastPeriods) {
    run(5.0, {.jitter = 2 * GST_MSECOND});
    // The source stops with 150 ms captured but never handed over.
    GstTestClock* clock = gst_harness_get_testclock(h_);
    gst_test_clock_set_time(clock, 5150 * GST_MSECOND);
    gst_object_unref(clock);
    ASSERT_TRUE(gst_harness_push_event(h_, gst_event_new_eos()));
    pull_all();
    ASSERT_FALSE(outputs_.empty());
    const Output& last = outputs_.back();
    EXPECT_NEAR(static_cast<double>(last.pts + last.duration) / GST_SECOND, 5.15, 0.005);
}

TEST_F(Follower, ASourceThatIsNotLivePassesUnchanged) {
    gst_harness_set_live(h_, FALSE);
    GstBuffer* in = period(0, 0);
    GST_BUFFER_PTS(in) = 5 * GST_SECOND;
    GST_BUFFER_DURATION(in) = 10 * GST_MSECOND;
    gst_buffer_ref(in);
    ASSERT_EQ(gst_harness_push(h_, in), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h_);
    EXPECT_EQ(out, in);
    EXPECT_EQ(GST_BUFFER_PTS(out), 5 * GST_SECOND);
    gst_buffer_unref(out);
    gst_buffer_unref(in);
}

TEST_F(Follower, AFormatTheResamplerCannotTakePassesUnchanged) {
    gst_harness_set_src_caps_str(
        h_, "audio/x-raw, format=(string)U8, layout=(string)interleaved, rate=(int)48000, channels=(int)1");
    GstBuffer* in = gst_buffer_new_allocate(nullptr, 480, nullptr);
    GST_BUFFER_PTS(in) = 0;
    gst_buffer_ref(in);
    ASSERT_EQ(gst_harness_push(h_, in), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h_);
    EXPECT_EQ(out, in);
    gst_buffer_unref(out);
    gst_buffer_unref(in);
}

} // namespace
