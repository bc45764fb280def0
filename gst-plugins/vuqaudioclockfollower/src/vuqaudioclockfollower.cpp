#include "vuqaudioclockfollower/vuqaudioclockfollower.hpp"

#include <vuq_gst/plugin.hpp>

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

// A sound device runs on its own crystal: its sample rate is some parts per million, on a loaded
// machine with a software device even some tenths of a percent, off the nominal rate as the
// pipeline clock (the system clock) measures it. An audio base source that does not provide the
// clock follows the pipeline clock only in jumps ("skew" slaving: let the drift grow to about one
// ring buffer, then skip or repeat a segment). This element does it continuously instead: it takes
// the arrival of every buffer on the pipeline clock as a noisy measurement of when its samples
// were captured, fits a straight line through the arrivals of the last seconds (the samples' own
// timeline against the clock), and resamples by the slope of that line plus a small correction
// of the remaining offset. Its output therefore holds exactly as many samples as the clock says
// have passed, stamped one after the other without a hole, starting where the first buffer was
// captured.

GST_DEBUG_CATEGORY_STATIC(follower_debug);
#define GST_CAT_DEFAULT follower_debug

namespace {

// Arrivals of this much input time make up the line; older ones are forgotten, so a device whose
// rate wanders with its temperature is followed too.
constexpr double kWindowSeconds = 20.0;
constexpr std::size_t kMaxPoints = 4096;
// Before this much input has arrived the slope is too uncertain: the nominal rate is used.
constexpr double kSettleSeconds = 2.0;
// The offset of the line comes from the earliest arrivals of this much recent input. Samples that a
// sound server drops without a word show only as arrivals that stay late from then on, and the
// line takes them in after this much: PipeWire drops 5 ms now and then, and 20-60 ms within a few
// seconds at times, which a span of 3 s let grow to 30 ms before the line moved. Over the same
// recordings a span of one second kept the sound within 12 ms of the clock, and a reader that is
// late for less than that still moves nothing.
constexpr double kEnvelopeSeconds = 1.0;
// Arrivals later than this behind the first fitted line do not count for the slope.
constexpr double kNearSeconds = 0.02;
// The remaining offset between the output and the line is made up over this time...
constexpr double kCatchUpSeconds = 1.5;
// ...with a rate change of at most this fraction, inaudible for speech and screen sound.
constexpr double kMaxCorrection = 0.04;
// An arrival this much later than the line predicts is no jitter: the device stalled (its server
// was paused, the machine suspended). Confirmed after this much input arrived late, the output
// timeline moves on by the stall, which leaves a logged gap. The confirmation is counted in clock
// time.
constexpr double kStallSeconds = 0.3;
constexpr double kStallConfirmSeconds = 1.0;
// Samples that a source reports lost up to this long are filled with silence; a longer loss starts
// the timeline over.
constexpr guint64 kMaxFillSeconds = 10;
// At the end, the sound is filled up to the clock by at most this much.
constexpr gint64 kMaxEndFillSeconds = 1;
// The first buffers are held until one arrives in real time, at most this much input.
constexpr double kHoldSeconds = 0.25;
// The resampler takes its ratio as two integers: input and output rate on this scale.
constexpr int kRateScale = 1'000'000;

struct Point {
    double x;  // input frames since the timeline started, at the end of a buffer
    double y;  // its arrival, seconds of running time since the timeline started
};

struct Follower {
    GstPad* sinkpad = nullptr;
    GstPad* srcpad = nullptr;

    GstSegment segment{};
    GstAudioInfo info{};
    GstAudioResampler* resampler = nullptr;
    // Raw audio the resampler cannot take, a source that is not live, no clock: buffers pass as
    // they are.
    bool passthrough = true;
    bool liveness_checked = false;
    std::atomic<guint> latency_frames{0};
    int out_rate_now = kRateScale;

