#pragma once
// "vuqtestdriftsrc": a sound device made only for these tests, whose own clock runs `speed` times
// as fast as the system clock (1.005: 0.5 % fast). Like a real capture device it is a GstAudioSrc
// that hands over each period when the device has captured it, and it sounds a 10 ms click
// (1 kHz) at every whole second of the pipeline's running time, starting at the sample that the
// system clock says was captured at that instant. A recording that keeps the sound in step with
// the picture has each click where a picture flashed at the same running time.

#include <gst/audio/gstaudiosrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace service_test {

struct DriftSrc {
    GstAudioSrc parent;
    gdouble speed;
    std::atomic<bool> stopping;
    bool started;
    GstClockTime device_start;  // system clock time at which the device captured its sample 0
    std::uint64_t next;         // the device's next sample
    std::int64_t next_mark;     // running time of the next click, ns
    int click_left;             // samples of the current click still to sound
    int click_phase;
};

struct DriftSrcClass {
    GstAudioSrcClass parent_class;
};

inline constexpr int kDriftRate = 48000;

inline GstClockTime drift_system_now() {
    GstClock* clock = gst_system_clock_obtain();
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return now;
}

inline gboolean drift_open(GstAudioSrc*) { return TRUE; }
inline gboolean drift_close(GstAudioSrc*) { return TRUE; }
inline gboolean drift_unprepare(GstAudioSrc*) { return TRUE; }
inline guint drift_delay(GstAudioSrc*) { return 0; }

inline gboolean drift_prepare(GstAudioSrc* src, GstAudioRingBufferSpec*) {
    auto* self = reinterpret_cast<DriftSrc*>(src);
    self->stopping = false;
    self->started = false;
    self->next = 0;
    self->next_mark = GST_SECOND;
    self->click_left = 0;
    return TRUE;
}

inline void drift_reset(GstAudioSrc* src) { reinterpret_cast<DriftSrc*>(src)->stopping = true; }

inline guint drift_read(GstAudioSrc* src, gpointer data, guint length, GstClockTime* timestamp) {
    auto* self = reinterpret_cast<DriftSrc*>(src);
    *timestamp = GST_CLOCK_TIME_NONE;
    const guint frames = length / sizeof(gint16);
    if (!self->started) {
        self->device_start = drift_system_now();
        self->started = true;
    }
    const double per_sample = 1e9 / (kDriftRate * self->speed);
    auto captured_at = [&](std::uint64_t sample) {
        return self->device_start + static_cast<GstClockTime>(std::llround(static_cast<double>(sample) * per_sample));
    };
    // The period is there once its last sample has been captured; a reset ends the wait.
    const GstClockTime ready = captured_at(self->next + frames);
    while (!self->stopping) {
        const GstClockTime now = drift_system_now();
        if (now >= ready) break;
        g_usleep(std::min<GstClockTime>((ready - now) / 1000 + 1, 5000));
    }
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(src));
    auto* out = static_cast<gint16*>(data);
    for (guint i = 0; i < frames; ++i) {
        const std::uint64_t sample = self->next + i;
        const std::int64_t running = static_cast<std::int64_t>(captured_at(sample)) - static_cast<std::int64_t>(base);
        if (base != 0 && running >= self->next_mark) {
            self->click_left = kDriftRate / 100;
            self->click_phase = 0;
            while (self->next_mark <= running) self->next_mark += GST_SECOND;
        }
        if (self->click_left > 0) {
            out[i] = static_cast<gint16>(16000.0 * std::sin(2.0 * G_PI * 1000.0 * self->click_phase / kDriftRate));
            ++self->click_phase;
            --self->click_left;
        } else {
            out[i] = 0;
        }
    }
    self->next += frames;
    return length;
}

enum { DRIFT_PROP_0, DRIFT_PROP_SPEED };

inline void drift_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    if (id == DRIFT_PROP_SPEED) {
        reinterpret_cast<DriftSrc*>(object)->speed = g_value_get_double(value);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

inline void drift_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    if (id == DRIFT_PROP_SPEED) {
        g_value_set_double(value, reinterpret_cast<DriftSrc*>(object)->speed);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

inline void drift_class_init(gpointer klass, gpointer) {
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = drift_set_property;
    object_class->get_property = drift_get_property;
    g_object_class_install_property(
        object_class, DRIFT_PROP_SPEED,
        g_param_spec_double("speed", "Speed", "Rate of the device's clock against the system clock", 0.5, 2.0, 1.0,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    auto* element_class = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
        "src", GST_PAD_SRC, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, "
                        "channels=(int)1"));
    gst_element_class_add_static_pad_template(element_class, &src);
    gst_element_class_set_static_metadata(element_class, "Drifting test sound device", "Source/Audio",
                                          "A sound device whose clock runs off the system clock", "tests");
    auto* audio_class = GST_AUDIO_SRC_CLASS(klass);
    audio_class->open = drift_open;
    audio_class->prepare = drift_prepare;
    audio_class->unprepare = drift_unprepare;
    audio_class->close = drift_close;
    audio_class->read = drift_read;
    audio_class->delay = drift_delay;
    audio_class->reset = drift_reset;
}

inline void drift_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<DriftSrc*>(instance);
    self->speed = 1.0;
    new (&self->stopping) std::atomic<bool>(false);
}

inline void register_drift_source() {
    static const bool registered = [] {
        const GTypeInfo info{sizeof(DriftSrcClass), nullptr, nullptr, drift_class_init, nullptr, nullptr,
                             sizeof(DriftSrc), 0, drift_init, nullptr};
        GType type = g_type_register_static(GST_TYPE_AUDIO_SRC, "VuqTestDriftSrc", &info, GTypeFlags(0));
        return gst_element_register(nullptr, "vuqtestdriftsrc", GST_RANK_NONE, type) != FALSE;
    }();
    (void)registered;
}

} // namespace service_test
