#pragma once
// A seeded stress run of a synchroniser with paired request pads ("sink_N" and "src_N"): 2 to 4
// streams push frames on threads of their own while they, at random, end their stream and flush,
// and the controlling thread releases and requests pairs, changes the element's state and asks
// for key units. The run must end: when it has not ended within its time limit the element
// hangs, and the binary aborts with a message instead of blocking the test run.

#include <vuq_gst_test/stream_threads.hpp>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct SyncStress {
    // The element's factory.
    const char* factory = nullptr;
    // Called once for every sink pad the run requests, before its stream starts (the stream
    // synchroniser takes its element here).
    std::function<void(GstPad* sink)> prepare = [](GstPad*) {};
    // Called for every frame before it is pushed (the compare synchroniser's compare result).
    std::function<void(GstBuffer*, std::mt19937&)> decorate = [](GstBuffer*, std::mt19937&) {};
};

namespace sync_stress_detail {

inline GstFlowReturn drop_buffer(GstPad*, GstObject*, GstBuffer* buffer) {
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

inline gboolean take_event(GstPad*, GstObject*, GstEvent* event) {
    gst_event_unref(event);
    return TRUE;
}

// One stream: the pair's pads of the element, a feeding pad before it, a draining pad after it,
// and the thread that pushes.
class Stream {
public:
    Stream(GstElement* element, const SyncStress& options, unsigned seed) : element_(element) {
        sink_ = gst_element_request_pad_simple(element, "sink_%u");
        if (sink_ == nullptr) {
            return;
        }
        options.prepare(sink_);
        const std::string name = GST_PAD_NAME(sink_);
        src_ = gst_element_get_static_pad(element, ("src_" + name.substr(name.rfind('_') + 1)).c_str());
        feeder_ = GST_PAD(gst_object_ref_sink(gst_pad_new("feeder", GST_PAD_SRC)));
        drain_ = GST_PAD(gst_object_ref_sink(gst_pad_new("drain", GST_PAD_SINK)));
        gst_pad_set_chain_function(drain_, drop_buffer);
        gst_pad_set_event_function(drain_, take_event);
        gst_pad_set_active(feeder_, TRUE);
        gst_pad_set_active(drain_, TRUE);
        gst_pad_link(feeder_, sink_);
        if (src_ != nullptr) {
            gst_pad_link(src_, drain_);
        }
        thread_ = std::thread([this, &options, seed] { push(options, seed); });
    }

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    ~Stream() {
        stop();
        gst_clear_object(&sink_);
        gst_clear_object(&src_);
        if (feeder_ != nullptr) {
            gst_pad_set_active(feeder_, FALSE);
            gst_object_unref(feeder_);
        }
        if (drain_ != nullptr) {
            gst_pad_set_active(drain_, FALSE);
            gst_object_unref(drain_);
        }
    }

    bool valid() const { return sink_ != nullptr; }

    // Tells the thread to end and waits for it; a thread blocked in the element is waited for
    // until something releases it (the run's time limit catches a hang).
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void release() {
        gst_element_release_request_pad(element_, sink_);
        stop();
    }

    // Asks upstream of the element for a key unit, as an encoder behind it would.
    void request_key_unit(GstClockTime running_time) {
        gst_pad_push_event(drain_, gst_video_event_new_upstream_force_key_unit(running_time, TRUE, 0));
    }

private:
    void start_stream() {
        gst_pad_push_event(feeder_, gst_event_new_stream_start("stress"));
        GstCaps* caps = gst_caps_from_string("video/x-raw, format=(string)I420, width=(int)16, height=(int)16");
        gst_pad_push_event(feeder_, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        new_segment();
    }

    void new_segment() {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(feeder_, gst_event_new_segment(&segment));
    }

    void push(const SyncStress& options, unsigned seed) {
        std::mt19937 random(seed);
        start_stream();
        GstClockTime pts = 0;
        while (!stopping_) {
            const unsigned action = random() % 100;
            if (action < 86) {
                GstBuffer* buffer = gst_buffer_new();
                GST_BUFFER_PTS(buffer) = pts;
                GST_BUFFER_DURATION(buffer) = 40 * GST_MSECOND;
                pts += 40 * GST_MSECOND;
                options.decorate(buffer, random);
                if (gst_pad_push(feeder_, buffer) != GST_FLOW_OK) {
                    // Ended, flushing, released or stopped: give the others a moment.
                    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
                }
            } else if (action < 92) {
                gst_pad_push_event(feeder_, gst_event_new_flush_start());
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
                gst_pad_push_event(feeder_, gst_event_new_flush_stop(TRUE));
                new_segment();
            } else if (action < 95) {
                gst_pad_push_event(feeder_, gst_event_new_eos());
            } else if (action < 96) {
                // A new stream after the end of the old one.
                gst_pad_push_event(feeder_, gst_event_new_flush_start());
                gst_pad_push_event(feeder_, gst_event_new_flush_stop(TRUE));
                start_stream();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            }
        }
    }

    GstElement* element_;
    GstPad* sink_ = nullptr;
    GstPad* src_ = nullptr;
    GstPad* feeder_ = nullptr;
    GstPad* drain_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace sync_stress_detail

// One seeded run of `length`, all of it under `limit`.
inline void run_sync_stress(const SyncStress& options, unsigned seed,
                            std::chrono::milliseconds length = std::chrono::milliseconds(1500),
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    using sync_stress_detail::Stream;
    run_streams({[&] {
                     std::mt19937 random(seed);
                     GstElement* element = gst_element_factory_make(options.factory, nullptr);
                     gst_object_ref_sink(element);
                     GstBus* bus = gst_bus_new();
                     gst_element_set_bus(element, bus);
                     unsigned next_seed = seed * 100;
                     std::vector<std::unique_ptr<Stream>> streams;
                     auto add_stream = [&] {
                         auto stream = std::make_unique<Stream>(element, options, ++next_seed);
                         if (stream->valid()) {
                             streams.push_back(std::move(stream));
                         }
                     };
                     const unsigned first = 2 + random() % 3;
                     for (unsigned i = 0; i < first; ++i) {
                         add_stream();
                     }
                     gst_element_set_state(element, GST_STATE_PLAYING);

                     static constexpr GstState kStates[] = {GST_STATE_NULL, GST_STATE_READY,
                                                            GST_STATE_PAUSED, GST_STATE_PLAYING};
                     const auto end = std::chrono::steady_clock::now() + length;
                     while (std::chrono::steady_clock::now() < end) {
                         std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 8000));
                         const unsigned action = random() % 100;
                         if (action < 15 && streams.size() > 1) {
                             const std::size_t which = random() % streams.size();
                             streams[which]->release();
                             streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(which));
                         } else if (action < 30 && streams.size() < 4) {
                             add_stream();
                         } else if (action < 55) {
                             gst_element_set_state(element, kStates[random() % 4]);
                         } else if (action < 70 && !streams.empty()) {
                             const GstClockTime at = random() % 2 == 0 ? GST_CLOCK_TIME_NONE
                                                                        : (random() % 100) * 40 * GST_MSECOND;
                             streams[random() % streams.size()]->request_key_unit(at);
                         } else if (action < 75) {
                             // Back up to PLAYING, so the streams flow again.
                             gst_element_set_state(element, GST_STATE_PLAYING);
                         }
                     }

                     // Going down releases every blocked stream; then the threads end.
                     gst_element_set_state(element, GST_STATE_NULL);
                     streams.clear();
                     gst_element_set_bus(element, nullptr);
                     gst_object_unref(bus);
                     gst_object_unref(element);
                 }},
                limit);
}

} // namespace test_support