    bool started = false;
    bool discont = true;
    gint64 start = 0;         // running time of the timeline's first input sample, ns
    guint64 in_frames = 0;    // input taken since the timeline started
    guint64 out_frames = 0;   // output pushed since the timeline started
    std::deque<Point> points;
    // The line last fitted through `points`, until they change.
    bool line_valid = false;
    double line_a = 0.0, line_b = 0.0;
    // The first buffers, until one arrives in real time: a source that starts with a burst hands
    // over at once what it captured over some time, and only the burst's end says when that was.
    struct Held {
        GstBuffer* buffer;
        gint64 arrival;
    };
    std::vector<Held> held;
    guint64 next_offset = GST_BUFFER_OFFSET_NONE;  // the source's numbering of its next sample
    bool late = false;
    double late_from = 0.0;  // arrival (seconds since the timeline started) of the first late buffer
    double late_least = 0.0;
};

} // namespace

G_BEGIN_DECLS
#define GST_TYPE_VUQ_AUDIO_CLOCK_FOLLOWER (gst_vuq_audio_clock_follower_get_type())
G_DECLARE_FINAL_TYPE(GstVuqAudioClockFollower, gst_vuq_audio_clock_follower, GST,
                     VUQ_AUDIO_CLOCK_FOLLOWER, GstElement)
G_END_DECLS

struct _GstVuqAudioClockFollower {
    GstElement parent;
    Follower* imp;
};

G_DEFINE_TYPE(GstVuqAudioClockFollower, gst_vuq_audio_clock_follower, GST_TYPE_ELEMENT)

