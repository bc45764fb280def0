#pragma once
// Short test pipelines for a configured source: the caller fills the probe's pipeline with the
// source element and its chains; `run` ends every output left unconnected with a counting sink
// and plays the pipeline until every such sink has seen the sample target, the stream ends, an
// element posts an error or the time limit passes.
//
//   gst_helper::ProbeBuilder builder("probe_source_pad");
//   builder.num_samples = 5;
//   gst_helper::Probe probe = std::move(builder).build();
//   gst_bin_add(probe.bin(), source);   // ... and link the chain
//   auto caps = std::make_shared<gst_helper::CapsHolder>();
//   gst_helper::pad_add_caps_probe(src_pad, caps);
//   if (auto ran = probe.run(); !ran) return ran;
//   gst_helper::Ref<GstCaps> seen = caps->take();
//
// A run only succeeds when every probe sink received data: a pipeline whose outputs produced
// nothing fails with "Cannot get desired number of samples".

#include "gst_helper/ref.hpp"

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vuq_roraravu_service_lib::gst_helper {

class Probe;

struct ProbeBuilder {
    explicit ProbeBuilder(std::string name) : name(std::move(name)) {}

    std::string name;                         // the pipeline's name
    std::optional<std::uint64_t> num_samples; // per probe sink; none: until end of stream
    std::uint32_t retries = 0;                // further attempts after a short count

    Probe build() &&;
};

class Probe {
public:
    Probe(Probe&&) = default;
    Probe& operator=(Probe&&) = default;

    std::optional<std::uint64_t> num_samples;
    // From the start of an attempt: end-of-stream is sent once at `eos_timeout`; the attempt
    // fails at `timeout`.
    std::chrono::milliseconds eos_timeout{10'000};
    std::chrono::milliseconds timeout{15'000};
    Ref<GstElement> pipeline; // a GstPipeline, in the NULL state whenever run is not running
    std::shared_ptr<std::atomic<bool>> eos_sent = std::make_shared<std::atomic<bool>>(false);
    std::uint32_t retries = 0;

    GstBin* bin() const { return GST_BIN(pipeline.get()); }

    // Blocks the calling thread for the whole run; leaves the pipeline in the NULL state.
    // Errors: "Resync", "Error", the probe sink set-up errors, "Cannot set pipeline state to
    // Playing" or the first bus error, a converted bus error message, "Element failed to change
    // its state", "Probe run time exceeded 15 seconds", "Cannot get desired number of samples".
    vuq_base::Result<void> run();

private:
    friend struct ProbeBuilder;
    Probe() = default;
};

// The last caps that crossed a pad, written from streaming threads.
class CapsHolder {
public:
    void store(GstCaps* caps) {
        std::lock_guard lock(mutex_);
        caps_ = adopt(gst_caps_copy(caps));
    }
    Ref<GstCaps> take() {
        std::lock_guard lock(mutex_);
        return std::move(caps_);
    }

private:
    std::mutex mutex_;
    Ref<GstCaps> caps_;
};

// Records the caps of every CAPS event crossing the pad, in either direction, into the holder
// (the last one wins). The probe holds the holder weakly and stays for the pad's lifetime.
void pad_add_caps_probe(GstPad* pad, std::shared_ptr<CapsHolder> holder);

// A counting appsink added to the pipeline ("sync" false), synced to the pipeline's state when
// `sync_with_parent` is set.
struct ProbeSink {
    Ref<GstElement> appsink;
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
};
vuq_base::Result<ProbeSink> bin_add_probe_sink(GstBin* pipeline, std::optional<std::uint64_t> num_samples,
                                               bool sync_with_parent);

} // namespace vuq_roraravu_service_lib::gst_helper