namespace {

GObjectClass* parent_object_class = nullptr;

void free_resampler(Follower& f) {
    if (f.resampler != nullptr) gst_audio_resampler_free(f.resampler);
    f.resampler = nullptr;
    f.latency_frames = 0;
}

void restart_timeline(Follower& f) {
    for (const Follower::Held& held : f.held) gst_buffer_unref(held.buffer);
    f.held.clear();
    f.started = false;
    f.discont = true;
    f.in_frames = 0;
    f.out_frames = 0;
    f.points.clear();
    f.line_valid = false;
    f.late = false;
    f.next_offset = GST_BUFFER_OFFSET_NONE;
    if (f.resampler != nullptr) gst_audio_resampler_reset(f.resampler);
}

// The resampler takes native-endian interleaved 16/32-bit integers and floats; other raw formats
// (rare from capture devices) pass unchanged.
bool configure(Follower& f, GstCaps* caps) {
    free_resampler(f);
    f.passthrough = true;
    if (!gst_audio_info_from_caps(&f.info, caps)) return true;
    const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(&f.info);
    if (GST_AUDIO_INFO_LAYOUT(&f.info) != GST_AUDIO_LAYOUT_INTERLEAVED ||
        (format != GST_AUDIO_FORMAT_S16 && format != GST_AUDIO_FORMAT_S32 &&
         format != GST_AUDIO_FORMAT_F32 && format != GST_AUDIO_FORMAT_F64)) {
        GST_INFO("format %s is passed unchanged", gst_audio_format_to_string(format));
        return true;
    }
    GstStructure* options = gst_structure_new_empty("options");
    gst_audio_resampler_options_set_quality(GST_AUDIO_RESAMPLER_METHOD_KAISER,
                                            GST_AUDIO_RESAMPLER_QUALITY_DEFAULT, kRateScale,
                                            kRateScale, options);
    // A varying ratio needs the filter computed per phase, not a table per output rate.
    gst_structure_set(options, GST_AUDIO_RESAMPLER_OPT_FILTER_MODE,
                      GST_TYPE_AUDIO_RESAMPLER_FILTER_MODE,
                      GST_AUDIO_RESAMPLER_FILTER_MODE_INTERPOLATED, nullptr);
    f.resampler = gst_audio_resampler_new(GST_AUDIO_RESAMPLER_METHOD_KAISER,
                                          GST_AUDIO_RESAMPLER_FLAG_VARIABLE_RATE, format,
                                          GST_AUDIO_INFO_CHANNELS(&f.info), kRateScale, kRateScale,
                                          options);
    gst_structure_free(options);
    if (f.resampler == nullptr) return false;
    f.out_rate_now = kRateScale;
    f.latency_frames = static_cast<guint>(gst_audio_resampler_get_max_latency(f.resampler));
    f.passthrough = false;
    f.liveness_checked = false;
    restart_timeline(f);
    return true;
}

// Only a live source has a device clock of its own to follow; a file or a generator that is not
// live is left exactly as it comes.
bool upstream_is_live(Follower& f) {
    GstQuery* query = gst_query_new_latency();
    gboolean live = FALSE;
    if (gst_pad_peer_query(f.sinkpad, query)) gst_query_parse_latency(query, &live, nullptr, nullptr);
    gst_query_unref(query);
    return live != FALSE;
}

// Least squares for the slope of the points near the line (`near`: at most this much later than
// the line of the first pass; all points in the first pass).
bool slope(const Follower& f, double rate, double a, double b, double near, double& out) {
    double n = 0.0, xm = 0.0, ym = 0.0;
    double first = 0.0, last = 0.0;
    for (const Point& p : f.points) {
        if (p.y - (a + b * p.x) > near) continue;
        if (n == 0.0) first = p.x;
        last = p.x;
        n += 1.0;
        xm += p.x;
        ym += p.y;
    }
    if (n < 10.0 || last - first < kSettleSeconds * rate) return false;
    xm /= n;
    ym /= n;
    double sxy = 0.0, sxx = 0.0;
    for (const Point& p : f.points) {
        if (p.y - (a + b * p.x) > near) continue;
        sxy += (p.x - xm) * (p.y - ym);
        sxx += (p.x - xm) * (p.x - xm);
    }
    if (sxx <= 0.0) return false;
    out = std::clamp(sxy / sxx, 0.9 / rate, 1.1 / rate);
    return true;
}

// Delivery only ever delays: the earliest arrivals against a line are the closest to the capture,
// and the line runs through them rather than through the average delay. Only the arrivals of the
// last `span` input seconds count, so that samples the device lost without a word (a sound server
// that skipped a cycle on a busy machine) move the line within a second.
double envelope(const Follower& f, double b, double span, double rate) {
    double a = G_MAXDOUBLE;
    const double from = f.points.back().x - span * rate;
    for (const Point& p : f.points) {
        if (p.x >= from) a = std::min(a, p.y - b * p.x);
    }
    return a;
}

// The line y = a + b * x through the window. Before the window spans the settle time the slope is
// the nominal one and only the offset is measured. The slope is fitted twice: the second time
// without the points that came much later than the first line says (the burst with which a
// source may start, a stretch where the machine was busy), which would tilt it.
void fit_anew(const Follower& f, double rate, double& a, double& b) {
    b = 1.0 / rate;
    a = envelope(f, b, kEnvelopeSeconds, rate);
    double first = b;
    if (!slope(f, rate, a, b, G_MAXDOUBLE, first)) return;
    const double first_a = envelope(f, first, kWindowSeconds, rate);
    double second = first;
    slope(f, rate, first_a, first, kNearSeconds, second);
    b = second;
    a = envelope(f, b, kEnvelopeSeconds, rate);
}

// The fit runs over the whole window: it is done once for each change of the points.
void fit(Follower& f, double rate, double& a, double& b) {
    if (!f.line_valid) {
        fit_anew(f, rate, f.line_a, f.line_b);
        f.line_valid = true;
    }
    a = f.line_a;
    b = f.line_b;
}

GstClockTime to_position(const Follower& f, gint64 running) {
    const GstClockTime rt = static_cast<GstClockTime>(std::max<gint64>(running, 0));
    if (f.segment.format != GST_FORMAT_TIME) return rt;
    const guint64 position = gst_segment_position_from_running_time(&f.segment, GST_FORMAT_TIME, rt);
    return position == GST_CLOCK_TIME_NONE ? rt : position;
}

GstFlowReturn push_frames(GstVuqAudioClockFollower* self, gconstpointer in, gsize in_count) {
    Follower& f = *self->imp;
    const gsize out_count = gst_audio_resampler_get_out_frames(f.resampler, in_count);
    const gint bpf = GST_AUDIO_INFO_BPF(&f.info);
    const gint rate = GST_AUDIO_INFO_RATE(&f.info);
    if (out_count == 0) {
        // Too little to give output yet: the resampler keeps it as history.
        gpointer ins[1] = {const_cast<gpointer>(in)};
        gst_audio_resampler_resample(f.resampler, in != nullptr ? ins : nullptr, in_count, nullptr, 0);
        return GST_FLOW_OK;
    }
    GstBuffer* out = gst_buffer_new_allocate(nullptr, out_count * bpf, nullptr);
    GstMapInfo map;
    gst_buffer_map(out, &map, GST_MAP_WRITE);
    gpointer ins[1] = {const_cast<gpointer>(in)};
    gpointer outs[1] = {map.data};
    gst_audio_resampler_resample(f.resampler, in != nullptr ? ins : nullptr, in_count, outs, out_count);
    gst_buffer_unmap(out, &map);

    const gint64 first = f.start + static_cast<gint64>(gst_util_uint64_scale_int(f.out_frames, GST_SECOND, rate));
    f.out_frames += out_count;
    const gint64 next = f.start + static_cast<gint64>(gst_util_uint64_scale_int(f.out_frames, GST_SECOND, rate));
    GST_BUFFER_PTS(out) = to_position(f, first);
    GST_BUFFER_DURATION(out) = static_cast<GstClockTime>(next - first);
    GST_BUFFER_OFFSET(out) = f.out_frames - out_count;
    GST_BUFFER_OFFSET_END(out) = f.out_frames;
    if (f.discont) {
        GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DISCONT);
        f.discont = false;
    }
    return gst_pad_push(f.srcpad, out);
}

// The filter still holds the newest input: feed it silence until that input has come out.
GstFlowReturn start_with_held(GstVuqAudioClockFollower* self);

GstFlowReturn drain(GstVuqAudioClockFollower* self) {
    Follower& f = *self->imp;
    if (f.passthrough || f.resampler == nullptr) return GST_FLOW_OK;
    if (!f.started) {
        if (f.held.empty()) return GST_FLOW_OK;
        if (GstFlowReturn started = start_with_held(self); started != GST_FLOW_OK) return started;
    }
    return push_frames(self, nullptr, gst_audio_resampler_get_max_latency(f.resampler));
}

// Decides the ratio for the input that has just arrived, at `now` (running time) on the clock.
void follow(GstVuqAudioClockFollower* self, gint64 now, gsize frames) {
    Follower& f = *self->imp;
    const double rate = GST_AUDIO_INFO_RATE(&f.info);
    const double before = static_cast<double>(f.in_frames);
    f.in_frames += frames;
    Point point{static_cast<double>(f.in_frames), static_cast<double>(now - f.start) / GST_SECOND};

    double a = 0.0, b = 1.0 / rate;
    if (!f.points.empty()) {
        fit(f, rate, a, b);
        const double lateness = point.y - (a + b * point.x);
        if (lateness > kStallSeconds) {
            if (!f.late) {
                f.late = true;
                f.late_from = point.y;
                f.late_least = lateness;
            }
            f.late_least = std::min(f.late_least, lateness);
            // Counted in clock time: a backlog that the source hands over late but all at once is
            // gone before this, and then the arrivals are in time again; a stalled device stays late.
            if (point.y - f.late_from >= kStallConfirmSeconds) {
                // The device stalled: the rest of the recording is as late as the stall lasted.
                const gint64 gap = static_cast<gint64>(f.late_least * GST_SECOND);
                GST_WARNING_OBJECT(self, "audio capture stalled: a gap of %" GST_STIME_FORMAT,
                                   GST_STIME_ARGS(gap));
                GST_ELEMENT_WARNING(self, CORE, CLOCK, ("Audio capture stalled"),
                                    ("The audio device delivered nothing for %.0f ms: the "
                                     "recording has a gap there.",
                                     f.late_least * 1000.0));
                f.start += gap;
                point.y -= f.late_least;
                f.late = false;
                f.points.clear();
                f.discont = true;
            } else {
                // Not part of the line until it is known whether this was jitter.
                return;
            }
        } else {
            f.late = false;
        }
    }
    // A buffer handed over together with the next one (in a lump, a burst) says less of when it was
    // captured than the last of them does, and a run of such points would tilt the slope: only the
    // last of a lump stays.
    if (!f.points.empty() && point.y - f.points.back().y < static_cast<double>(frames) / rate / 2.0) {
        f.points.pop_back();
    }
    f.points.push_back(point);
    while (f.points.size() > kMaxPoints ||
           (f.points.size() > 2 && f.points.back().x - f.points.front().x > kWindowSeconds * rate)) {
        f.points.pop_front();
    }
    f.line_valid = false;
    fit(f, rate, a, b);
    // Where the line says the first sample of this buffer was captured, against where the
    // output timeline puts it.
    const double offset = (a + b * before) - static_cast<double>(f.out_frames) / rate;
    const double ratio = std::clamp(b * rate + offset / kCatchUpSeconds, 1.0 - kMaxCorrection,
                                    1.0 + kMaxCorrection);
    const int out_rate = static_cast<int>(std::lround(ratio * kRateScale));
    if (out_rate != f.out_rate_now) {
        gst_audio_resampler_update(f.resampler, kRateScale, out_rate, nullptr);
        f.out_rate_now = out_rate;
    }
    GST_LOG_OBJECT(self, "slope %.6f offset %.2f ms ratio %.6f", b * rate, offset * 1000.0, ratio);
}

// Samples the source says it skipped before this buffer: audio base sources number their
// buffers by the device's sample count.
guint64 lost_frames(const Follower& f, GstBuffer* buffer) {
    if (f.next_offset == GST_BUFFER_OFFSET_NONE || !GST_BUFFER_OFFSET_IS_VALID(buffer)) return 0;
    return GST_BUFFER_OFFSET(buffer) > f.next_offset ? GST_BUFFER_OFFSET(buffer) - f.next_offset : 0;
}

GstFlowReturn take(GstVuqAudioClockFollower* self, GstBuffer* buffer, gint64 now);

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    auto* self = GST_VUQ_AUDIO_CLOCK_FOLLOWER(parent);
    Follower& f = *self->imp;
    if (!f.passthrough && !f.liveness_checked) {
        f.liveness_checked = true;
        if (!upstream_is_live(f)) {
            GST_INFO_OBJECT(self, "the source is not live: passed unchanged");
            free_resampler(f);
            f.passthrough = true;
        }
    }
    if (f.passthrough) return gst_pad_push(f.srcpad, buffer);

    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr) return gst_pad_push(f.srcpad, buffer);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    const gint64 now = GST_CLOCK_DIFF(base, gst_clock_get_time(clock));
    gst_object_unref(clock);

    const gsize frames = gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&f.info);
    if (frames == 0) {
        gst_buffer_unref(buffer);
        return GST_FLOW_OK;
    }
    if (!f.started) {
        const gint64 previous = f.held.empty() ? G_MININT64 : f.held.back().arrival;
        f.held.push_back({buffer, now});
        guint64 held_frames = 0;
        for (const Follower::Held& held : f.held) held_frames += gst_buffer_get_size(held.buffer) / GST_AUDIO_INFO_BPF(&f.info);
        const gint64 duration =
            static_cast<gint64>(gst_util_uint64_scale_int(frames, GST_SECOND, GST_AUDIO_INFO_RATE(&f.info)));
        const bool in_real_time = f.held.size() >= 2 && now - previous >= duration / 2;
        if (!in_real_time && held_frames < kHoldSeconds * GST_AUDIO_INFO_RATE(&f.info)) return GST_FLOW_OK;
        return start_with_held(self);
    }
    if (GST_BUFFER_IS_DISCONT(buffer)) {
        GstFlowReturn result = GST_FLOW_OK;
        const guint64 lost = lost_frames(f, buffer);
        if (lost > 0 && lost <= kMaxFillSeconds * GST_AUDIO_INFO_RATE(&f.info)) {
            // The source counts its samples on: the device kept capturing while it dropped some
            // (a reader that fell behind on a loaded machine). The device's line goes on, and the
            // lost samples become silence, so that the time line stays whole and in step.
            GST_WARNING_OBJECT(self, "the source lost %" G_GUINT64_FORMAT " samples: filled with silence", lost);
            f.in_frames += lost;
            result = push_frames(self, nullptr, lost);
        } else if (lost > 0 || !GST_BUFFER_OFFSET_IS_VALID(buffer)) {
            // Lost without a count, or for too long: start over where the clock stands now.
            GST_WARNING_OBJECT(self, "discontinuity from the source: the timeline restarts");
            result = drain(self);
            restart_timeline(f);
        }
        if (result != GST_FLOW_OK) {
            gst_buffer_unref(buffer);
            return result;
        }
    }
    if (!f.started) {
        // Restarted: this buffer is the first of a new timeline.
        f.held.push_back({buffer, now});
        return GST_FLOW_OK;
    }
    return take(self, buffer, now);
}

GstFlowReturn take(GstVuqAudioClockFollower* self, GstBuffer* buffer, gint64 now) {
    Follower& f = *self->imp;
    const gsize frames = gst_buffer_get_size(buffer) / GST_AUDIO_INFO_BPF(&f.info);
    f.next_offset = GST_BUFFER_OFFSET_END_IS_VALID(buffer) ? GST_BUFFER_OFFSET_END(buffer) : GST_BUFFER_OFFSET_NONE;
    follow(self, now, frames);

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr), ("Cannot read an audio buffer"));
        return GST_FLOW_ERROR;
    }
    const GstFlowReturn result = push_frames(self, map.data, frames);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return result;
}

// The timeline starts where the held buffers say the first sample was captured: at the earliest
// of their arrivals less the input up to each.
GstFlowReturn start_with_held(GstVuqAudioClockFollower* self) {
    Follower& f = *self->imp;
    std::vector<Follower::Held> held;
    held.swap(f.held);
    guint64 end = 0;
    gint64 start = G_MAXINT64;
    for (const Follower::Held& h : held) {
        end += gst_buffer_get_size(h.buffer) / GST_AUDIO_INFO_BPF(&f.info);
        start = std::min(start, h.arrival - static_cast<gint64>(gst_util_uint64_scale_int(
                                                 end, GST_SECOND, GST_AUDIO_INFO_RATE(&f.info))));
    }
    f.start = std::max<gint64>(start, 0);
    f.started = true;
    f.discont = true;
    GST_DEBUG_OBJECT(self, "timeline starts at %" GST_STIME_FORMAT " after %zu buffers", GST_STIME_ARGS(f.start),
                     held.size());
    GstFlowReturn result = GST_FLOW_OK;
    for (const Follower::Held& h : held) {
        if (result == GST_FLOW_OK) {
            result = take(self, h.buffer, h.arrival);
        } else {
            gst_buffer_unref(h.buffer);
        }
    }
    return result;
}

// At the end of the stream a source drops what it captured but has not handed over yet (a ring
// buffer's worth), while the picture runs up to the stop: the sound is filled with silence up to
// where the clock stands, so that it ends with the picture.
void finish(GstVuqAudioClockFollower* self) {
    Follower& f = *self->imp;
    if (f.passthrough || f.resampler == nullptr) return;
    if (!f.started && (f.held.empty() || start_with_held(self) != GST_FLOW_OK)) return;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr) return;
    const gint64 now = GST_CLOCK_DIFF(gst_element_get_base_time(GST_ELEMENT(self)), gst_clock_get_time(clock));
    gst_object_unref(clock);
    const gint rate = GST_AUDIO_INFO_RATE(&f.info);
    const gint64 end = f.start + static_cast<gint64>(gst_util_uint64_scale_int(f.out_frames, GST_SECOND, rate));
    const gint64 missing = std::min<gint64>(now - end, kMaxEndFillSeconds * GST_SECOND);
    if (missing <= 0) return;
    GST_DEBUG_OBJECT(self, "filling %" GST_STIME_FORMAT " up to the end", GST_STIME_ARGS(missing));
    push_frames(self, nullptr, gst_util_uint64_scale_int(static_cast<guint64>(missing), rate, GST_SECOND));
}

gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_VUQ_AUDIO_CLOCK_FOLLOWER(parent);
    Follower& f = *self->imp;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        drain(self);
        if (!configure(f, caps)) {
            gst_event_unref(event);
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("Cannot make an audio resampler"));
            return FALSE;
        }
        break;
    }
    case GST_EVENT_SEGMENT:
        gst_event_copy_segment(event, &f.segment);
        break;
    case GST_EVENT_EOS:
        finish(self);
        drain(self);
        break;
    case GST_EVENT_FLUSH_STOP:
        gst_segment_init(&f.segment, GST_FORMAT_UNDEFINED);
        restart_timeline(f);
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = GST_VUQ_AUDIO_CLOCK_FOLLOWER(parent);
    Follower& f = *self->imp;
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) return gst_pad_query_default(pad, parent, query);
    if (!gst_pad_peer_query(f.sinkpad, query)) return FALSE;
    // The filter holds back half its length of input.
    gboolean live = FALSE;
    GstClockTime min = 0, max = GST_CLOCK_TIME_NONE;
    gst_query_parse_latency(query, &live, &min, &max);
    const gint rate = GST_AUDIO_INFO_RATE(&f.info);
    const GstClockTime own = rate > 0 ? gst_util_uint64_scale_int(f.latency_frames, GST_SECOND, rate) : 0;
    gst_query_set_latency(query, live, min + own, GST_CLOCK_TIME_IS_VALID(max) ? max + own : max);
    return TRUE;
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    auto* self = GST_VUQ_AUDIO_CLOCK_FOLLOWER(element);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_vuq_audio_clock_follower_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        free_resampler(*self->imp);
        self->imp->passthrough = true;
        gst_segment_init(&self->imp->segment, GST_FORMAT_UNDEFINED);
        restart_timeline(*self->imp);
    }
    return result;
}

void finalize(GObject* object) {
    auto* self = GST_VUQ_AUDIO_CLOCK_FOLLOWER(object);
    restart_timeline(*self->imp);
    free_resampler(*self->imp);
    delete self->imp;
    self->imp = nullptr;
    parent_object_class->finalize(object);
}

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

vuq_base::Result<void> init(GstPlugin* plugin) {
    return vuq_gst::plugin::register_element(plugin, "vuqaudioclockfollower",
                                             GST_TYPE_VUQ_AUDIO_CLOCK_FOLLOWER);
}

gboolean plugin_init(GstPlugin* plugin) {
    return vuq_gst::plugin::run_init(plugin, init);
}

constinit const GstPluginDesc plugin_desc = vuq_gst::plugin::descriptor(
    "vuqaudioclockfollower", "gstvuqaudioclockfollower", plugin_init);

} // namespace

static void gst_vuq_audio_clock_follower_class_init(GstVuqAudioClockFollowerClass* klass) {
    GST_DEBUG_CATEGORY_INIT(follower_debug, "vuqaudioclockfollower", 0, "VUQ audio clock follower");
    parent_object_class = G_OBJECT_CLASS(gst_vuq_audio_clock_follower_parent_class);
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        element_class, "VUQ audio clock follower", "VUQ/Filter/Audio",
        "Resample a live audio source slightly so that it keeps in step with the pipeline clock",
        vuq_gst::plugin::AUTHOR);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    element_class->change_state = change_state;
}

static void gst_vuq_audio_clock_follower_init(GstVuqAudioClockFollower* self) {
    self->imp = new Follower();
    Follower& f = *self->imp;
    gst_audio_info_init(&f.info);
    gst_segment_init(&f.segment, GST_FORMAT_UNDEFINED);
    f.sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(f.sinkpad, chain);
    gst_pad_set_event_function(f.sinkpad, sink_event);
    GST_PAD_SET_PROXY_CAPS(f.sinkpad);
    GST_PAD_SET_PROXY_ALLOCATION(f.sinkpad);
    gst_element_add_pad(GST_ELEMENT(self), f.sinkpad);
    f.srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_set_query_function(f.srcpad, src_query);
    GST_PAD_SET_PROXY_CAPS(f.srcpad);
    gst_element_add_pad(GST_ELEMENT(self), f.srcpad);
}

namespace vuqaudioclockfollower {

vuq_base::Result<void> plugin_register_static() {
    return vuq_gst::plugin::register_static(plugin_desc);
}

} // namespace vuqaudioclockfollower

extern "C" {

int gst_plugin_vuqaudioclockfollower_register(void) {
    return vuq_gst::plugin::register_static(plugin_desc).has_value();
}

const GstPluginDesc* gst_plugin_vuqaudioclockfollower_get_desc(void) {
    return &plugin_desc;
}

} // extern "C"
